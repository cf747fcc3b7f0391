import { Node as ProseNode, Schema } from '@milkdown/kit/prose/model';
import { EditorState, Plugin, PluginKey, Selection, type Transaction } from '@milkdown/kit/prose/state';
import { Decoration, DecorationSet, EditorView } from '@milkdown/kit/prose/view';
import { afterEach, describe, expect, it } from 'vitest';
import { seededRandom } from './save/save-trials';

// The view is patched (how an update matches the blocks after a change with their old views, and
// how decoration sets find the block of a decoration). A view taken through many random edits,
// with decorations that come and go, must show what a view made fresh from the same state shows.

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
