// The HTML export builder: the document as shown, written as one self-contained page that runs no
// script and loads nothing but its own images and media, checked whole before it is answered.
import type { Mark, Node as ProseNode } from '@milkdown/kit/prose/model';
import { findLanguage, highlightLines, loadLanguage, plainLines } from '../editor/blocks/code/languages';
import { diagramLanguage } from '../editor/render/diagram-source';
import { collectHeadings, headingSlug } from '../editor/blocks/toc/headings';
import { loadEmojiNames } from '../editor/core/emoji';
import { readImageRoot } from '../editor/render/media-source';
import { loadMath, mathHtml } from '../editor/render/math-render';
import { exportPolicy, exportProblems, filterExportCss } from './safety';
import { documentStyleSheet, EXPORT_CSS, themeStyleSheet, tokenCss } from './style-texts';
import { exportRenderers, ExportImageResolver, type Renderers } from './renderers';

export type ThemeMode = 'light' | 'dark';

export interface BuildOptions {
  doc: ProseNode;
  frontmatter: { fence: string; text: string } | null;
  documentPath: string | null;
  styled: boolean;
  /** "embedOnly": embed, and leave out what cannot be read (pages the export window loads never name local files). */
  images: 'embed' | 'link' | 'embedOnly';
  theme: { mode: ThemeMode; userCss: string };
  lineNumbers: boolean;
  diagrams: boolean;
  fallbackTitle: string;
  read: (path: string) => Promise<Blob>;
  /** A remote image as the program fetched and checked it (embedded for the export window). */
  readRemote: (url: string) => Promise<Blob>;
}

export interface BuildResult {
  html: string;
  unreadable: string[];
}

export type RendererFactory = (images: ExportImageResolver, mode: ThemeMode) => Renderers;

export const refusedPrefix = 'The export was stopped because it could load or run something: ';

export function escapeText(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

function escapeAttribute(text: string): string {
  return escapeText(text).replace(/"/g, '&quot;');
}

/** Attributes in the given order; a value that is not a text is left out, an empty one is bare. */
export function attributes(list: ReadonlyArray<readonly [string, unknown]>): string {
  let out = '';
  for (const [name, value] of list) {
    if (typeof value !== 'string') continue;
    out += value === '' ? ` ${name}` : ` ${name}="${escapeAttribute(value)}"`;
  }
  return out;
}

function element(tag: string, attrs: ReadonlyArray<readonly [string, unknown]>, inner: string): string {
  return `<${tag}${attributes(attrs)}>${inner}</${tag}>`;
}

/** A link address that may stay a link: relative (not protocol-relative), http, https or mailto. */
export function safeLinkAddress(href: string): string | null {
  const value = href.replace(/[\t\n\r]/g, '').replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '');
  const scheme = /^([A-Za-z][A-Za-z0-9+.-]*):/.exec(value)?.[1]?.toLowerCase();
  if (scheme === undefined) return /^[/\\]{2}/.test(value) ? null : value;
  return scheme === 'http' || scheme === 'https' || scheme === 'mailto' ? value : null;
}

function footnoteId(label: string): string {
  let out = '';
  for (const ch of label) out += /[A-Za-z0-9_-]/.test(ch) ? ch : '_' + ch.codePointAt(0)!.toString(16);
  return out;
}

const IGNORED_MARKS = new Set(['escapedLiteral', 'escaped_literal', 'md_source', 'md_marker']);
const MARK_TAGS: Record<string, string> = {
  strong: 'strong', emphasis: 'em', inlineCode: 'code', strike_through: 'del', underline: 'u',
  highlight: 'mark', superscript: 'sup', subscript: 'sub',
};

export class HtmlWriter {
  private readonly headingIds = new Map<ProseNode, string>();
  private readonly footnotes: ProseNode[] = [];
  private readonly referenced = new Set<string>();

  constructor(
    private readonly doc: ProseNode,
    private readonly renderers: Renderers,
    private readonly options: { lineNumbers: boolean; diagrams: boolean },
  ) {
    const taken = new Set<string>();
    doc.descendants((node) => {
      if (node.type.name !== 'heading') return true;
      const base = String(node.attrs['id'] ?? '') || headingSlug(node) || 'heading';
      let id = base;
      for (let n = 1; taken.has(id); n++) id = `${base}-${n}`;
      taken.add(id);
      this.headingIds.set(node, id);
      return false;
    });
  }

  async body(): Promise<string> {
    let out = await this.blocks(this.doc);
    if (this.footnotes.length > 0) {
      const items: string[] = [];
      for (const note of this.footnotes) {
        const id = footnoteId(String(note.attrs['label'] ?? ''));
        const back = element('a', [['class', 'md-footnote-back'], ['href', `#fnref-${id}`]], '↩');
        items.push(element('li', [['id', `fn-${id}`], ['class', 'md-footnote']], `${await this.blocks(note)} ${back}`));
      }
      out += element('section', [['class', 'md-footnotes']], `<hr><ol>${items.join('')}</ol>`);
    }
    return out;
  }

  /**
   * The child blocks. A heading (or a run of them) and the block written after it stand in one
   * `md-keep` element, which printing keeps on one page: a heading never ends a page alone.
   */
  async blocks(parent: ProseNode): Promise<string> {
    let out = '';
    let headings = '';
    for (let i = 0; i < parent.childCount; i++) {
      const child = parent.child(i);
      const html = await this.block(child);
      if (child.type.name === 'heading') headings += html;
      else if (headings !== '' && html !== '') {
        out += element('div', [['class', 'md-keep']], headings + html);
        headings = '';
      } else out += html;
    }
    return out + headings;
  }

  async block(node: ProseNode): Promise<string> {
    switch (node.type.name) {
      case 'paragraph':
        return element('p', [], await this.inline(node));
      case 'heading': {
        const level = Math.min(6, Math.max(1, Number(node.attrs['level']) || 1));
        return element(`h${level}`, [['id', this.headingIds.get(node)]], await this.inline(node));
      }
      case 'blockquote':
        return element('blockquote', [], await this.blocks(node));
      case 'bullet_list':
        return element('ul', [], await this.blocks(node));
      case 'ordered_list': {
        const order = node.attrs['order'];
        const start = Number.isInteger(order) && order !== 1 ? String(order) : undefined;
        return element('ol', [['start', start]], await this.blocks(node));
      }
      case 'list_item':
        return this.listItem(node);
      case 'code_block':
        return this.codeBlock(node);
      case 'math_block':
        return element('div', [['class', 'md-math-display']], mathHtml(String(node.attrs['value'] ?? node.textContent), true));
      case 'hr':
        return '<hr>';
      case 'table':
        return this.table(node);
      case 'html_block': {
        const html = await this.renderers.htmlBlock(node.textContent);
        return html ? element('div', [['class', 'md-html-block']], html) : '';
      }
      case 'footnote_definition':
        this.footnotes.push(node);
        return '';
      case 'toc':
        return this.toc();
      case 'frontmatter':
        return '';
      default:
        return node.isTextblock ? element('p', [], await this.inline(node)) : this.blocks(node);
    }
  }

  async listItem(node: ProseNode): Promise<string> {
    const spread = node.attrs['spread'] === true ? 'true' : 'false';
    const checked = node.attrs['checked'];
    if (typeof checked === 'boolean') {
      const box = `<input${attributes([['type', 'checkbox'], ['disabled', ''], ['checked', checked ? '' : undefined]])}>`;
      return element('li', [['data-item-type', 'task'], ['data-checked', String(checked)], ['data-spread', spread]], box + (await this.blocks(node)));
    }
    return element('li', [['data-spread', spread]], await this.blocks(node));
  }

  async codeBlock(node: ProseNode): Promise<string> {
    const language = String(node.attrs['language'] ?? '');
    const text = node.textContent;
    if (this.options.diagrams && diagramLanguage(language) === 'mermaid' && text.trim() !== '') {
      const svg = await this.renderers.diagram(text);
      if (svg) return element('div', [['class', 'md-diagram-preview']], svg);
      return element('pre', [['class', 'md-code md-code-static md-diagram-source']], element('code', [], escapeText(text)));
    }
    let lines = plainLines(text);
    const description = findLanguage(language);
    if (description) {
      try {
        lines = highlightLines(text, await loadLanguage(description));
      } catch (error) {
        console.error(`Export: code in ${language} not highlighted`, error);
      }
    }
    if (this.options.lineNumbers) lines = lines.map((line) => element('span', [['class', 'md-code-line']], line));
    const word = language.trim().split(/\s+/)[0] ?? '';
    const classes = 'md-code md-code-static' + (this.options.lineNumbers ? ' md-code-lines' : '');
    return element('pre', [['class', classes], ['data-language', word || undefined]], element('code', [], lines.join('\n')));
  }

  async table(node: ProseNode): Promise<string> {
    const head: string[] = [];
    const body: string[] = [];
    for (let r = 0; r < node.childCount; r++) {
      const row = node.child(r);
      const cells: string[] = [];
      for (let c = 0; c < row.childCount; c++) {
        const cell = row.child(c);
        const alignment = cell.attrs['alignment'];
        const style = alignment === 'left' || alignment === 'center' || alignment === 'right' ? `text-align: ${alignment}` : undefined;
        cells.push(element(cell.type.name === 'table_header' ? 'th' : 'td', [['style', style]], await this.cellContent(cell)));
      }
      (row.type.name === 'table_header_row' ? head : body).push(element('tr', [], cells.join('')));
    }
    return element(
      'table',
      [],
      (head.length ? element('thead', [], head.join('')) : '') + (body.length ? element('tbody', [], body.join('')) : ''),
    );
  }

  async cellContent(cell: ProseNode): Promise<string> {
    const pieces: string[] = [];
    for (let i = 0; i < cell.childCount; i++) {
      const child = cell.child(i);
      pieces.push(child.isTextblock ? await this.inline(child) : await this.block(child));
    }
    return pieces.join('<br>');
  }

  toc(): string {
    const entries = collectHeadings(this.doc);
    if (entries.length === 0) return element('nav', [['class', 'md-toc']], '');
    const items = entries.map((entry) => {
      const level = Math.min(6, Math.max(1, entry.level || 1));
      const target = this.doc.nodeAt(entry.pos);
      const id = target ? this.headingIds.get(target) ?? '' : '';
      return element('li', [['class', `md-toc-entry md-toc-h${level}`]], element('a', [['href', `#${id}`]], escapeText(entry.text)));
    });
    return element('nav', [['class', 'md-toc']], element('ul', [], items.join('')));
  }

  async inline(parent: ProseNode): Promise<string> {
    let out = '';
    const open: Mark[] = [];
    const closeTo = (depth: number) => {
      while (open.length > depth) out += this.markTags(open.pop()!).close;
    };
    for (let i = 0; i < parent.childCount; i++) {
      const child = parent.child(i);
      const marks = child.marks.filter((m) => !IGNORED_MARKS.has(m.type.name));
      let keep = 0;
      while (keep < open.length && keep < marks.length && open[keep]!.eq(marks[keep]!)) keep++;
      closeTo(keep);
      for (const mark of marks.slice(keep)) {
        out += this.markTags(mark).open;
        open.push(mark);
      }
      out += await this.inlineNode(child);
    }
    closeTo(0);
    return out;
  }

  markTags(mark: Mark): { open: string; close: string } {
    const name = mark.type.name;
    let tag = MARK_TAGS[name];
    let attrs: Array<readonly [string, unknown]> = [];
    if (name === 'link') {
      const href = safeLinkAddress(String(mark.attrs['href'] ?? ''));
      if (href !== null) {
        tag = 'a';
        attrs = [['href', href], ['title', mark.attrs['title'] || undefined]];
      }
    } else if (name === 'html_inline') {
      const info = this.renderers.inlineTag(String(mark.attrs['open'] ?? ''));
      if (info) {
        tag = info.tag;
        attrs = Object.entries(info.attrs);
      }
    }
    tag ??= 'span';
    return { open: `<${tag}${attributes(attrs)}>`, close: `</${tag}>` };
  }

  async inlineNode(node: ProseNode): Promise<string> {
    switch (node.type.name) {
      case 'text':
        return escapeText(node.text ?? '');
      case 'hardbreak':
        // A soft line break shows as a blank, as in the editor: a paragraph wrapped in its file flows.
        return node.attrs['isInline'] === true ? ' ' : '<br>';
      case 'image': {
        const src = await this.renderers.image(String(node.attrs['src'] ?? ''));
        const alt = String(node.attrs['alt'] ?? '');
        if (src === null) return element('span', [['class', 'md-image-alt']], escapeText(alt));
        const title = String(node.attrs['title'] ?? '') || undefined;
        return `<img${attributes([['src', src], ['alt', alt], ['title', title], ['referrerpolicy', 'no-referrer']])}>`;
      }
      case 'math_inline':
        return element('span', [['class', 'md-math-inline']], mathHtml(String(node.attrs['value'] ?? ''), false));
      case 'emoji':
        return escapeText(this.renderers.emoji(String(node.attrs['name'] ?? '')));
      case 'html': {
        const value = String(node.attrs['value'] ?? '');
        return (await this.renderers.htmlAtom(value)) ?? element('span', [['class', 'md-html-raw']], escapeText(value));
      }
      case 'footnote_reference': {
        const label = String(node.attrs['label'] ?? '');
        const id = footnoteId(label);
        const first = !this.referenced.has(id);
        this.referenced.add(id);
        const link = element('a', [['href', `#fn-${id}`], ['id', first ? `fnref-${id}` : undefined]], escapeText(label));
        return element('sup', [['class', 'md-footnote-ref'], ['data-type', 'footnote_reference']], link);
      }
      default:
        return escapeText(node.textContent);
    }
  }
}

/** The text of the first heading that has any; the fallback otherwise. */
export function exportTitle(doc: ProseNode, fallback: string): string {
  let title: string | null = null;
  doc.descendants((node) => {
    if (title !== null) return false;
    if (node.type.name === 'heading') {
      const text = node.textContent.trim();
      if (text !== '') title = text;
      return false;
    }
    return true;
  });
  return title ?? fallback;
}

function hasMath(doc: ProseNode): boolean {
  let found = false;
  doc.descendants((node) => {
    if (node.type.name === 'math_inline' || node.type.name === 'math_block') found = true;
    return !found;
  });
  return found;
}

/** The page text: a byte-order mark, the head with policy and styles, the body under #editor. */
export function exportPageText(page: { title: string; policy: string; styles: string[]; mode: ThemeMode; body: string }): string {
  const styles = page.styles
    .filter((text) => text.trim() !== '')
    .map((text) => `<style>${text.replace(/<(\/style)/gi, '<\\$1')}</style>`);
  return (
    '\uFEFF' +
    [
      '<!DOCTYPE html>',
      `<html${attributes([['data-theme-mode', page.mode]])}>`,
      '<head>',
      `<meta${attributes([['http-equiv', 'Content-Security-Policy'], ['content', page.policy]])}>`,
      '<meta charset="utf-8">',
      '<meta name="viewport" content="width=device-width, initial-scale=1">',
      `<title>${escapeText(page.title)}</title>`,
      ...styles,
      '</head>',
      '<body>',
      `<main id="editor" class="md-export"><div class="ProseMirror">${page.body}</div></main>`,
      '</body>',
      '</html>',
    ].join('\n') +
    '\n'
  );
}

export async function buildExport(options: BuildOptions, factory: RendererFactory = exportRenderers): Promise<BuildResult> {
  const rootUrl = options.frontmatter ? readImageRoot(options.frontmatter.text, options.frontmatter.fence === '+++') : null;
  const images = new ExportImageResolver({ mode: options.images, documentPath: options.documentPath, rootUrl, read: options.read, readRemote: options.readRemote });
  const mode: ThemeMode = options.styled ? options.theme.mode : 'light';
  await loadEmojiNames();
  if (hasMath(options.doc)) await loadMath();
  const renderers = factory(images, mode);
  const body = await new HtmlWriter(options.doc, renderers, { lineNumbers: options.lineNumbers, diagrams: options.diagrams }).body();
  const styles: string[] = [];
  if (hasMath(options.doc)) styles.push((await import('./katex-assets')).katexCss());
  if (options.styled) styles.push(themeStyleSheet(), documentStyleSheet(), options.theme.userCss);
  else styles.push(tokenCss(themeStyleSheet(), documentStyleSheet()));
  styles.push(EXPORT_CSS);
  const html = exportPageText({
    title: exportTitle(options.doc, options.fallbackTitle),
    policy: exportPolicy({ remote: images.remote, local: images.local }),
    styles: styles.map(filterExportCss),
    mode,
    body,
  });
  const problems = exportProblems(html, images.remote);
  if (problems.length > 0) throw new Error(`${refusedPrefix}${problems[0]}.`);
  return { html, unreadable: images.unreadable };
}
