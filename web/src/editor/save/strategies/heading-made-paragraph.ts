import { prefixText } from '../diff';
import type { MarkdownTools } from '../plan-types';
import { SegmentBuilder, segmentsText } from '../segments';
import type { BlockStrategy } from './strategy';

/**
 * Whether a paragraph's line (`line` as it stands in the text, `inner` without what stands before
 * it) and the line beside it, read together, leave no paragraph that is the line alone: the
 * paragraph would read on with it.
 */
function readsOn(tools: MarkdownTools, beside: string | undefined, line: string, inner: string, below: boolean): boolean {
  if (beside === undefined || beside.trim() === '') return false;
  const [a, b] = below ? [line, beside] : [beside, line];
  const dedent = Math.min(/^ */.exec(a)![0].length, /^ */.exec(b)![0].length);
  const alone = tools.parse(inner).doc.textContent;
  let standsAlone = false;
  tools.parse(`${a.slice(dedent)}\n${b.slice(dedent)}`).doc.descendants((node) => {
    if (node.type.name === 'paragraph' && node.textContent === alone) standsAlone = true;
    return !standsAlone;
  });
  return !standsAlone;
}

/**
 * A heading whose "#" run was typed into so that the line no longer opens a heading: the paragraph
 * it became keeps the line's indentation and the heading's text as loaded, with what now stands
 * before that text as typed, when that reads back; a blank line keeps the line before or after
 * it apart where that line would read on with it.
 */
export const headingMadeParagraph: BlockStrategy = {
  name: 'headingMadeParagraph',
  kind: 'headingToParagraph',
  write({ splicer, base, cur, source, start, end }) {
    const text = splicer.text;
    const content = source.content;
    const typed = prefixText(base, cur);
    if (!content || typed === null) return null;
    const indent = /^[ \t]*/.exec(text.slice(start, start + content.from))![0].length;
    const out = new SegmentBuilder();
    out.raw(start, start + indent);
    out.text(typed);
    // What stood after the text (a closing run, an underline) was the heading's and goes with it;
    // blanks alone that end the line stay, as the line's own.
    const rest = text.slice(start + content.to, end);
    out.raw(start + content.from, /^[ \t]+$/.test(rest) ? end : start + content.to);
    const line = segmentsText(out.segments, text);
    if (!splicer.readsAs(line, cur)) return null;
    // A line before or after it that would read on with the paragraph: a blank line keeps each
    // apart. Inside a container the lines are read with the container's marks as they stand, and
    // the blank line takes the container's prefix.
    const lineStart = text.lastIndexOf('\n', start - 1) + 1;
    const lineHead = text.slice(lineStart, start);
    const before = readsOn(splicer.tools, /([^\r\n]*)\r?\n$/.exec(text.slice(0, lineStart))?.[1], lineHead + line, line, false);
    const next = /^\r?\n([^\r\n]*)/.exec(text.slice(end))?.[1];
    const after = readsOn(splicer.tools, next, lineHead + line, line, true);
    if (!before && !after) return out.segments;
    // Only a container's continuation lines are read on from: a line that opens a list item is not.
    if (before && !/^[ \t>]*$/.test(lineHead)) return null;
    const eol = (at: number): string => (text.slice(at, at + 2) === '\r\n' ? '\r\n' : '\n');
    const bare = splicer.linePrefix(start).trimEnd();
    const blankAfter = next !== undefined && next.startsWith(bare) ? bare : '';
    return [...(before ? [{ text: eol(lineStart - 2) + lineHead }] : []), ...out.segments, ...(after ? [{ text: eol(end) + blankAfter }] : [])];
  },
};
