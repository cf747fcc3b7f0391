import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { firstReadingBack } from '../read-back';
import { SegmentBuilder, segmentsText, type Segment } from '../segments';
import { isLineBreak, lineAfterBreaks } from '../shown-text';
import type { SourceNode } from '../source-nodes';
import type { Splicer } from './change';
import { typedUnderline } from './typed-underline';

/**
 * An underlined heading whose underline was typed into a line of text, which the paragraph on the
 * next line then reads on from: the one paragraph they became keeps the heading's lines and that
 * paragraph as loaded, with the edited line as typed between them, when that reads back. Blanks
 * that ended the loaded line after the place typed at stay, and may end the line as a hard break.
 * Two loaded blocks become one, so this stands apart from the table of block strategies.
 */
export function readOnto(splicer: Splicer, heading: ProseNode, next: ProseNode, cur: ProseNode, source: SourceNode, nextSource: SourceNode): Segment[] | null {
  const content = source.content;
  if (heading.type.name !== 'heading' || next.type.name !== 'paragraph' || cur.type.name !== 'paragraph' || !content) return null;
  const lineStart = splicer.text.lastIndexOf('\n', source.to - 1) + 1;
  if (lineStart <= source.from + content.to) return null;
  let breaks = 0;
  heading.content.forEach((node) => {
    if (isLineBreak(node)) breaks++;
  });
  const line = lineAfterBreaks(cur.content, breaks + 1);
  if (line === null) return null;
  const { kept, texts } = typedUnderline(splicer.text.slice(lineStart, source.to), line);
  const candidates = texts.map((text) => {
    const out = new SegmentBuilder();
    out.raw(source.from, lineStart + kept);
    out.text(text);
    out.raw(source.to, nextSource.to);
    return out.segments;
  });
  return firstReadingBack(candidates, (segments) => splicer.readsAs(segmentsText(segments, splicer.text), cur));
}
