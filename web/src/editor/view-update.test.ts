import { Node as ProseNode, Schema } from '@milkdown/kit/prose/model';
import { EditorState, Plugin, PluginKey, Selection, type Transaction } from '@milkdown/kit/prose/state';
import { Decoration, DecorationSet, EditorView } from '@milkdown/kit/prose/view';
import { afterEach, describe, expect, it } from 'vitest';
import { seededRandom } from './test-trials';

// The view is patched (how an update matches the blocks after a change with their old views, how
// it leaves alone the blocks before and after the change, and how decoration sets find the block of
// a decoration). A view taken through many random edits, with decorations that come and go, must
// show what a view made fresh from the same state shows.

const schema = new Schema({
  nodes: {
    doc: { content: 'block+' },
    paragraph: { group: 'block', content: 'inline*', toDOM: () => ['p', 0] },
    heading: { group: 'block', content: 'inline*', toDOM: () => ['h2', 0] },
    quote: { group: 'block', content: 'block+', toDOM: () => ['blockquote', 0] },
    rule: { group: 'block', toDOM: () => ['hr'] },
    text: { group: 'inline' },
    dot: { group: 'inline', inline: true, atom: true, toDOM: () => ['span', { class: 'dot' }, '•'] },
  },
  marks: {
    strong: { toDOM: () => ['strong', 0] },
    em: { toDOM: () => ['em', 0] },
  },
});

const paragraph = (text: string): ProseNode => schema.node('paragraph', null, text ? [schema.text(text)] : []);

function startDoc(blocks: number): ProseNode {
  const children = Array.from({ length: blocks }, (_, i) => {
    if (i % 17 === 4) return schema.node('quote', null, [paragraph(`quoted ${i}`), paragraph('more')]);
    if (i % 13 === 6) return schema.node('heading', null, [schema.text(`Heading ${i}`)]);
    if (i % 23 === 9) return schema.node('rule');
    if (i % 7 === 2)
      return schema.node('paragraph', null, [schema.text('a '), schema.text('bold', [schema.mark('strong')]), schema.node('dot'), schema.text(' b')]);
    return paragraph(`block ${i}`);
  });
  return schema.node('doc', null, children);
}

interface DecoSpec {
  kind: 'node' | 'inline' | 'widget';
  from: number;
  to: number;
  name: string;
}

const decoKey = new PluginKey<DecoSpec[]>('test-decorations');

function toDecoration(spec: DecoSpec): Decoration {
  if (spec.kind === 'node') return Decoration.node(spec.from, spec.to, { class: spec.name });
  if (spec.kind === 'inline') return Decoration.inline(spec.from, spec.to, { class: spec.name });
  return Decoration.widget(spec.from, () => Object.assign(document.createElement('span'), { className: spec.name }), { key: spec.name });
}

// Decorations are made anew from the state's list on every update, as plugins that rebuild do;
// the list itself is mapped through edits or replaced by meta.
const decorationPlugin = new Plugin<DecoSpec[]>({
  key: decoKey,
  state: {
    init: () => [],
    apply: (tr, value) => {
      const next = tr.getMeta(decoKey) as DecoSpec[] | undefined;
      if (next) return next;
      return value.flatMap((spec) => {
        const from = tr.mapping.mapResult(spec.from, 1);
        const to = tr.mapping.mapResult(spec.to, -1);
        if (from.deleted || to.deleted || (spec.kind !== 'widget' && to.pos <= from.pos)) return [];
        return [{ ...spec, from: from.pos, to: spec.kind === 'widget' ? from.pos : to.pos }];
      });
    },
  },
  props: {
    decorations: (state) => {
      const specs = decoKey.getState(state) ?? [];
      const fitting = specs.filter((spec) => {
        if (spec.kind !== 'node') return true;
        const node = state.doc.nodeAt(spec.from);
        return !!node && !node.isText && spec.from + node.nodeSize === spec.to;
      });
      return DecorationSet.create(state.doc, fitting.map(toDecoration));
    },
  },
});

function randomDecorations(doc: ProseNode, next: () => number): DecoSpec[] {
  const blocks: Array<{ pos: number; size: number }> = [];
  doc.descendants((node, pos) => {
    if (node.isBlock) blocks.push({ pos, size: node.nodeSize });
  });
  const specs: DecoSpec[] = [];
  for (let i = 0, count = Math.floor(next() * 10); i < count; i++) {
    const kind = next();
    const name = `d${Math.floor(next() * 1000)}`;
    if (kind < 0.5) {
      const block = blocks[Math.floor(next() * blocks.length)]!;
      specs.push({ kind: 'node', from: block.pos, to: block.pos + block.size, name });
    } else {
      const pos = Math.floor(next() * (doc.content.size + 1));
      if (kind < 0.8) specs.push({ kind: 'inline', from: pos, to: Math.min(doc.content.size, pos + 1 + Math.floor(next() * 40)), name });
      else if (doc.resolve(pos).parent.inlineContent) specs.push({ kind: 'widget', from: pos, to: pos, name });
    }
  }
  return specs;
}

/** One random edit: typing, a deletion, a new block, a mark, a block replaced, decorations changed. */
function randomEdit(state: EditorState, next: () => number): Transaction {
  const tr = state.tr;
  const size = state.doc.content.size;
  const at = Math.floor(next() * (size + 1));
  const kind = next();
  try {
    if (kind < 0.35) {
      if (state.doc.resolve(at).parent.inlineContent) tr.insertText('xy', at);
      else tr.insert(at, paragraph('new'));
    } else if (kind < 0.5) {
      tr.delete(at, Math.min(size, at + 1 + Math.floor(next() * 30)));
    } else if (kind < 0.6) {
      tr.addMark(at, Math.min(size, at + Math.floor(next() * 20)), schema.mark(next() < 0.5 ? 'strong' : 'em'));
    } else if (kind < 0.7) {
      tr.removeMark(0, size, schema.marks['strong']);
    } else if (kind < 0.8) {
      const $pos = state.doc.resolve(at);
      if ($pos.depth > 0) tr.replaceWith($pos.before(1), $pos.after(1), [schema.node('heading', null, [schema.text('replaced')]), paragraph('two')]);
    } else {
      tr.setMeta(decoKey, randomDecorations(state.doc, next));
    }
    if (next() < 0.3) {
      // Text selections only: a fresh view does not draw a node selection until it is focused.
      const $pos = tr.doc.resolve(Math.floor(next() * (tr.doc.content.size + 1)));
      const found = Selection.findFrom($pos, 1, true) ?? Selection.findFrom($pos, -1, true);
      if (found) tr.setSelection(found);
    }
  } catch {
    return state.tr.setMeta(decoKey, randomDecorations(state.doc, next));
  }
  return tr;
}

// A set kept in the plugin's state and mapped through each edit, as plugins that keep their
// decorations do: unchanged parts are shared between versions. It holds node decorations of
// top-level blocks and widgets between them, replaced now and then by meta.
const mappedKey = new PluginKey<DecorationSet>('mapped-decorations');

function topLevelDecorations(doc: ProseNode, next: () => number): DecorationSet {
  const decorations: Decoration[] = [];
  doc.forEach((node, pos, index) => {
    const pick = next();
    if (pick < 0.08) decorations.push(Decoration.node(pos, pos + node.nodeSize, { class: `top${index % 5}` }));
    else if (pick < 0.12) decorations.push(Decoration.widget(pos, () => Object.assign(document.createElement('div'), { className: 'between' }), { key: `w${index % 7}`, side: next() < 0.5 ? -1 : 1 }));
  });
  if (next() < 0.5) decorations.push(Decoration.widget(doc.content.size, () => document.createElement('hr'), { key: 'end' }));
  return DecorationSet.create(doc, decorations);
}

const mappedPlugin = new Plugin<DecorationSet>({
  key: mappedKey,
  state: {
    init: () => DecorationSet.empty,
    apply: (tr, set) => (tr.getMeta(mappedKey) as DecorationSet | undefined) ?? set.map(tr.mapping, tr.doc),
  },
  props: { decorations: (state) => mappedKey.getState(state) },
});

// A source that is there on some updates only, so the group the view gets changes its members.
const blinkKey = new PluginKey<boolean>('blinking-decorations');
const blinkPlugin = new Plugin<boolean>({
  key: blinkKey,
  state: { init: () => false, apply: (tr, on) => (tr.getMeta(blinkKey) as boolean | undefined) ?? on },
  props: {
    decorations: (state) => {
      if (!blinkKey.getState(state) || state.doc.childCount < 3) return null;
      const second = state.doc.child(0).nodeSize;
      return DecorationSet.create(state.doc, [Decoration.node(second, second + state.doc.child(1).nodeSize, { class: 'blink' })]);
    },
  },
});

/** A random edit as above, now and then also new mapped decorations or the blinking source switched. */
function randomEditWithSets(state: EditorState, next: () => number): Transaction {
  const pick = next();
  if (pick < 0.1) return state.tr.setMeta(mappedKey, topLevelDecorations(state.doc, next));
  if (pick < 0.15) return state.tr.setMeta(blinkKey, next() < 0.5);
  const tr = randomEdit(state, next);
  if (pick > 0.9) tr.setMeta(blinkKey, next() < 0.5);
  return tr;
}

// What a view shows, with the classes of each element in one order: a view that adds a class to an
// element puts it last, where a fresh view puts the classes in the order of their decorations.
function shown(view: EditorView): string {
  const copy = view.dom.cloneNode(true) as HTMLElement;
  for (const element of copy.querySelectorAll('[class]')) element.setAttribute('class', [...element.classList].sort().join(' '));
  return copy.innerHTML;
}

const made: EditorView[] = [];
afterEach(() => {
  for (const view of made.splice(0)) {
    view.destroy();
    view.dom.remove();
  }
});

function mount(state: EditorState): EditorView {
  const place = document.createElement('div');
  document.body.append(place);
  const view = new EditorView(place, { state });
  made.push(view);
  return view;
}

describe('a view updated through random edits', () => {
  it.each([1, 2, 3, 4])('shows what a fresh view of the same state shows (seed %i)', (seed) => {
    const next = seededRandom(seed);
    const view = mount(EditorState.create({ doc: startDoc(120), plugins: [decorationPlugin] }));
    for (let step = 0; step < 150; step++) {
      view.dispatch(randomEdit(view.state, next));
      if (step % 5 === 4) {
        const fresh = mount(view.state);
        expect(view.dom.innerHTML).toBe(fresh.dom.innerHTML);
        fresh.destroy();
        fresh.dom.remove();
        made.pop();
      }
    }
  });
});

describe('a long view with several decoration sources, updated through random edits', () => {
  it.each([5, 6, 7, 8, 9, 10])('shows what a fresh view of the same state shows (seed %i)', (seed) => {
    const next = seededRandom(seed);
    let state = EditorState.create({ doc: startDoc(150), plugins: [decorationPlugin, mappedPlugin, blinkPlugin] });
    state = state.apply(state.tr.setMeta(mappedKey, topLevelDecorations(state.doc, next)));
    const view = mount(state);
    for (let step = 0; step < 150; step++) {
      view.dispatch(randomEditWithSets(view.state, next));
      if (step % 3 === 2) {
        const fresh = mount(view.state);
        expect(shown(view)).toBe(shown(fresh));
        fresh.destroy();
        fresh.dom.remove();
        made.pop();
      }
    }
  });
});

describe('an edit in one block of a long document', () => {
  // How often the view asks a decoration set for a block's decorations tells how many blocks the
  // update visited: one edit must visit the blocks it changed, not every block of the document.
  const forChild = (DecorationSet.prototype as unknown as { forChild: (...args: unknown[]) => unknown }).forChild;
  let asked = 0;
  afterEach(() => {
    (DecorationSet.prototype as unknown as { forChild: unknown }).forChild = forChild;
  });
  function countAsks(): void {
    asked = 0;
    (DecorationSet.prototype as unknown as { forChild: unknown }).forChild = function (this: unknown, ...args: unknown[]) {
      asked++;
      return forChild.apply(this, args);
    };
  }
  const typeInto = (view: EditorView, block: number): Transaction => {
    let pos = 0;
    for (let i = 0; i < block; i++) pos += view.state.doc.child(i).nodeSize;
    return view.state.tr.insertText('typed', pos + 1);
  };

  it.each([
    ['the first block', 0],
    ['a block in the middle', 1000],
    ['the last block', 1999],
  ])('visits the changed block only when typing into %s', (_name, block) => {
    const next = seededRandom(11);
    let state = EditorState.create({ doc: startDoc(2000), plugins: [decorationPlugin, mappedPlugin] });
    state = state.apply(state.tr.setMeta(mappedKey, topLevelDecorations(state.doc, next)));
    state = state.apply(state.tr.setMeta(decoKey, randomDecorations(state.doc, next)));
    const view = mount(state);
    const target = view.state.doc.child(block).type.name === 'paragraph' ? block : block - 1;
    countAsks();
    view.dispatch(typeInto(view, target));
    expect(asked).toBeLessThan(20);
    expect(view.dom.children[0]).toBeDefined();
    const fresh = mount(view.state);
    expect(shown(view)).toBe(shown(fresh));
  });

  it('visits the changed block only when the view shows equal copies of blocks before and after it', () => {
    const view = mount(EditorState.create({ doc: startDoc(2000), plugins: [decorationPlugin, mappedPlugin] }));
    // Blocks replaced by equal copies keep their views, which still hold the old node objects.
    const copies = (from: number, to: number): Transaction => {
      let start = 0;
      for (let i = 0; i < from; i++) start += view.state.doc.child(i).nodeSize;
      const nodes: ProseNode[] = [];
      for (let i = from; i < to; i++) {
        const node = view.state.doc.child(i);
        nodes.push(node.type.create(node.attrs, node.content, node.marks));
      }
      return view.state.tr.replaceWith(start, start + nodes.reduce((size, node) => size + node.nodeSize, 0), nodes);
    };
    view.dispatch(copies(1, 20));
    view.dispatch(copies(1980, 1999));
    countAsks();
    view.dispatch(typeInto(view, 1000));
    expect(asked).toBeLessThan(20);
    expect(shown(view)).toBe(shown(mount(view.state)));
  });

  it('visits the blocks between the edit and a decoration that changed elsewhere, and no others', () => {
    const view = mount(EditorState.create({ doc: startDoc(2000), plugins: [decorationPlugin, mappedPlugin] }));
    let at = 0;
    for (let i = 0; i < 1010; i++) at += view.state.doc.child(i).nodeSize;
    const tr = typeInto(view, 1000);
    const moved = tr.mapping.map(at);
    tr.setMeta(mappedKey, DecorationSet.create(tr.doc, [Decoration.node(moved, moved + tr.doc.child(1010).nodeSize, { class: 'far' })]));
    countAsks();
    view.dispatch(tr);
    expect(asked).toBeGreaterThanOrEqual(11);
    expect(asked).toBeLessThan(40);
    expect(view.dom.children[1010]!.className).toBe('far');
    const fresh = mount(view.state);
    expect(shown(view)).toBe(shown(fresh));
  });
  it('redraws a block whose DOM was changed behind its back even when the edit is elsewhere', () => {
    const view = mount(EditorState.create({ doc: startDoc(2000), plugins: [decorationPlugin, mappedPlugin] }));
    const touched = view.dom.children[100]!;
    touched.setAttribute('class', 'stray');
    (view as unknown as { domObserver: { flush: () => void } }).domObserver.flush();
    view.dispatch(typeInto(view, 1500));
    expect(view.dom.children[100]!.getAttribute('class')).toBeNull();
    const fresh = mount(view.state);
    expect(view.dom.innerHTML).toBe(fresh.dom.innerHTML);
  });
});

describe('a node view that throws while an edit in a long document is drawn', () => {
  it('leaves the blocks after the edit in the view, which goes on drawing and destroys every node view it made', () => {
    const live = new Set<object>();
    let failing = true;
    const place = document.createElement('div');
    document.body.append(place);
    const view = new EditorView(place, {
      state: EditorState.create({ doc: startDoc(200) }),
      nodeViews: {
        paragraph: (node) => {
          if (failing && node.textContent === 'boom') throw new Error('the node view failed');
          const dom = document.createElement('p');
          const nodeView = { dom, contentDOM: dom, destroy: () => live.delete(nodeView) };
          live.add(nodeView);
          return nodeView;
        },
      },
    });
    made.push(view);
    const paragraphs = (): number => {
      let count = 0;
      view.state.doc.descendants((node) => {
        if (node.type.name === 'paragraph') count++;
      });
      return count;
    };
    let middle = 0;
    for (let i = 0; i < 100; i++) middle += view.state.doc.child(i).nodeSize;
    expect(() => view.dispatch(view.state.tr.insert(middle, paragraph('boom')))).toThrow('the node view failed');

    failing = false;
    view.dispatch(view.state.tr.insertText('typed', 1));
    expect(shown(view)).toBe(shown(mount(view.state)));
    expect(live.size).toBe(paragraphs());
    view.destroy();
    expect(live.size).toBe(0);
  });
});
