import { describe, expect, it } from 'vitest';
import { exportPolicy, exportProblems, filterExportCss, loadsResources } from './safety';

describe('filterExportCss', () => {
  it.each([
    ['an import rule goes, the rest stays', '@import url(x.css);\np { color: red; }', '\np { color: red; }'],
    ['a remote background loses only that declaration', 'p { color: red; background: url(https://x/y.png); margin: 0 }', 'p { color: red; margin: 0 }'],
    ['data and fragment addresses stay', 'p { background: url("data:image/png;base64,AA"); fill: url(#g) }', 'p { background: url("data:image/png;base64,AA"); fill: url(#g) }'],
    ['a loading block goes with its nested braces', '@supports (background: image-set(x 1x)) { p { a: b } q { c: d } } em { e: f }', ' em { e: f }'],
    ['an escaped import is still an import', '@\\69mport "x.css"; p { a: b }', ' p { a: b }'],
    ['an escaped url( is still a url(', 'p { background: u\\72l(http://x/a.png) }', 'p {}'],
    ['a comment does not hide an import', '@im/**/port "x.css"; p { a: b }', ' p { a: b }'],
    ['src( after a letter is a property name', 'p { --mysrc(: 1; a: b }', 'p { --mysrc(: 1; a: b }'],
    ['a font source goes', '@font-face { font-family: f; src: url(f.woff2) } p { a: b }', '@font-face { font-family: f;} p { a: b }'],
    ['delimiters inside strings and parentheses do not cut', 'p::after { content: "a;b}"; width: calc((1px;)) }', 'p::after { content: "a;b}"; width: calc((1px;)) }'],
    ['blank declarations are dropped', 'p { ; ; a: b }', 'p { a: b }'],
  ])('%s', (_name, css, expected) => {
    expect(filterExportCss(css)).toBe(expected);
  });

  it('keeps user CSS that holds an end tag as text (the page writer escapes it)', () => {
    expect(filterExportCss('p::after { content: "</style><script>" }')).toBe('p::after { content: "</style><script>" }');
  });
});

describe('loadsResources', () => {
  it.each([
    ['url(http://x)', true],
    ["url( 'data:x')", false],
    ['URL(#a)', false],
    ['image-set("a.png" 1x)', true],
    ['src(x)', true],
    ['x-src(y)', false],
    ['u\\rl(x)', true],
    ['\\40 import', true],
    ['color: red', false],
  ])('%s → %s', (text, loads) => {
    expect(loadsResources(text)).toBe(loads);
  });
});

describe('exportPolicy', () => {
  const base = "default-src 'none'; style-src 'unsafe-inline'; font-src data:";
  it.each([
    ['a page without images', [], false, `${base}; img-src data:; base-uri 'none'; form-action 'none'`],
    ['local files', [], true, `${base}; img-src data: 'self' file:; media-src 'self' file:; base-uri 'none'; form-action 'none'`],
    [
      'remote addresses sorted, once, without query or fragment, after local',
      ['https://b.example/p.png?x=1#f', 'http://a.example:8080/a b.png', 'https://b.example/p.png'],
      true,
      `${base}; img-src data: 'self' file: http://a.example:8080/a%20b.png https://b.example/p.png; ` +
        `media-src 'self' file: http://a.example:8080/a%20b.png https://b.example/p.png; base-uri 'none'; form-action 'none'`,
    ],
    [
      'credentials, IPv6 hosts, folders and other schemes are left out',
      ['https://u:p@x.example/a.png', 'https://[::1]/a.png', 'https://x.example/dir/', 'ftp://x.example/a.png'],
      false,
      `${base}; img-src data:; base-uri 'none'; form-action 'none'`,
    ],
    ["quotes and semicolons cannot break out of the policy", ["https://x.example/a';b.png"], false,
      `${base}; img-src data: https://x.example/a%27%3Bb.png; media-src https://x.example/a%27%3Bb.png; base-uri 'none'; form-action 'none'`],
  ])('%s', (_name, remote, local, expected) => {
    expect(exportPolicy({ remote: new Set(remote), local })).toBe(expected);
  });
});

describe('exportProblems', () => {
  const remote = new Set(['https://img.example/a.png', 'https://u:p@img.example/b.png']);
  it.each([
    ['<p>plain</p><!-- <script> --><?x?><!doctype html>', []],
    ['<a href="#x">a</a><a href="rel/x.html">b</a><a href="HTTPS://x">c</a><a href="mailto:a@b">d</a>', []],
    ['<a href="javascript:alert(1)">x</a>', ['href="javascript:alert(1)" on <a>']],
    ['<a href="java&#x09;script&colon;x">x</a>', ['href="java&#x09;script&colon;x" on <a>']],
    ['<a href="//host/x">x</a>', ['href="//host/x" on <a>']],
    ['<area href="x.html"><use xlink:href="#g"/><use xlink:href="s.svg#g"/>', ['href="x.html" on <area>', 'xlink:href="s.svg#g" on <use>']],
    ['<a href="&foo;x">x</a>', ['href="&foo;x" on <a> has an unknown character reference']],
    ['<script>alert(1)</script><iframe src="x"></iframe>', ['<script> element', '<iframe> element', 'src="x" on <iframe>']],
    ['<img src="a.png" onerror="x()">', ['onerror attribute on <img>']],
    ['<img srcset="a.png 1x">', ['srcset attribute on <img>']],
    ['<img src="file:///a.png"><video src="v.mp4" poster="p.png"></video><img src="https://img.example/a.png"><img src="https://u:p@img.example/b.png">', []],
    ['<img src="https://other.example/a.png">', ['src="https://other.example/a.png" on <img>']],
    ['<img src="">', ['src="" on <img>']],
    ['<input type="image" src="a.png"><track src="t.vtt">', ['src="a.png" on <input>', 'src="t.vtt" on <track>']],
    ['<span src="data:x">ok</span>', []],
    ['<p style="background:url(http://x)">', ['style attribute on <p> loads CSS']],
    ['<p style="background:u&#x72;l(http://x)">', ['style attribute on <p> loads CSS']],
    ['<meta http-equiv="refresh" content="0;url=x"><meta http-equiv="Content-Security-Policy" content="default-src \'none\'">', ['<meta http-equiv="refresh">']],
    ['<style>p{a:b}</style><style>@import "x";</style>', ['<style> that loads']],
    ['<title><script></title><textarea><img src=x onerror=y></textarea>', []],
    ['a < b and <3', ['unescaped "<" at 2', 'unescaped "<" at 10']],
    ['<svg><image href="x.png"/><feImage/></svg>', ['<image> element', 'href="x.png" on <image>', '<feimage> element']],
    ['<svg><style><img src=x onerror=y></style></svg>', ['onerror attribute on <img>']],
    ['<math><mtext><title><a href="javascript:x">t</a></title></mtext></math>', ['href="javascript:x" on <a>']],
    ['<SVG><textarea><iframe></textarea></SVG>', ['<iframe> element']],
    ['<svg><style>@import "x";</style></svg>', ['<style> that loads']],
    ['<svg><svg></svg><style><img onerror=y></style></svg>', ['onerror attribute on <img>']],
    ['<svg/><style><img onerror=y></style>', []],
    ['<svg></svg><title><img onerror=y></title>', []],
  ])('%s', (page, expected) => {
    expect(exportProblems(page, remote)).toEqual(expected);
  });
});
