// Fixtures of the paste tests: Markdown tables, the paste events the web view sends, and places
// to paste at.

import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { posOf } from '../test-editor';

/** A Markdown table: aligned columns, marks, links, escaped pipes, empty cells; `ragged`, rows short of cells. */
export function markdownTable(rows: number, ragged = false): string {
  const body = Array.from({ length: rows }, (_, i) => (ragged && i % 4 === 3 ? `| ${i} | **b${i}** |` : `| ${i} | **b${i}** | [l](https://e.x/${i}) \\| x |  |`));
  return ['| a | b | c | d |', '| :- | -: | :-: | - |', ...body].join('\n');
}

/** A paste event as the web view sends it, with one flavour only. */
export function pasteEvent(text: string, flavour = 'text/html'): Event {
  const event = new Event('paste', { bubbles: true, cancelable: true });
  const data = { types: [flavour], getData: (type: string) => (type === flavour ? text : '') };
  Object.defineProperty(event, 'clipboardData', { value: data });
  return event;
}

// Where the paste goes: the text loaded and the selection made before it.
export const places: Array<[string, string, (doc: ProseNode) => [number, number]]> = [
  ['an empty document', '\n', () => [1, 1]],
  ['the middle of a paragraph', 'abcd\n', (doc) => [posOf(doc, 'cd'), posOf(doc, 'cd')]],
  ['a selection across two paragraphs', 'abcd\n\nefgh\n', (doc) => [posOf(doc, 'bcd'), posOf(doc, 'gh')]],
  ['the end of a list item', '- item\n- next\n', (doc) => [posOf(doc, 'item', 4), posOf(doc, 'item', 4)]],
  ['a block quote', '> quoted\n', (doc) => [posOf(doc, 'quoted', 6), posOf(doc, 'quoted', 6)]],
];
