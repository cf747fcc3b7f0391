import { describe, expect, it } from 'vitest';
import { classifySource, isSafeHref, isSafeSourceUrl, parkMediaSources, readImageRoot, resolveMediaSource } from './media-source';

const doc = { documentPath: '/home/u/notes/doc.md', rootUrl: null };
const blocked = (reason: string) => ({ kind: 'blocked', reason });
const NOT_ALLOWED = 'This source is not allowed.';
const NETWORK = 'Network and device paths are not shown.';

describe('resolveMediaSource', () => {
  it.each([
    ['HTTPS://x.org/a.png', doc, { kind: 'remote', url: 'HTTPS://x.org/a.png' }],
    // A source without a scheme would take the page's own scheme: it loads over https.
    ['//cdn.example/a.png', doc, { kind: 'remote', url: 'https://cdn.example/a.png' }],
    ['/img/a.png', { ...doc, rootUrl: '//cdn.example/root' }, { kind: 'remote', url: 'https://cdn.example/root/img/a.png' }],
    ['about:blank', doc, blocked(NOT_ALLOWED)],
    ['file:///etc/passwd', doc, blocked(NOT_ALLOWED)],
    ['data:image/png;base64,AAAA', doc, blocked(NOT_ALLOWED)],
    ['a&amp;b.png', doc, blocked(NOT_ALLOWED)],
    ['', doc, blocked(NOT_ALLOWED)],
    ['\\\\server\\share\\a.png', doc, blocked(NETWORK)],
    ['//./pipe/a', doc, blocked(NETWORK)],
    ['%2F%2Fserver/a.png', doc, blocked(NETWORK)],
    ['a%00.png', doc, blocked(NETWORK)],
    ['img/my%20pic.png?x=1#f', doc, { kind: 'local', path: '/home/u/notes/img/my pic.png' }],
    ['../../../../../a.png', doc, { kind: 'local', path: '/a.png' }],
    ['C:/docs/./a/../b.png', doc, { kind: 'local', path: 'C:/docs/b.png' }],
    ['C:\\docs\\a.png', doc, { kind: 'local', path: 'C:\\docs\\a.png' }],
    ['a.png', { documentPath: null, rootUrl: null }, blocked('Save the document first to show relative images.')],
    // A Linux absolute path without a root shows that file.
    ['/home/u/pics/./a.png', doc, { kind: 'local', path: '/home/u/pics/a.png' }],
    ['/img/a.png?v=2', { ...doc, rootUrl: 'https://cdn.example/root/' }, { kind: 'remote', url: 'https://cdn.example/root/img/a.png?v=2' }],
    ['/img/a.png', { ...doc, rootUrl: './site' }, { kind: 'local', path: '/home/u/notes/site/img/a.png' }],
    ['/img/a.png', { ...doc, rootUrl: '/srv/www' }, { kind: 'local', path: '/srv/www/img/a.png' }],
    ['/img/a.png', { ...doc, rootUrl: '   ' }, { kind: 'local', path: '/img/a.png' }],
    ['/img/a.png', { ...doc, rootUrl: 'ftp://x/' }, blocked(NOT_ALLOWED)],
    ['/img/a.png', { documentPath: null, rootUrl: 'site' }, blocked('Save the document first to show relative images.')],
  ] as const)('%s', (source, context, expected) => {
    expect(resolveMediaSource(source, context)).toEqual(expected);
  });

  it('keeps the raw text of a rooted source', () => {
    expect(classifySource(' /a%20b.png ')).toEqual({ form: 'rooted', path: '/a b.png', raw: '/a%20b.png' });
  });
});

describe('safe addresses', () => {
  it.each([
    ['https://x.org', true, true],
    ['mailto:a@b.c', true, false],
    ['notes/a.md', true, true],
    [' javascript:alert(1)', false, false],
    ['java\tscript:x', false, false],
    ['jav&#x61;script:x', false, false],
    ['data:text/html,<b>', false, false],
    ['a&amp;b', false, false],
    ['https://e.x/p', true, true],
    ['HTTP://e.x', true, true],
    ['mailto:a@e.x', true, false],
    ['/images/a.png', true, true],
    ['a&amp;b.png', false, false],
    ['javascript:alert(1)', false, false],
    ['java\nscript:alert(1)', false, false],
    [' data:image/png;base64,AA', false, false],
    ['file:///etc/passwd', false, false],
    ['  ', false, false],
    ['', false, false],
  ] as const)('%s', (text, href, source) => {
    expect(isSafeHref(text)).toBe(href);
    expect(isSafeSourceUrl(text)).toBe(source);
  });
});

describe('readImageRoot', () => {
  it.each([
    ["dararu-root-url: 'it''s'", false, "it's"],
    ['title: x\ndararu-root-url: /srv/www # the site', false, '/srv/www'],
    ['dararu-root-url: "a\\"b"', false, 'a"b'],
    ['dararu-root-url: "unclosed', false, 'unclosed'],
    ['dararu-root-url:', false, null],
    ['  dararu-root-url: /x', false, null],
    ['dararu-root-url = /x', true, null],
    ["dararu-root-url = 'C:\\x'", true, 'C:\\x'],
    ['dararu-root-url = "C:\\\\x"', true, 'C:\\x'],
    ['a = 1', true, null],
  ] as const)('%j (toml %s)', (text, toml, expected) => {
    expect(readImageRoot(text, toml)).toBe(expected);
  });
});

it('parks the sources of media elements', () => {
  const div = document.createElement('div');
  div.innerHTML = '<img src="a.png"><video poster="p.png"><source src="v.mp4"></video><a href="x">x</a>';
  parkMediaSources(div);
  expect(div.innerHTML).toBe('<img data-md-src="a.png"><video data-md-poster="p.png"><source data-md-src="v.mp4"></video><a href="x">x</a>');
});
