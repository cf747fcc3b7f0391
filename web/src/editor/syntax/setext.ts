import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { endOffset, startOffset, type MdNode } from './tree';

// Headings written with an underline: the underline a heading was read with is kept on it, so that
// a heading whose underline was typed longer or shorter is saved so, and written so again.

/** An underline line: the prefix its container gives it (blanks, ">"), a run of "=" or "-", blanks. */
export const UNDERLINE_LINE = /^[ \t>]*(=+|-+)[ \t]*$/;

/** Whether a run of "=" (level 1) or "-" (level 2) underlines a heading of that level. */
export function underlinesLevel(run: string, level: number): boolean {
  return level === (run[0] === '=' ? 1 : 2);
}

/** The underline run of a heading's source text (its last line), or null for a heading written with "#". */
export function sourceUnderline(source: string): string | null {
  const lines = source.split('\n');
  if (lines.length < 2 || /^[ \t]*#/.test(lines[0]!)) return null;
  return UNDERLINE_LINE.exec(lines[lines.length - 1]!.replace(/\r$/, ''))?.[1] ?? null;
}

/** Sets `underline` on each heading of the tree that its source writes with one. */
export function markUnderlines(tree: MdNode, source: string): void {
  const stack: MdNode[] = [tree];
  while (stack.length > 0) {
    const node = stack.pop()!;
    if (node.type === 'heading') {
      const from = startOffset(node);
      const to = endOffset(node);
      const run = from === undefined || to === undefined ? null : sourceUnderline(source.slice(from, to));
      if (run !== null) node['underline'] = run;
    } else if (FLOW_CONTAINERS.has(node.type)) {
      stack.push(...(node.children ?? []));
    }
  }
}

/** Nodes whose children are blocks, where headings stand. */
const FLOW_CONTAINERS = new Set(['root', 'blockquote', 'list', 'listItem', 'footnoteDefinition']);

/** The underline a heading is written with: its `underline` where that fits its level and it has text; else null ("#"). */
export function underlineOf(node: ProseNode): string | null {
  const run = node.attrs['underline'];
  const level = node.attrs['level'];
  if (typeof run !== 'string' || !/^(?:=+|-+)$/.test(run) || typeof level !== 'number') return null;
  if (!underlinesLevel(run, level)) return null;
  // Nothing but blanks cannot be underlined.
  let text = false;
  node.forEach((child) => {
    if (!child.isText || (child.text ?? '').trim() !== '') text = true;
  });
  return text ? run : null;
}
