// Pasted text's literal web addresses become links, as typed ones do.

import { Fragment, Slice, type Mark, type Node as ProseNode, type Schema } from '@milkdown/kit/prose/model';
import { markTypeOf } from '../core/schema-types';
import { wordSplit } from '../syntax/addresses';

const UNLINKED_MARKS = new Set(['link', 'inlineCode', 'escapedLiteral', 'mdSource', 'mdMarker']);

/** The content with literal addresses linked; the same fragment when it holds none. */
function linkifyInline(content: Fragment, schema: Schema): Fragment {
  const link = markTypeOf(schema, 'link');
  const out: ProseNode[] = [];
  let changed = false;
  let run: ProseNode[] = [];
  let runMark: Mark | null = null;
  const endRun = (): void => {
    if (runMark && run.length > 0) {
      const text = run.map((node) => node.text ?? '').join('');
      const pieces = wordSplit(text);
      const literal =
        runMark.attrs['literal'] !== true &&
        !runMark.attrs['title'] &&
        pieces.length === 1 &&
        pieces[0]!.literal &&
        pieces[0]!.href === runMark.attrs['href'];
      if (literal) {
        changed = true;
        const mark = link.create({ ...runMark.attrs, literal: true });
        for (const node of run) out.push(node.mark(mark.addToSet(runMark.removeFromSet(node.marks))));
      } else {
        out.push(...run);
      }
    }
    run = [];
    runMark = null;
  };
  content.forEach((node) => {
    const linkMark = node.isText ? node.marks.find((mark) => mark.type === link) ?? null : null;
    if (linkMark) {
      if (runMark && !runMark.eq(linkMark)) endRun();
      runMark = linkMark;
      run.push(node);
      return;
    }
    endRun();
    if (!node.isText || node.marks.some((mark) => UNLINKED_MARKS.has(mark.type.name))) {
      out.push(node);
      return;
    }
    const pieces = wordSplit(node.text ?? '');
    if (!pieces.some((piece) => piece.literal)) {
      out.push(node);
      return;
    }
    changed = true;
    for (const piece of pieces) {
      const marks = piece.literal ? link.create({ href: piece.href, title: null, literal: true }).addToSet(node.marks) : node.marks;
      out.push(schema.text(piece.text, marks));
    }
  });
  endRun();
  return changed ? Fragment.from(out) : content;
}

function linkifyFragment(fragment: Fragment, schema: Schema): Fragment {
  // A slice parsed inside a text block may hold inline content at its top.
  if (fragment.firstChild?.isInline) return linkifyInline(fragment, schema);
  const nodes: ProseNode[] = [];
  let changed = false;
  fragment.forEach((node) => {
    let content = node.content;
    if (node.isTextblock) {
      if (!node.type.spec.code) content = linkifyInline(node.content, schema);
    } else if (!node.isLeaf) {
      content = linkifyFragment(node.content, schema);
    }
    if (content === node.content) {
      nodes.push(node);
    } else {
      changed = true;
      nodes.push(node.copy(content));
    }
  });
  return changed ? Fragment.from(nodes) : fragment;
}

/** Literal web addresses of the slice's text become literal links. */
export function linkifyPasted(slice: Slice, schema: Schema): Slice {
  markTypeOf(schema, 'link');
  return new Slice(linkifyFragment(slice.content, schema), slice.openStart, slice.openEnd);
}
