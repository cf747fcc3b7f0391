import type { Fragment } from '@milkdown/kit/prose/model';
import { decodeNamedCharacterReference } from 'decode-named-character-reference';

// How loaded text spells the characters a block shows: escapes, character references, and the map
// of a run of inline content onto the characters of its source.

export interface MapEntry {
  pm: number;
  raw: number;
}

const ENTITIES: Record<string, string> = {
  amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: '\u00a0', copy: '©', reg: '®', trade: '™', hellip: '…',
  mdash: '—', ndash: '–', laquo: '«', raquo: '»', ldquo: '“', rdquo: '”', lsquo: '‘', rsquo: '’', times: '×',
  middot: '·', deg: '°', euro: '€',
};

export const ASCII_PUNCTUATION = /^[!-/:-@[-`{-~]$/;

function codePointText(value: number): string {
  if (value === 0 || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return '\ufffd';
  return String.fromCodePoint(value);
}

/** The character reference at `at`: its length and the text it stands for (null for an unknown name). */
export function entityAt(source: string, at: number): { length: number; decoded: string | null } | null {
  if (source[at] !== '&') return null;
  const entity = /^&(?:#[xX]([0-9a-fA-F]{1,6})|#([0-9]{1,7})|([A-Za-z][A-Za-z0-9]{0,31}));/.exec(source.slice(at, at + 40));
  if (!entity) return null;
  let decoded: string | null;
  if (entity[1] !== undefined) decoded = codePointText(Number.parseInt(entity[1], 16));
  else if (entity[2] !== undefined) decoded = codePointText(Number.parseInt(entity[2], 10));
  else decoded = ENTITIES[entity[3]!] ?? (decodeNamedCharacterReference(entity[3]!) || null);
  return { length: entity[0].length, decoded };
}

/** How many source characters stand for `expected` at `at`; 0 when they do not. */
export function matchSourceChar(source: string, at: number, expected: string): number {
  const ch = source[at];
  if (ch === '\\' && source.slice(at + 1, at + 1 + expected.length) === expected && ASCII_PUNCTUATION.test(expected)) return 2;
  const entity = entityAt(source, at);
  if (entity) {
    if (entity.decoded === expected) return entity.length;
    // An unknown name stands for one character of its own.
    if (entity.decoded === null && expected !== '&' && expected.length === 1) return entity.length;
  }
  if (source.slice(at, at + expected.length) === expected) return expected.length;
  return 0;
}

/** A text's characters as written, each with the character it stands for: an escape or a character reference counts as one. */
export function writtenUnits(text: string): Array<{ raw: string; char: string }> {
  const units: Array<{ raw: string; char: string }> = [];
  for (let at = 0; at < text.length; ) {
    const entity = entityAt(text, at);
    const escaped = text[at] === '\\' && ASCII_PUNCTUATION.test(text[at + 1] ?? '');
    const length = entity?.decoded ? entity.length : escaped ? 2 : 1;
    const raw = text.slice(at, at + length);
    units.push({ raw, char: entity?.decoded ?? (escaped ? raw[1]! : raw) });
    at += length;
  }
  return units;
}

/**
 * Matches inline content against its source text: the cut points where both agree, or null when
 * the source does not spell exactly that content. Inside an escaped or literal piece only its ends
 * are cut points, unless `unlocked`.
 */
export function charMap(fragment: Fragment, source: string, unlocked = false): MapEntry[] | null {
  const map: MapEntry[] = [{ pm: 0, raw: 0 }];
  let o = 0;
  let pm = 0;
  let ok = true;
  fragment.forEach((node) => {
    if (!ok) return;
    if (node.type.name === 'hardbreak') {
      const window = source.slice(o, o + 200);
      const soft = node.attrs['isInline'] === true;
      // A line feed the text wrote as a character reference reads as a soft break too.
      const reference = soft ? entityAt(source, o) : null;
      if (reference?.decoded === '\n') {
        o += reference.length;
        pm += 1;
        map.push({ pm, raw: o });
        return;
      }
      const match = (soft ? /^[ \t]*\n[ \t>]*/ : /^(?:\\|[ \t]*)\n[ \t>]*/).exec(window);
      if (!match) {
        ok = false;
        return;
      }
      o += match[0].length;
      pm += 1;
      map.push({ pm, raw: o });
      return;
    }
    if (!node.isText) {
      ok = false;
      return;
    }
    const locked = !unlocked && node.marks.some((mark) => mark.type.name === 'escapedLiteral' || (mark.type.name === 'link' && mark.attrs['literal'] === true));
    const text = node.text ?? '';
    if (text === '') {
      map.push({ pm, raw: o });
      return;
    }
    const chars = [...text];
    for (let i = 0; i < chars.length; ) {
      let used = matchSourceChar(source, o, chars[i]!);
      let count = 1;
      // A reference that stands for several characters (a letter and a combining mark) takes them all.
      const entity = used === 0 ? entityAt(source, o) : null;
      if (entity?.decoded && chars.slice(i).join('').startsWith(entity.decoded)) {
        used = entity.length;
        count = [...entity.decoded].length;
      }
      if (used === 0) {
        ok = false;
        return;
      }
      o += used;
      for (const ch of chars.slice(i, i + count)) pm += ch.length;
      i += count;
      if (!locked) map.push({ pm, raw: o });
    }
    if (locked) map.push({ pm, raw: o });
  });
  if (!ok) return null;
  while (o < source.length && (source[o] === ' ' || source[o] === '\t')) o++;
  if (o !== source.length) return null;
  map[map.length - 1]!.raw = o;
  return map;
}
