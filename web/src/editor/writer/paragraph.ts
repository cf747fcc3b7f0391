import { defaultHandlers, type Handle, type Handlers } from 'mdast-util-to-markdown';
import type { MdNode } from '../syntax/tree';
import { htmlBlockNames, htmlRawNames } from 'micromark-util-html-tag-name';
import { keepingAttentionRuns } from './attention-runs';

// A paragraph line that reads as the start of an HTML block would end the paragraph there. Lines
// after the first get four spaces in front when they would: a paragraph's continuation lines lose
// their leading white space when read, so the text stays the same. (The writer's own way, turning
// the line break before such HTML into a space, would lose the line break.)

const rawNames = new Set(htmlRawNames);
const blockNames = new Set(htmlBlockNames);

/** Whether a line would start an HTML block (start conditions 1 to 6 of CommonMark 0.31.2). */
export function startsHtmlBlock(line: string): boolean {
  const text = line.replace(/^ {0,3}/, '');
  if (!text.startsWith('<')) return false;
  if (text.startsWith('<!--') || text.startsWith('<?') || text.startsWith('<![CDATA[')) return true;
  if (/^<![A-Za-z]/.test(text)) return true;
  const raw = /^<([A-Za-z]+)(?=[ \t>]|$)/.exec(text);
  if (raw && rawNames.has(raw[1]!.toLowerCase())) return true;
  const block = /^<\/?([A-Za-z][A-Za-z0-9-]*)(?=[ \t>]|\/>|$)/.exec(text);
  return block !== null && blockNames.has(block[1]!.toLowerCase());
}

/** Indents the lines after the first that would start an HTML block. */
export function guardHtmlStarts(text: string): string {
  if (!text.includes('\n<') && !/\n {1,3}</.test(text)) return text;
  return text
    .split('\n')
    .map((line, index) => (index > 0 && startsHtmlBlock(line) ? `    ${line}` : line))
    .join('\n');
}

/** Raw HTML inside a paragraph, under a name the writer's line-break rule does not know. */
const PARAGRAPH_HTML = 'paragraphHtml';

/** The node with its raw HTML descendants renamed; the same node when it holds none. */
function renameHtml(node: MdNode): MdNode {
  if (node.type === 'html') return { ...node, type: PARAGRAPH_HTML };
  const children = node.children;
  if (!children) return node;
  let changed = false;
  const renamed = children.map((child) => {
    const next = renameHtml(child);
    if (next !== child) changed = true;
    return next;
  });
  return changed ? { ...node, children: renamed } : node;
}

const paragraphHtmlHandle = Object.assign((node: MdNode) => String(node.value ?? ''), { peek: () => '<' });

/**
 * The writer handlers of paragraphs, over the paragraph handler they replace (the writer's own by
 * default). `read` gives the block a text reads as (null when it reads as no single block of its
 * kind): emphasis runs side by side are written so that they read back.
 */
export function paragraphHandlers(base: Handle = defaultHandlers.paragraph, read: (text: string) => MdNode | null = () => null): Partial<Handlers> {
  const guarded = keepingAttentionRuns((node, parent, state, info) => guardHtmlStarts(base(node, parent, state, info)), read);
  const paragraph: Handle = (node, parent, state, info) => guarded(renameHtml(node as unknown as MdNode) as never, parent, state, info);
  return { paragraph, [PARAGRAPH_HTML]: paragraphHtmlHandle as unknown as Handle } as Partial<Handlers>;
}
