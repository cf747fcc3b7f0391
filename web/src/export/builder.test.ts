import { Blob as NodeBlob } from 'node:buffer';
import { beforeAll, describe, expect, it } from 'vitest';
import type { Editor } from '../editor/editor';
import { makeEditor } from '../editor/test-editor';
import { buildExport, safeLinkAddress, type BuildOptions } from './builder';
import linkAddresses from './link-addresses.json';
import { exportRenderers } from './renderers';

let editor: Editor;
beforeAll(async () => {
  editor = await makeEditor();
});

const unreadable = async (path: string): Promise<Blob> => {
  throw new Error(`${path} is not here`);
};

// The Pandoc exports' tree rewrite passes the same table (native/src/pandoc_ast/tests).
describe('the link address rule of every export', () => {
  it.each(linkAddresses.cases as Array<[string, boolean]>)('%j kept: %s', (address, kept) => {
    expect(safeLinkAddress(address) !== null).toBe(kept);
  });
});

function options(markdown: string, more: Partial<BuildOptions> = {}): BuildOptions {
  return {
    doc: editor.parse(markdown),
    frontmatter: null,
    documentPath: '/notes/plan.md',
    styled: true,
    images: 'link',
    theme: { mode: 'light', userCss: '' },
    lineNumbers: false,
    diagrams: false,
    fallbackTitle: 'plan',
    read: unreadable,
    readRemote: unreadable,
    ...more,
  };
}

const body = (html: string) => html.slice(html.indexOf('<div class="ProseMirror">'), html.lastIndexOf('</main>'));
const policy = (html: string) => /http-equiv="Content-Security-Policy" content="([^"]*)"/.exec(html)![1]!.replace(/&#39;|&quot;/g, "'");

describe('buildExport', () => {
  it.each([
    ['no heading takes the fallback title', 'just text', '<title>plan</title>'],
    ['an empty first heading is passed over', '#\n\n## Real title\n', '<title>Real title</title>'],
    ['a heading takes the id of its text', '## Getting  Started\n', '<h2 id="getting-started">Getting  Started</h2>'],
    ['punctuation and letters beyond ASCII stay in the id', '# Über Café, 2€!\n', '<h1 id="über-café,-2€!">'],
    ['repeated ids count up, skipping taken ones', '# A 1\n\n# A\n\n# a\n', '<h1 id="a-1">A 1</h1><h1 id="a">A</h1><h1 id="a-2">a</h1>'],
    ['headings without text count up from heading', '#\n\n# \u00a0\n', '<h1 id="heading"></h1><h1 id="heading-1">'],
    ['a link to a heading finds its id', '[see](#background)\n\n# Background\n', '<a href="#background">see</a></p><h1 id="background">'],
    ['a heading and the block after it are kept together', '# A\n\ntext\n', '<div class="md-keep"><h1 id="a">A</h1><p>text</p></div>'],
    ['a run of headings is kept with the block after it', '# A\n## B\n- item\n', '<div class="md-keep"><h1 id="a">A</h1><h2 id="b">B</h2><ul>'],
    ['a heading in a quote is kept with its text', '> ## Q\n> text\n', '<blockquote><div class="md-keep"><h2 id="q">Q</h2><p>text</p></div></blockquote>'],
    ['a paragraph wrapped in its file flows on one line', 'one\ntwo\nthree\n', '<p>one two three</p>'],
    ['a hard break stays a break', 'one\\\ntwo\n', '<p>one<br>two</p>'],
    ['a list starting at 1 has no start', '1. a\n', '<ol><li data-spread="false"><p>a</p></li></ol>'],
    ['a list starting at 0 keeps it', '0. a\n', '<ol start="0">'],
    ['a javascript: link becomes a span', '[x](javascript:alert(1))', '<p><span>x</span></p>'],
    ['a protocol-relative link becomes a span', '[x](//host/x)', '<p><span>x</span></p>'],
    ['a fragment link stays', '[x](#top)', '<p><a href="#top">x</a></p>'],
    ['a task item gets a disabled box', '- [x] done\n', '<li data-item-type="task" data-checked="true" data-spread="false"><input type="checkbox" disabled checked><p>done</p></li>'],
    ['a table has head and body with alignment', '| a | b |\n|:-|-:|\n| 1 | 2 |\n', '<table><thead><tr><th style="text-align: left">a</th><th style="text-align: right">b</th></tr></thead><tbody><tr><td style="text-align: left">1</td><td style="text-align: right">2</td></tr></tbody></table>'],
    ['a mermaid block with diagrams off is a code block', '```mermaid\ngraph TD; A-->B\n```\n', '<pre class="md-code md-code-static" data-language="mermaid"><code>graph TD; A--&gt;B</code></pre>'],
    ['code gets token colours', '```js\nlet x = 1\n```\n', '<span class="tok-keyword">let</span>'],
    ['math is drawn by KaTeX', '$$\nx^2\n$$\n', '<div class="md-math-display"><span class="katex-display">'],
    ['raw HTML that would run is cleaned', '<div onclick="x()">hi<script>alert(1)</script></div>\n', '<div class="md-html-block"><div>hi</div></div>'],
  ])('%s', async (_name, markdown, expected) => {
    const { html } = await buildExport(options(markdown));
    expect(html).toContain(expected);
  });

  it('writes one anchor for a footnote referenced twice, and the section after the blocks', async () => {
    const { html } = await buildExport(options('a[^n] b[^n]\n\n[^n]: note\n'));
    expect(html.match(/id="fnref-n"/g)).toHaveLength(1);
    expect(body(html)).toContain('<section class="md-footnotes"><hr><ol><li id="fn-n" class="md-footnote"><p>note</p> <a class="md-footnote-back" href="#fnref-n">↩</a></li></ol></section>');
  });

  it('lists remote images once in the policy, without query or fragment', async () => {
    const { html } = await buildExport(options('![a](https://img.example/p.png?x=1) ![b](https://img.example/p.png?x=1) ![c](//cdn.example/q.png)'));
    expect(policy(html)).toContain("img-src data: https://cdn.example/q.png https://img.example/p.png; media-src https://cdn.example/q.png https://img.example/p.png;");
    expect(html).toContain('<img src="https://cdn.example/q.png" alt="c" referrerpolicy="no-referrer">');
  });

  it('keeps the link of an image it cannot embed, reports it, and allows local files', async () => {
    const result = await buildExport(options('![a](pics/a%20b.png) ![b](/abs/c.png)', { images: 'embed' }));
    expect(result.unreadable).toEqual(['pics/a%20b.png', '/abs/c.png']);
    expect(result.html).toContain('<img src="pics/a%20b.png" alt="a"');
    expect(result.html).toContain('<img src="file:///abs/c.png" alt="b"');
    expect(policy(result.html)).toContain("img-src data: 'self' file:;");
  });

  it('leaves out an image it cannot embed for the export window, and allows no local files', async () => {
    const result = await buildExport(options('![a](pics/a.png) ![z](/dev/zero)', { images: 'embedOnly' }));
    expect(result.unreadable).toEqual(['pics/a.png', '/dev/zero']);
    expect(result.html).not.toContain('<img');
    expect(result.html).toContain('<span class="md-image-alt">a</span> <span class="md-image-alt">z</span>');
    expect(policy(result.html)).toContain('img-src data:;');
  });

  it('embeds the remote images the program fetched for the export window, and leaves out the rest', async () => {
    const fetched: string[] = [];
    const readRemote = async (url: string) => {
      fetched.push(url);
      if (url.includes('hostile')) throw new Error('The SVG image declares a document type or entities and is not shown');
      return new NodeBlob([new Uint8Array([137, 80, 78, 71])], { type: 'image/png' }) as unknown as Blob;
    };
    const markdown = '![a](https://img.example/p.png) ![b](http://img.example/hostile.svg) <img src="//cdn.example/q.png">';
    const result = await buildExport(options(markdown, { images: 'embedOnly', readRemote }));
    expect(fetched).toEqual(['https://img.example/p.png', 'http://img.example/hostile.svg', 'https://cdn.example/q.png']);
    expect(result.html).toContain('<img src="data:image/png;base64,iVBORw==" alt="a"');
    expect(result.html).not.toContain('hostile');
    expect(result.html).not.toMatch(/src="https?:/);
    expect(policy(result.html)).toContain('img-src data:;');
  });

  it('embeds a readable image as a data address', async () => {
    const read = async () => new NodeBlob([new Uint8Array([137, 80, 78, 71])], { type: 'image/png' }) as unknown as Blob;
    const result = await buildExport(options('![a](a.png)', { images: 'embed', read }));
    expect(result.html).toContain('<img src="data:image/png;base64,iVBORw==" alt="a"');
    expect(result.unreadable).toEqual([]);
  });

  it('writes images of other schemes as their alt text', async () => {
    const { html } = await buildExport(options('![alt text](javascript:x) ![d](data:image/png;base64,AA)'));
    expect(body(html)).toContain('<span class="md-image-alt">alt text</span> <span class="md-image-alt">d</span>');
  });

  it('writes an unstyled page of a dark window in light mode with only token colours', async () => {
    const { html } = await buildExport(options('x', { styled: false, theme: { mode: 'dark', userCss: 'p { color: red }' } }));
    expect(html.startsWith('\uFEFF<!DOCTYPE html>\n<html data-theme-mode="light">\n<head>\n')).toBe(true);
    expect(html).not.toContain('color: red');
  });

  it('keeps user CSS with an end tag inert and filters what loads', async () => {
    const userCss = 'p::after { content: "</style><script>alert(1)</script>" } @import "x.css"; h1 { background: url(https://x.example/a.png); color: blue }';
    const { html } = await buildExport(options('# T', { theme: { mode: 'dark', userCss } }));
    expect(html).toContain('<html data-theme-mode="dark">');
    expect(html).toContain('content: "<\\/style><script>alert(1)</script>"');
    expect(html).not.toContain('@import');
    expect(html).toContain('h1 { color: blue }');
  });

  it('turns the blocks visible for printing, outside any print rule', async () => {
    const { html } = await buildExport(options('x'));
    const rule = html.indexOf('#editor.md-export .ProseMirror > * { content-visibility: visible');
    expect(rule).toBeGreaterThan(0);
    expect(html.lastIndexOf('@media print', rule)).toBe(-1);
  });

  it('refuses a page that could load or run something', async () => {
    const leaky = (images: Parameters<typeof exportRenderers>[0], mode: 'light' | 'dark') => ({
      ...exportRenderers(images, mode),
      htmlBlock: async () => '<img src="x.png" onerror="alert(1)">',
    });
    await expect(buildExport(options('<p>x</p>\n'), leaky)).rejects.toThrow(
      'The export was stopped because it could load or run something: onerror attribute on <img>.',
    );
  });
});
