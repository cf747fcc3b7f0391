import remarkGfm from 'remark-gfm';
import remarkParse from 'remark-parse';
import { unified } from 'unified';
import { describe, expect, it } from 'vitest';
import { wholeTextSplit, wordSplit, type AddressPiece } from './addresses';
import type { MdNode } from './tree';

// The split of a text into bare addresses and plain stretches agrees with the document's reader:
// what the save compares a typed paragraph with is what the file reads back as.

const reader = unified().use(remarkParse).use(remarkGfm);

/** The reader's paragraph as pieces: text and links whose text is plain. */
function readPieces(text: string): AddressPiece[] {
  const paragraph = (reader.parse(text) as MdNode).children![0]!;
  return (paragraph.children ?? []).map((child) =>
    child.type === 'link'
      ? { text: String(child.children![0]!.value), literal: true, href: String(child['url']) }
      : { text: String(child.value), literal: false, href: '' },
  );
}

describe('bare addresses split as the reader reads them', () => {
  it.each([
    'mailto:foo@bar.baz',
    'mailto:a.b-c_d@a.b.',
    'mailto:a.b-c_d@a.b/',
    'mailto:a.b-c_d@a.b-',
    'xmpp:foo@bar.baz/txt@bin.com',
    'xmpp:foo@bar.baz/txt/bin',
    'xmpp:kfoo@bar.baz',
    'xmpXp:foo@bar.baz',
    'see mailto:foo@bar.baz and https://e.com/a',
    'foo@bar.baz',
    'mailto:foo@bar.baz/a@b.c.',
    // A trail like a character reference ends the address before it.
    'www.google.com/search?q=commonmark&hl;',
    'https://e.com/a&hl;&xy;',
    'see www.e.com/b.&hl; now',
    'www.e.com/b&hl;c',
    'www.e.com/b&h1;',
    'www.google.com/search?q=commonmark&hl;t',
    // A lone "&", "}" or ">" after an address is part of it; so is a trail that something else follows.
    'www.e.com&',
    'see www.e.com/a& now',
    'https://e.com/a&',
    'www.e.com/a&;',
    'www.e.com/a&hl;&',
    'www.e.com}',
    'https://e.com/a}',
    'www.e.com>',
    'see www.e.com/a> now',
    'www.e.com/a.&',
    // A ")" the address does not open, and "](" after it, end the address.
    'www.e.com/a)&hl;',
    'www.e.com/(a))',
    'www.e.com/a](',
    'www.e.com/a][x',
    'www.e.com/a]x',
    // A trail of "_" right after the domain ends the address before it.
    'www.e.com_',
    'https://e.com_',
    'see www.e.com_ now',
    'www.e.com_.',
    'www.e.com__',
    'https://e.com_ and www.f.org_._ here',
    'awww.e.com_',
    'x_www.e.com_',
    'www.e.com/a_',
    'www.e_x.com_',
    'www.e.com_x',
    'www.e.co_m',
    // A mail address may not end in "-" or "_"; a letter after either makes one.
    'a.b-c_d@a.b_',
    'a.b-c_d@a.b_n',
    'mailto:a.b-c_d@a.b-Q',
  ])('%s', (text) => {
    expect(wordSplit(text)).toEqual(readPieces(text));
    expect(wholeTextSplit(text)).toEqual(readPieces(text));
  });
});
