import { Fragment, Node as ProseNode } from '@milkdown/kit/prose/model';
import { TextSelection, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import { TableMap } from '@milkdown/kit/prose/tables';
import { Transform } from '@milkdown/kit/prose/transform';
import type { DecorationSet } from '@milkdown/kit/prose/view';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Editor } from './editor';
import { frontmatterRefusal } from './blocks/frontmatter-block/guard';
import { pick, seededRandom } from './test-trials';
import { taskBoxesKey } from './blocks/task/checkbox';
import { countText, joinedStats } from '../ui/count-text';
import { statsOfBlock } from '../ui/status-bar';
import { plainTextOf } from './read/plain-text';
import { makeEditor, posOf } from './test-editor';
import { typeText } from './test-typing';

// A document of one long block (a table of many rows, a list of many items) is tidied after each
// key by the plugins that keep table alignments, list numbers, task boxes and the front matter
// right. Each looks at what the key changed, not at the whole block: the nodes they visit per key
// do not grow with the rows or items. And what they make of an edit is what a look at the whole
// block makes.

let editor: Editor;
beforeAll(async () => {
  editor = await makeEditor();
});

const table = (rows: number): string =>
  `| Name | Value | Note |\n| --- | ---: | :--- |\n${Array.from({ length: rows }, (_, i) => `| row ${i} | ${i * 7} | text ${i} |`).join('\n')}\n`;
const list = (items: number, marker: (index: number) => string): string => `${Array.from({ length: items }, (_, i) => `${marker(i)} item ${i}`).join('\n')}\n`;
const bullets = (items: number): string => list(items, () => '-');
const tasks = (items: number): string => list(items, (i) => (i % 3 ? '- [ ]' : '- [x]'));
const numbered = (items: number): string => list(items, (i) => `${i + 1}.`);

// Counts the nodes that walks over documents visit (every callback of `nodesBetween`, which
// `descendants` uses too) and the cells a table map is computed from (every child of a row read).
let visits = 0;
const realNodesBetween = Fragment.prototype.nodesBetween;
const realChild = Fragment.prototype.child;
function countVisits(): void {
  Fragment.prototype.nodesBetween = function (from, to, f, nodeStart, parent) {
    return realNodesBetween.call(this, from, to, (...args) => {
      visits++;
      return f(...args);
    }, nodeStart, parent);
  };
  Fragment.prototype.child = function (index) {
    const child = realChild.call(this, index);
    if (child.type.name === 'table_cell' || child.type.name === 'table_header') visits++;
    return child;
  };
}
function stopCounting(): void {
  Fragment.prototype.nodesBetween = realNodesBetween;
  Fragment.prototype.child = realChild;
}
afterEach(stopCounting);

/** The most nodes visited by one of three keys typed into the text `needle`, after a first key. */
async function visitsPerKey(markdown: string, needle: string): Promise<number> {
  await editor.setMarkdown(markdown);
  const view = editor.view();
  let at = -1;
  view.state.doc.descendants((node, pos) => {
    if (at < 0 && node.isText && node.text === needle) at = pos + needle.length;
    return at < 0;
  });
  expect(at).toBeGreaterThan(0);
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at)));
  typeText(view, 'a');
  countVisits();
  let most = 0;
  for (const key of 'bcd') {
    visits = 0;
    typeText(view, key);
    most = Math.max(most, visits);
  }
  stopCounting();
  return most;
}

describe('a key typed into one long block', () => {
  it.each([
    ['a table', table, 'text 50', 'text 500'],
    ['a list', bullets, 'item 50', 'item 500'],
    ['a task list', tasks, 'item 50', 'item 500'],
    ['a numbered list', numbered, 'item 50', 'item 500'],
  ])('in %s visits as many nodes at ten times the length', async (_name, make, shortNeedle, longNeedle) => {
    const short = await visitsPerKey(make(100), shortNeedle);
    const long = await visitsPerKey(make(1000), longNeedle);
    expect(short).toBeGreaterThan(0);
    expect(long).toBeLessThanOrEqual(short + 10);
  });
});

/** The task boxes a fresh set gives the state, as positions and drawings. */
function freshBoxes(state: EditorState): string[] {
  const plugin = taskBoxesKey.get(state)!;
  const set = plugin.spec.state!.init({}, state) as DecorationSet;
  return boxesOf(set);
}
const boxesOf = (set: DecorationSet | undefined): string[] => (set?.find() ?? []).map((deco) => `${deco.from}:${String(deco.spec['key'])}`);

/** What the tidying plugins keep true, looked at over the whole document. */
function wholeDocumentFaults(doc: ProseNode): string[] {
  const faults: string[] = [];
  doc.descendants((node, pos) => {
    if (node.type.name === 'table') {
      // The map the table operations use, kept from the table before the edit, is the one its cells give.
      const fresh = TableMap.get(node.type.create(node.attrs, node.content, node.marks));
      const used = TableMap.get(node);
      if (used.width !== fresh.width || used.map.join() !== fresh.map.join() || used.problems !== fresh.problems) faults.push(`the map of the table at ${pos} is not its own`);
      const header = node.firstChild!;
      node.forEach((row, _o, r) => {
        if (r === 0) return;
        row.forEach((cell, _c, index) => {
          const wanted = header.maybeChild(index)?.attrs['alignment'] ?? null;
          if (cell.attrs['alignment'] !== wanted) faults.push(`cell ${r}:${index} of the table at ${pos} is aligned ${cell.attrs['alignment']}, not ${wanted}`);
        });
      });
    }
    if (node.type.name === 'ordered_list') {
      node.forEach((item, _o, index) => {
        const wanted = `${index + (node.attrs['order'] ?? 1)}.`;
        if (item.attrs['label'] !== wanted) faults.push(`item ${index} of the list at ${pos} is labelled ${item.attrs['label']}, not ${wanted}`);
      });
    }
    return true;
  });
  return faults;
}

/** A random edit such as a user makes: typing, deleting, splitting and joining items, toggling tasks, aligning columns. */
function randomEdit(state: EditorState, next: () => number): Transaction | null {
  const texts: Array<{ pos: number; size: number }> = [];
  const items: Array<{ pos: number; node: ProseNode }> = [];
  const headers: Array<{ pos: number; node: ProseNode }> = [];
  state.doc.descendants((node, pos) => {
    if (node.isTextblock) texts.push({ pos: pos + 1, size: node.content.size });
    if (node.type.name === 'list_item') items.push({ pos, node });
    if (node.type.name === 'table_header') headers.push({ pos, node });
    return true;
  });
  const tr = state.tr;
  const text = pick(next, texts);
  const at = text.pos + Math.floor(next() * (text.size + 1));
  const kind = next();
  if (kind < 0.4) return tr.insertText(pick(next, ['x', 'yz', ' ', '1. ']), at);
  if (kind < 0.55 && text.size > 0) {
    const from = text.pos + Math.floor(next() * text.size);
    return tr.delete(from, Math.min(text.pos + text.size, from + 1 + Math.floor(next() * 3)));
  }
  if (kind < 0.7 && items.length > 0) {
    const $at = state.doc.resolve(at);
    if ($at.depth >= 2 && $at.node(-1).type.name === 'list_item') return tr.split(at, 2);
  }
  if (kind < 0.8 && items.length > 1) {
    // Backspace at the start of an item's text: the item joins the one before.
    const item = pick(next, items.slice(1));
    const $start = state.doc.resolve(item.pos);
    if ($start.index() > 0) return tr.join(item.pos);
  }
  if (kind < 0.9 && items.length > 0) {
    const item = pick(next, items);
    return tr.setNodeMarkup(item.pos, null, { ...item.node.attrs, checked: item.node.attrs['checked'] === true ? false : true });
  }
  if (headers.length > 0) {
    const header = pick(next, headers);
    return tr.setNodeMarkup(header.pos, null, { ...header.node.attrs, alignment: pick(next, ['left', 'center', 'right', null]) });
  }
  return tr.insertText('q', at);
}

describe('the tidying after each edit in long blocks', () => {
  it.each([1, 2, 3, 4])('equals a look at the whole document (seed %i)', async (seed) => {
    const markdown = `${table(30)}\n${numbered(25)}\n${tasks(20)}\n- plain\n  1. nested\n  2. nested\n     - [ ] deep\n`;
    await editor.setMarkdown(markdown);
    const view = editor.view();
    expect(wholeDocumentFaults(view.state.doc)).toEqual([]);
    const next = seededRandom(seed * 7919);
    for (let step = 0; step < 120; step++) {
      const tr = randomEdit(view.state, next);
      if (!tr) continue;
      try {
        view.dispatch(tr);
      } catch {
        continue;
      }
      expect(boxesOf(taskBoxesKey.getState(view.state)), `task boxes after step ${step}`).toEqual(freshBoxes(view.state));
      expect(wholeDocumentFaults(view.state.doc), `after step ${step}`).toEqual([]);
    }
  });
});

describe('the front matter guard on a long first block', () => {
  it('accepts keys typed into it and refuses a front matter block brought into it', async () => {
    await editor.setMarkdown(bullets(50), { fence: '---', text: 'title: x' });
    const { state } = editor.view();
    const { schema } = state;
    const front = state.doc.firstChild!;
    const listEnd = front.nodeSize + state.doc.child(1).nodeSize;
    // The first key looks at the whole first block, the next ones at what they changed.
    const once = new Transform(state.doc).insert(front.nodeSize + 5, schema.text('x')).doc;
    const twice = new Transform(once).insert(front.nodeSize + 9, schema.text('y')).doc;
    expect(frontmatterRefusal(state.doc, once, [])).toBe('accept');
    expect(frontmatterRefusal(once, twice, [])).toBe('accept');
    // The front matter wrapped into a quote, which becomes the first block holding it.
    const $front = state.doc.resolve(1);
    const wrapped = new Transform(state.doc).wrap($front.blockRange($front)!, [{ type: schema.nodes['blockquote']! }]).doc;
    expect(frontmatterRefusal(state.doc, wrapped, [])).toBe('silent');
    // The front matter moved to the end of the list's first item by steps that insert none.
    const withoutFront = new Transform(state.doc).delete(0, front.nodeSize).doc;
    expect(frontmatterRefusal(state.doc, withoutFront, [])).toBe('accept');
    const itemEnd = withoutFront.firstChild!.firstChild!.nodeSize;
    const moved = new Transform(withoutFront).insert(itemEnd, front).doc;
    expect(moved.childCount).toBe(withoutFront.childCount);
    expect(listEnd).toBeGreaterThan(itemEnd);
    expect(frontmatterRefusal(withoutFront, moved, [])).toBe('silent');
  });
});

describe('the word count of a long block', () => {
  it.each([
    ['a table', table, 'text 250'],
    ['a task list', tasks, 'item 250'],
    ['a quoted list', (n: number) => bullets(n).replace(/^/gm, '> '), 'item 250'],
  ])('in %s gives the figures of its whole text, and after a key reads the changed part alone', async (_name, make, needle) => {
    await editor.setMarkdown(`Before it.\n\n${make(500)}\nAfter it, *with* \`code\`.\n`);
    const view = editor.view();
    const figures = (): unknown => joinedStats(view.state.doc.content.content.map(statsOfBlock));
    expect(figures()).toEqual(countText(plainTextOf(view.state.doc)));
    view.dispatch(view.state.tr.insertText(' more words', posOf(view.state.doc, needle, needle.length)));
    countVisits();
    visits = 0;
    const after = figures();
    const read = visits;
    stopCounting();
    expect(after).toEqual(countText(plainTextOf(view.state.doc)));
    expect(read).toBeLessThan(50);
  });
});
