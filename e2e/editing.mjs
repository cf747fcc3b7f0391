// Editing a document in the real program: keys through WebDriver, opening through the open dialog,
// typing at a word, saving, and comparing the bytes of a file before and after.
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { Session, waitFor } from './driver.mjs';
import { scriptAnswers, shownDialogs } from './scripted-dialogs.mjs';

export const CTRL = '\uE009';
export const SHIFT = '\uE008';

/** Presses the keys together and lets them go in reverse order. */
export async function pressKeys(session, ...keys) {
  const actions = [...keys.map((value) => ({ type: 'keyDown', value })), ...[...keys].reverse().map((value) => ({ type: 'keyUp', value }))];
  await session.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await session.call('DELETE', '/actions');
}

/** Empties the test file's folder and starts the program with no dialog answers; answers the session. */
export async function startWithFolder(folder) {
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder, { recursive: true });
  scriptAnswers();
  return Session.startPage();
}

/** Shows the text (or an empty document) and puts the caret at the end of its last text block, focused. */
export async function showMarkdown(session, markdown = '') {
  await session.executeAsync(
    `const [markdown, done] = arguments;
     const editor = window.__scribbetWindow.editor;
     editor.setMarkdown(markdown).then(() => {
       const view = editor.view();
       let end = 1;
       view.state.doc.descendants((node, pos) => { if (node.isTextblock) end = pos + 1 + node.content.size; return true; });
       view.focus();
       view.dispatch(view.state.tr.setSelection(view.state.selection.constructor.near(view.state.doc.resolve(end))));
       done(null);
     });`,
    markdown,
  );
}

/** Types the keys in one action sequence, as real key input. */
export async function typeKeys(session, ...values) {
  await session.typeText(values.join(''));
}

/**
 * Clicks the middle of the first element matching the CSS selector, holding the modifier keys
 * meanwhile. The point is taken once the element is on screen and no longer moving: a page still
 * drawing its blocks moves what follows them.
 */
export async function clickOn(session, css, { button = 0, hold = [] } = {}) {
  const [x, y] = await session.steady(
    () =>
      session.execute(
        `const element = document.querySelector(arguments[0]);
         if (!element) return null;
         const box = element.getBoundingClientRect();
         const [x, y] = [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];
         return x >= 0 && y >= 0 && x < innerWidth && y < innerHeight ? [x, y] : null;`,
        css,
      ),
    `${css} at rest on screen`,
  );
  const pauses = (count) => Array.from({ length: count }, () => ({ type: 'pause', duration: 0 }));
  await session.call('POST', '/actions', {
    actions: [
      { type: 'key', id: 'keyboard', actions: [...hold.map((value) => ({ type: 'keyDown', value })), ...pauses(3), ...hold.map((value) => ({ type: 'keyUp', value }))] },
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [...pauses(hold.length), { type: 'pointerMove', origin: 'viewport', x, y }, { type: 'pointerDown', button }, { type: 'pointerUp', button }],
      },
    ],
  });
  await session.call('DELETE', '/actions');
}

export const windowTitle = (session) => session.execute('return document.title');

/**
 * Starts the document session's own open in this window: the question about unsaved changes, the
 * open dialog and the file here (Ctrl+O opens a file in a new window once this one shows a document).
 */
export const openInThisWindow = (session) => session.execute('void window.__scribbetWindow.session.open(); return null;');

/** The path of the file this window shows, or null for an untitled document. */
export const shownPath = (session) => session.execute('return window.__scribbetWindow.session.currentPath()');

/**
 * Opens a file in this window through the open dialog; a dirty document is dropped first. A shown
 * file gone from disk makes the document edited once the disk watch sees it: that is waited for, so
 * that the question about unsaved changes is answered whenever the program asks it.
 */
export async function openFile(session, path) {
  const shown = await shownPath(session);
  if (shown !== null && !existsSync(shown)) {
    await waitFor(async () => (await windowTitle(session)).startsWith('*'), `the deleted ${basename(shown)} to count as edited`);
  }
  const dirty = (await windowTitle(session)).startsWith('*');
  scriptAnswers(...(dirty ? ["Don't Save"] : []), path);
  // The document shown before: a file opened again has the title it had, so the title alone would
  // not tell that it was opened.
  await session.execute('window.__shownBeforeOpen = window.__scribbetWindow.editor.view().state.doc; return null;');
  await openInThisWindow(session);
  const name = path.split('/').pop();
  const opened = () => session.execute('return window.__scribbetWindow.editor.view().state.doc !== window.__shownBeforeOpen');
  await waitFor(async () => (await windowTitle(session)) === `${name} - Scribbet` && (await opened()), `${name} to open`);
  assert.deepEqual(shownDialogs().map((d) => d.dialog), [...(dirty ? ['message'] : []), 'open']);
  scriptAnswers();
}

/**
 * Writes the file and opens it in this window through the open dialog; answers its path. The file
 * must not be the one shown: the disk watch would load the new text at a time of its own choosing,
 * before or after the open, so each case writes a file of its own.
 */
export async function writeAndOpen(session, path, text) {
  assert.notEqual(await shownPath(session), path, `${basename(path)} is shown already: give each case a file of its own`);
  writeFileSync(path, text);
  await openFile(session, path);
  return path;
}

/**
 * Focuses the editor and puts the caret at the start of `word` (its first occurrence in a text node
 * of the editor), or right after it; false when the editor does not show it.
 */
export function placeCaret(session, word, { after = false } = {}) {
  return session.execute(
    `const [word, after] = arguments;
     const view = window.__scribbetWindow.editor.view();
     const walker = document.createTreeWalker(view.dom, NodeFilter.SHOW_TEXT);
     for (let node; (node = walker.nextNode()); ) {
       const at = node.data.indexOf(word);
       if (at < 0) continue;
       view.focus();
       const pos = view.posAtDOM(node, after ? at + word.length : at);
       const Selection = view.state.selection.constructor;
       view.dispatch(view.state.tr.setSelection(Selection.near(view.state.doc.resolve(pos))));
       return true;
     }
     return false;`,
    word,
    after,
  );
}

/**
 * Focuses the editor and puts the caret at the end of the first occurrence of `text` in a text node
 * of the document (also in blocks that show a preview instead of their text).
 */
export async function caretAfterText(session, text) {
  const placed = await session.execute(
    `const [text] = arguments;
     const view = window.__scribbetWindow.editor.view();
     let at = -1;
     view.state.doc.descendants((node, pos) => {
       if (at < 0 && node.isText && node.text.includes(text)) at = pos + node.text.indexOf(text) + text.length;
       return at < 0;
     });
     if (at < 0) return false;
     view.focus();
     const Selection = view.state.selection.constructor;
     view.dispatch(view.state.tr.setSelection(Selection.near(view.state.doc.resolve(at))));
     return true;`,
    text,
  );
  assert.equal(placed, true, `"${text}" is in the document`);
}

/**
 * Puts the caret right after `word` (its first occurrence in the document), or before it, and types
 * `text` key by key.
 */
export async function typeAfter(session, word, text, { after = true } = {}) {
  assert.equal(await placeCaret(session, word, { after }), true, `"${word}" is shown in the editor`);
  await session.call('POST', '/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions: [...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]) }],
  });
  await session.call('DELETE', '/actions');
  await waitFor(async () => (await windowTitle(session)).startsWith('*'), 'the dirty title');
}

/** Copies the fixture into a new folder and opens the copy in a new program; answers the session and the copy's path. */
export async function startWithCopy(fixture, folder) {
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder, { recursive: true });
  const path = join(folder, basename(fixture));
  copyFileSync(fixture, path);
  scriptAnswers();
  const session = await Session.startPage();
  await openFile(session, path);
  return { session, path };
}

/** Runs a save and waits until the file was replaced (a new inode) and the title is clean. */
export async function saveAndWait(session, path, start = () => pressKeys(session, CTRL, 's')) {
  const inode = existsSync(path) ? statSync(path).ino : null;
  await start();
  await waitFor(() => existsSync(path) && statSync(path).ino !== inode, `${path} to be written`);
  await waitFor(async () => !(await windowTitle(session)).startsWith('*'), 'the clean title');
}

/** Lengths of the common prefix and suffix of two buffers, the suffix never overlapping the prefix. */
export function commonEnds(a, b) {
  const limit = Math.min(a.length, b.length);
  let prefix = 0;
  while (prefix < limit && a[prefix] === b[prefix]) prefix += 1;
  let suffix = 0;
  while (suffix < limit - prefix && a[a.length - 1 - suffix] === b[b.length - 1 - suffix]) suffix += 1;
  return { prefix, suffix };
}

/** Which bytes of `before` became which in `after`, for a failure message. */
export function describeChange(before, after) {
  const { prefix, suffix } = commonEnds(before, after);
  const show = (buf) => JSON.stringify(buf.subarray(prefix, buf.length - suffix).toString('utf8'));
  return `bytes ${prefix}..${before.length - suffix} of the old file, ${show(before)} became ${show(after)}`;
}

/** Stores the settings through the host and waits until the page's settings store holds them. */
export async function useSettings(session, patch) {
  assert.deepEqual(await session.host('update_settings', { patch }), { ok: null });
  await waitFor(
    () => session.execute('const [p] = arguments; const s = window.__scribbetWindow.store.current(); return Object.keys(p).every((k) => s[k] === p[k]);', patch),
    'the settings to reach the page',
  );
}

/**
 * Waits until the find matches are those of the whole query typed, for the current document: the
 * search for a part of it typed before can show the same count, and land after a key that steps.
 */
export function searchedFor(session, query) {
  return waitFor(
    () =>
      session.execute(
        `const { state } = window.__scribbetWindow.editor.view();
         const find = state.plugins.find((plugin) => plugin.key === 'find$').getState(state);
         return find?.stale === false && find.matcher?.query.text === arguments[0];`,
        query,
      ),
    `the search for "${query}"`,
  );
}
