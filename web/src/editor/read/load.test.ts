import { Node as ProseNodeClass, type Node as ProseNode } from '@milkdown/kit/prose/model';
import { EditorState, TextSelection } from '@milkdown/kit/prose/state';
import { DecorationSet, type DecorationSource } from '@milkdown/kit/prose/view';
import { beforeAll, describe, expect, it } from 'vitest';
import { readInSlices, ReaderUnavailable, type BackgroundReader, type ReadOptions } from './background-read';
import { readReplies } from './reader-work';
import { readerContext } from '../test-reader';
import { waitFor } from '../../test-wait';
import type { Editor } from '../editor';
import { holdReadBlocks, loadedState, loadInBackground, pageHeadEnd, ShowPace } from './load';
import { flatSourceMap } from '../save/source-map';
import { makeEditor, posOf } from '../test-editor';

// The page's side of a background load, with a stand-in reader that hands over blocks as the
// worker does: what the view shows on the way is a sound document, the first screen comes first,
// and the document handed back is the one read.

let editor: Editor;
beforeAll(async () => {
  editor = await makeEditor();
});

const text = Array.from({ length: 24 }, (_, i) => `## Part ${i}\n\nText of part ${i} with *emphasis*.\n\n- item ${i}\n`).join('\n');

/**
 * A plugin's state as plain values: decoration sets as the decorations they give each node, nodes
 * as JSON, maps and sets as lists, functions by name alone.
 */
function plainState(state: EditorState, value: unknown, depth = 0): unknown {
  if (depth > 8) return '…';
  if (value instanceof DecorationSet || (value && typeof value === 'object' && 'forEachSet' in value)) return decorationsSeen(state, value as DecorationSource);
  if (value instanceof ProseNodeClass) return value.toJSON();
  if (typeof value === 'function') return 'fn';
  if (value instanceof Map) return [...value].map(([key, one]) => [plainState(state, key, depth + 1), plainState(state, one, depth + 1)]);
  if (value instanceof Set) return [...value].map((one) => plainState(state, one, depth + 1));
  if (value instanceof WeakMap || value instanceof WeakSet) return value;
  if (Array.isArray(value)) return value.map((one) => plainState(state, one, depth + 1));
  if (value && typeof value === 'object') return Object.fromEntries(Object.entries(value).map(([key, one]) => [key, plainState(state, one, depth + 1)]));
  return value;
}

/** Every decoration `source` gives the nodes of `state`'s document, in a fixed order. */
function decorationsSeen(state: EditorState, source: DecorationSource | null | undefined): unknown[] {
  const list: unknown[] = [];
  const walk = (node: ProseNode, at: number, set: DecorationSource): void => {
    set.forEachSet((one) => {
      for (const decoration of one.find()) {
        // A decoration's options object is made anew for each state; its plain values must not differ.
        list.push({ from: at + decoration.from, to: at + decoration.to, spec: JSON.stringify(decoration.spec, (_k, v: unknown) => (typeof v === 'function' ? 'fn' : v)) });
      }
    });
    node.forEach((child, offset) => walk(child, at + offset + 1, set.forChild(offset, child)));
  };
  if (source) walk(state.doc, -1, source);
  return list.sort((a, b) => JSON.stringify(a).localeCompare(JSON.stringify(b)));
}

function blocksJson(doc: ProseNode, from = 0, to = doc.childCount): string {
  const list: unknown[] = [];
  for (let i = from; i < to; i++) list.push(doc.child(i).toJSON());
  return JSON.stringify(list);
}

/** A reader that hands over the first screen, then the blocks in batches of `batch`, then the map or a failure. */
function standIn(batch: number, fail = false, { openingChars = 200, wait = 0 } = {}): BackgroundReader {
  return {
    async read(body, listener, { head = 0 } = {}) {
      const doc = editor.parse(body);
      const opening = editor.parse(body.slice(0, head > 0 ? head : openingChars));
      await Promise.resolve();
      listener.first(blocksJson(opening));
      await new Promise((resolve) => setTimeout(resolve, wait));
      for (let from = 0; from < doc.childCount; from += batch) {
        await new Promise((resolve) => setTimeout(resolve, 0));
        if (fail && from > 0) throw new ReaderUnavailable('stopped');
        listener.blocks(blocksJson(doc, from, Math.min(from + batch, doc.childCount)), doc.childCount);
      }
      return { map: flatSourceMap(body), lost: null };
    },
  };
}

/** Records every state the view is given; `beforeShow` runs first, with the state shown until then still in the view. */
function watchStates(beforeShow?: () => void): { shown: EditorState[]; stop: () => void } {
  const view = editor.view();
  const shown: EditorState[] = [];
  const update = view.updateState.bind(view);
  view.updateState = (state) => {
    beforeShow?.();
    shown.push(state);
    update(state);
  };
  return { shown, stop: () => void (view.updateState = update) };
}

describe('a background load', () => {
  it.each([2, 7, 1000])('in batches of %i blocks shows sound documents and hands back the one read', async (batch) => {
    const { shown, stop } = watchStates();
    try {
      const loaded = await loadInBackground(standIn(batch), text, { view: editor.view(), plugins: editor.view().state.plugins, root: document.body });
      expect(loaded.doc.toJSON()).toEqual(editor.parse(text).toJSON());
      expect(loaded.map.text).toBe(text);
      expect(shown[0]!.doc.textContent.startsWith('Part 0')).toBe(true);
      for (const state of shown) {
        let size = 0;
        state.doc.forEach((child) => (size += child.nodeSize));
        expect(state.doc.content.size).toBe(size);
        state.doc.check();
      }
    } finally {
      stop();
    }
  });

  it('shows states whose plugins answer as those of a state made anew from the same document', async () => {
    // Blocks that the plugins decorate or keep track of: code, math, footnotes, tasks, HTML, tables, links by reference.
    const rich = Array.from(
      { length: 60 },
      (_, i) =>
        `# Part ${i}\n\nSee [the notes][n${i}] and a note.[^f${i}] Also $x_${i}$ and <kbd>K${i}</kbd>.\n\n` +
        `\`\`\`js\nconst part = ${i};\n\`\`\`\n\n$$\ny = ${i}\n$$\n\n- [ ] task ${i}\n- [x] done ${i}\n\n| a | b |\n| - | - |\n| ${i} | **${i}** |\n\n` +
        `[n${i}]: https://example.com/${i}\n\n[^f${i}]: Footnote ${i}.\n`,
    ).join('\n');
    const view = editor.view();
    const { shown, stop } = watchStates();
    try {
      const loaded = await loadInBackground(standIn(5), rich, { view, plugins: view.state.plugins, root: document.body });
      const last = shown.at(-1)!;
      expect(last.doc.eq(loaded.doc)).toBe(true);
      // Shown a part at a time: the opening, the first blocks read, and more after them.
      expect(shown.length).toBeGreaterThan(3);
      const fresh = EditorState.create({ schema: last.schema, doc: last.doc, plugins: [...last.plugins] });
      const seen = decorationsSeen;
      let decorated = 0;
      for (const plugin of last.plugins) {
        const decorations = plugin.props.decorations as ((this: unknown, state: EditorState) => DecorationSource | null | undefined) | undefined;
        if (!decorations) continue;
        const kept = seen(last, decorations.call(plugin, last));
        expect(kept, plugin.spec.key ? String((plugin.spec.key as unknown as { key: string }).key) : 'a plugin').toEqual(seen(fresh, decorations.call(plugin, fresh)));
        decorated += kept.length;
      }
      expect(decorated).toBeGreaterThan(0);
    } finally {
      stop();
    }
  });

  it('ends on a state that holds what a state made anew holds, front matter first and the caret where the user left it', async () => {
    // Blocks every plugin keeps track of, and HTML blocks, which a state made anew holds as read.
    const rich = Array.from(
      { length: 40 },
      (_, i) =>
        `# Part ${i}\n\nSee [the notes][n${i}] and a note.[^f${i}] Also $x_${i}$, ==mark== and <kbd>K${i}</kbd>.\n\n<div class="box">\n\n*inside ${i}*\n\n</div>\n\n` +
        `\`\`\`js\nconst part = ${i};\n\`\`\`\n\n$$\ny = ${i}\n$$\n\n- [ ] task ${i}\n- [x] done ${i}\n\n| a | b |\n| - | - |\n| ${i} | **${i}** |\n\n` +
        `[n${i}]: https://example.com/${i}\n\n[^f${i}]: Footnote ${i}.\n`,
    ).join('\n');
    const view = editor.view();
    const plugins = view.state.plugins;
    const frontmatter = view.state.schema.nodes['frontmatter']!.create({ fence: '---' }, view.state.schema.text('title: Notes'));
    const { shown, stop } = watchStates();
    try {
      const loaded = await loadInBackground(standIn(5), rich, { view, plugins, root: document.body });
      expect(shown.length).toBeGreaterThan(3);
      const untouched = view.state;
      // The caret put elsewhere while the document loaded.
      const caret = posOf(view.state.doc, 'inside 7');
      view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, caret)));
      for (const front of [null, frontmatter]) {
        // Where the caret was left at the start, it is at the start of the document, front matter included.
        const doc = front ? loaded.doc.copy(loaded.doc.content.addToStart(front)) : loaded.doc;
        expect(loadedState(untouched, loaded.doc, front, plugins)!.selection.eq(EditorState.create({ doc }).selection)).toBe(true);
        const ended = loadedState(view.state, loaded.doc, front, plugins)!;
        expect(ended).not.toBeNull();
        const selection = TextSelection.create(doc, caret + (front?.nodeSize ?? 0));
        const fresh = EditorState.create({ schema: doc.type.schema, doc, selection, plugins: [...plugins] });
        expect(ended.doc.eq(fresh.doc)).toBe(true);
        expect(ended.selection.eq(selection)).toBe(true);
        expect(ended.doc.textBetween(ended.selection.head, ended.selection.head + 8)).toBe('inside 7');
        let compared = 0;
        for (const plugin of plugins) {
          if (!plugin.spec.state) continue;
          const name = plugin.spec.key ? String((plugin.spec.key as unknown as { key: string }).key) : 'a plugin';
          // The history notes that the caret was moved, which only tells an undo step where to put
          // the caret; there is none to undo.
          const plain = (state: EditorState): unknown => ({ ...(plainState(state, plugin.getState(state)) as object), ...(name.startsWith('history$') ? { selectionMoved: null } : {}) });
          expect(plain(ended), name).toEqual(plain(fresh));
          compared++;
        }
        expect(compared).toBeGreaterThan(10);
      }
      // Not where the state holds anything else: an undo step, or another document.
      const edited = view.state.apply(view.state.tr.insertText('x', 1));
      expect(loadedState(edited, loaded.doc, null, plugins)).toBeNull();
      expect(loadedState(view.state, editor.parse('Another text.'), null, plugins)).toBeNull();
      expect(loadedState(view.state, loaded.doc, null, plugins.slice(1))).toBeNull();
    } finally {
      stop();
    }
  });

  // Each case: the text, how much of it the first screen reads, and whether the blocks read begin
  // with the first screen's very blocks (else its last block is cut short there).
  it.each([
    ['the whole text as the first screen', text, text.length, true],
    ['a first screen that ends inside a list', `${text}\n- more\n- and more\n`, text.length + 8, false],
  ])('shows a long first screen a few blocks at a time, each show adding to the last: %s', async (_name, body, openingChars, same) => {
    const view = editor.view();
    const openingCount = editor.parse(body.slice(0, openingChars)).childCount;
    const { shown, stop } = watchStates();
    try {
      const loaded = await loadInBackground(standIn(7, false, { openingChars, wait: 300 }), body, { view, plugins: view.state.plugins, root: document.body });
      expect(loaded.doc.eq(editor.parse(body))).toBe(true);
      const opening = shown.slice(0, shown.findIndex((state) => state.doc.childCount === openingCount) + 1);
      expect(opening.length).toBeGreaterThan(1);
      expect(opening[0]!.doc.childCount).toBeLessThan(openingCount);
      const keeps = (state: EditorState, before: ProseNode, count = before.childCount): void => {
        for (let child = 0; child < count; child++) expect(state.doc.child(child)).toBe(before.child(child));
      };
      opening.slice(1).forEach((state, i) => {
        expect(state.doc.childCount).toBeGreaterThan(opening[i]!.doc.childCount);
        keeps(state, opening[i]!.doc);
      });
      const firstScreen = opening.at(-1)!.doc;
      if (same) {
        // The view keeps the blocks it made for the first screen, and the document read holds them.
        for (const state of shown.slice(opening.length)) keeps(state, firstScreen);
        for (let child = 0; child < openingCount; child++) expect(loaded.doc.child(child)).toBe(firstScreen.child(child));
      } else {
        // The blocks read replace the first screen's only once there are as many.
        const next = shown[opening.length]!.doc;
        expect(next.childCount).toBeGreaterThanOrEqual(openingCount);
        expect(next.child(0)).not.toBe(firstScreen.child(0));
        expect(next.lastChild!.childCount).toBeGreaterThan(firstScreen.lastChild!.childCount);
      }
    } finally {
      stop();
    }
  });

  it('keeps the caret where the user put it in the first screen while the blocks read replace it', async () => {
    const view = editor.view();
    // The first screen ends inside the list, so the blocks read differ from its own and replace them.
    const body = `${text}\n- more\n- and more\n`;
    const openingCount = editor.parse(body.slice(0, text.length + 8)).childCount;
    const release = holdReadBlocks();
    const { shown, stop } = watchStates();
    try {
      const loading = loadInBackground(standIn(7, false, { openingChars: text.length + 8 }), body, { view, plugins: view.state.plugins, root: document.body });
      // The whole first screen shown (the view shows the document before until the first show).
      await waitFor(() => {
        expect(shown.length).toBeGreaterThan(0);
        expect(view.state.doc.childCount).toBeGreaterThanOrEqual(openingCount);
      });
      const caret = posOf(view.state.doc, 'part 20 with');
      view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, caret)));
      const placed = shown.length;
      release();
      const loaded = await loading;
      expect(shown.length).toBeGreaterThan(placed);
      expect(shown.slice(placed).some((state) => state.doc.child(0) !== shown[placed - 1]!.doc.child(0))).toBe(true);
      for (const state of shown.slice(placed)) expect(state.selection.head).toBe(caret);
      expect(loadedState(view.state, loaded.doc, null, view.state.plugins)!.selection.head).toBe(caret);
    } finally {
      release();
      stop();
    }
  });

  it('reads the first screen on the page, as a worker reads it, while the reader has given nothing yet', async () => {
    const body = Array.from({ length: 700 }, (_, i) => `## Part ${i}\n\nText of part ${i} with *emphasis* and [a link][l].\n`).join('\n') + '\n[l]: http://l.example\n';
    const head = pageHeadEnd(body);
    expect(head).toBeGreaterThan(0);
    // The first screen as the background reader's worker reads it.
    let workerFirst: unknown[] = [];
    readReplies(await readerContext(), { kind: 'read', id: 1, text: body, head, kept: null, paste: false, handed: [] }, (reply) => {
      if (reply.kind === 'first') workerFirst = JSON.parse(reply.blocks) as unknown[];
    });
    expect(workerFirst.length).toBeGreaterThan(8);
    const asked: ReadOptions[] = [];
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    const inner = standIn(50);
    const reader: BackgroundReader = {
      async read(text, listener, options = {}) {
        asked.push(options);
        await held;
        return inner.read(text, { first: () => undefined, blocks: (blocks, total) => listener.blocks(blocks, total) }, options);
      },
    };
    const view = editor.view();
    const loading = loadInBackground(reader, body, { view, plugins: view.state.plugins, root: document.body, readHead: (opening) => editor.parse(opening) });
    await waitFor(() => expect(view.state.doc.childCount).toBe(workerFirst.length));
    expect(view.state.doc.toJSON()).toEqual({ type: 'doc', content: workerFirst });
    expect(asked).toEqual([{ head: 0, opening: true }]);
    release();
    expect((await loading).doc.eq(editor.parse(body))).toBe(true);
  });

  it('fills its progress bar as the blocks are shown, not as they are read', async () => {
    const view = editor.view();
    const total = editor.parse(text).childCount;
    // The bar as it stood when each state came to be shown, beside the blocks shown until then.
    const seen: Array<{ percent: number; shown: number }> = [];
    const { stop } = watchStates(() => {
      const percent = document.querySelector('.md-load-progress')?.getAttribute('aria-valuenow');
      if (percent) seen.push({ percent: Number(percent), shown: view.state.doc.childCount });
    });
    try {
      // All blocks arrive at once, after the bar has come up.
      await loadInBackground(standIn(1000, false, { wait: 400 }), text, { view, plugins: view.state.plugins, root: document.body });
      expect(seen.length).toBeGreaterThan(0);
      for (const { percent, shown } of seen) expect(percent).toBeLessThanOrEqual(Math.ceil((100 * shown) / total));
    } finally {
      stop();
    }
  });

  it('rejects when the reader stops, and takes its progress bar away', async () => {
    await expect(loadInBackground(standIn(5, true), text, { view: editor.view(), plugins: editor.view().state.plugins, root: document.body })).rejects.toThrow(
      ReaderUnavailable,
    );
    expect(document.querySelector('.md-load-progress')).toBeNull();
  });

  it('rejects when showing the blocks read fails, and takes its progress bar away', async () => {
    const view = editor.view();
    let shows = 0;
    const { stop } = watchStates(() => {
      if (++shows > 1) throw new Error('the view broke');
    });
    try {
      await expect(loadInBackground(standIn(7), text, { view, plugins: view.state.plugins, root: document.body })).rejects.toThrow('the view broke');
      expect(shows).toBe(2);
      expect(document.querySelector('.md-load-progress')).toBeNull();
    } finally {
      stop();
    }
  });
});

describe('a long list or table while loading', () => {
  /** A pace that takes at most `size` parts a show, whatever the shows cost. */
  class FixedPace extends ShowPace {
    constructor(private readonly fixed: number) {
      super();
    }
    override size(): number {
      return this.fixed;
    }
  }
  const PER_SHOW = 40;
  const lines = (count: number, line: (i: number) => string, join = '\n'): string => Array.from({ length: count }, (_, i) => line(i)).join(join);
  // Each case: a long block between a heading and a paragraph.
  it.each([
    ['a tight list with lists nested in some items', lines(300, (i) => (i % 7 === 0 ? `- item ${i}\n  - nested ${i}\n    1. deeper ${i}` : `- item ${i}`))],
    ['a loose list', lines(200, (i) => `* item ${i}\n\n  more of item ${i}`, '\n\n')],
    ['a task list', lines(200, (i) => `- [${i % 3 === 0 ? 'x' : ' '}] task ${i}`)],
    ['an ordered list starting at 7', lines(200, (i) => `${i + 7}) item ${i}`)],
    ['a table with aligned columns', `| Name | Value | Note |\n| :--- | ---: | :---: |\n${lines(300, (i) => `| row ${i} | ${i * 7} | *text* of row ${i} |`)}`],
  ])('shows %s a group of its children at a time and hands back the one read', async (_name, block) => {
    const body = `# Before\n\n${block}\n\nAfter the block.\n`;
    const read = editor.parse(body);
    const long = read.child(1);
    expect(long.childCount).toBeGreaterThan(3 * PER_SHOW);
    const view = editor.view();
    // What each show put in the view: the document, and the note standing for a table not yet whole.
    const shows: Array<{ doc: ProseNode; note: string | null; hidden: boolean }> = [];
    const update = view.updateState.bind(view);
    view.updateState = (state) => {
      update(state);
      const table = view.dom.querySelector('table');
      shows.push({ doc: state.doc, note: view.dom.querySelector('.md-table-filling-note')?.textContent ?? null, hidden: table?.classList.contains('md-table-filling') ?? false });
    };
    try {
      const loaded = await loadInBackground(standIn(1, false, { openingChars: 10 }), body, { view, plugins: view.state.plugins, root: document.body, pace: new FixedPace(PER_SHOW) });
      expect(loaded.doc.toJSON()).toEqual(read.toJSON());
      expect(loaded.map.text).toBe(body);
      // The shows of the blocks read (the first screen holds the heading alone): from the first that holds the long block on.
      const later = shows.slice(shows.findIndex((one) => one.doc.childCount > 1 && one.doc.child(1).type === long.type));
      expect(later.at(-1)!.doc.eq(read)).toBe(true);
      // Each block a part, the long one a part for each of its children; from the show before those.
      const parts = (doc: ProseNode): number => doc.childCount + (doc.childCount > 1 ? doc.child(1).childCount - 1 : 0);
      let before = parts(shows[shows.length - later.length - 1]!.doc);
      for (const { doc, note, hidden } of later) {
        doc.check();
        // Never more than the pace allows in one show, and never nothing.
        const added = parts(doc) - before;
        expect(added).toBeGreaterThan(0);
        expect(added).toBeLessThanOrEqual(PER_SHOW);
        before = parts(doc);
        // The long block as far as it is shown is the one read, cut short.
        const shown = doc.child(1);
        expect(shown.type).toBe(long.type);
        expect(shown.attrs).toEqual(long.attrs);
        for (let i = 0; i < shown.childCount; i++) expect(shown.child(i).eq(long.child(i))).toBe(true);
        // A table is out of sight until whole, its note counting the rows in.
        const filling = long.type.name === 'table' && shown.childCount < long.childCount;
        expect(hidden).toBe(filling);
        expect(note).toBe(filling ? `Loading a table: ${shown.childCount} of ${long.childCount} rows` : null);
      }
      expect(later.filter((one) => one.doc.childCount === 2).length).toBeGreaterThanOrEqual(Math.floor(long.childCount / PER_SHOW) - 1);
    } finally {
      view.updateState = update;
    }
  });
});

describe('the first block of a kind while loading', () => {
  it('opens a show of its own, the blocks before it shown without it', async () => {
    const paragraphs = (from: number, count: number): string => Array.from({ length: count }, (_, i) => `Paragraph ${from + i} with *emphasis*.`).join('\n\n');
    const body = [paragraphs(0, 10), '```js\nlet a = 1;\n```', paragraphs(10, 5), '$$\nx^2\n$$', '| a | b |\n| - | - |\n| 1 | 2 |', paragraphs(15, 3), '```js\nlet b = 2;\n```', '```py\nc = 3\n```', paragraphs(18, 3)].join('\n\n') + '\n';
    const read = editor.parse(body);
    const view = editor.view();
    const kinds = (node: ProseNode): string[] => {
      const found = [node.type.name === 'code_block' ? `code ${String(node.attrs['language'])}` : node.type.name];
      node.descendants((inner) => void found.push(inner.type.name));
      return found;
    };
    const { shown, stop } = watchStates();
    // A pace that would show every block at once: only the kinds cut the shows.
    const pace = new (class extends ShowPace {
      override size(): number {
        return 1000;
      }
    })();
    try {
      const loaded = await loadInBackground(standIn(1000, false, { openingChars: body.indexOf('\n\n') + 2 }), body, { view, plugins: view.state.plugins, root: document.body, pace });
      expect(loaded.doc.eq(read)).toBe(true);
      const made = new Set<string>();
      let before = 0;
      // Where each show's new blocks start: the first blocks of a kind stand there and nowhere else.
      const starts: number[] = [];
      for (const { doc } of shown) {
        if (doc.childCount <= before) continue;
        starts.push(before);
        for (let i = before; i < doc.childCount; i++) {
          const fresh = kinds(doc.child(i)).some((kind) => !made.has(kind));
          if (i > before) expect(fresh, `block ${i}`).toBe(false);
          for (const kind of kinds(doc.child(i))) made.add(kind);
        }
        before = doc.childCount;
      }
      expect(before).toBe(read.childCount);
      // The first screen (the first paragraph), the paragraphs after it, then a show from each of the
      // first code block, the math block, the table and the Python code block; not from the second
      // JavaScript one.
      expect(starts).toEqual([0, 1, 10, 16, 17, 22]);
    } finally {
      stop();
    }
  });
});

describe('a long block read', () => {
  it('is made into a node over several tasks, and is the node read', async () => {
    const body = `Before.\n\n${Array.from({ length: 10_000 }, (_, i) => `- item ${i}`).join('\n')}\n\nAfter.\n`;
    const read = editor.parse(body);
    const schema = editor.view().state.schema;
    // Nodes made from JSON (blocks, and the children of a long one) in each task of the page, a timer marking where one task ends.
    const perTask: number[] = [0];
    const made = Object.create(schema) as typeof schema;
    made.nodeFromJSON = (json) => {
      perTask[perTask.length - 1]! += 1;
      return schema.nodeFromJSON(json);
    };
    let ticking = true;
    const tick = (): void => {
      perTask.push(0);
      if (ticking) setTimeout(tick, 0);
    };
    setTimeout(tick, 0);
    const taken: ProseNode[] = [];
    try {
      await readInSlices(standIn(1000), made, body, {}, { take: (nodes) => void taken.push(...nodes) });
    } finally {
      ticking = false;
    }
    expect(taken.length).toBe(read.childCount);
    taken.forEach((node, i) => expect(node.eq(read.child(i)), `block ${i}`).toBe(true));
    const total = perTask.reduce((sum, count) => sum + count, 0);
    expect(total).toBeGreaterThanOrEqual(10_000);
    expect(Math.max(...perTask)).toBeLessThan(total / 2);
  });
});

describe('the pace of the shows while loading', () => {
  // Each case: the shows so far (new blocks, milliseconds), the blocks shown already, then the fewest
  // waiting blocks worth the next show.
  it.each([
    ['before any show, at a millisecond a block', [], 0, 150],
    ['after shows at half a millisecond a block, more blocks a show', [[300, 150], [300, 150]], 2000, 240],
    ['after one slow show among fast ones, fewer, but not at its pace alone', [[300, 75], [100, 400]], 2000, 64],
    ['after shows at 15 ms a block, never below the fewest worth a show', [[10, 150], [10, 150], [10, 150]], 500, 32],
    ['after a show of no new blocks, as before it', [[0, 40]], 0, 150],
    // Each show walks every block shown: slow shows of a long document must not shrink to a few
    // blocks each, or their number grows with the length and the load with its square.
    ['with 40,000 blocks shown, after shows at 5 ms a block, a fortieth of those shown', [[32, 160], [32, 160]], 40_000, 1000],
    ['with 8,000 blocks shown, at a quick pace, as many as the pace allows', [[3000, 150], [3000, 150]], 8000, 521],
  ] as Array<[string, Array<[number, number]>, number, number]>)('%s', (_name, shows, shown, fewest) => {
    const pace = new ShowPace();
    for (const [blocks, ms] of shows) pace.shown(blocks, ms);
    expect(pace.due(fewest, shown)).toBe(true);
    expect(pace.due(fewest - 1, shown)).toBe(false);
  });
});
