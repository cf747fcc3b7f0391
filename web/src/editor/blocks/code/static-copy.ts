// The static copy of a code block (a `pre` shown until the code editor mounts), written and read
// as text. Once typed into as plain text, the web view may have added line breaks as "\n", as `br`
// elements or as `div` lines; all read the same way here: a `br` or the start of a block element is
// a line break. A last line that is empty is drawn only when something follows its line break, so
// the web view keeps a placeholder there: a last `br` after a line break (or in an empty copy), or
// a second "\n" at the end of the last text. The copy is written the same way, so that this holds
// from the start.

const BLOCKS = new Set(['DIV', 'P', 'LI', 'PRE', 'SECTION', 'ARTICLE', 'BLOCKQUOTE', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6']);

function lastLeaf(root: Node): Node {
  let node = root;
  while (node.lastChild) node = node.lastChild;
  return node;
}

/** Writes the text into the copy, with the placeholder after a final line break. */
export function writeStaticCopy(copy: HTMLElement, text: string): void {
  copy.textContent = text.endsWith('\n') ? text + '\n' : text;
}

/** The copy's text, and the text offset of the DOM point (node, offset) when one is given and inside it. */
export function readStaticCopy(root: Node, point?: { node: Node; offset: number } | null): { text: string; at: number | null } {
  let text = '';
  let at: number | null = null;
  const last = lastLeaf(root);
  const visit = (node: Node): void => {
    if (node.nodeType === Node.TEXT_NODE) {
      if (point && node === point.node) at = text.length + Math.min(point.offset, (node as Text).data.length);
      text += (node as Text).data;
      return;
    }
    if (node.nodeType !== Node.ELEMENT_NODE) return;
    if (node !== root && BLOCKS.has(node.nodeName) && text !== '' && !text.endsWith('\n')) text += '\n';
    if (node.nodeName === 'BR') {
      if (!(node === last && (text === '' || text.endsWith('\n')))) text += '\n';
      if (point && node === point.node) at = text.length;
      return;
    }
    const children = node.childNodes;
    for (let i = 0; i < children.length; i++) {
      if (point && node === point.node && point.offset === i) at = text.length;
      visit(children[i]!);
    }
    if (point && node === point.node && point.offset >= children.length) at = text.length;
  };
  visit(root);
  if (last.nodeType === Node.TEXT_NODE && (last as Text).data.endsWith('\n') && text.endsWith('\n')) text = text.slice(0, -1);
  return { text, at };
}

/** The text offset of the copy's character at a point of the window, or null when the point is not on its text. */
export function staticOffsetAt(copy: HTMLElement, clientX: number, clientY: number): number | null {
  const page = copy.ownerDocument as Document & {
    caretPositionFromPoint?: (x: number, y: number) => { offsetNode: Node; offset: number } | null;
  };
  let point: { node: Node; offset: number } | null = null;
  if (typeof page.caretPositionFromPoint === 'function') {
    const found = page.caretPositionFromPoint(clientX, clientY);
    if (found) point = { node: found.offsetNode, offset: found.offset };
  } else if (typeof page.caretRangeFromPoint === 'function') {
    const range = page.caretRangeFromPoint(clientX, clientY);
    if (range) point = { node: range.startContainer, offset: range.startOffset };
  }
  if (!point || !copy.contains(point.node)) return null;
  return readStaticCopy(copy, point).at;
}
