import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';
import { Session, keys, waitFor } from '../driver.mjs';
import { CTRL, SHIFT, commonEnds, describeChange, openFile, openInThisWindow, placeCaret, pressKeys as press, saveAndWait as save, typeAfter as typeAt, typeKeys, windowTitle } from '../editing.mjs';
import { scriptAnswers, shownDialogs } from '../scripted-dialogs.mjs';
import { largeDocument, OPENING_LINE } from '../large-document.mjs';

// The document session in the real program: files of a corpus are opened through the open dialog,
// saved with and without an edit, and written only where they were edited; the read-back question
// and failed writes. Dialogs are answered from a script (the program runs for automation).
const work = process.env.SCRIBBET_E2E_WORK;
const corpus = new URL('../corpus/', import.meta.url).pathname;
const folder = join(work, 'session-e2e');

/** The lines and blank-line-separated chunk of `text` (bytes as latin1) around `at`: the block's byte range. */
function blockAround(text, at) {
  const blank = /\r?\n[ \t]*\r?\n/g;
  let start = 0;
  let end = text.length;
  for (let m; (m = blank.exec(text)); ) {
    if (m.index + m[0].length <= at) start = m.index + m[0].length;
    else if (m.index >= at) {
      end = m.index;
      break;
    }
  }
  // The block's last line ends before its line break; a last block keeps the file's final line break.
  if (end === text.length) end = text.replace(/\r?\n$/, '').length;
  return { start, end };
}

// Each file of the corpus, and a word in the block that gets the edit: the character goes after it.
const corpusFiles = [
  { name: 'meeting-notes.md', word: 'translation', about: 'CRLF, setext headings, reference links, * lists' },
  { name: 'garden-readme.md', word: 'column', about: 'BOM, _ and __ emphasis, mixed nested list markers, fences' },
  { name: 'lemon-cake.md', word: 'sugar', about: '--- front matter, a table with ragged pipes' },
  { name: 'sampling.md', word: 'worth', about: '+++ front matter, math, an HTML block' },
  { name: 'todo.md', word: 'plants', about: 'no final newline, task list, block quote' },
  { name: 'changelog.md', word: 'Crash', about: 'BOM, CRLF and front matter, a list item' },
  { name: 'packing.md', word: 'Packing', about: 'a setext heading, lists numbered with ")"' },
  { name: 'field-report.md', word: 'overnight', about: 'HTML blocks, footnotes, inline HTML, hard breaks' },
  { name: 'travel-journal.md', word: 'Mochi', about: 'accents, CJK and emoji before the edit' },
  { name: 'lemon-cake.md', word: 'dessert', about: 'an edit in the --- front matter' },
  { name: 'changelog.md', word: 'layout', about: 'an edit in CRLF front matter' },
];

describe('the document session over a corpus of Markdown files', () => {
  let session;
  let label;

  const pressKeys = (...keys) => press(session, ...keys);
  const title = () => windowTitle(session);
  const menu = (id) => session.host('plugin:event|emit_to', { target: label, event: 'menu', payload: id });
  const sessionOpen = () => openInThisWindow(session);
  const open = (path) => openFile(session, path);
  const typeAfter = (word, text) => typeAt(session, word, text);
  const saveAndWait = (path, start) => save(session, path, start);

  const setSerializeHook = (script) =>
    session.execute(`window.__scribbetWindow.editor.setSerializeHook(${script}); return null;`);

  before(async () => {
    rmSync(folder, { recursive: true, force: true });
    mkdirSync(folder, { recursive: true });
    scriptAnswers();
    session = await Session.start();
    label = await session.label();
    await session.waitForPage();
    await session.execute(`
      window.__warnings = [];
      const warn = console.warn.bind(console);
      console.warn = (...args) => {
        const line = args.map(String).join(' ');
        if (line.startsWith('Saved with full re-serialisation')) window.__warnings.push(line);
        warn(...args);
      };
      return null;`);
  });
  after(async () => {
    await session?.end();
    chmodSync(folder, 0o755);
  });

  for (const { name, word, about } of corpusFiles) {
    test(`${name} (${about}): saved unedited it stays byte for byte; an edit after "${word}" rewrites only its block`, async () => {
      const path = join(folder, name);
      copyFileSync(join(corpus, name), path);
      const original = readFileSync(path);
      await open(path);
      await session.execute('window.__warnings = []; return null;');

      await saveAndWait(path);
      assert.deepEqual(readFileSync(path), original, 'an unedited save writes the file unchanged');

      await typeAfter(word, 'Q');
      await saveAndWait(path);
      const saved = readFileSync(path);
      const warnings = await session.execute('return window.__warnings');
      const change = describeChange(original, saved);
      assert.ok(saved.includes(`${word}Q`), `the edit was written: ${change}`);
      const block = blockAround(original.toString('latin1'), original.indexOf(word));
      const { prefix, suffix } = commonEnds(original, saved);
      assert.ok(
        prefix >= block.start && suffix >= original.length - block.end,
        `only bytes ${block.start}..${block.end} (the edited block) may change, but ${change}; warnings: ${JSON.stringify(warnings)}`,
      );
      // A file with one kind of line end keeps it in the rewritten block too.
      const ends = (buf) => ({ crlf: buf.includes('\r\n'), lf: /(^|[^\r])\n/.test(buf.toString('latin1')) });
      if (!ends(original).lf) assert.equal(ends(saved).lf, false, 'no LF line end in a CRLF file');
      if (!ends(original).crlf) assert.equal(ends(saved).crlf, false, 'no CRLF line end in an LF file');
      assert.deepEqual(warnings, [], 'no block beyond the edited one was written again');
      assert.deepEqual(shownDialogs(), [], 'no question was asked');
    });
  }

  test('save as writes the edited document to the new path and leaves the old file as it was', async () => {
    const path = join(folder, 'saveas-source.md');
    const target = join(folder, 'saveas-target.md');
    copyFileSync(join(corpus, 'changelog.md'), path);
    const original = readFileSync(path);
    await open(path);
    await typeAfter('Wrong', 'Q');
    scriptAnswers(target);
    await saveAndWait(target, () => pressKeys(CTRL, SHIFT, 's'));
    assert.deepEqual(shownDialogs().map((d) => [d.dialog, d.defaultPath]), [['save', path]]);
    assert.equal(await title(), 'saveas-target.md - Scribbet');
    assert.deepEqual(readFileSync(path), original);
    const saved = readFileSync(target);
    assert.ok(saved.includes('WrongQ'));
    const block = blockAround(original.toString('latin1'), original.indexOf('Wrong'));
    const { prefix, suffix } = commonEnds(original, saved);
    assert.ok(prefix >= block.start && suffix >= original.length - block.end, describeChange(original, saved));

    // The next save goes to the new file.
    await typeAfter('scripts', 'Z');
    await saveAndWait(target);
    assert.ok(readFileSync(target).includes('scriptsZ'), readFileSync(target, 'utf8'));
    assert.deepEqual(readFileSync(path), original);
  });

  describe('a text that would read back differently', () => {
    const text = 'Alpha paragraph.\n\nBeta paragraph.\n\nGamma paragraph.\n';
    let round = 0;
    let path;
    let copy;

    // Each case has a folder of its own: the file the case before left on screen is not touched, so
    // the disk watch has nothing to report while the next one opens.
    beforeEach(() => {
      const own = join(folder, `unverified-${(round += 1)}`);
      mkdirSync(own, { recursive: true });
      path = join(own, 'unverified.md');
      copy = join(own, 'unverified - Copy.md');
    });

    /** Opens the file, edits it and saves with a writer that spoils the edited block; answers with `answers`. */
    async function saveSpoiled(...answers) {
      writeFileSync(path, text);
      await open(path);
      // The last letter of "Beta" typed over (a letter only inserted goes into the file as it
      // stands, without the writer).
      assert.equal(await placeCaret(session, 'Beta', { after: true }), true);
      await pressKeys(SHIFT, '\uE012');
      await typeKeys(session, 'Q');
      await waitFor(async () => (await title()).startsWith('*'), 'the dirty title');
      // The writer turns the typed letter into another one, whatever part of the document it writes.
      await setSerializeHook(`(text) => text.replaceAll('Q', 'X')`);
      try {
        scriptAnswers(...answers);
        await pressKeys(CTRL, 's');
        await waitFor(() => shownDialogs().length >= answers.length, 'the dialogs');
        await session.pageTurn();
      } finally {
        await setSerializeHook('null');
      }
      const [question, ...rest] = shownDialogs();
      assert.equal(question.dialog, 'message');
      assert.equal(question.title, 'Scribbet');
      assert.equal(question.kind, 'warning');
      assert.match(
        question.message,
        /^unverified\.md cannot be saved exactly as shown: .+\.\n\nSave Anyway to write it like this, or Save As New File to keep unverified\.md unchanged\.$/s,
      );
      assert.deepEqual(question.buttons, ['Save Anyway', 'Save As New File…', 'Cancel']);
      return rest;
    }

    test('"Save Anyway" writes it to the file', async () => {
      const rest = await saveSpoiled('Save Anyway');
      assert.deepEqual(rest, []);
      await waitFor(() => readFileSync(path, 'utf8') !== text, 'the write');
      assert.equal(readFileSync(path, 'utf8'), 'Alpha paragraph.\n\nBetX paragraph.\n\nGamma paragraph.\n');
      await waitFor(async () => (await title()) === 'unverified.md - Scribbet', 'the clean title');
    });

    test('"Save As New File…" writes a copy and keeps the file unchanged', async () => {
      const rest = await saveSpoiled('Save As New File…', copy);
      assert.deepEqual(rest.map((d) => [d.dialog, d.defaultPath]), [['save', copy]]);
      await waitFor(() => existsSync(copy), 'the copy');
      assert.equal(readFileSync(copy, 'utf8'), 'Alpha paragraph.\n\nBetX paragraph.\n\nGamma paragraph.\n');
      assert.equal(readFileSync(path, 'utf8'), text);
      await waitFor(async () => (await title()) === 'unverified - Copy.md - Scribbet', 'the copy in the title');
    });

    test('"Save As New File…" refuses the file itself: "Choose another file name"', async () => {
      const rest = await saveSpoiled('Save As New File…', path);
      assert.deepEqual(
        rest.map((d) => [d.dialog, d.kind ?? null, d.message ?? d.defaultPath]),
        [
          ['save', null, copy],
          ['message', 'error', 'Choose another file name: unverified.md must stay unchanged.'],
        ],
      );
      assert.equal(readFileSync(path, 'utf8'), text);
      assert.equal(existsSync(copy), false);
      assert.equal(await title(), '*unverified.md - Scribbet');
    });

    test('"Cancel" writes nothing and the document stays edited', async () => {
      const rest = await saveSpoiled('Cancel');
      assert.deepEqual(rest, []);
      assert.equal(readFileSync(path, 'utf8'), text);
      assert.equal(existsSync(copy), false);
      assert.equal(await title(), '*unverified.md - Scribbet');
      // With a sound writer the same document saves without a question.
      scriptAnswers();
      await saveAndWait(path);
      assert.equal(readFileSync(path, 'utf8'), 'Alpha paragraph.\n\nBetQ paragraph.\n\nGamma paragraph.\n');
      assert.deepEqual(shownDialogs(), []);
    });
  });

  describe('a write that fails keeps the document edited and the file as it was', () => {
    const isRoot = process.getuid?.() === 0;
    const cases = [
      {
        what: 'a read-only file',
        block: (path) => chmodSync(path, 0o444),
        unblock: (path) => chmodSync(path, 0o644),
        error: 'Permission denied (os error 13)',
      },
      {
        what: 'a folder where the temporary file goes',
        block: (path) => mkdirSync(join(folder, `.${path.split('/').pop()}.${session.pid}.tmp`)),
        unblock: (path) => rmSync(join(folder, `.${path.split('/').pop()}.${session.pid}.tmp`), { recursive: true }),
        error: 'File exists (os error 17)',
      },
      {
        what: 'a read-only folder',
        skip: isRoot && 'the superuser may write into a read-only folder',
        block: () => chmodSync(folder, 0o555),
        unblock: () => chmodSync(folder, 0o755),
        error: 'Permission denied (os error 13)',
      },
    ];

    for (const [index, { what, skip, block, unblock, error }] of cases.entries()) {
      test(`saving over ${what}`, { skip }, async () => {
        const name = `failing-${index}.md`;
        const path = join(folder, name);
        copyFileSync(join(corpus, 'todo.md'), path);
        const original = readFileSync(path);
        await open(path);
        await typeAfter('Renew', 'Q');
        const inode = statSync(path).ino;
        block(path);
        try {
          scriptAnswers();
          await pressKeys(CTRL, 's');
          await waitFor(() => shownDialogs().length > 0, 'the error');
        } finally {
          unblock(path);
        }
        assert.deepEqual(shownDialogs().map((d) => [d.dialog, d.kind, d.title, d.message]), [
          ['message', 'error', 'Scribbet', `Could not save ${name}: ${error}`],
        ]);
        assert.equal(await title(), `*${name} - Scribbet`);
        assert.deepEqual(readFileSync(path), original);
        assert.equal(statSync(path).ino, inode);
        assert.deepEqual(readdirSync(folder).filter((f) => f.endsWith('.tmp')), [], 'no temporary file is left');

        // Once the way is clear, the same edit saves.
        scriptAnswers();
        await saveAndWait(path);
        assert.ok(readFileSync(path).includes('RenewQ'));
      });
    }

    test('opening another file after "Save" failed keeps the edited document', async () => {
      const name = 'failing-before-open.md';
      const path = join(folder, name);
      const other = join(folder, 'other.md');
      copyFileSync(join(corpus, 'todo.md'), path);
      copyFileSync(join(corpus, 'packing.md'), other);
      const original = readFileSync(path);
      await open(path);
      await typeAfter('Renew', 'Q');
      chmodSync(path, 0o444);
      try {
        scriptAnswers('Save', other);
        await sessionOpen();
        await waitFor(() => shownDialogs().length >= 2, 'the question and the error');
        await session.pageTurn();
      } finally {
        chmodSync(path, 0o644);
      }
      assert.deepEqual(shownDialogs().map((d) => [d.dialog, d.message]), [
        ['message', `Do you want to save the changes to ${name}?`],
        ['message', `Could not save ${name}: Permission denied (os error 13)`],
      ]);
      assert.equal(await title(), `*${name} - Scribbet`);
      assert.deepEqual(readFileSync(path), original);
      scriptAnswers();
      await saveAndWait(path);
      assert.ok(readFileSync(path).includes('RenewQ'));
    });

    test('save as into a folder that is a file', async () => {
      const name = 'failing-saveas.md';
      const path = join(folder, name);
      const notFolder = join(folder, 'plain.txt');
      writeFileSync(notFolder, 'not a folder\n');
      copyFileSync(join(corpus, 'todo.md'), path);
      const original = readFileSync(path);
      await open(path);
      await typeAfter('Renew', 'Q');
      scriptAnswers(join(notFolder, 'new.md'));
      await menu('file.saveAs');
      await waitFor(() => shownDialogs().length >= 2, 'the error');
      assert.deepEqual(shownDialogs().map((d) => [d.dialog, d.message ?? d.defaultPath]), [
        ['save', path],
        ['message', 'Could not save new.md: Not a directory (os error 20)'],
      ]);
      assert.equal(await title(), `*${name} - Scribbet`);
      assert.deepEqual(readFileSync(path), original);
      assert.equal(readFileSync(notFolder, 'utf8'), 'not a folder\n');
    });
  });

  test('an edit made while a save is being written stays unsaved and goes out with the next save', async () => {
    const path = join(folder, 'edited-while-saving.md');
    copyFileSync(join(corpus, 'todo.md'), path);
    await open(path);
    await typeAfter('Renew', 'Q');
    // The write waits until the test lets it go.
    await session.execute(`
      const host = window.__scribbetWindow.session.host;
      const write = host.writeText;
      const held = new Promise((resolve) => { window.__releaseWrite = resolve; });
      window.__writeHeld = false;
      window.__written = false;
      host.writeText = async (...args) => {
        window.__writeHeld = true;
        await held;
        host.writeText = write;
        try {
          return await write.apply(host, args);
        } finally {
          window.__written = true;
        }
      };
      return null;`);
    const inode = statSync(path).ino;
    await pressKeys(CTRL, 's');
    await waitFor(() => session.execute('return window.__writeHeld'), 'the save to reach its write');
    await typeAfter('Book', 'Z');
    await session.execute('window.__releaseWrite(); return null;');
    await waitFor(() => session.execute('return window.__written'), 'the first save');
    // What the save does once its write is answered comes in the page's turn after it.
    await session.pageTurn();
    assert.notEqual(statSync(path).ino, inode);
    const first = readFileSync(path, 'utf8');
    assert.ok(first.includes('RenewQ') && !first.includes('BookZ'), first);
    assert.equal(await title(), '*edited-while-saving.md - Scribbet');

    await saveAndWait(path);
    const second = readFileSync(path, 'utf8');
    assert.ok(second.includes('RenewQ') && second.includes('BookZ'), second);
    assert.equal(second, first.replace('Book', 'BookZ'));
  });

  test('a long file (256 KB) shows its opening first, takes no edit or save while it loads, then saves unedited byte for byte, and an edit near its end where it was made', { timeout: 600_000 }, async () => {
    const small = join(folder, 'before-large.md');
    copyFileSync(join(corpus, 'todo.md'), small);
    await open(small);
    const smallInode = statSync(small).ino;
    const path = join(folder, 'large.md');
    // Long enough to be read in stretches; the edit goes into the last one.
    writeFileSync(path, `${largeDocument(256 * 1024)}\nClosing paragraph of the long document.\n`);
    const original = readFileSync(path);

    scriptAnswers(path);
    await openInThisWindow(session);
    const opening = () =>
      session.execute('const [line] = arguments; return window.__scribbetWindow.editor.view().dom.textContent.startsWith(line);', OPENING_LINE);
    await waitFor(opening, 'the opening of the document', 120_000);
    assert.equal(await title(), 'before-large.md - Scribbet', 'the first screen shows before the load ends');

    // While it loads: a typed letter is refused, and a save (of the document being replaced) is not made.
    await session.execute('window.__scribbetWindow.editor.view().focus(); return null;');
    await pressKeys('Z');
    await pressKeys(CTRL, 's');
    assert.ok(!(await session.execute('return window.__scribbetWindow.editor.view().dom.textContent')).includes('Z' + OPENING_LINE));
    assert.equal(await title(), 'before-large.md - Scribbet', 'still loading');

    await waitFor(async () => (await title()) === 'large.md - Scribbet', 'the load to end', 480_000);
    assert.equal(await session.execute('return window.__scribbetWindow.editor.isModified()'), false);
    await session.pageTurn();
    assert.equal(statSync(small).ino, smallInode, 'the save asked for while loading wrote nothing');
    assert.deepEqual(readFileSync(path), original);

    await saveAndWait(path);
    assert.deepEqual(readFileSync(path), original, 'an unedited save writes the file unchanged');

    await typeAfter('Closing paragraph', 'Q');
    await saveAndWait(path);
    const saved = readFileSync(path, 'utf8');
    assert.equal(saved, original.toString('utf8').replace('Closing paragraph', 'Closing paragraphQ'), describeChange(original, readFileSync(path)));
    scriptAnswers();
  });

  test('a long file (1 MB) scrolled with keys while it loads keeps the text in view where it was as more is shown, and after the load', { timeout: 600_000 }, async () => {
    const path = join(folder, 'scrolled-while-loading.md');
    writeFileSync(path, largeDocument(1024 * 1024));
    scriptAnswers(path);
    await openInThisWindow(session);
    const blocks = () => session.execute('return window.__scribbetWindow.editor.view().state.doc.childCount');
    const loading = () => session.execute('return document.querySelector(".md-load-progress") !== null');
    await waitFor(async () => (await loading()) && (await blocks()) > 400, 'the first shows of the long file', 120_000);
    await session.execute('window.__scribbetWindow.editor.view().focus(); return null;');
    // The block at the top of the view: its text and where it stands, and the scroll offset.
    const inView = () =>
      session.execute(
        `const root = document.querySelector('#editor');
         const dom = window.__scribbetWindow.editor.view().dom;
         const box = root.getBoundingClientRect();
         // The first block under the middle of the view from 40 px below its top (between blocks lies the editable element).
         for (let y = box.top + 40; y < box.bottom; y += 10) {
           let block = document.elementFromPoint(box.left + box.width / 2, y);
           while (block && block.parentElement !== dom) block = block.parentElement;
           if (block) return { text: block.textContent.slice(0, 80), top: Math.round(block.getBoundingClientRect().top), scroll: root.scrollTop };
         }
         return null;`,
      );
    for (let i = 0; i < 6; i++) await pressKeys(keys.PAGE_DOWN);
    // The keys scrolled, and that scroll has ended: the view is the same on either side of a turn of the page.
    const scrolled = async () => {
      const before = await inView();
      await session.pageTurn();
      return before?.scroll > 0 && JSON.stringify(before) === JSON.stringify(await inView()) && before;
    };
    const seen = await waitFor(scrolled, 'the scroll of the keys to end');
    assert.ok(seen.scroll > 0, `the keys scrolled the document: ${JSON.stringify(seen)}`);
    const shown = await blocks();
    await waitFor(async () => (await blocks()) > shown + 1000 || !(await loading()), 'more blocks shown', 120_000);
    assert.ok(await loading(), 'the file was still loading after those shows');
    assert.deepEqual(await inView(), seen, 'the text in view stayed where it was while blocks were shown');
    await waitFor(async () => (await title()) === 'scrolled-while-loading.md - Scribbet', 'the load to end', 480_000);
    await session.pageTurn();
    assert.deepEqual(await inView(), seen, 'the text in view stayed where it was once the load ended');
  });

  test('a long file whose opening uses a label and a footnote defined only at its end reads as one reading of the whole text', { timeout: 600_000 }, async () => {
    const path = join(folder, 'late-label.md');
    // Read in several stretches: the first cannot be shown before the last, which defines its label, is read.
    const body = largeDocument(512 * 1024).slice(OPENING_LINE.length + 2);
    writeFileSync(path, `${OPENING_LINE} See [the notes][late] and a note[^late].\n\n${body}\n[late]: https://example.com/late "Late"\n\n[^late]: Defined at the end.\n`);
    scriptAnswers(path);
    await openInThisWindow(session);
    await waitFor(async () => (await title()) === 'late-label.md - Scribbet', 'the load to end', 480_000);
    const opening = await session.execute(
      `const first = window.__scribbetWindow.editor.view().dom.querySelector('p');
       const link = first.querySelector('a');
       return { text: first.textContent, href: link && link.getAttribute('href'), title: link && link.getAttribute('title'), note: first.querySelector('sup[data-type="footnote_reference"]')?.getAttribute('data-label') ?? null };`,
    );
    assert.deepEqual({ href: opening.href, title: opening.title, note: opening.note }, { href: 'https://example.com/late', title: 'Late', note: 'late' }, opening.text);
    // Every block as one reading of the whole text gives it.
    const same = await session.execute(
      `const { editor } = window.__scribbetWindow;
       return JSON.stringify(editor.view().state.doc.toJSON()) === JSON.stringify(editor.parse(editor.saveBaseText()).toJSON());`,
    );
    assert.equal(same, true);
    assert.equal(await session.execute('return window.__scribbetWindow.editor.isModified()'), false);
    scriptAnswers();
  });

  test('a file opened over an edited long one (256 KB), and a new document after it, are exactly themselves: shown, undone, typed into and saved with nothing of the long one', { timeout: 600_000 }, async () => {
    const longPath = join(folder, 'long-replaced.md');
    writeFileSync(longPath, `${largeDocument(256 * 1024)}\nClosing paragraph of the long document.\n`);
    const longText = readFileSync(longPath);
    const path = join(folder, 'after-long.md');
    copyFileSync(join(corpus, 'todo.md'), path);
    const original = readFileSync(path);
    const shown = () =>
      session.execute(
        `const { editor } = window.__scribbetWindow;
         const view = editor.view();
         return { text: view.dom.textContent, blocks: view.dom.children.length, count: view.state.doc.childCount, same: JSON.stringify(view.state.doc.toJSON()) === JSON.stringify(editor.parse(arguments[0]).toJSON()) };`,
        original.toString('utf8'),
      );
    const openLong = async () => {
      const dirty = (await title()).startsWith('*');
      scriptAnswers(...(dirty ? ["Don't Save"] : []), longPath);
      await openInThisWindow(session);
      // Its title shows once the load has ended.
      await waitFor(async () => (await title()) === 'long-replaced.md - Scribbet', 'the long file to load', 480_000);
      scriptAnswers();
      // An unsaved edit, with its undo step.
      await typeAfter('Closing paragraph', 'Q');
    };

    // Opened over it (the unsaved change asked about first, in open), the file is shown as read.
    await openLong();
    await open(path);
    let now = await shown();
    assert.equal(now.same, true, now.text);
    // Shown: a block in the page for each of its blocks, and no text of the long one.
    assert.equal(now.blocks, now.count, now.text);
    assert.ok(!now.text.includes(OPENING_LINE) && !now.text.includes('Closing paragraph'), now.text);
    // Nothing of the long document's history: undo leaves the file as it is.
    await pressKeys(CTRL, 'z');
    await pressKeys(CTRL, 'z');
    now = await shown();
    assert.equal(now.same, true, now.text);
    assert.equal(await title(), 'after-long.md - Scribbet');
    await saveAndWait(path);
    assert.deepEqual(readFileSync(path), original, 'an unedited save writes the file unchanged');
    await typeAfter('plants', 'Q');
    await saveAndWait(path);
    assert.equal(readFileSync(path, 'utf8'), original.toString('utf8').replace('plants', 'plantsQ'));
    assert.deepEqual(readFileSync(longPath), longText, "the long file's unsaved change was not written");

    // A new document over it is empty and takes what is typed.
    await openLong();
    scriptAnswers("Don't Save");
    await session.execute('window.__scribbetWindow.runner.fire("file.new"); return null;');
    await waitFor(async () => (await title()) === 'Untitled - Scribbet', 'the new document');
    assert.deepEqual(shownDialogs().map((d) => d.dialog), ['message'], 'the unsaved change was asked about');
    assert.equal(await session.execute('return window.__scribbetWindow.editor.view().dom.textContent'), '');
    await pressKeys(CTRL, 'z');
    assert.equal(await session.execute('return window.__scribbetWindow.editor.view().dom.textContent'), '');
    await session.execute('window.__scribbetWindow.editor.view().focus(); return null;');
    await typeKeys(session, 'N', 'e', 'w');
    await waitFor(async () => (await session.execute('return window.__scribbetWindow.editor.getMarkdown()')) === 'New\n', 'the typed text');
    assert.deepEqual(readFileSync(longPath), longText);
    scriptAnswers("Don't Save");
    await session.execute('window.__scribbetWindow.runner.fire("file.new"); return null;');
    await waitFor(async () => (await title()) === 'Untitled - Scribbet', 'a clean new document');
    scriptAnswers();
  });

  test('a long table loads out of sight, a note counting its rows in its place, then shows whole as one reading of the whole text and saves a key as typed', { timeout: 600_000 }, async () => {
    const path = join(folder, 'long-table.md');
    const rows = 10_000;
    const text = `Before the table.\n\n| Name | Value | Note |\n| :--- | ---: | :---: |\n${Array.from({ length: rows }, (_, i) => `| row ${i} | ${i * 7} | note ${i} |`).join('\n')}\n\nAfter the table.\n`;
    writeFileSync(path, text);
    scriptAnswers(path);
    await openInThisWindow(session);
    // What the page shows while the rows come in: the note's text, and whether the table is out of sight.
    const sample = () =>
      session.execute(
        `const dom = window.__scribbetWindow.editor.view().dom;
         const table = dom.querySelector('table');
         return { note: dom.querySelector('.md-table-filling-note')?.textContent ?? null, hidden: table ? getComputedStyle(table).display === 'none' : null, title: document.title };`,
      );
    const notes = [];
    for (let seen = await sample(); seen.title !== 'long-table.md - Scribbet'; seen = await sample()) {
      if (seen.note !== null) {
        assert.equal(seen.hidden, true, 'the table is out of sight while its note shows');
        notes.push(seen.note);
      }
      // The pace of the sampling, which only has to see the note at least once.
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    assert.ok(notes.length > 0, 'the note showed while the table loaded');
    for (const note of notes) assert.match(note, /^Loading a table: [\d,]+ of 10,001 rows$/);
    const counts = notes.map((note) => Number(note.split(' ')[3].replaceAll(',', '')));
    assert.deepEqual(counts, [...counts].sort((a, b) => a - b), 'the count only grows');
    // Whole: shown, every row in the page, no note, and every block as one reading of the whole text gives it.
    const end = await session.execute(
      `const { editor } = window.__scribbetWindow;
       const dom = editor.view().dom;
       const table = dom.querySelector('table');
       return { note: dom.querySelector('.md-table-filling-note') !== null, hidden: getComputedStyle(table).display === 'none', rows: table.querySelectorAll('tr').length,
                same: editor.parse(editor.saveBaseText()).eq(editor.view().state.doc), modified: editor.isModified() };`,
    );
    assert.deepEqual(end, { note: false, hidden: false, rows: rows + 1, same: true, modified: false });
    await typeAfter('note 9998', 'Q');
    await saveAndWait(path);
    assert.equal(readFileSync(path, 'utf8'), text.replace('note 9998', 'note 9998Q'), describeChange(Buffer.from(text), readFileSync(path)));
    scriptAnswers();
  });

  test('a long text written whole is read back before the file is written: a difference is asked about, a match is written', { timeout: 600_000 }, async () => {
    const path = join(folder, 'long-whole.md');
    // Long enough to be read back by the background reader.
    const text = Array.from({ length: 4000 }, (_, i) => `Paragraph ${i} of a long file.`).join('\n\n') + '\n';
    writeFileSync(path, text);
    await open(path);
    // Every plan writes the whole document.
    await session.execute(
      `const { editor } = window.__scribbetWindow;
       const prepare = editor.prepareSave;
       window.__restorePrepareSave = () => { editor.prepareSave = prepare; };
       editor.prepareSave = (options) => prepare.call(editor, { ...options, fullReason: options?.fullReason ?? 'whole for the test' });
       return null;`,
    );
    try {
      await typeAfter('Paragraph 0', 'Q');
      await setSerializeHook(`(text) => text.replaceAll('Q', 'X')`);
      try {
        scriptAnswers('Cancel');
        await pressKeys(CTRL, 's');
        await waitFor(() => shownDialogs().length >= 1, 'the question', 120_000);
        await session.pageTurn();
      } finally {
        await setSerializeHook('null');
      }
      const [question, ...rest] = shownDialogs();
      assert.deepEqual(rest, []);
      assert.match(question.message, /^long-whole\.md cannot be saved exactly as shown: block 1 \(paragraph\) reads back differently\.\n/);
      assert.equal(readFileSync(path, 'utf8'), text);
      assert.equal(await title(), '*long-whole.md - Scribbet');

      scriptAnswers();
      await saveAndWait(path);
      assert.deepEqual(shownDialogs(), []);
      assert.equal(readFileSync(path, 'utf8'), text.replace('Paragraph 0 ', 'Paragraph 0Q '));
    } finally {
      await session.execute('window.__restorePrepareSave(); return null;');
    }
  });

  test('a file that cannot be read is not opened and the shown document stays', async () => {
    const path = join(folder, 'latin1.md');
    writeFileSync(path, Buffer.from('Caf\xe9 au lait\n', 'latin1'));
    const shown = join(folder, 'still-shown.md');
    copyFileSync(join(corpus, 'todo.md'), shown);
    await open(shown);
    scriptAnswers(path);
    await sessionOpen();
    await waitFor(() => shownDialogs().length >= 2, 'the error');
    const [, error] = shownDialogs();
    assert.equal(error.kind, 'error');
    assert.match(error.message, /^Could not open latin1\.md: .+/);
    assert.equal(await title(), 'still-shown.md - Scribbet');
    assert.equal(await session.execute('return window.__scribbetWindow.session.currentPath()'), shown);
  });

  // Last: this one closes the window.
  test('a close request whose save fails keeps the window open and the file as it was', async () => {
    const closeWindowTool = join(work, 'close-window');
    if (!existsSync(closeWindowTool)) {
      execFileSync('cc', ['-o', closeWindowTool, new URL('../tools/close-window.c', import.meta.url).pathname, '-lX11']);
    }
    const name = 'close-failing.md';
    const path = join(folder, name);
    copyFileSync(join(corpus, 'todo.md'), path);
    const original = readFileSync(path);
    await open(path);
    await typeAfter('Renew', 'Q');
    // A title of its own, so that the close request reaches this window and no other.
    const windowTitle = `session-close-${process.pid}`;
    await session.host('plugin:window|set_title', { value: windowTitle });
    const handles = await session.handles();

    chmodSync(path, 0o444);
    try {
      scriptAnswers('Save');
      execFileSync(closeWindowTool, [windowTitle]);
      await waitFor(() => shownDialogs().length >= 2, 'the question and the error');
    } finally {
      chmodSync(path, 0o644);
    }
    assert.deepEqual(shownDialogs().map((d) => d.message), [
      `Do you want to save the changes to ${name}?`,
      `Could not save ${name}: Permission denied (os error 13)`,
    ]);
    await session.pageTurn();
    assert.deepEqual(await session.handles(), handles, 'the window stays open');
    assert.deepEqual(readFileSync(path), original);
    assert.equal(await session.execute('return document.title'), `*${name} - Scribbet`);

    // Asked again with the way clear, the save goes through and the window closes.
    scriptAnswers('Save');
    execFileSync(closeWindowTool, [windowTitle]);
    await waitFor(async () => (await session.handles()).length === handles.length - 1, 'the window to close');
    assert.ok(readFileSync(path).includes('RenewQ'));
  });
});
