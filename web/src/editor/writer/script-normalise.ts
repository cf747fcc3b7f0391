import type { MdNode } from '../syntax/tree';

// A superscript or subscript whose last child is bold (or italic, highlight, strikethrough) that
// goes on right after the script would be written as two runs of that mark back to back
// ("^a^**^b^****c**"), which reads back as something else. The last child moves into the run after
// the script, with the script pushed inside it ("^a^**^b^c**").

const MOVABLE = new Set(['highlight', 'strong', 'emphasis', 'delete']);
const SCRIPTS = new Set(['superscript', 'subscript']);

function sameAttributes(a: MdNode, b: MdNode): boolean {
  if (a.type !== b.type) return false;
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
  for (const key of keys) {
    if (key === 'children' || key === 'position' || key === 'data') continue;
    if (a[key] !== b[key]) return false;
  }
  return true;
}

/** Normalises the script at `index` of `siblings` against the node after it; answers whether it moved a child. */
export function normaliseScriptAt(siblings: MdNode[], index: number): boolean {
  const script = siblings[index];
  const next = siblings[index + 1];
  if (!script || !next || !SCRIPTS.has(script.type)) return false;
  const children = script.children;
  if (!children || children.length < 2 || !next.children) return false;
  const last = children[children.length - 1]!;
  if (!MOVABLE.has(last.type) || !sameAttributes(last, next)) return false;
  children.pop();
  next.children.unshift({ type: script.type, children: last.children ?? [] });
  return true;
}

/** Normalises every script of a list of siblings and of everything below it. */
export function normaliseScripts(siblings: MdNode[]): void {
  for (let i = 0; i < siblings.length; i++) {
    normaliseScriptAt(siblings, i);
    const children = siblings[i]!.children;
    if (children) normaliseScripts(children);
  }
}
