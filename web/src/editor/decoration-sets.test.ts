import { Node as ProseNode, Schema } from '@milkdown/kit/prose/model';
import { Transform } from '@milkdown/kit/prose/transform';
import { Decoration, DecorationSet } from '@milkdown/kit/prose/view';
import { describe, expect, it } from 'vitest';
import { seededRandom } from './test-trials';

// The view's decoration sets are patched to find the child of a long fragment that holds a
// decoration by search instead of walking the children from the first one. These checks hold
// sets on documents of many blocks to what the decorations say on their own: a set holds every
// decoration that fits the document, and a mapped set holds the node decorations of the blocks
// that came through the edit whole.

const schema = new Schema({
  nodes: {
    doc: { content: 'block+' },
    paragraph: { group: 'block', content: 'inline*' },
    quote: { group: 'block', content: 'paragraph+' },
    text: { group: 'inline' },
    dot: { group: 'inline', inline: true, atom: true },
  },
});

const paragraph = (text: string): ProseNode => schema.node('paragraph', null, text ? [schema.text(text)] : []);

function startDoc(blocks: number): ProseNode {
  const children = Array.from({ length: blocks }, (_, i) =>
    i % 13 === 4
      ? schema.node('quote', null, [paragraph(`quoted ${i}`), paragraph('more')])
      : i % 11 === 7
        ? schema.node('paragraph', null, [schema.text('a'), schema.node('dot'), schema.text('b')])
        : paragraph(i % 19 === 3 ? '' : `block ${i}`),
  );
  return schema.node('doc', null, children);
}

interface Item {
  from: number;
  to: number;
  kind: 'node' | 'inline' | 'widget';
  name: string;
}

/** Whether a decoration fits `doc`: an inline one must not be empty, a node one must cover exactly one node that is not text. */
function fits(doc: ProseNode, item: Item): boolean {
  if (item.kind === 'inline') return item.from < item.to;
  if (item.kind === 'widget') return true;
  const node = doc.nodeAt(item.from);
  return !!node && !node.isText && item.from + node.nodeSize === item.to;
}

function make(item: Item): Decoration {
  if (item.kind === 'node') return Decoration.node(item.from, item.to, { class: item.name }, { name: item.name });
  if (item.kind === 'inline') return Decoration.inline(item.from, item.to, { class: item.name }, { name: item.name });
  return Decoration.widget(item.from, () => document.createElement('span'), { name: item.name });
}

/** A set, or the group of sets the view hands a child. */
type SetOrGroup = DecorationSet | { members: DecorationSet[] };

const itemsOf = (set: SetOrGroup): string[] =>
  ('members' in set ? set.members.flatMap((member) => member.find()) : set.find())
    .map((deco) => `${deco.from}-${deco.to}:${(deco.spec as { name: string }).name}`)
    .sort();

const keyOf = (item: Item): string => `${item.from}-${item.to}:${item.name}`;

/** Random decorations: node ones on blocks at any depth (some off by one), inline ones, widgets. */
function randomItems(doc: ProseNode, next: () => number, count: number): Item[] {
  const nodes: Array<{ pos: number; size: number }> = [];
  doc.descendants((node, pos) => {
    if (!node.isText) nodes.push({ pos, size: node.nodeSize });
  });
  const items: Item[] = [];
  for (let i = 0; i < count; i++) {
    const name = `d${i}`;
    const kind = next();
    if (kind < 0.5) {
      const node = nodes[Math.floor(next() * nodes.length)]!;
      const skew = next() < 0.15 ? 1 : 0;
      items.push({ kind: 'node', from: node.pos, to: node.pos + node.size + skew, name });
    } else {
      const from = Math.floor(next() * (doc.content.size + 1));
      if (kind < 0.8) items.push({ kind: 'inline', from, to: Math.min(doc.content.size, from + 1 + Math.floor(next() * 30)), name });
      else items.push({ kind: 'widget', from, to: from, name });
    }
  }
  return items;
}

describe('decoration sets on a document of many blocks', () => {
  it.each([1, 2, 3])('hold exactly the decorations that fit the document (seed %i)', (seed) => {
    const next = seededRandom(seed);
    const doc = startDoc(400);
    for (let round = 0; round < 60; round++) {
      const items = randomItems(doc, next, 1 + Math.floor(next() * 12));
      const set = DecorationSet.create(doc, items.map(make));
      expect(itemsOf(set)).toEqual(items.filter((item) => fits(doc, item)).map(keyOf).sort());
      // Each block sees its own decorations as the view asks for them.
      const probe = Math.floor(next() * doc.childCount);
      let start = 0;
      for (let i = 0; i < probe; i++) start += doc.child(i).nodeSize;
      const child = doc.child(probe);
      const end = start + child.nodeSize;
      // Inline decorations reach into the child's content; others must lie inside it.
      const inner = items.filter(
        (item) => fits(doc, item) && (item.kind === 'inline' ? item.from < end - 1 && item.to > start + 1 : item.from > start && item.to < end),
      );
      expect(itemsOf(set.forChild(start, child) as SetOrGroup).map((key) => key.split(':')[1]).sort()).toEqual(
        inner.map((item) => item.name).sort(),
      );
    }
  });

  it.each([4, 5, 6])('keep through edits the node decorations of the blocks that came through whole (seed %i)', (seed) => {
    const next = seededRandom(seed);
    let doc = startDoc(300);
    for (let round = 0; round < 80; round++) {
      // Node decorations on top-level blocks, as the caret and focus decorations make them.
      const items: Item[] = [];
      for (let i = 0, count = 1 + Math.floor(next() * 8); i < count; i++) {
        const index = Math.floor(next() * doc.childCount);
        let pos = 0;
        for (let k = 0; k < index; k++) pos += doc.child(k).nodeSize;
        items.push({ kind: 'node', from: pos, to: pos + doc.child(index).nodeSize, name: `n${i}` });
      }
      const set = DecorationSet.create(doc, items.map(make));
      const tr = new Transform(doc);
      const at = Math.floor(next() * (doc.content.size + 1));
      try {
        if (next() < 0.6) {
          if (doc.resolve(at).parent.inlineContent) tr.insert(at, schema.text('x'));
          else tr.insert(at, paragraph('new'));
        } else {
          tr.delete(at, Math.min(doc.content.size, at + 1 + Math.floor(next() * 40)));
        }
      } catch {
        continue;
      }
      const mapped = set.map(tr.mapping, tr.doc);
      const expected = items
        .map((item) => {
          const from = tr.mapping.mapResult(item.from, 1);
          const to = tr.mapping.mapResult(item.to, -1);
          return { ...item, from: from.pos, to: to.pos, gone: from.deleted || to.deleted || to.pos <= from.pos };
        })
        .filter((item) => !item.gone && fits(tr.doc, item));
      expect(itemsOf(mapped)).toEqual(expected.map(keyOf).sort());
      doc = tr.doc;
    }
  });
});
