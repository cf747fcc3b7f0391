import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { keys, LONG_WAIT_MS, waitFor } from '../driver.mjs';
import { clickOn, pressKeys, windowTitle } from '../editing.mjs';
import { largeDocument, OPENING_LINE } from '../large-document.mjs';
import { pageForSuite } from '../page-suite.mjs';
import { scriptAnswers } from '../scripted-dialogs.mjs';

// A long file is shown a first screen first and the rest as it is read. What the user does on the
// first screen meanwhile (real keys and clicks) stays: the view where it was scrolled, the caret where
// it was put. The rest of the document is held back by the page's automation hook until the test has
// acted, so that the load is under way however fast the machine reads.
const folder = join(process.env.SCRIBBET_E2E_WORK, 'long-load-e2e');
const PAGE_DOWN = '\uE00F';

describe('a long file while it loads', () => {
  let session;
  pageForSuite(folder, (started) => (session = started));

  /** The editor's scroll offset, and the caret's block text, offset in it and top on screen. */
  const where = () =>
    session.execute(
      `const view = window.__scribbetWindow.editor.view();
       const { $head, head } = view.state.selection;
       return {
         scrollTop: document.getElementById('editor').scrollTop,
         block: $head.parent.textContent,
         offset: $head.parentOffset,
         caretTop: Math.round(view.coordsAtPos(head).top),
       };`,
    );

  /**
   * Opens a file of about 1 MB through the open dialog with the blocks after its first screen held
   * back; answers once the first screen fills a few pages, with the load still under way.
   */
  async function openHeld(name) {
    const path = join(folder, name);
    writeFileSync(path, largeDocument(1024 * 1024));
    scriptAnswers(path);
    await session.execute(
      `window.__releaseReads = window.__scribbetHoldReadBlocks();
       window.__opened = false;
       window.__scribbetWindow.session.open().finally(() => { window.__opened = true; });
       return null;`,
    );
    await waitFor(
      () =>
        session.execute(
          `const scroller = document.getElementById('editor');
           return document.querySelector('#editor .ProseMirror').textContent.startsWith(arguments[0]) && scroller.scrollHeight > scroller.clientHeight * 4;`,
          OPENING_LINE,
        ),
      'the first screen',
      LONG_WAIT_MS,
    );
  }

  /** Lets the rest of the document come and waits until the load has ended. */
  async function finishLoad(name) {
    assert.equal(await session.execute('return window.__opened'), false, 'the load ended before the rest was let through');
    await session.execute('window.__releaseReads(); return null;');
    await waitFor(() => session.execute('return window.__opened'), 'the load to end', LONG_WAIT_MS);
    assert.equal(await windowTitle(session), `${name} - Scribbet`);
  }

  /**
   * Clicks with the real pointer a little inside the start of a paragraph whose first line is in
   * view, once the view scrolled by the keys before has come to rest there.
   */
  async function clickParagraphInView() {
    const point = await session.steady(
      () =>
        session.execute(
          `const box = document.getElementById('editor').getBoundingClientRect();
           for (const p of document.querySelectorAll('#editor .ProseMirror > p')) {
             const rect = p.getBoundingClientRect();
             if (rect.top > box.top + 20 && rect.top + 40 < box.bottom && p.textContent.length > 10) {
               return { x: Math.round(rect.left + 5), y: Math.round(rect.top + Math.min(rect.height, 20) / 2) };
             }
           }
           return null;`,
        ),
      'a paragraph in view at rest',
    );
    await session.call('POST', '/actions', {
      actions: [
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [{ type: 'pointerMove', origin: 'viewport', x: point.x, y: point.y }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }],
        },
      ],
    });
    await session.call('DELETE', '/actions');
  }

  test('the view and the caret stay where the user moved them while the rest arrives', async () => {
    await openHeld('scrolled.md');
    await clickOn(session, '#editor .ProseMirror p');
    for (let i = 0; i < 3; i++) await pressKeys(session, PAGE_DOWN);
    await clickParagraphInView();
    const moved = await where();
    assert.ok(moved.scrollTop > 0 && moved.block !== OPENING_LINE, `the keys and the click moved the view and the caret: ${JSON.stringify(moved)}`);
    await finishLoad('scrolled.md');
    assert.deepEqual(await where(), moved);
    // The next key goes on from there: the caret one character on, the view left as it is.
    await pressKeys(session, keys.RIGHT);
    const { scrollTop, block, offset } = await where();
    assert.deepEqual({ scrollTop, block, offset }, { scrollTop: moved.scrollTop, block: moved.block, offset: moved.offset + 1 });
  });
});
