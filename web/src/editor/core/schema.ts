import { bulletListSchema, codeBlockSchema, headingSchema } from '@milkdown/kit/preset/commonmark';
import { extendListItemSchemaForTask, tableSchema } from '@milkdown/kit/preset/gfm';
import type { Mark, Node as ProseNode } from '@milkdown/kit/prose/model';
import type { MarkdownNode, SerializerState } from '@milkdown/kit/transformer';
import { $ctx, $markSchema, $nodeSchema } from '@milkdown/kit/utils';
import { emojiText } from './emoji';
import { createMathElement } from '../render/math-render';
import { linkReferenceOf, stringAttr } from './schema-types';
import { isLiteralAutolinkText, wordSplit } from '../syntax/addresses';
import type { MdNode } from '../syntax/tree';
import { underlineOf } from '../syntax/setext';
import { textOf } from '../syntax/tree';
import { htmlTagInfo } from '../render/tag-info';
import type { ExtraSyntaxModes } from './settings';

// The program's own node and mark types, and the preset types it extends.

export const inlineMathModeCtx = $ctx(false, 'inlineMathMode');
export const extraSyntaxModesCtx = $ctx<ExtraSyntaxModes, 'extraSyntaxModes'>(
  { highlight: false, superscript: false, subscript: false, emoji: false, toc: false },
  'extraSyntaxModes',
);

const EMOJI_NAME = /^[a-z0-9_+-]+$/;

// --- nodes --------------------------------------------------------------------------------------

export const frontmatterSchema = $nodeSchema('frontmatter', () => ({
  content: 'text*',
  marks: '',
  code: true,
  defining: true,
  group: 'block',
  attrs: { fence: { default: '---' } },
  parseDOM: [],
  toDOM: (node) => [
    'div',
    { class: 'frontmatter', 'data-label': node.attrs['fence'] === '+++' ? 'TOML' : 'YAML' },
    ['pre', ['code', 0]],
  ],
  parseMarkdown: { match: () => false, runner: () => undefined },
  toMarkdown: {
    match: (node) => node.type.name === 'frontmatter',
    runner: (state, node) => {
      const fence = node.attrs['fence'] === '+++' ? '+++' : '---';
      const text = node.textContent;
      state.addNode('html', undefined, text ? `${fence}\n${text}\n${fence}` : `${fence}\n${fence}`);
    },
  },
}));

export const htmlBlockSchema = $nodeSchema('html_block', () => ({
  content: 'text*',
  marks: '',
  code: true,
  defining: true,
  group: 'block',
  // Ahead of the code block's `pre` rule, so a copied HTML block pastes as HTML again.
  parseDOM: [{ tag: 'pre[data-html-block]', preserveWhitespace: 'full', priority: 60 }],
  toDOM: () => ['pre', { 'data-html-block': '' }, 0],
  parseMarkdown: {
    match: (node) => node.type === 'htmlBlock',
    runner: (state, node, type) => {
      state.openNode(type);
      const value = stringAttr(node.value);
      if (value) state.addText(value);
      state.closeNode();
    },
  },
  toMarkdown: {
    match: (node) => node.type.name === 'html_block',
    runner: (state, node) => {
      state.addNode('html', undefined, node.textContent);
    },
  },
}));

export const mathBlockSchema = $nodeSchema('math_block', () => ({
  content: 'text*',
  marks: '',
  code: true,
  defining: true,
  group: 'block',
  attrs: { meta: { default: '' } },
  parseDOM: [
    {
      tag: 'div[data-type="math_block"]',
      preserveWhitespace: 'full',
      contentElement: 'code',
      getAttrs: (dom) => ({ meta: stringAttr((dom as HTMLElement).dataset['meta']) }),
    },
  ],
  toDOM: (node) => [
    'div',
    { class: 'md-math', 'data-type': 'math_block', 'data-meta': stringAttr(node.attrs['meta']) },
    ['pre', ['code', 0]],
  ],
  parseMarkdown: {
    match: (node) => node.type === 'math',
    runner: (state, node, type) => {
      state.openNode(type, { meta: stringAttr(node['meta']) });
      const value = stringAttr(node.value);
      if (value) state.addText(value);
      state.closeNode();
    },
  },
  toMarkdown: {
    match: (node) => node.type.name === 'math_block',
    runner: (state, node) => {
      const meta = stringAttr(node.attrs['meta']);
      state.addNode('math', undefined, node.textContent, meta ? { meta } : {});
    },
  },
}));

export const tocSchema = $nodeSchema('toc', (ctx) => ({
  group: 'block',
  atom: true,
  selectable: true,
  attrs: { source: { default: '[toc]' } },
  parseDOM: [
    {
      tag: 'div[data-type="toc"]',
      getAttrs: (dom) => {
        if (!ctx.get(extraSyntaxModesCtx.key).toc) return false;
        const source = (dom as HTMLElement).dataset['source'] ?? '[toc]';
        return source.toLowerCase() === '[toc]' ? { source } : false;
      },
    },
  ],
  toDOM: (node) => [
    'div',
    { class: 'md-toc', 'data-type': 'toc', 'data-source': stringAttr(node.attrs['source']) },
    stringAttr(node.attrs['source']),
  ],
  parseMarkdown: {
    match: (node) => node.type === 'toc',
    runner: (state, node, type) => {
      state.addNode(type, { source: stringAttr(node.value) || '[toc]' });
    },
  },
  toMarkdown: {
    match: (node) => node.type.name === 'toc',
    runner: (state, node) => {
      state.addNode('toc', undefined, stringAttr(node.attrs['source']) || '[toc]');
    },
  },
}));

export const mathInlineSchema = $nodeSchema('math_inline', (ctx) => ({
  group: 'inline',
  inline: true,
  atom: true,
  selectable: true,
  marks: '',
  attrs: { value: { default: '' } },
  parseDOM: [
    {
      tag: 'span[data-type="math_inline"]',
      getAttrs: (dom) =>
        ctx.get(inlineMathModeCtx.key) ? { value: stringAttr((dom as HTMLElement).dataset['value']) } : false,
    },
  ],
  toDOM: (node) => {
    const value = stringAttr(node.attrs['value']);
    const dom = createMathElement('span', value, false);
    dom.dataset['type'] = 'math_inline';
    dom.dataset['value'] = value;
    return dom;
  },
  parseMarkdown: {
    match: (node) => node.type === 'inlineMath',
    runner: (state, node, type) => {
      state.addNode(type, { value: stringAttr(node.value) });
    },
  },
  toMarkdown: {
    match: (node) => node.type.name === 'math_inline',
    runner: (state, node) => {
      state.addNode('inlineMath', undefined, stringAttr(node.attrs['value']));
    },
  },
}));

export const emojiSchema = $nodeSchema('emoji', (ctx) => ({
  group: 'inline',
  inline: true,
  atom: true,
  selectable: true,
  attrs: { name: { default: '' } },
  parseDOM: [
    {
      tag: 'span[data-type="emoji"]',
      getAttrs: (dom) => {
        const name = stringAttr((dom as HTMLElement).dataset['name']);
        return ctx.get(extraSyntaxModesCtx.key).emoji && EMOJI_NAME.test(name) ? { name } : false;
      },
    },
  ],
  toDOM: (node) => [
    'span',
    { class: 'md-emoji', 'data-type': 'emoji', 'data-name': stringAttr(node.attrs['name']) },
    emojiText(stringAttr(node.attrs['name'])),
  ],
  parseMarkdown: {
    match: (node) => node.type === 'emoji',
    runner: (state, node, type) => {
      state.addNode(type, { name: stringAttr(node['name']) });
    },
  },
  toMarkdown: {
    match: (node) => node.type.name === 'emoji',
    runner: (state, node) => {
      state.addNode('emoji', undefined, undefined, { name: stringAttr(node.attrs['name']) });
    },
  },
}));

/** Code blocks keep the info string's words after the language as `meta`. */
export const codeBlockWithMeta = codeBlockSchema.extendSchema((previous) => (ctx) => {
  const base = previous(ctx);
  return {
    ...base,
    attrs: { ...base.attrs, meta: { default: '' } },
    parseMarkdown: {
      match: ({ type }) => type === 'code',
      runner: (state, node, type) => {
        state.openNode(type, { language: stringAttr(node['lang']), meta: stringAttr(node['meta']) });
        const value = stringAttr(node.value);
        if (value) state.addText(value);
        state.closeNode();
      },
    },
    toMarkdown: {
      match: (node) => node.type.name === 'code_block',
      runner: (state, node) => {
        const meta = stringAttr(node.attrs['meta']);
        state.addNode('code', undefined, node.textContent, {
          lang: stringAttr(node.attrs['language']) || null,
          meta: meta || null,
        });
      },
    },
  };
});

/**
 * A heading keeps the run of "=" or "-" it is underlined with (null: written with "#"); the reader
 * sets it, a typed underline changes it, and the writer writes it where it fits the level.
 */
export const headingWithUnderline = headingSchema.extendSchema((previous) => (ctx) => {
  const base = previous(ctx);
  return {
    ...base,
    attrs: { ...base.attrs, underline: { default: null } },
    parseMarkdown: {
      match: base.parseMarkdown.match,
      runner: (state, node, type) => {
        state.openNode(type, { level: node['depth'] as number, underline: typeof node['underline'] === 'string' ? node['underline'] : null });
        state.next(node.children);
        state.closeNode();
      },
    },
    toMarkdown: {
      match: base.toMarkdown.match,
      runner: (state, node) => {
        const underline = underlineOf(node);
        if (underline === null) {
          base.toMarkdown.runner(state, node);
          return;
        }
        // The library's runner opens the heading first: that node gets the underline.
        const open = state.openNode;
        let first = true;
        state.openNode = (type, value, props) => {
          const withUnderline = first ? { ...props, underline } : props;
          first = false;
          return open(type, value, withUnderline);
        };
        try {
          base.toMarkdown.runner(state, node);
        } finally {
          state.openNode = open;
        }
      },
    },
  };
});

/** The bullet a bullet list is to be written with ("-", "+" or "*"); null leaves the writer's default. */
export const bulletMarkerCtx = $ctx<(list: ProseNode) => string | null, 'bulletMarker'>(() => null, 'bulletMarker');

/**
 * A bullet list the user typed is written with the bullet typed; other lists take the writer's
 * default (a save brings back the bullets of the lists the file held).
 */
export const bulletListWithMarker = bulletListSchema.extendSchema((previous) => (ctx) => {
  const base = previous(ctx);
  return {
    ...base,
    toMarkdown: {
      match: base.toMarkdown.match,
      runner: (state, node) => {
        const bullet = ctx.get(bulletMarkerCtx.key)(node);
        state.openNode('list', undefined, { ordered: false, spread: node.attrs['spread'], ...(bullet ? { bullet } : {}) });
        state.next(node.content);
        state.closeNode();
      },
    },
  };
});

/**
 * A list item made while editing (a list typed by hand, a list command) is tight: it is written
 * without blank lines around it, and reads back as it was shown. Items read from a file keep the
 * spacing the file gives them, and a new item made by Enter copies the one it was split from.
 */
export const tightListItems = extendListItemSchemaForTask.extendSchema((previous) => (ctx) => {
  const base = previous(ctx);
  return { ...base, attrs: { ...base.attrs, spread: { default: false, validate: 'boolean' } } };
});

/** A table may consist of its header row alone. */
export const tableWithHeaderOnly = tableSchema.extendSchema((previous) => (ctx) => ({
  ...previous(ctx),
  content: 'table_header_row table_row*',
}));

// --- marks --------------------------------------------------------------------------------------

function simpleMark(id: string, tag: string, treeType: string, gate?: (ctx: Parameters<Parameters<typeof $markSchema>[1]>[0]) => boolean) {
  return $markSchema(id, (ctx) => ({
    parseDOM: [{ tag, getAttrs: () => (gate && !gate(ctx) ? false : null) }],
    toDOM: () => [tag, 0],
    parseMarkdown: {
      match: (node) => node.type === treeType,
      runner: (state, node, markType) => {
        state.openMark(markType);
        state.next(node.children);
        state.closeMark(markType);
      },
    },
    toMarkdown: {
      match: (mark) => mark.type.name === id,
      runner: (state, mark) => {
        state.withMark(mark, treeType);
      },
    },
  }));
}

export const underlineSchema = simpleMark('underline', 'u', 'underline');
export const highlightSchema = simpleMark('highlight', 'mark', 'highlight', (ctx) => ctx.get(extraSyntaxModesCtx.key).highlight);

function scriptMark(id: 'superscript' | 'subscript', tag: 'sup' | 'sub') {
  const base = simpleMark(id, tag, id, (ctx) => ctx.get(extraSyntaxModesCtx.key)[id]);
  return base.extendSchema((previous) => (ctx) => ({
    ...previous(ctx),
    priority: 90,
    excludes: 'superscript subscript inlineCode',
  }));
}

export const superscriptSchema = scriptMark('superscript', 'sup');
export const subscriptSchema = scriptMark('subscript', 'sub');

export const escapedLiteralSchema = $markSchema('escapedLiteral', () => ({
  priority: 95,
  inclusive: false,
  parseDOM: [],
  toDOM: () => ['span', 0],
  parseMarkdown: {
    match: (node) => node.type === 'escapedLiteral',
    runner: (state, node, markType) => {
      state.openMark(markType);
      state.next(node.children);
      state.closeMark(markType);
    },
  },
  toMarkdown: {
    match: (mark) => mark.type.name === 'escapedLiteral',
    runner: (state, mark) => {
      state.withMark(mark, 'escapedLiteral');
    },
  },
}));

const OPEN_TAG = /^<([A-Za-z][A-Za-z0-9-]*)(?:[ \t/][^<>\n\r]*)?>$/;
const closeTagFor = (name: string) => new RegExp(`^</${name}[ \\t]*>$`, 'i');

export const htmlInlineSchema = $markSchema('html_inline', () => ({
  excludes: '',
  attrs: { open: { default: '' }, close: { default: '' } },
  parseDOM: [
    {
      tag: '[data-html-open]',
      getAttrs: (dom) => {
        const element = dom as HTMLElement;
        const open = element.getAttribute('data-html-open') ?? '';
        const close = element.getAttribute('data-html-close') ?? '';
        const match = OPEN_TAG.exec(open);
        if (!match || open.endsWith('/>') || !closeTagFor(match[1]!).test(close)) return false;
        return { open, close };
      },
    },
  ],
  toDOM: (mark) => {
    const open = stringAttr(mark.attrs['open']);
    const close = stringAttr(mark.attrs['close']);
    const info = htmlTagInfo(open);
    if (info) return [info.tag, { ...info.attrs, 'data-html-open': open, 'data-html-close': close }, 0];
    return ['span', { class: 'md-html-raw', 'data-html-open': open, 'data-html-close': close }, 0];
  },
  parseMarkdown: {
    match: (node) => node.type === 'htmlInline',
    runner: (state, node, markType) => {
      state.openMark(markType, { open: stringAttr(node['open']), close: stringAttr(node['close']) });
      state.next(node.children);
      state.closeMark(markType);
    },
  },
  toMarkdown: {
    match: (mark) => mark.type.name === 'html_inline',
    runner: (state, mark) => {
      state.withMark(mark, 'htmlInline', undefined, { open: mark.attrs['open'], close: mark.attrs['close'] });
    },
  },
}));

/** Whether a bare address reads back as exactly this web address. */
export function readsBackBare(text: string): boolean {
  const match = /^(https?:\/\/)([A-Za-z0-9][A-Za-z0-9_-]*)(?=$|[:/?#])/i.exec(text);
  if (!match) return false;
  const cut = match[0].length;
  const probe = `${text.slice(0, cut)}.x${text.slice(cut)}`;
  const first = wordSplit(probe)[0];
  return Boolean(first && first.literal && first.text === probe);
}

function linkIsLiteral(node: MarkdownNode): boolean {
  const md = node as unknown as MdNode;
  const text = textOf(md);
  const url = stringAttr(md['url']);
  const title = (md['title'] as string | null | undefined) ?? null;
  if (!isLiteralAutolinkText(text, url, title)) return false;
  const start = md.position?.start.offset;
  const end = md.position?.end.offset;
  if (start !== undefined && end !== undefined) return end - start === text.length;
  return !(md.children ?? []).some((child) => child.position !== undefined);
}

let referenceForms = 0;

/**
 * Runs `write` with links read from references written as those references. Only for text that
 * keeps the definitions they stand for (a save that splices the loaded text); elsewhere a link is
 * written inline, so that the Markdown stands on its own.
 */
export function withReferenceForms<T>(write: () => T): T {
  referenceForms++;
  try {
    return write();
  } finally {
    referenceForms--;
  }
}

function referenceFromDom(text: string | null): ReturnType<typeof linkReferenceOf> {
  if (!text) return null;
  try {
    return linkReferenceOf(JSON.parse(text));
  } catch {
    return null;
  }
}

function linkOnlyMark(node: ProseNode, mark: Mark): boolean {
  return node.marks.length === 1 && node.marks[0] === mark;
}

/** Links remember whether the source wrote them as the bare address. */
export const linkWithLiteral = $markSchema('link', () => ({
  attrs: {
    href: { default: '' },
    title: { default: null },
    literal: { default: false },
    reference: { default: null },
  },
  // The view's own links carry the form they were read in, so that a link the browser rebuilt while
  // typing (it moves text typed at a link's end out of the element) reads back as the same link.
  parseDOM: [
    {
      tag: 'a[href]',
      getAttrs: (dom) => ({
        href: (dom as HTMLElement).getAttribute('href') ?? '',
        title: (dom as HTMLElement).getAttribute('title'),
        literal: (dom as HTMLElement).getAttribute('data-literal') === 'true',
        reference: referenceFromDom((dom as HTMLElement).getAttribute('data-reference')),
      }),
    },
  ],
  toDOM: (mark) => {
    const attrs: Record<string, string> = { href: stringAttr(mark.attrs['href']) };
    if (typeof mark.attrs['title'] === 'string') attrs['title'] = mark.attrs['title'];
    if (mark.attrs['literal'] === true) attrs['data-literal'] = 'true';
    const reference = linkReferenceOf(mark.attrs['reference']);
    if (reference) attrs['data-reference'] = JSON.stringify(reference);
    return ['a', attrs, 0];
  },
  parseMarkdown: {
    match: (node) => node.type === 'link',
    runner: (state, node, markType) => {
      state.openMark(markType, {
        href: stringAttr(node['url']),
        title: typeof node['title'] === 'string' ? node['title'] : null,
        literal: linkIsLiteral(node),
        reference: linkReferenceOf(node['reference']),
      });
      state.next(node.children);
      state.closeMark(markType);
    },
  },
  toMarkdown: {
    match: (mark) => mark.type.name === 'link',
    runner: (state: SerializerState, mark: Mark, node: ProseNode) => {
      const href = stringAttr(mark.attrs['href']);
      const title = (mark.attrs['title'] as string | null) ?? null;
      const text = node.text ?? '';
      if (mark.attrs['literal'] === true && node.isText && isLiteralAutolinkText(text, href, title)) {
        if (linkOnlyMark(node, mark) && readsBackBare(text) && text === href) {
          state.addNode('text', undefined, text, { bareLiteral: true });
          return true;
        }
        // Written as ordinary text; the text writer keeps the address as typed.
        return false;
      }
      const reference = referenceForms > 0 ? linkReferenceOf(mark.attrs['reference']) : null;
      if (reference) {
        // The writer writes a shortcut or collapsed reference whose text no longer matches its label as a full one.
        state.withMark(mark, 'linkReference', undefined, { label: reference.label, identifier: reference.label.toLowerCase(), referenceType: reference.kind });
        return false;
      }
      state.withMark(mark, 'link', undefined, { title, url: href });
      return false;
    },
  },
}));
