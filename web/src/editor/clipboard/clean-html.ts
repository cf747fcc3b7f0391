// Clean-up of HTML pasted from browsers, office suites and code editors: only the structure the
// document model can hold survives. The HTML is parsed into an inert document of its own (nothing
// in it runs or loads); the result is that document's body.

import { isSafeHref, isSafeSourceUrl } from '../render/media-source';
import { rebuildOfficeLists } from './office-lists';
import { isBlockElement, plainRows, rebuildTables } from './pasted-tables';
import { msoListInfo, styleFlags } from './style-readers';

export const DROPPED = new Set([
  'head', 'script', 'style', 'link', 'meta', 'base', 'title', 'noscript', 'template', 'iframe', 'frame',
  'frameset', 'object', 'embed', 'applet', 'param', 'svg', 'math', 'canvas', 'video', 'audio', 'source',
  'track', 'map', 'area', 'input', 'button', 'select', 'option', 'optgroup', 'datalist', 'textarea',
  'output', 'progress', 'meter', 'dialog', 'xml',
]);

const RENAMED: Record<string, string> = { ins: 'u', s: 'del', strike: 'del', b: 'strong', i: 'em' };

const KEPT_ATTRIBUTES: Record<string, readonly string[]> = {
  a: ['href'],
  img: ['src', 'alt', 'title'],
  ol: ['start'],
  pre: ['data-language'],
  li: ['data-item-type', 'data-checked'],
  td: ['colspan', 'rowspan'],
  th: ['colspan', 'rowspan'],
};

const HEADINGS = new Set(['h1', 'h2', 'h3', 'h4', 'h5', 'h6']);
// Built again from scratch by the table rebuild, which reads only the spans of cells: their other
// attributes go with them, so they are not stripped one by one (a spreadsheet has thousands).
const TABLE_PARTS = new Set(['table', 'caption', 'colgroup', 'col', 'thead', 'tbody', 'tfoot', 'tr', 'td', 'th']);
// Elements holding rows: the marks of their style go into each of their cells.
export const ROW_HOLDERS = new Set(['table', 'thead', 'tbody', 'tfoot', 'tr']);
const NO_STYLE = styleFlags('');
// The properties the clean-up reads; a style naming none of them (a row's height, a cell's padding)
// is not parsed.
export const READ_STYLE = /font-weight|font-style|text-decoration|display|mso-/i;
const LANGUAGE_CLASS = /^(?:language|lang)-([A-Za-z0-9_#+.-]+)$/;

export interface Context {
  heading: boolean;
  link: boolean;
}

function nameOf(element: Element): string {
  return element.nodeName.toLowerCase();
}

function unwrap(element: Element): void {
  element.replaceWith(...Array.from(element.childNodes));
}

/** A list item whose first content is a check box becomes a task item. */
function markTaskItem(item: Element): void {
  const walker = item.ownerDocument.createTreeWalker(item, 0x1 | 0x4);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.nodeType === 3) {
      if ((node.textContent ?? '').trim() !== '') return;
      continue;
    }
    const name = nameOf(node as Element);
    if (name === 'ul' || name === 'ol') return;
    if (name === 'input') {
      if ((node as Element).getAttribute('type')?.toLowerCase() === 'checkbox') {
        item.setAttribute('data-item-type', 'task');
        item.setAttribute('data-checked', (node as Element).hasAttribute('checked') ? 'true' : 'false');
      }
      return;
    }
  }
}

function languageOf(element: Element): string | null {
  for (const name of Array.from(element.classList)) {
    const match = LANGUAGE_CLASS.exec(name);
    if (match) return match[1]!;
  }
  return null;
}

function trimFinalLineFeed(pre: Element): void {
  const walker = pre.ownerDocument.createTreeWalker(pre, 0x4);
  let last: Node | null = null;
  for (let node = walker.nextNode(); node; node = walker.nextNode()) last = node;
  if (last && last.textContent?.endsWith('\n')) last.textContent = last.textContent.slice(0, -1);
}

/** Moves the element's content into nested mark elements, the first outermost. */
function wrapContent(element: Element, marks: readonly string[]): void {
  const doc = element.ownerDocument;
  const outer = doc.createElement(marks[0]!);
  let inner = outer;
  for (const mark of marks.slice(1)) {
    const next = doc.createElement(mark);
    inner.append(next);
    inner = next;
  }
  inner.append(...Array.from(element.childNodes));
  element.append(outer);
}

function cleanChildren(parent: Node, context: Context): void {
  let child = parent.firstChild;
  while (child) {
    const next = child.nextSibling;
    if (child.nodeType === 3) {
      const text = child.textContent ?? '';
      if (text.includes('\u00a0')) child.textContent = text.replace(/\u00a0/g, ' ');
    } else if (child.nodeType === 1) {
      cleanElement(child as Element, context);
    } else {
      child.parentNode?.removeChild(child);
    }
    child = next;
  }
}

/** The mark elements an element's style asks for, the first outermost. */
function styleMarks(name: string, flags: ReturnType<typeof styleFlags>, context: Context): string[] {
  const marks: string[] = [];
  if (flags.bold === true && !context.heading && name !== 'b' && name !== 'strong') marks.push('strong');
  if (flags.italic === true && name !== 'i' && name !== 'em') marks.push('em');
  if (flags.underline && !context.link && name !== 'u' && name !== 'ins') marks.push('u');
  if (flags.strike && name !== 's' && name !== 'strike' && name !== 'del') marks.push('del');
  return marks;
}

// The properties that can hide an element: a style naming neither is not parsed to judge that.
const HIDING_STYLE = /display|mso-/i;

/** Whether the clean-up removes the element with its content, judged by its name and style alone. */
export function isDropped(element: Element): boolean {
  const name = nameOf(element);
  if (DROPPED.has(name) || name.startsWith('v:') || name.startsWith('w:')) return true;
  const style = element.getAttribute('style') ?? '';
  return style !== '' && HIDING_STYLE.test(style) && (styleFlags(style).hidden || msoListInfo(style) === 'ignore');
}

function cleanElement(element: Element, parentContext: Context): void {
  const name = nameOf(element);
  const style = element.getAttribute('style') ?? '';
  const readStyle = style !== '' && READ_STYLE.test(style);
  const flags = readStyle ? styleFlags(style) : NO_STYLE;
  if (
    DROPPED.has(name) ||
    name.startsWith('v:') ||
    name.startsWith('w:') ||
    flags.hidden ||
    (readStyle && msoListInfo(style) === 'ignore') ||
    (name === 'br' && element.classList.contains('Apple-interchange-newline'))
  ) {
    element.remove();
    return;
  }
  if (!TABLE_PARTS.has(name) && element.hasAttributes()) {
    element.removeAttribute('data-language');
    element.removeAttribute('data-item-type');
    element.removeAttribute('data-checked');
  }
  if (name === 'li') markTaskItem(element);
  const context: Context = {
    heading: parentContext.heading || HEADINGS.has(name),
    link: parentContext.link || name === 'a',
  };
  cleanChildren(element, context);

  if (name === 'img' && !isSafeSourceUrl(element.getAttribute('src') ?? '')) {
    element.remove();
    return;
  }
  if (name === 'pre') trimFinalLineFeed(element);
  if (name === 'pre' || name === 'code') {
    const language = languageOf(element);
    const target = name === 'pre' ? element : element.parentElement && nameOf(element.parentElement) === 'pre' ? element.parentElement : null;
    if (language && target) target.setAttribute('data-language', language);
  }

  const marks = styleMarks(name, flags, context);
  if (marks.length > 0) {
    const targets = ROW_HOLDERS.has(name) ? Array.from(element.querySelectorAll('td, th')) : [element];
    for (const target of targets) wrapContent(target, marks);
  }

  if (!TABLE_PARTS.has(name) && element.hasAttributes()) {
    const kept = KEPT_ATTRIBUTES[name] ?? [];
    for (const attribute of Array.from(element.attributes)) {
      if (!kept.includes(attribute.name)) element.removeAttribute(attribute.name);
    }
  }

  if (
    name === 'span' ||
    name === 'font' ||
    name.includes(':') ||
    ((name === 'b' || name === 'strong') && flags.bold === false) ||
    (name === 'a' && !isSafeHref(element.getAttribute('href') ?? ''))
  ) {
    unwrap(element);
    return;
  }

  let result = element;
  const renamed = RENAMED[name];
  if (renamed) {
    result = element.ownerDocument.createElement(renamed);
    for (const attribute of Array.from(element.attributes)) result.setAttribute(attribute.name, attribute.value);
    result.append(...Array.from(element.childNodes));
    element.replaceWith(result);
  }

  const parent = result.parentElement;
  if ((name === 'ul' || name === 'ol') && parent && (nameOf(parent) === 'ul' || nameOf(parent) === 'ol')) {
    const previous = result.previousElementSibling;
    if (previous && nameOf(previous) === 'li') {
      previous.append(result);
    } else {
      const item = result.ownerDocument.createElement('li');
      result.replaceWith(item);
      item.append(result);
    }
  }
}

/** Whether a node is only white space text. */
function isBlankText(node: Node | null): boolean {
  return node !== null && node.nodeType === 3 && (node.textContent ?? '').trim() === '';
}

function siblingSkippingBlanks(node: Node, forward: boolean): Node | null {
  let sibling = forward ? node.nextSibling : node.previousSibling;
  while (isBlankText(sibling)) sibling = forward ? sibling!.nextSibling : sibling!.previousSibling;
  return sibling;
}

function dropStrayBreaksAndEmptyParagraphs(body: HTMLElement): void {
  for (const br of Array.from(body.querySelectorAll('br'))) {
    const before = siblingSkippingBlanks(br, false);
    const after = siblingSkippingBlanks(br, true);
    if (!before || !after || isBlockElement(before) || isBlockElement(after)) br.remove();
  }
  for (const paragraph of Array.from(body.querySelectorAll('p'))) {
    if ((paragraph.textContent ?? '').trim() === '' && !paragraph.querySelector('img')) paragraph.remove();
  }
}

/** The body of a new, inert HTML document parsed from the text, not yet cleaned. */
export function parsePastedHtml(html: string): HTMLElement {
  return new DOMParser().parseFromString(html, 'text/html').body;
}

/**
 * Rows of a long table taken out of the pasted HTML before its clean-up, to be cleaned later (see
 * long-table.ts): the table, its grid width, and the row holders around the rows, nearest first.
 */
export interface TakenRows {
  table: Element;
  width: number;
  holders: readonly Element[];
  rows: Element[];
}

/** Cleans a parsed body in place; answers the table that `taken`'s table became, if any. */
export function cleanBody(body: HTMLElement, taken: TakenRows | null = null): Element | null {
  rebuildOfficeLists(body);
  cleanChildren(body, { heading: false, link: false });
  for (const attribute of Array.from(body.attributes)) body.removeAttribute(attribute.name);
  const rebuilt = rebuildTables(body, taken ? new Map([[taken.table, taken.width]]) : undefined);
  dropStrayBreaksAndEmptyParagraphs(body);
  return taken ? (rebuilt.get(taken.table) ?? null) : null;
}

/** The cleaned body of a new, inert HTML document parsed from the text. */
export function cleanPastedHtml(html: string): HTMLElement {
  const body = parsePastedHtml(html);
  cleanBody(body);
  return body;
}

/**
 * Cleans rows taken out of a long table (which leave the table they came from) as the clean-up of
 * the whole table cleans them: the lists, every element, the style marks of the rows' holders,
 * then the plain rows of the table's width.
 */
export function cleanTakenRows(taken: TakenRows, rows: readonly Element[]): Element[] {
  const doc = rows[0]?.ownerDocument;
  if (!doc) return [];
  const holder = doc.createElement('tbody');
  holder.append(...rows);
  rebuildOfficeLists(holder as HTMLElement);
  const context: Context = { heading: false, link: false };
  cleanChildren(holder, context);
  const kept = Array.from(holder.children);
  for (const around of taken.holders) {
    const style = around.getAttribute('style') ?? '';
    const marks = style !== '' && READ_STYLE.test(style) ? styleMarks(nameOf(around), styleFlags(style), context) : [];
    if (marks.length > 0) for (const cell of Array.from(holder.querySelectorAll('td, th'))) wrapContent(cell, marks);
  }
  return plainRows(kept.filter((row) => nameOf(row) === 'tr'), taken.width);
}
