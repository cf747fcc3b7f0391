import type { Mark, MarkType, Schema } from '@milkdown/kit/prose/model';
import { $markSchema } from '@milkdown/kit/utils';
import { markTypeOf } from '../core/schema-types';

// The two marks of an open inline source region: `mdSource` over the whole region, `mdMarker` over
// its characters of Markdown syntax. Neither is read from Markdown or HTML, and neither writes any
// syntax; they exist only while the caret is in the region.

const neverRead = { match: () => false, runner: () => undefined };

export const mdSourceSchema = $markSchema('mdSource', () => ({
  inclusive: true,
  attrs: {
    id: { default: 0, validate: 'number' },
    kind: { default: 'inline', validate: 'string' },
    source: { default: '', validate: 'string' },
    original: { default: '[]', validate: 'string' },
    outer: { default: '[]', validate: 'string' },
  },
  parseDOM: [],
  toDOM: (mark) => ['span', { class: 'md-source', 'data-source-id': String(mark.attrs['id']) }, 0],
  parseMarkdown: neverRead,
  toMarkdown: { match: (mark) => mark.type.name === 'mdSource', runner: () => false },
}));

export const mdMarkerSchema = $markSchema('mdMarker', () => ({
  inclusive: false,
  attrs: { code: { default: false, validate: 'boolean' } },
  parseDOM: [],
  toDOM: (mark) => ['span', { class: mark.attrs['code'] === true ? 'md-marker md-marker--code' : 'md-marker' }, 0],
  parseMarkdown: neverRead,
  toMarkdown: { match: (mark) => mark.type.name === 'mdMarker', runner: () => false },
}));

export const sourceMarkType = (schema: Schema): MarkType => markTypeOf(schema, 'mdSource');
export const markerMarkType = (schema: Schema): MarkType => markTypeOf(schema, 'mdMarker');

/** The region mark among marks, or null. */
export function regionMarkOf(marks: readonly Mark[]): Mark | null {
  return marks.find((mark) => mark.type.name === 'mdSource') ?? null;
}

export function hasMarker(marks: readonly Mark[]): boolean {
  return marks.some((mark) => mark.type.name === 'mdMarker');
}

/** Marks without the two region marks. */
export function withoutRegionMarks(marks: readonly Mark[]): Mark[] {
  return marks.filter((mark) => mark.type.name !== 'mdSource' && mark.type.name !== 'mdMarker');
}

// One counter for every editor of the page.
let lastRegionId = 0;

/** The id of a new region. */
export function nextRegionId(): number {
  lastRegionId += 1;
  return lastRegionId;
}
