import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { cleanPastedHtml } from './clean-html';
import { msoListInfo, parseListMarker, romanValue, styleFlags } from './style-readers';

const clean = (html: string): string => cleanPastedHtml(html).innerHTML.replace(/>\s+</g, '><').trim();
const fixture = (name: string): string => readFileSync(join(__dirname, 'fixtures', `${name}.html`), 'utf8');

describe('cleanPastedHtml', () => {
  it.each([
    ['a word-processor list with levels 1, 2, 2, 1', 'word-list',
      '<ol><li>First<ol><li><strong>Inner</strong> one</li><li>Inner two</li></ol></li><li>Second</li></ol><p>After</p>'],
    ['nested lists and font wrappers of a desktop office suite', 'libreoffice-list',
      '<ol><li><p>One</p><ol><li><p><strong>Nested</strong></p></li></ol></li><li><p><em>Two</em></p></li></ol>'],
    ['a web office document inside its normal-weight wrapper', 'web-office-doc',
      '<p><strong>Bold</strong><em> and italic</em></p><ul><li><p><u>Under</u></p></li></ul><h2>Title</h2>'],
    ['a spreadsheet with columns, a break in a cell and a span', 'spreadsheet',
      '<table><tr><th><strong>Name</strong></th><th><strong>Qty</strong></th><th><strong>Note</strong></th></tr>' +
        '<tr><td>Apple</td><td>3</td><td>red sweet</td></tr><tr><td>Span</td><td></td><td></td></tr></table>'],
  ])('cleans %s', (_what, name, expected) => {
    expect(clean(fixture(name))).toBe(expected);
  });

  it.each([
    ['list start from "3."', '<p style="mso-list:l0 level1 lfo1"><span style="mso-list:Ignore">3.</span>x</p>', '<ol start="3"><li>x</li></ol>'],
    ['list start from "iv)"', '<p style="mso-list:l0 level1 lfo1"><span style="mso-list:Ignore">iv)</span>x</p>', '<ol start="4"><li>x</li></ol>'],
    ['list start from "c."', '<p style="mso-list:l0 level1 lfo1"><span style="mso-list:Ignore">c.</span>x</p>', '<ol start="3"><li>x</li></ol>'],
    ['a bullet marker', '<p style="mso-list:l1 level1 lfo2"><span style="mso-list:Ignore">·</span>x</p>', '<ul><li>x</li></ul>'],
    ['a normal-weight b around everything', '<b style="font-weight:normal"><p>a</p></b>', '<p>a</p>'],
    ['a bold italic span', '<p><span style="font-weight:700;font-style:italic">t</span></p>', '<p><strong><em>t</em></strong></p>'],
    ['a bold italic span in a heading', '<h2><span style="font-weight:700;font-style:italic">t</span></h2>', '<h2><em>t</em></h2>'],
    ['an underline inside a link', '<a href="https://e.x/"><span style="text-decoration:underline">t</span></a>', '<a href="https://e.x/">t</a>'],
    ['renamed elements', '<p><b>b</b><i>i</i><s>s</s><strike>k</strike><ins>u</ins></p>', '<p><strong>b</strong><em>i</em><del>s</del><del>k</del><u>u</u></p>'],
    ['a link of another scheme', '<p><a href="ftp://e.x/f">t</a></p>', '<p>t</p>'],
    ['a link without address', '<p><a name="x">t</a></p>', '<p>t</p>'],
    ['a data image', '<p>a<img src="data:image/png;base64,AAAA">b</p>', '<p>ab</p>'],
    ['a web image', '<p><img src="https://e.x/i.png" alt="i" width="3" onerror="x()"></p>', '<p><img src="https://e.x/i.png" alt="i"></p>'],
    ['a table with a double-width cell and td header', '<table><tr><td colspan="2">a</td></tr><tr><td>b</td><td>c</td></tr></table>',
      '<table><tr><th>a</th><th></th></tr><tr><td>b</td><td>c</td></tr></table>'],
    ['a body row wider than the header row: the header gets empty cells, no cell is lost',
      '<table><thead><tr><th>h</th></tr></thead><tbody><tr><td>1</td><td>2</td><td>3</td></tr></tbody></table>',
      '<table><tr><th>h</th><th></th><th></th></tr><tr><td>1</td><td>2</td><td>3</td></tr></table>'],
    ['a cell of two paragraphs', '<table><tr><th><p>one</p><p>two</p></th></tr></table>', '<table><tr><th>one two</th></tr></table>'],
    ['a table with sections, a footer and a caption', '<table><caption>Cap <b>t</b></caption><tfoot><tr><td>f</td></tr></tfoot><tbody><tr><td>b</td></tr></tbody><thead><tr><th>h</th></tr></thead></table>',
      '<p>Cap <strong>t</strong></p><table><tr><th>h</th></tr><tr><td>b</td></tr><tr><td>f</td></tr></table>'],
    ['a table without cells', '<table><tr></tr></table><p>x</p>', '<p>x</p>'],
    ['a bold row and an italic table: the marks go into the cells', '<table style="font-style:italic"><tr style="font-weight:bold"><td>a</td><td style="text-align:right">b</td></tr><tr><td>c</td></tr></table>',
      '<table><tr><th><em><strong>a</strong></em></th><th><em><strong>b</strong></em></th></tr><tr><td><em>c</em></td><td></td></tr></table>'],
    ['a ticked check box item', '<ul><li><input type="checkbox" checked> done</li><li>x <input type="checkbox"></li></ul>',
      '<ul><li data-item-type="task" data-checked="true"> done</li><li>x </li></ul>'],
    ['a lang- code block', '<pre class="x"><code class="lang-sql">select 1;\n</code></pre>', '<pre data-language="sql"><code>select 1;</code></pre>'],
    ['a language on the pre over its code', '<pre class="language-js"><code class="language-ts">x</code></pre>', '<pre data-language="js"><code>x</code></pre>'],
    ['own data attributes', '<pre data-language="evil"><code>x</code></pre><ul><li data-item-type="task" data-checked="true">y</li></ul>',
      '<pre><code>x</code></pre><ul><li>y</li></ul>'],
    ['hidden elements', '<p>a<span style="display:none">b</span><span style="MSO-HIDE: ALL">c</span><span style="mso-list:Ignore">d</span></p>', '<p>a</p>'],
    ['a nested list right in a list', '<ul><li>a</li><ul><li>b</li></ul></ul><ol><ul><li>c</li></ul></ol>',
      '<ul><li>a<ul><li>b</li></ul></li></ul><ol><li><ul><li>c</li></ul></li></ol>'],
    ['stray breaks and empty paragraphs', '<br><p> </p><p>a<br>b<br></p><div><br></div><p><img src="/x.png"></p>',
      '<p>a<br>b</p><div></div><p><img src="/x.png"></p>'],
    ['no-break spaces and comments', '<p>a\u00a0b<!-- c --></p>', '<p>a b</p>'],
  ])('cleans %s', (_what, html, expected) => {
    expect(clean(html)).toBe(expected);
  });

  it('keeps nothing that runs or loads', () => {
    const body = cleanPastedHtml(
      '<html><head><base href="https://evil.x/"><meta http-equiv="refresh" content="0;url=https://evil.x"></head><body onload="x()">' +
        '<script>window.ran = 1</script><style>p { background: url(https://evil.x/a.png) }</style>' +
        '<p style="background:url(https://evil.x/b.png)" onclick="x()">a<img src="x" onerror="x()"><a href="javascript:alert(1)">j</a>' +
        '<a href="jav&#x61;script:alert(1)">k</a><a href=" data:text/html,x">d</a><a href="java\tscript:x">t</a></p>' +
        '<iframe src="https://evil.x/"></iframe><object data="x"></object><svg onload="x()"><circle/></svg><form action="https://evil.x"><input name="q"><button>b</button></form></body></html>',
    );
    // A form is a block the document cannot hold: it stays as an empty element without its action.
    expect(body.innerHTML).toBe('<p>a<img src="x">jkdt</p><form></form>');
    expect(body.attributes.length).toBe(0);
    expect((window as unknown as { ran?: number }).ran).toBeUndefined();
  });

  // The time of a 5,000-row paste is measured in the real program (bench/paste-table).
  it('cleans a long spreadsheet table', () => {
    const row = (i: number) => `<tr><td style="font-weight:bold">${i}</td><td>b${i}<br>c</td><td colspan="2">d</td></tr>`;
    const html = `<table><colgroup><col><col></colgroup>${Array.from({ length: 300 }, (_, i) => row(i)).join('')}</table>`;
    const body = cleanPastedHtml(html);
    const rows = body.querySelectorAll('tr');
    expect(rows.length).toBe(300);
    expect(rows[299]!.innerHTML).toBe('<td><strong>299</strong></td><td>b299 c</td><td>d</td><td></td>');
  });
});

describe('style and marker readers', () => {
  it.each([
    ['font-weight: 700 !IMPORTANT; font-style: oblique 10deg', { bold: true, italic: true }],
    ['font-weight:500;font-style:normal', { bold: false, italic: false }],
    ['font-weight:lighter', { bold: false, italic: null }],
    ['font-weight:inherit', { bold: null }],
    ['text-decoration: underline line-through', { underline: true, strike: true }],
    ['text-decoration-line: line-through', { strike: true, underline: false }],
    ['display:none', { hidden: true }],
    ['color: red; bad; :x; font-weight: bold; font-weight: normal', { bold: false }],
  ])('styleFlags(%j)', (style, flags) => {
    expect(styleFlags(style)).toMatchObject(flags);
  });

  it.each([
    ['mso-list: l3 level2 lfo4', { list: 'l3', level: 2 }],
    ['mso-list:Ignore', 'ignore'],
    ['mso-list: none', null],
    ['color: red', null],
  ])('msoListInfo(%j)', (style, info) => {
    expect(msoListInfo(style)).toEqual(info);
  });

  it.each([
    ['', null],
    ['·', { ordered: false }],
    ['o', { ordered: false }],
    ['§', { ordered: false }],
    ['1.', { ordered: true, start: 1 }],
    ['1.2.3', { ordered: true, start: 3 }],
    ['(12)', { ordered: true, start: 12 }],
    ['xiv.', { ordered: true, start: 14 }],
    ['M)', { ordered: true, start: 13 }],
    ['l.', { ordered: true, start: 12 }],
    ['B.', { ordered: true, start: 2 }],
    ['ab.', { ordered: false }],
  ])('parseListMarker(%j)', (marker, result) => {
    expect(parseListMarker(marker)).toEqual(result);
  });

  it.each([
    ['mcmxcix', 1999],
    ['MMMCMXCIX', 3999],
    ['iiii', null],
    ['', null],
    ['vx', null],
  ])('romanValue(%j)', (text, value) => {
    expect(romanValue(text)).toBe(value);
  });
});
