import { Fragment, type Node as ProseNode } from '@milkdown/kit/prose/model';
import { buildSourceMap, type SourceMap, type SourceNode } from './source-map';
import { endOffset, startOffset, walk, type MdNode } from '../syntax/tree';
import { backslashesBefore } from '../syntax/chars';
import { treeDefinitions } from '../syntax/tree-steps';

// Reading a long text as several stretches at once, each on a background reader of its own, so
// that the document comes out as a reading of the whole text would give it. A stretch starts on a
// line that begins with a letter after a blank line, where no list, quote or footnote goes on; a
// fence, math block or HTML block that a stretch leaves open, or a reference whose definition
// stands in another stretch with another meaning, sends the text back to one reader whole. A
// stretch's blocks are final, and handed on, once no stretch still unread can change them.

/** A link reference or footnote definition of a stretch, as references find it. */
export interface StretchDefinition {
  /** The label as references match it; a footnote's starts with "^". */
  key: string;
  /** The label as written. */
  label: string;
  /** A link reference definition's address and title; absent for a footnote. */
  url?: string;
  title?: string | null;
}

/** What a background reader reads of one stretch. */
export interface StretchRead {
  /** The stretch's top-level blocks: JSON lists of block nodes, in order. */
  batches: string[];
  count: number;
  /**
   * The map of the stretch's top-level blocks, offsets from the stretch's start, as the JSON text of
   * their list; null when not mapped. A text crosses from the worker as one copy, where the nodes'
   * objects would be rebuilt one by one on the page as it takes the answer in.
   */
  nodes: string | null;
  definitions: StretchDefinition[];
  /** The stretch's last block may go on past its end: a fence, math block or HTML block left open. */
  openEnd: boolean;
  /** The keys of every label its text puts in brackets: the references it may make (worked out by the reader, not the page). */
  keys: string[];
}

/** Texts shorter than this are read by one reader: the stretches would cost more than they save. */
export const STRETCH_MIN_CHARS = 64 * 1024;

/** About this many characters of JSON go into one batch of blocks. */
const BATCH_CHARS = 64 * 1024;

/** Hands `emit` the blocks as JSON lists of about `BATCH_CHARS` characters each, in order. */
export function inBatches(blocks: Iterable<ProseNode>, emit: (batch: string) => void): void {
  let batch: string[] = [];
  let size = 0;
  for (const block of blocks) {
    const json = JSON.stringify(block.toJSON());
    batch.push(json);
    size += json.length;
    if (size >= BATCH_CHARS) {
      emit(`[${batch.join(',')}]`);
      batch = [];
      size = 0;
    }
  }
  if (batch.length > 0) emit(`[${batch.join(',')}]`);
}

/** A label as references match it: case and runs of white space do not count. */
export function labelKey(label: string): string {
  return label.replace(/[\t\n\r ]+/g, ' ').replace(/^ | $/g, '').toLowerCase().toUpperCase();
}

const FENCE = /^ {0,3}(`{3,}|~{3,}|\${2,})/;

/**
 * Where the stretches of `text` start (the first at 0): about `count` of them, each at least
 * `min` characters long (the first at least `first`, where that is less), cut only before a line that starts with a letter after a blank line, or
 * with "[" after a blank line that follows a block starting with "[" as well (so that a long run of
 * footnote or link definitions is cut too), and outside fences and math blocks that open at the
 * margin.
 */
export function stretchStarts(text: string, count: number, min = STRETCH_MIN_CHARS, first = Infinity): number[] {
  const starts = [0];
  if (count < 2) return starts;
  const size = Math.max(min, Math.ceil(text.length / count));
  // The first stretch's least length, then the others', over the rest of the text.
  let least = Math.min(size, first);
  let fence: string | null = null;
  let blank = false;
  // Whether the last line met after a blank line started with "[".
  let afterBracket = false;
  for (let start = 0; start < text.length; ) {
    let end = text.indexOf('\n', start);
    if (end < 0) end = text.length;
    const code = text.charCodeAt(start);
    const empty = text.slice(start, end).trim() === '';
    const letter = (code >= 0x41 && code <= 0x5a) || (code >= 0x61 && code <= 0x7a);
    const bracket = code === 0x5b;
    if (fence === null && blank && (letter || (bracket && afterBracket)) && start - starts.at(-1)! >= least && text.length - start >= min / 2) {
      starts.push(start);
      least = size;
    }
    if (blank && !empty) afterBracket = bracket;
    // Only lines that open with a space, a backtick, a tilde or a dollar can open or close a fence.
    if (code === 0x20 || code === 0x60 || code === 0x7e || code === 0x24) {
      const line = text.slice(start, end);
      const marker = FENCE.exec(line)?.[1];
      if (fence === null) {
        // A backtick fence's info text may not hold a backtick; such a line opens nothing.
        if (marker && !(marker[0] === '`' && line.slice(line.indexOf(marker) + marker.length).includes('`'))) fence = marker;
      } else if (marker && marker[0] === fence[0] && marker.length >= fence.length && line.trim() === marker) {
        fence = null;
      }
    }
    blank = empty;
    start = end + 1;
  }
  return starts;
}

const HTML_ENDS: ReadonlyArray<[RegExp, string]> = [
  [/^<(?:script|pre|style|textarea)(?=[\s>]|$)/i, '</'],
  [/^<!--/, '-->'],
  [/^<\?/, '?>'],
  [/^<![A-Za-z]/, '>'],
  [/^<!\[CDATA\[/, ']]>'],
];

/** Whether a top-level block of `text` that runs to its end was left open there. */
function leftOpen(node: MdNode, text: string): boolean {
  const from = startOffset(node);
  const to = endOffset(node);
  if (from === undefined || to === undefined) return true;
  const source = text.slice(from, to).replace(/^ {0,3}/, '');
  const lines = source.split('\n');
  const last = lines.at(-1)!;
  if (node.type === 'code' || node.type === 'math') {
    const marker = FENCE.exec(source)?.[1];
    // Indented code ends at the next line that is not indented.
    if (!marker) return false;
    return lines.length < 2 || !new RegExp(`^ {0,3}\\${marker[0]}{${marker.length},}[ \\t]*$`).test(last);
  }
  if (node.type === 'html' || node.type === 'htmlBlock') {
    for (const [start, end] of HTML_ENDS) {
      const opening = start.exec(source);
      if (!opening) continue;
      const tail = lines.length > 1 ? last : source.slice(opening[0].length);
      return end === '</' ? !/<\/(?:script|pre|style|textarea)>/i.test(tail) : !tail.includes(end);
    }
  }
  return false;
}

/**
 * What a reader hands back of a stretch it read with `extra` (the definitions it uses from other
 * stretches) after it; `tree` and `doc` are the reading of the two together. Throws when the
 * definitions do not stand apart from the stretch's own blocks.
 */
export function stretchRead(tree: MdNode, doc: ProseNode, text: string, extra: string): StretchRead {
  const top = tree.children ?? [];
  const own = top.filter((child) => (startOffset(child) ?? Infinity) < text.length);
  for (const child of own) if ((endOffset(child) ?? Infinity) > text.length) throw new Error('The stretch runs into the definitions read after it.');
  const after = top.slice(own.length).filter((child) => child.type !== 'definition');
  if (after.some((child) => child.type !== 'footnoteDefinition')) throw new Error('The definitions read after the stretch did not stand apart.');
  const blocks = own.filter((child) => child.type !== 'definition');
  const kept = blocks.length === 0 ? 0 : doc.childCount - after.length;
  for (let i = doc.childCount - after.length; i < doc.childCount; i++) {
    if (i < 0 || doc.child(i).type.name !== 'footnote_definition') throw new Error('The definitions read after the stretch did not stand apart.');
  }
  const children: ProseNode[] = [];
  for (let i = 0; i < kept; i++) children.push(doc.child(i));
  const ownDoc = extra === '' ? doc : doc.copy(Fragment.from(children));
  const map = blocks.length === 0 ? null : buildSourceMap({ ...tree, children: own }, ownDoc, text);

  const batches: string[] = [];
  inBatches(children, (batch) => batches.push(batch));

  const definitions: StretchDefinition[] = [];
  for (const node of treeDefinitions(tree)) {
    if ((startOffset(node) ?? Infinity) >= text.length) continue;
    const label = String(node['label'] ?? node['identifier'] ?? '');
    definitions.push({ key: labelKey(label), label, url: String(node['url'] ?? ''), title: (node['title'] as string | null | undefined) ?? null });
  }
  walk({ type: 'root', children: own }, (node) => {
    if (node.type !== 'footnoteDefinition') return;
    const label = String(node['label'] ?? node['identifier'] ?? '');
    definitions.push({ key: `^${labelKey(label)}`, label });
  });
  const last = own.at(-1);
  return {
    batches,
    count: children.length,
    nodes: blocks.length === 0 ? '[]' : map ? JSON.stringify(map.root.children) : null,
    definitions,
    openEnd: last !== undefined && leftOpen(last, text),
    keys: [...bracketedKeys(text)],
  };
}

const PUNCTUATION = /[!-/:-@[-`{-~]/g;
const escaped = (value: string): string => value.replace(PUNCTUATION, '\\$&');

/** The text read after a stretch so that these definitions of other stretches hold in it. */
export function definitionsText(text: string, definitions: readonly StretchDefinition[]): string {
  if (definitions.length === 0) return '';
  const lines = definitions.map((definition) =>
    definition.url === undefined
      ? `[^${definition.label}]: .`
      : `[${definition.label}]: <${escaped(definition.url)}>${definition.title == null ? '' : ` "${escaped(definition.title)}"`}`,
  );
  return `${text.endsWith('\n') ? '\n' : '\n\n'}${lines.join('\n\n')}\n`;
}

// Plain characters, then escaped pairs each followed by plain characters: as a repeated choice of
// the two, the web engine took 40 to 80 ms for 66 KB of text, written so 1 ms.
const BRACKETED = /\[([^[\]\\]*(?:\\[\s\S][^[\]\\]*)*)\]/g;

/** Every label that may stand as a reference in `text`: whatever stands in brackets. */
export function bracketedKeys(text: string): Set<string> {
  const keys = new Set<string>();
  BRACKETED.lastIndex = 0;
  for (let match = BRACKETED.exec(text); match; match = BRACKETED.exec(text)) {
    const inside = match[1]!;
    keys.add(labelKey(inside));
    if (inside.startsWith('^')) keys.add(`^${labelKey(inside.slice(1))}`);
  }
  return keys;
}

const sameDefinition = (a: StretchDefinition, b: StretchDefinition): boolean => a.url === b.url && a.title === b.title;

/** A label is at most this long (CommonMark). */
const LABEL_MAX = 999;

/** Whether the character at `at` is escaped: an odd run of backslashes stands before it. */
function escapedAt(text: string, at: number): boolean {
  return backslashesBefore(text, at) % 2 === 1;
}

/**
 * The keys of every label that `text` may define: each bracketed label right before a colon, as a
 * definition or footnote definition is written (more than it defines, never less). Null when a
 * label runs over a line break, where quote or list markers may stand inside it: it may define any.
 * Worked out on the page before a stretch is read, cheaply: only where "]:" stands.
 */
export function definableKeys(text: string): Set<string> | null {
  const keys = new Set<string>();
  for (let close = text.indexOf(']:'); close >= 0; close = text.indexOf(']:', close + 2)) {
    if (escapedAt(text, close)) continue;
    // The nearest unescaped bracket before the closing one; a label holds none.
    let open = -1;
    for (let at = close - 1; at >= 0 && close - at <= LABEL_MAX + 1; at--) {
      const code = text.charCodeAt(at);
      if ((code === 0x5b || code === 0x5d) && !escapedAt(text, at)) {
        if (code === 0x5b) open = at;
        break;
      }
    }
    if (open < 0) continue;
    const inside = text.slice(open + 1, close);
    if (inside.includes('\n') || inside.includes('\r')) return null;
    keys.add(labelKey(inside));
    if (inside.startsWith('^')) keys.add(`^${labelKey(inside.slice(1))}`);
  }
  return keys;
}

const firstByRead = new WeakMap<StretchRead, Map<string, StretchDefinition>>();

/** The first definition of each label in a stretch, by key. */
function firstDefinitions(read: StretchRead): Map<string, StretchDefinition> {
  let first = firstByRead.get(read);
  if (!first) {
    first = new Map();
    for (const definition of read.definitions) if (!first.has(definition.key)) first.set(definition.key, definition);
    firstByRead.set(read, first);
  }
  return first;
}

/** What a stretch's blocks need before they are final: definitions of earlier or later stretches, or more to be read first. */
export type StretchNeeds = StretchDefinition[] | 'wait' | 'whole';

/**
 * What stretch `index`, read alone, needs so that its blocks are those a reading of the whole text
 * gives: the definitions of other stretches it uses (none: its own reading is final); 'wait' while
 * a stretch not yet read may hold the first definition of a label it uses; 'whole' when it leaves a
 * block open at its end or defines a label it uses otherwise than an earlier stretch (only a whole
 * reading tells). Every stretch up to `index` has to be read; `definable` tells, for each, what it
 * may define (`definableKeys`). The first definition of a label wins, as in CommonMark.
 */
export function stretchNeeds(reads: ReadonlyArray<StretchRead | undefined>, definable: ReadonlyArray<Set<string> | null>, index: number): StretchNeeds {
  const read = reads[index]!;
  if (read.openEnd && index + 1 < reads.length) return 'whole';
  const own = firstDefinitions(read);
  const earlier = new Map<string, StretchDefinition>();
  for (let stretch = 0; stretch < index; stretch++) {
    for (const [key, definition] of firstDefinitions(reads[stretch]!)) if (!earlier.has(key)) earlier.set(key, definition);
  }
  const needs: StretchDefinition[] = [];
  for (const key of read.keys) {
    // An empty label defines nothing.
    if (key === '' || key === '^') continue;
    const before = earlier.get(key);
    const mine = own.get(key);
    if (before) {
      if (!mine) needs.push(before);
      else if (!sameDefinition(mine, before)) return 'whole';
      continue;
    }
    if (mine) continue;
    // Defined, if at all, in a later stretch: the first of them that may define it has to be read.
    for (let stretch = index + 1; stretch < reads.length; stretch++) {
      const later = reads[stretch];
      if (!later) {
        if (definable[stretch] === null || definable[stretch]!.has(key)) return 'wait';
        continue;
      }
      const found = firstDefinitions(later).get(key);
      if (found) {
        needs.push(found);
        break;
      }
    }
  }
  return needs;
}

const parsedNodes = new WeakMap<StretchRead, SourceNode[] | null>();

/**
 * A stretch's map as nodes, parsed from its text once: the page parses each stretch's as it hands
 * the stretch on, so that the join at the end does not parse them all in one task.
 */
export function stretchNodes(read: StretchRead): SourceNode[] | null {
  let nodes = parsedNodes.get(read);
  if (nodes === undefined) {
    nodes = read.nodes === null ? null : (JSON.parse(read.nodes) as SourceNode[]);
    parsedNodes.set(read, nodes);
  }
  return nodes;
}

/** The map of the whole text from the maps of its stretches, which start at `starts`. */
export function joinedMap(text: string, starts: readonly number[], reads: readonly StretchRead[]): SourceMap {
  let children: SourceNode[] | null = [];
  reads.forEach((read, index) => {
    const nodes = stretchNodes(read);
    if (!nodes || !children) {
      children = null;
      return;
    }
    const start = starts[index]!;
    for (const node of nodes) children.push({ ...node, from: node.from + start, to: node.to + start });
  });
  return { text, empty: false, root: { from: 0, to: text.length, children, content: null, inline: null } };
}
