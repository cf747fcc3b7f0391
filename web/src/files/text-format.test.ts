import { describe, expect, it } from 'vitest';
import {
  type FrontmatterValue,
  type TextFormat,
  applyTextChanges,
  composeFrontmatter,
  composeText,
  defaultTextFormat,
  detectTextFormat,
  frontmatterLines,
  frontmatterValue,
  keepsFrontmatter,
  parseFrontmatter,
  sourceText,
  spliceText,
  splitFrontmatter,
  stripBom,
  toLf,
} from './text-format';

const BOM = '\uFEFF';
const LF: TextFormat = { bom: false, eol: '\n', finalNewline: true };
const CRLF: TextFormat = { bom: false, eol: '\r\n', finalNewline: true };

// Files as they come from disk: the format and front matter prefix that must be found, and whether writing
// the body anew gives the same bytes (it cannot for mixed line ends or several trailing newlines).
const files: { name: string; raw: string; format: TextFormat; prefix: string; composes: boolean }[] = [
  { name: 'empty file', raw: '', format: { bom: false, eol: '\n', finalNewline: false }, prefix: '', composes: true },
  { name: 'only a BOM', raw: BOM, format: { bom: true, eol: '\n', finalNewline: false }, prefix: '', composes: true },
  { name: 'no final newline', raw: '# Title\n\ntext', format: { bom: false, eol: '\n', finalNewline: false }, prefix: '', composes: true },
  { name: 'LF', raw: '# Title\n\ntext\n', format: LF, prefix: '', composes: true },
  { name: 'CRLF', raw: '# Title\r\n\r\ntext\r\n', format: CRLF, prefix: '', composes: true },
  { name: 'BOM and CRLF', raw: `${BOM}a\r\nb\r\n`, format: { ...CRLF, bom: true }, prefix: '', composes: true },
  { name: 'mixed, mostly CRLF', raw: 'a\r\nb\nc\r\n', format: CRLF, prefix: '', composes: false },
  { name: 'mixed, tie', raw: 'a\r\nb\n', format: LF, prefix: '', composes: false },
  { name: 'lone CR kept', raw: 'a\rb\n', format: LF, prefix: '', composes: true },
  { name: 'only newlines', raw: '\n\n\n', format: LF, prefix: '', composes: false },
  { name: 'several trailing newlines', raw: 'x\n\n\n', format: LF, prefix: '', composes: false },
  { name: 'astral characters', raw: 'emoji 😀 and 𝔸\r\nend', format: { ...CRLF, finalNewline: false }, prefix: '', composes: true },
  {
    name: 'YAML front matter',
    raw: '---\ntitle: x\n---\n\nbody\n',
    format: LF,
    prefix: '---\ntitle: x\n---\n\n',
    composes: true,
  },
  {
    name: 'YAML closed by "..." with CRLF and two blank lines',
    raw: `${BOM}---\r\ntitle: x\r\n...\r\n\r\n\r\nbody\r\n`,
    format: { ...CRLF, bom: true },
    prefix: '---\r\ntitle: x\r\n...\r\n\r\n\r\n',
    composes: true,
  },
  {
    name: 'TOML front matter, no blank line after it',
    raw: '+++\ntitle = "x"\n+++\nbody',
    format: { ...LF, finalNewline: false },
    prefix: '+++\ntitle = "x"\n+++\n',
    composes: true,
  },
  {
    name: 'fences with trailing spaces',
    raw: '---  \na: 1\n---\t\nbody\n',
    format: LF,
    prefix: '---  \na: 1\n---\t\n',
    composes: true,
  },
  { name: 'empty front matter', raw: '---\n---\nbody\n', format: LF, prefix: '---\n---\n', composes: true },
  { name: 'only front matter', raw: '---\na: 1\n---\n', format: LF, prefix: '---\na: 1\n---\n', composes: true },
  {
    name: 'only front matter, closing fence unterminated',
    raw: '---\na: 1\n---',
    format: { ...LF, finalNewline: false },
    prefix: '---\na: 1\n---',
    composes: true,
  },
  {
    name: 'only front matter, blank unterminated last line',
    raw: '---\na: 1\n---\n  ',
    format: { ...LF, finalNewline: false },
    prefix: '---\na: 1\n---\n  ',
    composes: true,
  },
  { name: 'blank second line: no front matter', raw: '---\n\ntext\n---\n', format: LF, prefix: '', composes: true },
  { name: 'fence as the whole file', raw: '---', format: { ...LF, finalNewline: false }, prefix: '', composes: true },
  { name: 'fence with nothing after it', raw: '---\n', format: LF, prefix: '', composes: true },
  { name: 'TOML closed by "...": no front matter', raw: '+++\na = 1\n...\ntext\n', format: LF, prefix: '', composes: true },
  { name: 'never closed: no front matter', raw: '---\na: 1\ntext\n', format: LF, prefix: '', composes: true },
  { name: 'thematic break later on', raw: 'text\n\n---\n\nmore\n', format: LF, prefix: '', composes: true },
];

describe('a file split and put back', () => {
  it.each(files)('$name', ({ raw, format, prefix, composes }) => {
    expect(detectTextFormat(raw)).toEqual(format);
    const text = stripBom(raw);
    const split = splitFrontmatter(text);
    expect(split.prefix).toBe(prefix);
    expect(split.prefix + split.body).toBe(text);

    // Copying the whole body gives the file byte for byte, whatever its line ends.
    const whole = [{ from: 0, to: toLf(split.body).length }];
    expect(spliceText(format, split.prefix, split.body, whole)).toBe(raw);
    // So does the source view with no changes.
    expect(applyTextChanges(format, sourceText(raw), [])).toBe(raw);
    // Unchanged front matter is written back as it was.
    const parsed = parseFrontmatter(split.prefix);
    const value = parsed ? frontmatterValue(parsed) : null;
    expect(composeFrontmatter(format, parsed, value)).toBe(split.prefix);
    expect(keepsFrontmatter(raw, split.prefix)).toBe(true);
    // Writing the body anew in the detected format gives the same bytes when the file is uniform.
    if (composes) expect(composeText(format, split.prefix, split.body)).toBe(raw);
  });
});

describe('detectTextFormat', () => {
  it.each([
    { raw: 'a\r\nb\r\nc\n', eol: '\r\n' },
    { raw: 'a\r\nb\n', eol: '\n' },
    { raw: 'no line ends', eol: '\n' },
    { raw: '\r\n', eol: '\r\n' },
    { raw: 'a\rb\r', eol: '\n' },
  ])('$raw has line ends $eol', ({ raw, eol }) => {
    expect(detectTextFormat(raw).eol).toBe(eol);
  });

  it('finds the BOM only at the start', () => {
    expect(detectTextFormat(`a${BOM}`).bom).toBe(false);
    expect(stripBom(`${BOM}${BOM}a`)).toBe(`${BOM}a`);
  });

  it('has a default for new documents', () => {
    expect(defaultTextFormat).toEqual({ bom: false, eol: '\n', finalNewline: true });
  });
});

describe('composeText', () => {
  it.each([
    { name: 'LF body into CRLF', format: CRLF, prefix: '', body: 'a\nb\n', out: 'a\r\nb\r\n' },
    { name: 'CRLF body into LF', format: LF, prefix: '', body: 'a\r\nb', out: 'a\nb\n' },
    { name: 'no final newline stays without', format: { ...LF, finalNewline: false }, prefix: '', body: 'a\nb\n\n', out: 'a\nb' },
    { name: 'trailing newlines become one', format: LF, prefix: '', body: 'a\n\n\n', out: 'a\n' },
    { name: 'empty body gets no final newline', format: LF, prefix: '', body: '\n\n', out: '' },
    { name: 'BOM written again', format: { ...LF, bom: true }, prefix: '', body: 'a', out: `${BOM}a\n` },
    { name: 'prefix kept as it is', format: CRLF, prefix: '---\na\n---\n\n', body: 'b', out: '---\na\n---\n\nb\r\n' },
    { name: 'separator after an unterminated prefix', format: CRLF, prefix: '---\na\n---', body: 'b', out: '---\na\n---\r\nb\r\n' },
    { name: 'no separator before an empty body', format: LF, prefix: '---\na\n---', body: '', out: '---\na\n---' },
  ])('$name', ({ format, prefix, body, out }) => {
    expect(composeText(format, prefix, body)).toBe(out);
  });
});

describe('spliceText', () => {
  const raw = 'one\r\ntwo\nthree\r\n';
  // "\n" form: "one\ntwo\nthree\n"; offsets 0..14.

  it.each([
    { name: 'range ending after a line break copies the whole pair', segments: [{ from: 0, to: 4 }], out: 'one\r\n' },
    { name: 'range ending before the line break stops before "\\r"', segments: [{ from: 0, to: 3 }], out: 'one' },
    { name: 'copied stretches keep their own line ends', segments: [{ from: 4, to: 14 }], out: 'two\nthree\r\n' },
    {
      name: 'new text takes the file line ends',
      segments: [{ from: 0, to: 4 }, { text: 'new\nlines\n' }, { from: 8, to: 14 }],
      out: 'one\r\nnew\r\nlines\r\nthree\r\n',
    },
    { name: 'final newline is what the segments give', segments: [{ from: 0, to: 13 }], out: 'one\r\ntwo\nthree' },
    { name: 'empty segments list', segments: [], out: '' },
  ])('$name', ({ segments, out }) => {
    expect(spliceText(CRLF, '', raw, segments)).toBe(out);
  });

  it('puts back the BOM and the prefix with a separator only where needed', () => {
    const format = { ...CRLF, bom: true };
    expect(spliceText(format, '---\na\n---', 'b\r\n', [{ from: 0, to: 2 }])).toBe(`${BOM}---\na\n---\r\nb\r\n`);
    expect(spliceText(format, '---\na\n---\n', 'b\r\n', [{ from: 0, to: 2 }])).toBe(`${BOM}---\na\n---\nb\r\n`);
  });

  it.each([
    { from: -1, to: 2 },
    { from: 3, to: 2 },
    { from: 0, to: 15 },
    { from: 0.5, to: 2 },
  ])('refuses the range $from..$to outside the loaded text', (segment) => {
    expect(() => spliceText(CRLF, '', raw, [segment])).toThrow(RangeError);
  });
});

describe('source view changes', () => {
  it('maps a CRLF file with front matter to the "\\n" text', () => {
    const raw = `${BOM}---\r\na: 1\r\n---\r\n\r\nbody\r\n`;
    expect(sourceText(raw)).toEqual({ raw, text: '---\na: 1\n---\n\nbody\n', prefixLength: 14 });
  });

  it.each([
    {
      name: 'an edit in a CRLF file keeps the old line ends and gives the new text CRLF',
      raw: 'alpha\r\nbeta\r\ngamma\r\n',
      changes: [{ from: 6, to: 10, insert: 'BETA\nextra' }],
      out: 'alpha\r\nBETA\r\nextra\r\ngamma\r\n',
    },
    {
      name: 'a mixed file keeps every untouched line end',
      raw: 'a\r\nb\nc\r\nd\n',
      changes: [{ from: 4, to: 5, insert: 'C' }],
      out: 'a\r\nb\nC\r\nd\n',
    },
    {
      name: 'several changes, with a deletion and an insertion at the end',
      raw: `${BOM}one\r\ntwo\r\nthree`,
      changes: [
        { from: 0, to: 4, insert: '' },
        { from: 13, to: 13, insert: '\nfour\n' },
      ],
      out: `${BOM}two\r\nthree\r\nfour\r\n`,
    },
    {
      name: 'a change that lies inside the previous one only moves nothing back',
      raw: 'abcdef\n',
      changes: [
        { from: 1, to: 5, insert: 'X' },
        { from: 2, to: 3, insert: 'Y' },
      ],
      out: 'aXYf\n',
    },
    {
      name: 'an edited front matter line in an LF file',
      raw: '---\ntitle: a\n---\n\ntext\n',
      changes: [{ from: 11, to: 12, insert: 'b' }],
      out: '---\ntitle: b\n---\n\ntext\n',
    },
  ])('$name', ({ raw, changes, out }) => {
    expect(applyTextChanges(detectTextFormat(raw), sourceText(raw), changes)).toBe(out);
  });
});

describe('front matter', () => {
  it('parses a prefix into exact parts', () => {
    const prefix = '---\r\ntitle: x\r\nlist:\r\n  - a\r\n...\r\n\r\n';
    const parsed = parseFrontmatter(prefix);
    expect(parsed).toEqual({
      fence: '---',
      opening: '---\r\n',
      inner: 'title: x\r\nlist:\r\n  - a\r\n',
      closing: '...\r\n',
      tail: '\r\n',
    });
    expect(frontmatterValue(parsed!)).toEqual({ fence: '---', text: 'title: x\nlist:\n  - a' });
  });

  it.each(['', 'text\n', '---\na: 1\n', '+++\na\n...\n', '---'])('finds no front matter in %j', (prefix) => {
    expect(parseFrontmatter(prefix)).toBeUndefined();
  });

  const oldYaml = parseFrontmatter('---\r\ntitle: x\r\n...\r\n\r\n\r\n')!;
  const cases: { name: string; format: TextFormat; value: FrontmatterValue | null; out: string }[] = [
    { name: 'unchanged, byte for byte', format: CRLF, value: { fence: '---', text: 'title: x' }, out: '---\r\ntitle: x\r\n...\r\n\r\n\r\n' },
    {
      name: 'changed keeps the old fence lines and blank lines',
      format: CRLF,
      value: { fence: '---', text: 'title: y\ntags: [a]' },
      out: '---\r\ntitle: y\r\ntags: [a]\r\n...\r\n\r\n\r\n',
    },
    { name: 'emptied keeps the fences', format: CRLF, value: { fence: '---', text: '' }, out: '---\r\n...\r\n\r\n\r\n' },
    { name: 'removed disappears', format: CRLF, value: null, out: '' },
    {
      name: 'another fence makes a new block',
      format: CRLF,
      value: { fence: '+++', text: 'title = "x"' },
      out: '+++\r\ntitle = "x"\r\n+++\r\n\r\n',
    },
  ];
  it.each(cases)('composed from an old block: $name', ({ format, value, out }) => {
    expect(composeFrontmatter(format, oldYaml, value)).toBe(out);
  });

  it.each([
    { format: LF, value: { fence: '---' as const, text: 'a: 1' }, out: '---\na: 1\n---\n\n' },
    { format: CRLF, value: { fence: '---' as const, text: '' }, out: '---\r\n---\r\n\r\n' },
  ])('added to a document without one: $out', ({ format, value, out }) => {
    expect(composeFrontmatter(format, undefined, value)).toBe(out);
    // The new block reads back as the same value.
    const split = splitFrontmatter(out + 'body');
    expect(split.prefix).toBe(out);
    expect(frontmatterValue(parseFrontmatter(split.prefix)!)).toEqual(value);
  });

  it.each([
    { composed: `${BOM}---\r\na: 1\r\n---\r\nbody`, prefix: '---\r\na: 1\r\n---\r\n\r\n', keeps: true },
    { composed: '---\na: 1\n---', prefix: '---\na: 1\n---\n', keeps: true },
    { composed: '---\na: 2\n---\nbody', prefix: '---\na: 1\n---\n', keeps: false },
    { composed: 'body', prefix: '---\na: 1\n---\n', keeps: false },
    { composed: '---\n\na: 1\n---\n', prefix: '', keeps: true },
  ])('keepsFrontmatter of $composed is $keeps', ({ composed, prefix, keeps }) => {
    expect(keepsFrontmatter(composed, prefix)).toBe(keeps);
  });

  it.each([
    { text: '', fenceLines: [], blankFirstLine: false },
    { text: 'a: 1\n---  \nb\n...\n+++', fenceLines: ['---', '...', '+++'], blankFirstLine: false },
    { text: '  \na: 1', fenceLines: [], blankFirstLine: true },
    { text: '\n', fenceLines: [], blankFirstLine: true },
    { text: ' ---\n----', fenceLines: [], blankFirstLine: false },
  ])('frontmatterLines of $text', ({ text, fenceLines, blankFirstLine }) => {
    expect(frontmatterLines(text)).toEqual({ fenceLines, blankFirstLine });
  });
});
