// Inline HTML typed in a paragraph: a typed tag becomes an inline HTML node, and a typed closing
// tag pairs with its opening tag into an HTML mark (or underline) around the text between, as the
// Markdown reader would read the same text.
import type { Ctx } from '@milkdown/kit/ctx';
import { InputRule } from '@milkdown/kit/prose/inputrules';
import { Fragment, type Mark, type Node as ProseNode } from '@milkdown/kit/prose/model';
import type { EditorState, Transaction } from '@milkdown/kit/prose/state';
import { serializerCtx } from '@milkdown/kit/core';
import { readBody } from '../../read/read';
import { backslashesBefore } from '../../syntax/chars';

const TAG_AT_END = /(<!--(?:(?!<!--)[^\uFFFC])*--|<\/?[A-Za-z][A-Za-z0-9-]*(?:[ \t/][^<>\n\r\uFFFC]*)?)>$/;
const BLOCKING_MARKS = new Set(['link', 'inlineCode', 'escapedLiteral', 'mdSource', 'mdMarker']);
const U_TAG = /^<u[\s/>]/i;

/** Whether a mark is an HTML underline written with attributes ("<u" and more). */
export function isUnderlineHtml(mark: Mark): boolean {
  return mark.type.name === 'html_inline' && U_TAG.test(String(mark.attrs['open'] ?? ''));
}

/** Whether the marks at a position (empty range), or of any inline node in the range, hold an HTML underline. */
export function hasUnderlineHtml(doc: ProseNode, from: number, to: number): boolean {
  if (from === to) return doc.resolve(from).marks().some(isUnderlineHtml);
  let found = false;
  doc.nodesBetween(from, to, (node) => {
    if (node.isInline && node.marks.some(isUnderlineHtml)) found = true;
    return !found;
  });
  return found;
}

function sameMarks(a: readonly Mark[], b: readonly Mark[]): boolean {
  return a.length === b.length && a.every((mark, i) => mark.eq(b[i]!));
}

/** The common marks of the text nodes of a range of the parent, or null when they differ. */
function marksOfText(parent: ProseNode, from: number, to: number): readonly Mark[] | null {
  let marks: readonly Mark[] | null = null;
  let same = true;
  parent.nodesBetween(from, to, (node) => {
    if (!node.isText) return false;
    if (marks === null) marks = node.marks;
    else if (!sameMarks(marks, node.marks)) same = false;
    return false;
  });
  return same ? (marks ?? []) : null;
}

function tagName(tag: string): string | null {
  const match = /^<\/?([A-Za-z][A-Za-z0-9-]*)/.exec(tag);
  return match ? match[1]!.toLowerCase() : null;
}

/** Whether an offset of the text lies inside a code span that is not closed before it. */
function insideOpenCodeSpan(text: string, offset: number): boolean {
  const runs: Array<{ at: number; length: number }> = [];
  const pattern = /`+/g;
  for (let match = pattern.exec(text); match; match = pattern.exec(text)) {
    const escaped = backslashesBefore(text, match.index) % 2 === 1;
    runs.push({ at: match.index, length: match[0].length - (escaped ? 1 : 0) });
  }
  let i = 0;
  while (i < runs.length && runs[i]!.at < offset) {
    const open = runs[i]!;
    const close = runs.findIndex((run, j) => j > i && run.length === open.length);
    if (open.length === 0) {
      i++;
      continue;
    }
    if (close < 0 || runs[close]!.at >= offset) return true;
    i = close + 1;
  }
  return false;
}

interface OpeningTag {
  from: number;
  to: number;
  text: string;
  marks: readonly Mark[];
}

/** The opening tag of the name before `end` in the parent at depth 0, or null. */
function findOpening(parent: ProseNode, parentStart: number, end: number, name: string): OpeningTag | null {
  const tags: OpeningTag[] = [];
  parent.forEach((child, offset) => {
    const pos = parentStart + offset;
    if (pos >= end) return;
    if (child.type.name === 'html') {
      tags.push({ from: pos, to: pos + child.nodeSize, text: String(child.attrs['value'] ?? ''), marks: child.marks });
    } else if (child.isText && !child.marks.some((mark) => BLOCKING_MARKS.has(mark.type.name))) {
      const text = child.text!.slice(0, Math.max(0, end - pos));
      for (const match of text.matchAll(/<\/?[A-Za-z][A-Za-z0-9-]*(?:[ \t/][^<>\n\r]*)?>/g)) {
        if (backslashesBefore(text, match.index!) % 2 === 1) continue;
        tags.push({ from: pos + match.index!, to: pos + match.index! + match[0].length, text: match[0], marks: child.marks });
      }
    }
  });
  let depth = 0;
  for (let i = tags.length - 1; i >= 0; i--) {
    const tag = tags[i]!;
    if (tagName(tag.text) !== name) continue;
    if (tag.text.startsWith('</')) depth++;
    else if (!tag.text.endsWith('/>')) {
      if (depth === 0) return tag;
      depth--;
    }
  }
  return null;
}

function firstParagraph(doc: ProseNode): ProseNode | null {
  return doc.childCount === 1 && doc.firstChild!.type.name === 'paragraph' ? doc.firstChild : null;
}

function findMark(paragraph: ProseNode, test: (mark: Mark) => boolean): Mark | null {
  let found: Mark | null = null;
  paragraph.descendants((node) => {
    found ??= node.marks.find(test) ?? null;
    return found === null;
  });
  return found;
}

export function htmlTagInputRule(ctx: Ctx): InputRule {
  const parse = (text: string): ProseNode | null => {
    try {
      return firstParagraph(readBody(ctx, text).doc);
    } catch {
      return null;
    }
  };
  const source = (content: Fragment, schema: ProseNode['type']['schema']): string => {
    const doc = schema.topNodeType.create(null, schema.nodes['paragraph']!.create(null, content));
    return ctx.get(serializerCtx)(doc).replace(/\n+$/, '');
  };

  return new InputRule(TAG_AT_END, (state: EditorState, match, start, end, typed?: string): Transaction | null => {
    if (typed !== undefined && typed !== '>') return null;
    const $start = state.doc.resolve(start);
    const parent = $start.parent;
    if (parent.type.spec.code) return null;
    const parentStart = $start.start();
    const before = parent.textBetween(0, start - parentStart, null, '\uFFFC');
    if (before.endsWith('\\') || insideOpenCodeSpan(before, before.length)) return null;
    const marks = marksOfText(parent, start - parentStart, end - parentStart);
    if (marks === null || marks.some((mark) => BLOCKING_MARKS.has(mark.type.name))) return null;
    const tag = match[0];
    const underlineHtml = marks.some(isUnderlineHtml);
    if (underlineHtml && tag === '<u>') return null;
    const after = parent.textBetween(end - parentStart, parent.content.size, null, '\uFFFC');
    const tail = after.trim() !== '' ? 'x' : '';
    const lead = start > parentStart ? 'x' : '';

    if (tag.startsWith('</')) {
      const name = tagName(tag)!;
      const opening = findOpening(parent, parentStart, start, name);
      if (underlineHtml && tag === '</u>' && (!opening || opening.text === '<u>')) return null;
      if (opening && sameMarks(opening.marks, marks) && opening.to < start) {
        const content = state.doc.slice(opening.to, start).content;
        let clean = true;
        content.descendants((node) => {
          if (node.isInline && (!sameMarks(node.marks, marks) || node.marks.some((m) => m.type.name === 'mdSource' || m.type.name === 'mdMarker'))) clean = false;
          return clean;
        });
        if (clean && content.size > 0) {
          const bare = Fragment.fromArray(
            (() => {
              const nodes: ProseNode[] = [];
              content.forEach((node) => nodes.push(node.mark(node.marks.filter((m) => !marks.some((shared) => shared.eq(m))))));
              return nodes;
            })(),
          );
          const openerLead = opening.from > parentStart ? `x${'\\'.repeat(backslashesBefore(parent.textBetween(0, opening.from - parentStart, null, '\uFFFC'), opening.from - parentStart))}` : '';
          const test = `${openerLead}${opening.text}${source(bare, state.schema)}${tag}${tail}`;
          const paragraph = parse(test);
          const wanted =
            opening.text === '<u>' && tag === '</u>'
              ? findMark(paragraph ?? state.schema.topNodeType.create(), (m) => m.type.name === 'underline')
              : findMark(paragraph ?? state.schema.topNodeType.create(), (m) => m.type.name === 'html_inline' && m.attrs['open'] === opening.text && m.attrs['close'] === tag);
          if (paragraph && wanted) {
            const tr = state.tr.delete(start, end);
            tr.delete(opening.from, opening.to);
            const size = opening.to - opening.from;
            tr.addMark(opening.from, start - size, wanted);
            tr.setStoredMarks(marks);
            return tr;
          }
        }
      }
    }
    const paragraph = parse(`${lead}${tag}${tail}`);
    let node: ProseNode | null = null;
    paragraph?.forEach((child) => {
      if (child.type.name === 'html' && child.attrs['value'] === tag) node = child;
    });
    if (!node) return null;
    return state.tr.replaceWith(start, end, (node as ProseNode).mark(marks));
  });
}
