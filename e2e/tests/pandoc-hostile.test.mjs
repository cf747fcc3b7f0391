import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { waitFor } from '../driver.mjs';
import { startWithFolder, writeAndOpen } from '../editing.mjs';
import { scriptAnswers } from '../scripted-dialogs.mjs';

// Pandoc exports of a document with hostile raw HTML and a drawing with nested entities named .png,
// through the real program and Debian's Pandoc: each exported file is unzipped and searched whole.
const work = process.env.SCRIBBET_E2E_WORK;
const folder = join(work, 'pandoc-hostile-e2e');

const png = Buffer.from(
  '89504e470d0a1a0a0000000d4948445200000001000000010806000000' +
    '1f15c4890000000d49444154789c63f8ffff3f0005fe02fea73581840000000049454e44ae426082',
  'hex',
);
const levels = Array.from({ length: 9 }, (_, i) => `<!ENTITY l${i + 1} "${`&l${i};`.repeat(10)}">`).join('');
const laughs = `<?xml version="1.0"?><!DOCTYPE svg [<!ENTITY l0 "ha">${levels}]><svg xmlns="http://www.w3.org/2000/svg"><text>&l9;</text></svg>`;

const markdown = `# Hostile

<script>alert("script")</script>

Drawn <svg onload="alert('svg')"><circle r="5"/></svg> inline.

<details ontoggle="alert('toggle')" open><summary>More</summary>

Inside the details.

</details>

<meta http-equiv="refresh" content="0;url=https://example.com/">

<form action="http://127.0.0.1:9/steal"><input name="q"></form>

[Marked]{onclick="alert('click')"} words and a drawing ![drawing](drawing.png) and a dot ![dot](dot.png) end.
`;

// What must appear nowhere in an exported file, and what must stay.
const banned = ['<script', 'alert(', 'onload', 'ontoggle', 'onclick', 'refresh', '<form', '/steal', '<!ENTITY', '&l9;', '&amp;l9;'];
const kept = ['Inside the details.', 'Marked', 'end.'];

const entries = (file) => execFileSync('unzip', ['-Z1', file]).toString().trim().split('\n');
/** Every entry of the archive, one after another, as text. */
const wholeText = (file) => execFileSync('unzip', ['-p', file], { maxBuffer: 64 << 20 }).toString('latin1');

// Links the HTML export drops, written as links, autolinks and a reference, beside links it keeps.
const links = `# Links

[run](javascript:alert(1)) and <javascript:alert(2)> and [basic](vbscript:msgbox(3)) and
[disk](file:///etc/passwd) and <FILE:///etc/hostname> and [ref][bad] and [spaced]( JavaScript:alert(4) ).

[web](https://example.com/kept) and <mailto:someone@example.com> and [near](other.md).

[bad]: javascript:alert(5)
`;
const keptAddresses = ['https://example.com/kept', 'mailto:someone@example.com', 'other.md'];
// The texts stay, an autolink's text being its address.
const linkTexts = ['run', 'basic', 'disk', 'ref', 'spaced', 'web', 'near', 'javascript:alert(2)'];
/** The addresses of the links in an exported file: XML attributes, or LaTeX's \href and \url. */
const linkAddresses = (format, text) =>
  format === 'tex'
    ? [...text.matchAll(/\\(?:href|url)\{([^}]*)\}/g)].map((m) => m[1])
    : [...text.matchAll(/(?:href|Target)="([^"]*)"/g)].map((m) => m[1]);

describe('Pandoc exports of hostile content', () => {
  let session;

  before(async () => {
    session = await startWithFolder(folder);
    writeFileSync(join(folder, 'dot.png'), png);
    writeFileSync(join(folder, 'drawing.png'), laughs);
    await writeAndOpen(session, join(folder, 'hostile.md'), markdown);
  });

  after(async () => {
    await session?.end();
  });

  for (const [format, command, mediaFolder] of [
    ['docx', 'file.exportDocx', 'word/media/'],
    ['odt', 'file.exportOdt', 'Pictures/'],
    ['epub', 'file.exportEpub', 'EPUB/media/'],
  ]) {
    test(`a ${format.toUpperCase()} export carries no script, handler, form or refresh, and only the real image`, async () => {
      const target = join(folder, `hostile.${format}`);
      scriptAnswers(target);
      await session.host('plugin:event|emit_to', { target: await session.label(), event: 'menu', payload: command });
      await waitFor(() => existsSync(target), `the ${format} file`, 60_000);
      const names = entries(target);
      const whole = wholeText(target);
      for (const text of banned) assert.equal(whole.includes(text), false, `${format} holds ${text}`);
      for (const text of kept) assert.equal(whole.includes(text), true, `${format} lost ${text}`);
      const media = names.filter((name) => name.startsWith(mediaFolder));
      assert.equal(media.length, 1, media.join(', '));
      assert.deepEqual(execFileSync('unzip', ['-p', target, media[0]]), png);
    });
  }

  test('every Pandoc export keeps only the link addresses the HTML export keeps', async () => {
    await writeAndOpen(session, join(folder, 'links.md'), links);
    for (const [format, command] of [
      ['docx', 'file.exportDocx'],
      ['odt', 'file.exportOdt'],
      ['epub', 'file.exportEpub'],
      ['tex', 'file.exportLatex'],
    ]) {
      const target = join(folder, `links.${format}`);
      scriptAnswers(target);
      await session.host('plugin:event|emit_to', { target: await session.label(), event: 'menu', payload: command });
      await waitFor(() => existsSync(target), `the ${format} file`, 60_000);
      const whole = format === 'tex' ? readFileSync(target, 'latin1') : wholeText(target);
      const addresses = linkAddresses(format, whole);
      for (const address of addresses) assert.doesNotMatch(address, /^\s*(?:javascript|vbscript|file):/i, `${format} links to ${address}`);
      for (const address of keptAddresses) assert.ok(addresses.includes(address), `${format} lost the link to ${address}`);
      for (const text of linkTexts) assert.ok(whole.includes(text), `${format} lost ${text}`);
    }
  });
});
