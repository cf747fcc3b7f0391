import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Session, waitFor } from '../driver.mjs';
import { activateMenuItem } from '../native-menu.mjs';
import { CTRL, saveAndWait, writeAndOpen } from '../editing.mjs';
import { scriptAnswers } from '../scripted-dialogs.mjs';
import { offerClipboard as offer, ownClipboard, releaseClipboard } from '../x-clipboard.mjs';

// Copy and paste in the real program with a real X clipboard: xclip owns the clipboard for the
// pastes and reads what the editor copied; the keys go through WebDriver.
const folder = join(process.env.SCRIBBET_E2E_WORK, 'clipboard-e2e');
const png = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

const clipboardOwner = join(process.env.SCRIBBET_E2E_WORK, 'clipboard-owner');

/** What the clipboard holds in that type now (the web view writes "text/plain" with CRLF line ends). */
function clipboardText(type) {
  try {
    return execFileSync('xclip', ['-selection', 'clipboard', '-o', '-t', type], { encoding: 'utf8' }).replace(/\r\n/g, '\n');
  } catch {
    return null;
  }
}

describe('clipboard', () => {
  let session;
  const press = (...k) => session.pressKeys(...k);

  /** Runs a command from its item of the window's menu. */
  const menu = (id) => activateMenuItem(session, id);

  const openFresh = (name, text) => writeAndOpen(session, join(folder, name), text);

  /** Selects from the start of `from` to the end of `to` (or puts the caret after `from`). */
  async function select(from, to) {
    const placed = await session.execute(
      `const [from, to] = arguments;
       const view = window.__scribbetWindow.editor.view();
       const find = (text, end) => {
         let at = -1;
         view.state.doc.descendants((node, pos) => {
           if (at < 0 && node.isText && node.text.includes(text)) at = pos + node.text.indexOf(text) + (end ? text.length : 0);
           return at < 0;
         });
         return at;
       };
       const start = to === null ? find(from, true) : find(from, false);
       const end = to === null ? start : find(to, true);
       if (start < 0 || end < 0) return false;
       view.focus();
       const Selection = view.state.selection.constructor;
       view.dispatch(view.state.tr.setSelection(Selection.between(view.state.doc.resolve(start), view.state.doc.resolve(end))));
       return true;`,
      from,
      to ?? null,
    );
    assert.equal(placed, true);
  }

  before(async () => {
    rmSync(folder, { recursive: true, force: true });
    mkdirSync(folder, { recursive: true });
    execFileSync('sh', ['-c', `cc -o "$0" "$1" $(pkg-config --cflags --libs gtk+-3.0)`, clipboardOwner, new URL('../tools/clipboard-owner.c', import.meta.url).pathname]);
    scriptAnswers();
    session = await Session.startPage();
  });
  after(async () => {
    releaseClipboard();
    await session?.end();
  });

  test('Paste as Plain Text pastes plain text as paragraphs without empty ones', async () => {
    const path = await openFresh('plain.md', 'x\n');
    // The web view's clipboard reads text offered as "text/plain" (as browsers and editors offer it).
    await offer('text/plain', 'a\n\n\nb');
    await select('x');
    await menu('edit.pastePlain');
    await saveAndWait(session, path);
    assert.equal(readFileSync(path, 'utf8'), 'xa\n\nb\n');
  });

  // Each case: the file's text, what the clipboard offers, the text selected (or the caret after
  // it), and the file saved after Ctrl+V.
  const cells = (r) => [1, 2, 3].map((c) => `<td>${r}${c}</td>`).join('');
  // Its last cell empty: the cell a paste leaves open, which the paste must still fill in.
  const pastedTable = '| h   | i   |\n| --- | --- |\n| 1   |     |\n';
  const middle = (data) => ['abcd\n', data, ['ab'], `ab\n\n${pastedTable}\ncd\n`];
  for (const [name, text, [type, data], selected, saved] of [
    ['a link whose text is its address is saved as the bare address', 'see it\n', ['text/html', '<meta charset="utf-8"><a href="https://e.x/p">https://e.x/p</a>'], ['it', 'it'], 'see https://e.x/p\n'],
    [
      'a 3 by 3 HTML table pasted into a 2 by 2 table fills its four cells',
      '| a | b |\n| --- | --- |\n| c | d |\n',
      ['text/html', `<table><tr>${cells(1)}</tr><tr>${cells(2)}</tr><tr>${cells(3)}</tr></table>`],
      ['a'],
      '| 11 | 12 |\n| --- | --- |\n| 21 | 22 |\n',
    ],
    ['a table pasted as HTML in the middle of a paragraph goes between its halves', ...middle(['text/html', '<table><tr><th>h</th><th>i</th></tr><tr><td>1</td><td></td></tr></table>'])],
    // No cell pasted is lost: the table is as wide as its widest row, the header's cells added empty.
    [
      'a table pasted as HTML whose body row has more cells than its header keeps every cell',
      'abcd\n',
      ['text/html', '<table><thead><tr><th>h</th></tr></thead><tbody><tr><td>1</td><td>2</td><td>3</td></tr></tbody></table>'],
      ['ab'],
      'ab\n\n| h   |     |     |\n| --- | --- | --- |\n| 1   | 2   | 3   |\n\ncd\n',
    ],
    ['a table pasted as Markdown text in the middle of a paragraph goes between its halves', ...middle(['UTF8_STRING', '| h | i |\n| - | - |\n| 1 | |\n'])],
    // A row short of cells is evened out, as reading the saved file gives it.
    ['a table pasted as Markdown text with a row short of cells in the middle of a paragraph goes between its halves', ...middle(['UTF8_STRING', '| h | i |\n| - | - |\n| 1 |\n'])],
    [
      'a table pasted over a selection from a cell out of its table fills the cells from there',
      '| a | b |\n| --- | --- |\n| c | d |\n\nefgh\n',
      ['text/html', '<table><tr><td>11</td><td>12</td></tr></table>'],
      ['c', 'ef'],
      '| a | b |\n| --- | --- |\n| 11 | 12 |\n\nefgh\n',
    ],
  ]) {
    test(name, async () => {
      const path = await openFresh(`${name.replace(/[^a-z0-9]+/gi, '-').slice(0, 60)}.md`, text);
      await offer(type, data);
      await select(...selected);
      await press(CTRL, 'v');
      await saveAndWait(session, path);
      assert.equal(readFileSync(path, 'utf8'), saved);
    });
  }

  test('copy and paste inside the editor keeps a heading a heading', async () => {
    const path = await openFresh('heading.md', '# Title\n\nbody\n');
    await select('Title', 'body');
    await press(CTRL, 'c');
    await waitFor(() => clipboardText('text/plain') === '# Title\n\nbody', 'the copied Markdown');
    assert.match(clipboardText('text/html'), /data-md-copy="1"/);
    await select('body');
    await press('\uE007');
    await press(CTRL, 'v');
    await saveAndWait(session, path);
    assert.equal(readFileSync(path, 'utf8'), '# Title\n\nbody\n\n# Title\n\nbody\n');
  });

  test('a cut removes the text only once the clipboard holds it', async () => {
    const path = await openFresh('cut.md', 'one two three\n');
    await select('two ', 'two ');
    await press(CTRL, 'x');
    await waitFor(() => clipboardText('text/plain') === 'two ', 'the cut text');
    await saveAndWait(session, path);
    assert.equal(readFileSync(path, 'utf8'), 'one three\n');
  });

  test('a code editor\'s coloured copy keeps its Markdown text', async () => {
    const path = await openFresh('code-editor.md', '\n');
    const text = '# Title\n\n- item **b**';
    const html =
      '<meta charset="utf-8"><div style="color: #d4d4d4;background-color: #1e1e1e;font-family: monospace;white-space: pre;">' +
      '<div><span style="color: #569cd6;font-weight: bold;"># Title</span></div><br>' +
      '<div><span style="color: #6796e6;">-</span><span> item </span><span style="color: #569cd6;font-weight: bold;">**b**</span></div></div>';
    const files = { text: join(folder, 'code.txt'), html: join(folder, 'code.html'), data: join(folder, 'code.json') };
    writeFileSync(files.text, text);
    writeFileSync(files.html, html);
    writeFileSync(files.data, '{"version":1,"isFromEmptySelection":false,"mode":"markdown"}');
    const owner = ownClipboard(spawn(clipboardOwner, ['UTF8_STRING', files.text, 'text/plain;charset=utf-8', files.text, 'text/html', files.html, 'vscode-editor-data', files.data], {
      stdio: ['ignore', 'pipe', 'inherit'],
    }));
    await new Promise((resolve) => owner.stdout.once('data', resolve));
    await session.execute('window.__scribbetWindow.editor.view().focus(); return null;');
    await press(CTRL, 'v');
    await saveAndWait(session, path);
    const saved = readFileSync(path, 'utf8');
    // Whether the code editor's own type reaches the page decides between its Markdown and the
    // cleaned HTML, whose text is kept as it was shown: every character of the copy is there.
    assert.ok(saved === '# Title\n\n- item **b**\n' || saved === '**# Title**\n\n\\- item **\\*\\*b\\*\\***\n', saved);
  });

  // HTML from another program is pasted from its HTML alone: its text, often as long, is not read.
  // The editor's own HTML goes in as the Markdown text beside it.
  const besideText = [
    ['HTML from another program', 'other.md', '<meta charset="utf-8"><p><b>bold</b> from html</p>', '**bold** from html\n', false],
    ['the editor\'s own HTML', 'own.md', '<meta charset="utf-8"><p data-md-copy="1"><b>html</b></p>', '# From *text*\n', true],
  ];
  for (const [name, file, html, saved, textRead] of besideText) {
    test(`${name} is pasted ${textRead ? 'as its text' : 'without reading its text'}`, async () => {
      const path = await openFresh(file, '\n');
      const files = { text: join(folder, `${file}.txt`), html: join(folder, `${file}.html`) };
      writeFileSync(files.text, '# From *text*');
      writeFileSync(files.html, html);
      const owner = ownClipboard(spawn(clipboardOwner, ['UTF8_STRING', files.text, 'text/plain;charset=utf-8', files.text, 'text/html', files.html], {
        stdio: ['ignore', 'pipe', 'inherit'],
      }));
      let served = '';
      owner.stdout.setEncoding('utf8').on('data', (chunk) => (served += chunk));
      await waitFor(() => served.includes('ready'), 'the clipboard owner');
      await session.execute('window.__scribbetWindow.editor.view().focus(); return null;');
      await press(CTRL, 'v');
      await saveAndWait(session, path);
      assert.equal(readFileSync(path, 'utf8'), saved);
      assert.match(served, /^served text\/html$/m);
      assert.equal(/^served (UTF8_STRING|text\/plain)/m.test(served), textRead, served);
    });
  }

  test('pasted HTML reads the same through the host as through the web view', async () => {
    const path = await openFresh('host-read.md', '\n');
    const cell = 'overflow:hidden;padding:2px 3px 2px 3px;vertical-align:bottom;';
    const rows = Array.from({ length: 12 }, (_, i) =>
      `<tr style="height:21px;"><td style="${cell}font-weight:bold;">Item ${i}</td><td style="${cell}text-align:right;">${i * 7}</td>` +
      `<td style="${cell}">note ${i}<br>second &amp; line</td><td style="${cell}"></td></tr>`).join('');
    const offers = [
      '<meta http-equiv="content-type" content="text/html; charset=utf-8"><style type="text/css"><!--td {border: 1px solid #cccccc;}--></style>' +
        `<table cellspacing="0" cellpadding="0" dir="ltr" border="1"><colgroup><col width="100"/></colgroup><tbody>${rows}</tbody></table>`,
      '<meta charset="utf-8"><b style="font-weight:normal;" id="docs-internal-guid-1"><p dir="ltr"><span style="font-weight:700;">Bold</span>' +
        '<span style="font-style:italic;"> slanted</span> <a href="https://e.x/a"><span style="text-decoration:underline;">link</span></a>' +
        '<span style="text-decoration:line-through;"> gone</span></p><ul><li><p>one</p></li><li><p>two</p><ul><li>deep</li></ul></li></ul></b>',
      '<h2>Title <em>here</em></h2><p>caf\u00e9&nbsp;text<br>next <code>x &lt; y</code></p><pre><code class="language-js">let a = 1;\n</code></pre>' +
        '<blockquote><p>quoted</p></blockquote><table><thead><tr><th>h1</th><th>h2</th></tr></thead><tbody><tr><td>a</td><td><b>b</b></td></tr></tbody></table>' +
        '<script>window.__ran = true</script><img src="https://e.x/i.png" alt="pic" onerror="window.__ran = true">',
    ];
    const pasteInto = async () => {
      await session.execute(
        `const editor = window.__scribbetWindow.editor;
         return editor.setMarkdown('').then(() => { editor.view().focus(); return null; });`,
      );
      await press(CTRL, 'v');
      await waitFor(async () => (await session.execute('return window.__scribbetWindow.editor.getMarkdown()')).trim() !== '', 'the paste');
      return session.execute('return window.__scribbetWindow.editor.getMarkdown()');
    };
    for (const html of offers) {
      await offer('text/html', html);
      const throughHost = await pasteInto();
      // The host's read refused: the paste takes what the web view hands the paste event.
      await session.execute(
        `window.__open = XMLHttpRequest.prototype.open;
         XMLHttpRequest.prototype.open = function (method, url, ...rest) {
           if (String(url).includes('clipboard')) throw new Error('refused for the test');
           return window.__open.call(this, method, url, ...rest);
         };
         return null;`,
      );
      try {
        assert.equal(await pasteInto(), throughHost);
      } finally {
        await session.execute('XMLHttpRequest.prototype.open = window.__open; return null;');
      }
    }
    assert.equal(await session.execute('return window.__ran ?? false'), false);
    // Left saved, so that the next test's open finds no unsaved changes.
    await saveAndWait(session, path);
  });

  test('a pasted screenshot reaches the images controller', async () => {
    const path = await openFresh('shot.md', 'x\n');
    await session.execute(`
      window.__imageFiles = [];
      document.addEventListener('editor-image-files', (event) => {
        window.__imageFiles.push(event.detail.files.map((file) => [file.type, file.size]));
      }, true);
      return null;`);
    await offer('image/png', png);
    await select('x');
    await press(CTRL, 'v');
    await waitFor(() => session.execute('return window.__imageFiles.length > 0'), 'the image files');
    assert.deepEqual(await session.execute('return window.__imageFiles'), [[['image/png', png.length]]]);
    // The stored image goes in a moment later: left saved, so that the next test's open finds no unsaved changes.
    await waitFor(async () => (await session.execute('return window.__scribbetWindow.editor.getMarkdown()')).includes(']('), 'the stored image linked');
    await saveAndWait(session, path);
  });

  // A browser's copy of an image: its HTML names the image by an address the document cannot keep,
  // and the image itself comes along. The HTML pastes nothing, so the image is stored and linked.
  for (const [name, address] of [
    ['a data: address', `data:image/png;base64,${png.toString('base64')}`],
    ['a file: address', 'file:///tmp/copied.png'],
  ]) {
    test(`an image copied with HTML whose img has ${name} is stored and linked, and saved`, async () => {
      const file = `copied-${name.split(':')[0].slice(2)}.md`;
      const path = await openFresh(file, 'x\n');
      const html = join(folder, `${file}.html`);
      const image = join(folder, `${file}.png`);
      writeFileSync(html, `<meta charset="utf-8"><img src="${address}" alt="pic">`);
      writeFileSync(image, png);
      const owner = ownClipboard(spawn(clipboardOwner, ['text/html', html, 'image/png', image], { stdio: ['ignore', 'pipe', 'inherit'] }));
      await new Promise((resolve) => owner.stdout.once('data', resolve));
      await select('x');
      await press(CTRL, 'v');
      const stored = /^x!\[(image-\d{17})\]\((\/[^)]+\/user-images\/image-\d{17}\.png)\)\n$/;
      await waitFor(async () => stored.test(await session.execute('return window.__scribbetWindow.editor.getMarkdown()')), 'the stored image linked');
      await saveAndWait(session, path);
      const saved = readFileSync(path, 'utf8');
      const [, alt, link] = stored.exec(saved) ?? [];
      assert.ok(link, saved);
      assert.ok(link.endsWith(`/${alt}.png`));
      assert.deepEqual(readFileSync(link), png);
    });
  }
});
