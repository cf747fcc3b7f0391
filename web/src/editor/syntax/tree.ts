// Loose Markdown tree types: the tree steps of the dialect add node types the mdast typings do not know.

export interface Point {
  line: number;
  column: number;
  offset?: number;
}

export interface Position {
  start: Point;
  end: Point;
}

export interface MdNode {
  type: string;
  value?: string;
  children?: MdNode[];
  position?: Position;
  data?: Record<string, unknown>;
  [key: string]: unknown;
}

export interface MdParent extends MdNode {
  children: MdNode[];
}

export function isParent(node: MdNode): node is MdParent {
  return Array.isArray(node.children);
}

export function startOffset(node: MdNode): number | undefined {
  return node.position?.start.offset;
}

export function endOffset(node: MdNode): number | undefined {
  return node.position?.end.offset;
}

/** Visits every node with its parent, depth first, children before the next sibling. Iterative, so deep trees cannot exhaust the stack. */
export function walk(root: MdNode, visit: (node: MdNode, parent: MdParent | null) => void): void {
  const stack: Array<[MdNode, MdParent | null]> = [[root, null]];
  while (stack.length > 0) {
    const [node, parent] = stack.pop()!;
    visit(node, parent);
    if (isParent(node)) {
      for (let i = node.children.length - 1; i >= 0; i--) stack.push([node.children[i]!, node]);
    }
  }
}

/** Text of a node's text descendants. */
export function textOf(node: MdNode): string {
  let text = '';
  walk(node, (child) => {
    if (child.type === 'text' && typeof child.value === 'string') text += child.value;
  });
  return text;
}

/** How a link was written as a reference: its label as written and the form of the reference. */
export interface LinkReference {
  label: string;
  kind: 'full' | 'collapsed' | 'shortcut';
}
