import { Node as ProseNode, Schema, type Fragment } from '@milkdown/kit/prose/model';
import { Transform } from '@milkdown/kit/prose/transform';
import { describe, expect, it } from 'vitest';
import { seededRandom } from './test-trials';

// The document model is patched to find positions among a fragment's many children by binary search
// over offsets it carries from version to version. These checks hold it to a plain count from the
// first child, through long chains of the edits typing, pasting and deleting make.

const schema = new Schema({
  nodes: {
    doc: { content: 'block+' },
    paragraph: { group: 'block', content: 'text*' },
    quote: { group: 'block', content: 'paragraph+' },
    text: {},
  },
});

const paragraph = (text: string): ProseNode => schema.node('paragraph', null, text ? [schema.text(text)] : []);

function startDoc(blocks: number): ProseNode {
  const children = Array.from({ length: blocks }, (_, i) =>
    i % 17 === 5 ? schema.node('quote', null, [paragraph(`quoted ${i}`), paragraph('more')]) : paragraph(`block ${i}`),
  );
  return schema.node('doc', null, children);
}

/** The child index and its start for a position, counted from the first child. */
function plainIndex(fragment: Fragment, pos: number): { index: number; offset: number } {
  let start = 0;
  for (let i = 0; i < fragment.childCount; i++) {
    const end = start + fragment.child(i).nodeSize;
    if (end >= pos) return end === pos ? { index: i + 1, offset: end } : { index: i, offset: start };
    start = end;
  }
  return { index: fragment.childCount, offset: start };
}

/** The starts of the top-level blocks that reach into from..to, counted from the first child. */
function plainBetween(doc: ProseNode, from: number, to: number): number[] {
  const starts: number[] = [];
  let start = 0;
  for (let i = 0; i < doc.childCount && start < to; i++) {
    const end = start + doc.child(i).nodeSize;
    if (end > from) starts.push(start);
    start = end;
  }
  return starts;
}

/** One random edit: a typed letter or a new block, a deletion, a pasted slice, a block replaced by two. */
function edit(doc: ProseNode, next: () => number): ProseNode {
  const size = doc.content.size;
  const at = () => Math.floor(next() * (size + 1));
  const tr = new Transform(doc);
  const kind = next();
  try {
    if (kind < 0.5) {
      const pos = at();
      if (doc.resolve(pos).parent.inlineContent) tr.insert(pos, schema.text('x'));
      else tr.insert(pos, paragraph('new'));
    } else if (kind < 0.7) {
      const from = at();
      tr.delete(from, Math.min(size, from + 1 + Math.floor(next() * 40)));
    } else if (kind < 0.85) {
      const from = at();
      const start = at();
      tr.replace(from, Math.min(size, from + Math.floor(next() * 8)), doc.slice(start, Math.min(size, start + Math.floor(next() * 60))));
    } else {
      const index = Math.floor(next() * doc.childCount);
      let pos = 0;
      for (let i = 0; i < index; i++) pos += doc.child(i).nodeSize;
      tr.replaceWith(pos, pos + doc.child(index).nodeSize, [paragraph('one'), paragraph('two')]);
    }
  } catch {
    return doc;
  }
  return tr.doc;
}

/** The model's own lookup of a child by position (internal to it, so not in its types). */
const indexOf = (fragment: Fragment, pos: number): { index: number; offset: number } =>
  (fragment as unknown as { findIndex(pos: number): { index: number; offset: number } }).findIndex(pos);

const fresh = (node: ProseNode): ProseNode => ProseNode.fromJSON(schema, node.toJSON());

describe('positions among the many blocks of a long document', () => {
  it.each([1, 2, 3, 4])('agree with a plain count through a chain of edits (seed %i)', (seed) => {
    const next = seededRandom(seed);
    let doc = startDoc(300);
    for (let step = 0; step < 300; step++) {
      const before = doc;
      doc = edit(doc, next);
      for (let k = 0; k < 8; k++) {
        const pos = Math.floor(next() * (doc.content.size + 1));
        expect(indexOf(doc.content, pos)).toEqual(plainIndex(doc.content, pos));
        const to = Math.min(doc.content.size, pos + Math.floor(next() * 200));
        const seen: number[] = [];
        doc.nodesBetween(pos, to, (_node, start, parent) => {
          if (parent === doc) seen.push(start);
          return false;
        });
        expect(seen).toEqual(plainBetween(doc, pos, to));
      }
      // Two versions that share most of their children compare as fresh copies of them do.
      expect(before.content.findDiffStart(doc.content)).toBe(fresh(before).content.findDiffStart(fresh(doc).content));
      expect(before.content.findDiffEnd(doc.content)).toEqual(fresh(before).content.findDiffEnd(fresh(doc).content));
    }
  });

  it.each([5, 6, 7])('compare any two versions of a branching history as fresh copies do (seed %i)', (seed) => {
    // Versions made from one another, from a common older one, or unrelated, in both orders;
    // typing (one child replaced in place) most of the time, so that chains of such versions form.
    const next = seededRandom(seed);
    const versions = [startDoc(200)];
    for (let step = 0; step < 400; step++) {
      const from = versions[next() < 0.7 ? versions.length - 1 : Math.floor(next() * versions.length)]!;
      let doc = from;
      if (next() < 0.8) {
        const pos = Math.floor(next() * (from.content.size + 1));
        if (from.resolve(pos).parent.inlineContent) doc = new Transform(from).insert(pos, schema.text('y')).doc;
      } else {
        doc = edit(from, next);
      }
      // Lookups wear out a version's borrowed offsets, so some versions make tables of their own.
      for (let k = Math.floor(next() * 100); k > 0; k--) indexOf(doc.content, Math.floor(next() * (doc.content.size + 1)));
      versions.push(doc);
      for (let k = 0; k < 3; k++) {
        const a = versions[Math.floor(next() * versions.length)]!;
        const b = next() < 0.5 ? doc : versions[Math.floor(next() * versions.length)]!;
        const [x, y] = next() < 0.5 ? [a, b] : [b, a];
        expect(x.content.findDiffStart(y.content)).toBe(fresh(x).content.findDiffStart(fresh(y).content));
        expect(x.content.findDiffEnd(y.content)).toEqual(fresh(x).content.findDiffEnd(fresh(y).content));
      }
    }
  });
});
