import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { nodesEqual } from '../core/equality';
import { rowWithSurplus } from '../syntax/table-surplus';
import type { MdNode } from '../syntax/tree';
import { diffBlocks, type BlockChange } from './diff';
import { SegmentBuilder, isRange, segmentsText, type Segment } from './segments';
import { listMarkerOf } from './source-index';
import type { SourceNode, TextRange } from './source-map';
import { joinItems, type GapSet, type SpliceItem } from './splice';
import type { BlockSplicer } from './splicer';

// Splices inside lists, block quotes, footnote definitions and tables: only the changed items,
// rows or cells are written, new ones in the style of their neighbours.

/** The opening of a list item as written: its marker, the blanks after it and any task box. */
export interface ListItemMarker {
  bullet: string | null;
  number: number | null;
  digits: number;
  delimiter: string;
  spaces: number;
  width: number;
  box: { offset: number; checked: boolean } | null;
}

/** Reads a list item's opening from the start of its source; null when it does not open an item. */
export function listItemMarker(source: string): ListItemMarker | null {
  const match = /^(?:([-+*])|([0-9]{1,9})([.)]))([ \t]*)/.exec(source);
  if (!match) return null;
  const after = source[match[0].length];
  if (match[4] === '' && after !== undefined && after !== '\n') return null;
  const marker = match[1] ?? match[2]! + match[3]!;
  const blanks = match[4]!.length;
  const spaces = blanks > 4 ? 1 : blanks;
  let box: ListItemMarker['box'] = null;
  if (blanks >= 1 && blanks <= 4) {
    const at = marker.length + blanks;
    const boxed = /^\[([ xX])\](?:\n|$|[ \t]+\S)/.exec(source.slice(at));
    if (boxed) box = { offset: at, checked: boxed[1] !== ' ' };
  }
  return {
    bullet: match[1] ?? null,
    number: match[2] !== undefined ? Number(match[2]) : null,
    digits: match[2]?.length ?? 0,
    delimiter: match[3] ?? '',
    spaces,
    width: marker.length + spaces,
    box,
  };
}

const isList = (node: ProseNode): boolean => node.type.name === 'bullet_list' || node.type.name === 'ordered_list';

function childrenOf(node: ProseNode): ProseNode[] {
  const list: ProseNode[] = [];
  node.forEach((child) => list.push(child));
  return list;
}

/** The prefix of lines inside a container that starts at `at`. */
export function childPrefix(splicer: BlockSplicer, container: ProseNode, at: number): string {
  const prefix = splicer.linePrefix(at);
  switch (container.type.name) {
    case 'blockquote':
      return prefix + (splicer.text[at] === '>' ? (splicer.text[at + 1] === ' ' ? '> ' : '>') : '> ');
    case 'list_item': {
      const marker = listItemMarker(splicer.text.slice(at, at + 16));
      return prefix + ' '.repeat(marker ? marker.width : 2);
    }
    case 'footnote_definition':
      return prefix + '    ';
    default:
      return prefix;
  }
}

/** The gaps between the children of a container whose source starts at `start`. */
function containerGaps(splicer: BlockSplicer, container: ProseNode, kids: readonly SourceNode[], start: number, end: number, prefix: string): GapSet {
  const count = kids.length;
  const text = splicer.text;
  const list = isList(container);
  const tightItem = container.type.name === 'list_item' && container.attrs['spread'] === false;
  const gap = (k: number): TextRange => ({ from: k < 0 ? start : start + kids[k]!.to, to: k + 1 >= count ? end : start + kids[k + 1]!.from });
  return {
    text,
    count,
    gap,
    newGap(previous, next) {
      // The children of a tight list item follow each other without a blank line, so that a list
      // nested into an item of a tight list keeps the list tight.
      if (tightItem) return '\n' + prefix;
      if (!list) return '\n' + prefix.trimEnd() + '\n' + prefix;
      if (count <= 1) return '\n' + prefix;
      let n = previous !== null && previous >= 0 && previous < count - 1 ? previous : next !== null ? next - 1 : 0;
      n = Math.min(Math.max(n, 0), count - 2);
      const g = gap(n);
      return text.slice(g.from, g.to);
    },
    keepTight: list,
    blankPrefix: prefix,
    topLevel: false,
    guardStartRule: false,
  };
}

/** The text of an item renumbered to n: fewer blanks after a longer number, continuation lines moved when needed. */
export function renumberItemText(text: string, n: number, prefix: string): { text: string; oldWidth: number; marker: string; moved: boolean } | null {
  const match = /^([0-9]{1,9})([.)])( *)/.exec(text);
  if (!match) return null;
  const digits = String(n);
  let spaces = match[3]!.length - (digits.length - match[1]!.length);
  let missing = 0;
  if (spaces < 1) {
    missing = 1 - spaces;
    spaces = 1;
  }
  const marker = digits + match[2]! + ' '.repeat(spaces);
  let rest = text.slice(match[0].length);
  if (missing > 0) {
    rest = rest
      .split('\n')
      .map((line, i) => (i > 0 && line.trim() !== '' && line.startsWith(prefix) ? prefix + ' '.repeat(missing) + line.slice(prefix.length) : line))
      .join('\n');
  }
  return { text: marker + rest, oldWidth: match[0].length, marker, moved: missing > 0 };
}

/** Renumbers an item's segments, keeping its copied text after the marker. */
export function renumber(splicer: BlockSplicer, segments: Segment[], start: number, n: number, prefix: string): Segment[] {
  const text = segmentsText(segments, splicer.text);
  const renumbered = renumberItemText(text, n, prefix);
  if (!renumbered) return segments;
  if (renumbered.text === text) return segments;
  const first = segments[0];
  if (!renumbered.moved && first && isRange(first) && first.from === start && first.to - first.from >= renumbered.oldWidth) {
    const out = new SegmentBuilder();
    out.text(renumbered.marker);
    out.raw(start + renumbered.oldWidth, first.to);
    out.append(segments.slice(1));
    return out.segments;
  }
  return [{ text: renumbered.text }];
}

function markerText(list: ProseNode, template: ListItemMarker | null, n: number | null): string {
  const spaces = ' '.repeat(Math.max(1, template?.spaces ?? 1));
  if (list.type.name === 'ordered_list') return `${n ?? 1}${template?.delimiter || '.'}${spaces}`;
  return (template?.bullet ?? '-') + spaces;
}

/** A new list item in the style of its neighbours. */
export function newListItem(splicer: BlockSplicer, list: ProseNode, item: ProseNode, template: ListItemMarker | null, n: number | null, prefix: string): string {
  const text = splicer.serializeWithMarkers([list.type.create(list.attrs, [item])], []);
  const own = /^(?:[-+*]|[0-9]{1,9}[.)])( *)/.exec(text);
  const cut = own ? own[0].length : 0;
  const marker = markerText(list, template, n);
  const indent = prefix + ' '.repeat(marker.length);
  const lines = text.slice(cut).split('\n');
  return lines
    .map((line, i) => {
      if (i === 0) return marker + line;
      const bare = line.startsWith(' '.repeat(cut)) ? line.slice(cut) : line.replace(/^ +/, '');
      return bare === '' ? indent.trimEnd() : indent + bare;
    })
    .join('\n');
}

/**
 * The opening of an item that held nothing (its marker alone) and now holds text: the least blanks
 * after the marker that keep the line after the blank lines that follow the item (the next block,
 * as loaded) from reading as part of the item. The template as it stands where none is needed, or
 * none would do.
 */
function spacedOpening(splicer: BlockSplicer, template: ListItemMarker | null, from: number, to: number): ListItemMarker | null {
  if (!template || !/^(?:[-+*]|[0-9]{1,9}[.)])[ \t]*$/.test(splicer.text.slice(from, to))) return template;
  const lines = splicer.text.slice(to).split('\n');
  let next = 1;
  while (next < lines.length && /^[ >]*$/.test(lines[next]!)) next++;
  // Without a blank line between them the next line would read on lazily whatever the blanks.
  if (next === 1 || next >= lines.length || lines[next]!.includes('\t')) return template;
  const indent = /^[ >]*/.exec(lines[next]!)![0].length;
  const width = splicer.linePrefix(from).length + template.width - template.spaces;
  const spaces = Math.max(template.spaces, 1, indent - width + 1);
  return spaces > 4 ? template : { ...template, spaces, width: template.width - template.spaces + spaces };
}

/** The base list item a current item came from: itself, or the base item of one of its children. */
export function originItem(splicer: BlockSplicer, node: ProseNode): ProseNode | null {
  const index = splicer.sourceIndex();
  if (node.type.name !== 'list_item') return null;
  if (index.sources.has(node)) return node;
  let found: ProseNode | null = null;
  node.forEach((child) => {
    found ??= index.itemOf.get(child) ?? null;
  });
  return found;
}

/** A list item moved from another place: its old source copied, or spliced when it was edited too. */
export function movedItem(splicer: BlockSplicer, item: ProseNode, prefix: string, template: ListItemMarker | null, level: number): { segments: Segment[]; at: number; end: number } | null {
  const origin = originItem(splicer, item);
  if (!origin || !template) return null;
  const index = splicer.sourceIndex();
  const source = index.sources.get(origin);
  if (!source) return null;
  const abs = source.abs;
  const end = abs + (source.source.to - source.source.from);
  const marker = listItemMarker(splicer.text.slice(abs, abs + 16));
  if (!marker || !index.items.has(origin)) return null;
  const same = template.bullet !== null ? marker.bullet === template.bullet : marker.delimiter === template.delimiter && marker.bullet === null;
  if (!same || splicer.linePrefix(abs) !== prefix) return null;
  if (origin === item) return { segments: [{ from: abs, to: end }], at: abs, end };
  const segments = splicer.changedBlock(origin, item, source.source, abs, level);
  return segments ? { segments, at: abs, end } : null;
}

/** Splits "changed" entries whose current item came from another base item into a deletion and an insertion. */
export function unpairMovedItems(splicer: BlockSplicer, diff: readonly BlockChange[], base: readonly ProseNode[], cur: readonly ProseNode[]): BlockChange[] {
  const out: BlockChange[] = [];
  for (const entry of diff) {
    if (entry.kind === 'changed') {
      const origin = originItem(splicer, cur[entry.cur]!);
      if (origin && origin !== base[entry.base] && splicer.sourceIndex().sources.has(origin)) {
        out.push({ kind: 'deleted', base: entry.base }, { kind: 'inserted', cur: entry.cur });
        continue;
      }
    }
    out.push(entry);
  }
  return out;
}

/** Replaces the characters [from, to) of the loaded text inside copied ranges; null when they are not copied whole. */
function editCopied(segments: readonly Segment[], from: number, to: number, text: string): Segment[] | null {
  const out = new SegmentBuilder();
  let done = false;
  for (const segment of segments) {
    if (!done && isRange(segment) && segment.from <= from && to <= segment.to && (from < segment.to || from === to)) {
      out.raw(segment.from, from);
      out.text(text);
      out.raw(to, segment.to);
      done = true;
    } else {
      out.append([segment]);
    }
  }
  return done ? out.segments : null;
}

/** Edits the task box of a list item whose checked state changed. */
export function taskHead(splicer: BlockSplicer, base: ProseNode, cur: ProseNode, start: number, segments: Segment[]): Segment[] | null {
  const was = base.attrs['checked'] ?? null;
  const now = cur.attrs['checked'] ?? null;
  if (was === now) return segments;
  const opening = listItemMarker(splicer.text.slice(start, start + 40));
  if (!opening) return null;
  if (was !== null && now !== null) {
    if (!opening.box) return null;
    const at = start + opening.box.offset + 1;
    return editCopied(segments, at, at + 1, now === true ? 'x' : ' ');
  }
  if (now !== null) {
    if (opening.box || opening.spaces < 1) return null;
    const first = cur.firstChild;
    if (!first || first.type.name !== 'paragraph' || first.content.size === 0) return null;
    const after = splicer.text[start + opening.width];
    if (after === undefined || after === '\n') return null;
    const at = start + opening.width;
    return editCopied(segments, at, at, now === true ? '[x] ' : '[ ] ');
  }
  if (!opening.box) return null;
  const boxAt = start + opening.box.offset;
  const blanks = /^[ \t]*/.exec(splicer.text.slice(boxAt + 3))![0].length;
  if (blanks >= 2 || splicer.text[boxAt + 3 + blanks] === '\n' || boxAt + 3 + blanks >= splicer.text.length) return null;
  return editCopied(segments, boxAt, boxAt + 3 + blanks, '');
}

/**
 * The end of a list marker at `start` that five or more columns of blanks follow before the line's
 * text (indented code on the marker's line, the item's content one column after the marker); null
 * when the blanks are fewer.
 */
function codeMarkerEnd(text: string, start: number): number | null {
  const marker = /^(?:[-+*]|[0-9]{1,9}[.)])/.exec(text.slice(start, start + 11));
  if (!marker) return null;
  let column = 0;
  for (let i = text.lastIndexOf('\n', start - 1) + 1; i < start; i++) column = text[i] === '\t' ? column + 4 - (column % 4) : column + 1;
  const end = start + marker[0].length;
  column += marker[0].length;
  const first = column;
  let i = end;
  for (; text[i] === ' ' || text[i] === '\t'; i++) column = text[i] === '\t' ? column + 4 - (column % 4) : column + 1;
  return column - first >= 5 && i < text.length && text[i] !== '\n' ? end : null;
}

/** A changed list, list item, block quote or footnote definition, saved child by child. */
/** Whether text went into the empty paragraph that stands before an item's first block of another kind. */
function typedIntoFirstLine(base: ProseNode, cur: ProseNode): boolean {
  const was = base.firstChild;
  const now = cur.firstChild;
  return base.childCount > 1 && was?.type.name === 'paragraph' && was.content.size === 0 && now?.type.name === 'paragraph' && now.content.size > 0;
}

/**
 * An item that opened with a block other than a paragraph (after the empty paragraph its schema
 * puts first, which the text does not hold), that block now a paragraph opening the item itself:
 * the block is spliced in place, the rest of the item kept as loaded.
 */
function openedByParagraph(splicer: BlockSplicer, base: ProseNode, cur: ProseNode, kids: readonly SourceNode[], start: number, end: number, level: number): Segment[] | null {
  const [filler, first] = kids;
  if (!filler || !first || filler.from !== filler.to || base.child(0).content.size > 0 || cur.childCount !== base.childCount - 1) return null;
  if (cur.child(0).type.name !== 'paragraph' || base.child(1).type.name === 'paragraph') return null;
  for (let i = 1; i < cur.childCount; i++) if (!nodesEqual(cur.child(i), base.child(i + 1))) return null;
  const block = splicer.changedBlock(base.child(1), cur.child(0), first, start + first.from, level);
  if (!block) return null;
  const out = new SegmentBuilder();
  out.raw(start, start + first.from);
  out.append(block);
  out.raw(start + first.to, end);
  return out.segments;
}

/**
 * The empty paragraph of a quote that the text holds as its marker alone: what was typed there
 * follows the marker as it stands. A quote whose last line holds text (reference definitions,
 * which read as nothing) gets a line of its own for it.
 */
function typedAfterQuoteMarker(splicer: BlockSplicer, cur: ProseNode, start: number, end: number): Segment[] {
  const prefix = childPrefix(splicer, cur, start);
  const typed = splicer.indentLines(splicer.serializeWithMarkers(childrenOf(cur), []), prefix);
  const lastLine = splicer.text.slice(Math.max(start, splicer.text.lastIndexOf('\n', end - 1) + 1), end);
  return [{ from: start, to: end }, { text: /^[ \t>]*$/.test(lastLine) ? typed : `\n${prefix}${typed}` }];
}

/** A list, quote, footnote definition or list item whose children changed: each changed child spliced, the rest kept as loaded. */
export function containerSplice(splicer: BlockSplicer, base: ProseNode, cur: ProseNode, source: SourceNode, start: number, level: number): Segment[] | null {
  const kids = source.children;
  const end = start + (source.to - source.from);
  if (cur.type.name === 'list_item' && kids && kids.length === base.childCount && kids.length >= 2) {
    const opened = openedByParagraph(splicer, base, cur, kids, start, end, level);
    if (opened) return taskHead(splicer, base, cur, start, opened);
  }
  if (!kids?.length && typedIntoEmptyQuote(base, cur)) return typedAfterQuoteMarker(splicer, cur, start, end);
  if (!kids || kids.length === 0 || kids.length !== base.childCount) return null;
  const baseKids = childrenOf(base);
  const curKids = childrenOf(cur);
  const list = isList(cur);
  const ordered = cur.type.name === 'ordered_list';
  let diff = diffBlocks(baseKids, curKids, cur.type.name === 'list_item');
  if (list) diff = unpairMovedItems(splicer, diff, baseKids, curKids);
  const prefix = childPrefix(splicer, cur, start);
  const openings = list ? kids.map((kid) => listItemMarker(splicer.text.slice(start + kid.from, start + kid.from + 40))) : [];
  const baseNumbers = ordered ? openings.map((opening) => opening?.number ?? null) : [];
  const uniform = baseNumbers.length >= 2 && baseNumbers.every((n) => n !== null && n === baseNumbers[0]);
  const startNumber = Number(cur.attrs['order'] ?? 1) || 1;
  const items: SpliceItem[] = [];
  let renumbering = false;
  let lastNumber = 0;
  let lastBase: number | null = null;
  let written = 0;
  // Where the first line's copy ends when text typed before code on the marker's line takes it.
  let head: number | null = null;
  const templateAt = (i: number): ListItemMarker | null => {
    if (lastBase !== null) return openings[lastBase] ?? null;
    for (const entry of diff.slice(i)) if (entry.kind !== 'inserted') return openings[entry.base] ?? null;
    return openings[0] ?? null;
  };
  for (let i = 0; i < diff.length; i++) {
    const entry = diff[i]!;
    if (entry.kind === 'deleted') {
      renumbering = true;
      continue;
    }
    const baseIndex = entry.kind === 'inserted' ? null : entry.base;
    const child = curKids[entry.cur]!;
    const baseNumber = baseIndex !== null ? baseNumbers[baseIndex] ?? null : null;
    let number: number | null = null;
    if (ordered) {
      if (uniform) {
        if (baseIndex === null) number = baseNumbers[0] ?? 1;
      } else {
        if (baseIndex === null) renumbering = true;
        const expected = written === 0 ? startNumber : lastNumber + 1;
        if (renumbering && baseNumber !== expected) number = expected;
        lastNumber = number ?? baseNumber ?? expected;
      }
    }
    const template = list ? (baseIndex !== null ? openings[baseIndex] ?? null : templateAt(i)) : null;
    let segments: Segment[] | null = null;
    let origin: TextRange | undefined;
    let fresh = false;
    if (entry.kind === 'same') {
      const kid = kids[entry.base]!;
      segments = [{ from: start + kid.from, to: start + kid.to }];
    } else if (entry.kind === 'changed' && list && level >= 2 && typedIntoFirstLine(baseKids[entry.base]!, child) && baseKids[entry.base]!.child(1).type.name !== 'code_block') {
      // Spliced, the block after the typed line may read on from it (a setext heading, a lazy
      // line): the item is written whole and its neighbours keep their bytes.
      segments = null;
    } else if (entry.kind === 'changed') {
      const kid = kids[entry.base]!;
      segments = splicer.changedBlock(baseKids[entry.base]!, child, kid, start + kid.from, level);
      // Text typed into the empty paragraph that stands before an item's first block (which the
      // text does not hold) takes the item's first line; that block moves to a line of its own.
      if (segments && kid.from === kid.to && entry.base === 0 && kids.length > 1 && child.content.size > 0) {
        // The block keeps the indentation it had on the marker's line; indented code, which cannot
        // interrupt the typed line, comes after a blank line.
        const kidPrefix = splicer.linePrefix(start + kid.from);
        const next = kids[1]!;
        const indented = baseKids[1]!.type.name === 'code_block' && !/^[ \t]*(?:`{3,}|~{3,})/.test(splicer.text.slice(start + next.from, start + next.to));
        const gap = indented ? '\n' + kidPrefix.trimEnd() + '\n' + kidPrefix : '\n' + kidPrefix;
        segments = [...segments, { text: gap }];
        // Code on the marker's line puts the item's content one column after the marker: the text
        // typed there follows the marker and one space, so that the code keeps its indentation.
        head = codeMarkerEnd(splicer.text, start);
        if (head !== null) segments = [{ text: ' ' }, ...segments];
      }
    }
    if (!segments && entry.kind === 'inserted' && list) {
      const moved = movedItem(splicer, child, prefix, template, level);
      if (moved) {
        segments = number !== null ? renumber(splicer, moved.segments, moved.at, number, prefix) : moved.segments;
        origin = { from: moved.at, to: moved.end };
      }
    }
    if (!segments) {
      fresh = true;
      const spaced = entry.kind === 'changed' && list ? spacedOpening(splicer, template, start + kids[entry.base]!.from, start + kids[entry.base]!.to) : template;
      if (list) segments = [{ text: newListItem(splicer, cur, child, spaced, number ?? baseNumber ?? startNumber, prefix) }];
      else segments = [{ text: splicer.indentLines(splicer.serializeWithMarkers([child], [baseIndex !== null ? baseKids[baseIndex]! : null]), prefix) }];
    } else if (number !== null && baseIndex !== null) {
      segments = renumber(splicer, segments, start + kids[baseIndex]!.from, number, prefix);
    }
    const rule = child.type.name === 'hr';
    const item: SpliceItem = { first: baseIndex, last: baseIndex, covered: null, segments, rule, newRule: rule && fresh };
    if (origin) item.origin = origin;
    items.push(item);
    written++;
    if (baseIndex !== null) lastBase = baseIndex;
  }
  const gaps = containerGaps(splicer, cur, kids, start, end, prefix);
  if (head !== null) {
    const rest = gaps.gap;
    const marker = head;
    gaps.gap = (k) => (k < 0 ? { from: start, to: marker } : rest(k));
  }
  const out = new SegmentBuilder();
  joinItems(items, gaps, out);
  if (cur.type.name === 'list_item') return taskHead(splicer, base, cur, start, out.segments);
  return out.segments;
}

/** Cell padding after an edit: the cell keeps its width where the new content fits, aligned as its column. */
export function padCell(a: number, t: number, b: number, r: number, alignment: string): [number, number] {
  const width = a + t + b;
  const minLead = a > 0 ? 1 : 0;
  const minTrail = b > 0 ? 1 : 0;
  if (r + minLead + minTrail > width) return [a, b];
  const room = width - r;
  if (alignment === 'right') {
    const trail = Math.min(b, room - minLead);
    return [room - trail, trail];
  }
  if (alignment === 'center') {
    const lead = Math.max(minLead, Math.floor(room / 2));
    return [lead, room - lead];
  }
  const lead = Math.min(a, room - minTrail);
  return [lead, room - lead];
}

/**
 * The cells a short row's text lacks, up to the last one typed in, as text to put after its last
 * cell: spaced around their pipes as the row is (a row without a pipe as a table usually is), after
 * the closing pipe where the row has one.
 */
function lackingCells(splicer: BlockSplicer, cells: ProseNode[], row: string): string | null {
  const texts: string[] = [];
  for (const cell of cells) {
    const text = cell.firstChild ? splicer.serializeInline(cell.firstChild.content, true) : '';
    if (text === null) return null;
    texts.push(text);
  }
  const trimmed = row.trimEnd();
  const closed = /(?:^|[^\\])(?:\\\\)*\|$/.test(trimmed) && trimmed.length > 1;
  const pad = !row.includes('|') || /[ \t]\|(?!$)|\|[ \t]/.test(trimmed) ? ' ' : '';
  return texts.map((text) => (closed ? `${pad}${text}${pad}|` : `${pad}|${pad}${text}`)).join('');
}

function cellsOf(row: ProseNode): ProseNode[] {
  return childrenOf(row);
}

const isBlankCell = (cell: ProseNode): boolean => cell.textContent.trim() === '' && (cell.firstChild?.content.size ?? 0) === 0;

/** A changed table row with the same cells: only the changed cells' contents are written, padded to their width. */
export function rowSplice(splicer: BlockSplicer, base: ProseNode, cur: ProseNode, source: SourceNode, start: number, level: number): Segment[] | null {
  const cells = source.children;
  if (!cells || cells.length > base.childCount || base.childCount !== cur.childCount) return null;
  const baseCells = cellsOf(base);
  const curCells = cellsOf(cur);
  // A short row shows the cells its text lacks as empty ones: the last of them typed in.
  let lacking = -1;
  for (let i = cells.length; i < baseCells.length; i++) if (!baseCells[i]!.eq(curCells[i]!)) lacking = i;
  const text = splicer.text;
  const out = new SegmentBuilder();
  let at = start;
  for (let i = 0; i < cells.length; i++) {
    const baseCell = baseCells[i]!;
    const curCell = curCells[i]!;
    if (baseCell.eq(curCell)) continue;
    const cellSource = cells[i]!;
    const content = cellSource.children?.[0];
    const baseParagraph = baseCell.firstChild;
    const curParagraph = curCell.firstChild;
    if (!baseParagraph || !curParagraph || !content || JSON.stringify(baseCell.attrs) !== JSON.stringify(curCell.attrs)) return null;
    const cellStart = start + cellSource.from;
    const from = cellStart + content.from;
    const to = cellStart + content.to;
    const written =
      (level === 1 ? splicer.inlineStretch(baseParagraph, curParagraph, content, from, true) : null) ??
      (() => {
        const inline = splicer.serializeInline(curParagraph.content, true);
        return inline === null ? null : [{ text: inline }];
      })();
    if (!written) return null;
    let a = 0;
    while (from - a - 1 >= cellStart && (text[from - a - 1] === ' ' || text[from - a - 1] === '\t')) a++;
    let b = 0;
    while (to + b < text.length && (text[to + b] === ' ' || text[to + b] === '\t')) b++;
    const r = segmentsText(written, text).length;
    // A cell closed by a pipe keeps its width; the blanks at the end of a row without a closing
    // pipe are no column's width, and stay as they were written.
    const closed = text[to + b] === '|';
    const [lead, trail] = closed ? padCell(a, to - from, b, r, String(curCell.attrs['alignment'] ?? 'left')) : [a, b];
    out.raw(at, from - a);
    if (lead === a) out.raw(from - a, from);
    else out.text(' '.repeat(lead));
    out.append(written);
    if (trail === b) out.raw(to, to + b);
    else out.text(' '.repeat(trail));
    at = to + b;
  }
  const end = start + (source.to - source.from);
  if (lacking >= 0) {
    const added = lackingCells(splicer, curCells.slice(cells.length, lacking + 1), text.slice(start, end));
    if (added === null) return null;
    let close = end;
    while (close > at && (text[close - 1] === ' ' || text[close - 1] === '\t')) close--;
    out.raw(at, close);
    out.text(added);
    at = close;
  }
  out.raw(at, end);
  return out.segments;
}

/** A changed table saved row by row, keeping its delimiter row and its column widths. */
export function tableSplice(splicer: BlockSplicer, base: ProseNode, cur: ProseNode, source: SourceNode, start: number, level: number): Segment[] | null {
  const rows = source.children;
  if (!rows || rows.length === 0 || rows.length !== base.childCount) return null;
  const baseHead = base.firstChild;
  const curHead = cur.firstChild;
  if (!baseHead || !curHead || baseHead.type.name !== 'table_header_row' || curHead.type.name !== 'table_header_row') return null;
  if (baseHead.childCount !== curHead.childCount) return null;
  for (let i = 0; i < baseHead.childCount; i++) {
    if (baseHead.child(i).attrs['alignment'] !== curHead.child(i).attrs['alignment']) return null;
  }
  const baseRows = childrenOf(base);
  const curRows = childrenOf(cur);
  const diff = diffBlocks(baseRows, curRows);
  const head = diff[0];
  if (!head || head.kind === 'deleted' || head.kind === 'inserted' || head.base !== 0) return null;
  const text = splicer.text;
  const end = start + (source.to - source.from);
  const rowText = (k: number): string => text.slice(start + rows[k]!.from, start + rows[k]!.to);
  const model = rows.length > 1 ? rowText(1) : rowText(0);
  const leading = model.trimStart().startsWith('|');
  const padding = (leading && model.trimStart().startsWith('| ')) || model.includes(' |') ? ' ' : '';
  const prefix = splicer.linePrefix(start);
  const needsOuterPipes = (row: ProseNode, written: string, header: boolean, sourceCells: number): boolean => {
    const cells = cellsOf(row);
    if (cells.length > 0 && isBlankCell(cells[0]!) && !written.trimStart().startsWith('|')) return true;
    return header && cells.length === sourceCells && cells.length > 0 && isBlankCell(cells.at(-1)!) && !written.trimEnd().endsWith('|');
  };
  const items: SpliceItem[] = [];
  for (const entry of diff) {
    if (entry.kind === 'deleted') continue;
    const row = curRows[entry.cur]!;
    const baseIndex = entry.kind === 'inserted' ? null : entry.base;
    let segments: Segment[] | null = null;
    let outer = false;
    if (entry.kind === 'same') {
      segments = [{ from: start + rows[entry.base]!.from, to: start + rows[entry.base]!.to }];
    } else if (entry.kind === 'changed') {
      const rowSource = rows[entry.base]!;
      outer = needsOuterPipes(row, rowText(entry.base), row.type.name === 'table_header_row', rowSource.children?.length ?? 0);
      if (!outer) segments = rowSplice(splicer, baseRows[entry.base]!, row, rowSource, start + rowSource.from, level);
    }
    if (!segments) {
      const cells: string[] = [];
      for (const cell of cellsOf(row)) {
        const inline = splicer.serializeInline(cell.firstChild?.content ?? cell.content, true);
        if (inline === null) return null;
        cells.push(inline);
      }
      let line = cells.join(padding + '|' + padding);
      if (leading || outer || cells.every((cell) => cell === '')) line = '|' + padding + line + padding + '|';
      segments = [{ text: rowWithSurplus(line, row.attrs['surplus'] as string | null) }];
    }
    if (baseIndex === 0 && rows.length === 1) segments = [...segments, { from: start + rows[0]!.to, to: end }];
    items.push({ first: baseIndex, last: baseIndex, covered: null, segments, rule: false, newRule: false });
  }
  const count = rows.length;
  const gaps: GapSet = {
    text,
    count,
    gap: (k) => {
      if (count === 1 && k === 0) return { from: end, to: end };
      return { from: k < 0 ? start : start + rows[k]!.to, to: k + 1 >= count ? end : start + rows[k + 1]!.from };
    },
    newGap: () => '\n' + prefix,
    keepTight: true,
    blankPrefix: prefix,
    topLevel: false,
    guardStartRule: false,
  };
  const out = new SegmentBuilder();
  joinItems(items, gaps, out);
  return out.segments;
}

/** A block quote that was empty (one empty paragraph) and now holds something. */
function typedIntoEmptyQuote(base: ProseNode, cur: ProseNode): boolean {
  const only = base.childCount === 1 ? base.firstChild! : null;
  return cur.type.name === 'blockquote' && base.type.name === 'blockquote' && !!only && only.isTextblock && only.content.size === 0 && cur.textContent !== '';
}

/** The changed block splice for containers and tables. */
export function containerOrTableSplice(splicer: BlockSplicer, base: ProseNode, cur: ProseNode, source: SourceNode, start: number, level: number): Segment[] | null {
  if (cur.type.name === 'table') return tableSplice(splicer, base, cur, source, start, level);
  return containerSplice(splicer, base, cur, source, start, level);
}

const CONTAINER_TYPES = new Set(['blockquote', 'bullet_list', 'ordered_list', 'list_item', 'footnote_definition']);

/** Pairs the children of a current container with its base counterpart's, through the block diff. */
function pairChildren(cur: ProseNode, base: ProseNode | null): Array<ProseNode | null> {
  const kids = childrenOf(cur);
  if (!base || base.type.name !== cur.type.name) return kids.map(() => null);
  const baseKids = childrenOf(base);
  const paired: Array<ProseNode | null> = kids.map(() => null);
  for (const entry of diffBlocks(baseKids, kids, cur.type.name === 'list_item')) {
    if (entry.kind === 'same' || entry.kind === 'changed') paired[entry.cur] = baseKids[entry.base]!;
  }
  return paired;
}

interface Wanted {
  node: ProseNode;
  marker: string | null;
  kids: Wanted[];
}

function wantedMarkers(splicer: BlockSplicer, node: ProseNode, base: ProseNode | null): Wanted {
  let marker: string | null = null;
  if (isList(node)) {
    const index = splicer.sourceIndex();
    marker = listMarkerOf(index, node) ?? (base && base.type.name === node.type.name ? listMarkerOf(index, base) : null) ?? splicer.tools.listMarker(node);
  }
  const kids: Wanted[] = [];
  if (CONTAINER_TYPES.has(node.type.name)) {
    const paired = pairChildren(node, base);
    node.forEach((child, _offset, i) => kids.push(wantedMarkers(splicer, child, paired[i] ?? null)));
  }
  return { node, marker, kids };
}

function anyMarker(list: readonly Wanted[]): boolean {
  return list.some((entry) => entry.marker !== null || anyMarker(entry.kids));
}

function holdsList(node: ProseNode): boolean {
  if (isList(node)) return true;
  let found = false;
  if (CONTAINER_TYPES.has(node.type.name)) node.forEach((child) => (found ||= holdsList(child)));
  return found;
}

const TREE_CONTAINER_TYPES = new Set(['blockquote', 'list', 'listItem', 'footnoteDefinition']);

/** Where the written list markers must change: offset in the text and the character to put there. */
function markerEdits(text: string, trees: readonly MdNode[], wanted: readonly Wanted[], edits: Map<number, string>): void {
  const nodes = trees.filter((tree) => tree.type !== 'definition');
  const lineUp = nodes.length === wanted.length;
  if (lineUp) {
    const level = new Map<number, string>();
    const finals: Array<string | null> = [];
    let abandoned = false;
    for (let i = 0; i < nodes.length && !abandoned; i++) {
      const tree = nodes[i]!;
      const want = wanted[i]!;
      if (want.marker === null) {
        finals.push(tree.type === 'list' ? currentMarker(text, tree) : null);
        continue;
      }
      if (tree.type !== 'list') {
        abandoned = true;
        break;
      }
      for (const item of tree.children ?? []) {
        const at = item.position?.start.offset;
        if (at === undefined) {
          abandoned = true;
          break;
        }
        const opening = listItemMarker(text.slice(at, at + 12));
        if (!opening) {
          abandoned = true;
          break;
        }
        if (opening.bullet !== null) {
          if (!'-+*'.includes(want.marker)) {
            abandoned = true;
            break;
          }
          const firstChild = item.children?.[0];
          if ((want.marker === '-' || want.marker === '*') && firstChild?.type === 'thematicBreak') {
            abandoned = true;
            break;
          }
          if (opening.bullet !== want.marker) level.set(at, want.marker);
        } else {
          if (!'.)'.includes(want.marker)) {
            abandoned = true;
            break;
          }
          if (opening.delimiter !== want.marker) level.set(at + opening.digits, want.marker);
        }
      }
      finals.push(want.marker);
    }
    // Two neighbouring lists with one marker would read as one list.
    for (let i = 0; i + 1 < finals.length && !abandoned; i++) {
      if (finals[i] !== null && finals[i] === finals[i + 1] && nodes[i]!.type === 'list' && nodes[i + 1]!.type === 'list') abandoned = true;
    }
    if (!abandoned) for (const [at, marker] of level) edits.set(at, marker);
  }
  // Deeper levels go on, where the nodes line up.
  const count = Math.min(nodes.length, wanted.length);
  for (let i = 0; i < count; i++) {
    const tree = nodes[i]!;
    const want = wanted[i]!;
    if (!TREE_CONTAINER_TYPES.has(tree.type) || want.kids.length === 0 && tree.type !== 'list') continue;
    if (tree.type === 'list') {
      const items = tree.children ?? [];
      items.forEach((item, j) => {
        const wantItem = want.kids[j];
        if (wantItem) markerEdits(text, item.children ?? [], wantItem.kids, edits);
      });
    } else {
      markerEdits(text, tree.children ?? [], want.kids, edits);
    }
  }
}

function currentMarker(text: string, list: MdNode): string | null {
  const at = list.children?.[0]?.position?.start.offset;
  if (at === undefined) return null;
  const opening = listItemMarker(text.slice(at, at + 12));
  return opening ? opening.bullet ?? opening.delimiter : null;
}

/** Blocks written anew, with their lists' markers brought back to the characters the loaded text used. */
export function serializeWithMarkers(splicer: BlockSplicer, blocks: readonly ProseNode[], bases: ReadonlyArray<ProseNode | null>): string {
  const text = splicer.serializeBlocks(blocks);
  if (!blocks.some(holdsList)) return text;
  const wanted = blocks.map((block, i) => wantedMarkers(splicer, block, bases[i] ?? null));
  if (!anyMarker(wanted)) return text;
  const tree = splicer.tools.parse(text).tree;
  if (!tree) return text;
  const edits = new Map<number, string>();
  markerEdits(text, tree.children ?? [], wanted, edits);
  if (edits.size === 0) return text;
  let out = '';
  let at = 0;
  for (const offset of [...edits.keys()].sort((x, y) => x - y)) {
    out += text.slice(at, offset) + edits.get(offset)!;
    at = offset + 1;
  }
  return out + text.slice(at);
}
