import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Session, waitFor } from '../driver.mjs';
import { clickOn, showMarkdown, typeKeys } from '../editing.mjs';
import { scriptAnswers } from '../scripted-dialogs.mjs';

// Math blocks and emoji in the real program: a formula opens its source when clicked, follows the
// typed source after a pause, and hides the source again when the caret leaves; an emoji short
// code shows as its emoji.

const UP = '\uE013';
const DOWN = '\uE015';
const HOME = '\uE011';

const markdownOf = (session) => session.execute('return window.__scribbetWindow.editor.getMarkdown();');

/** What the math block shows: whether its source is visible, the caret's offset in it, and the drawn formula's TeX. */
const mathState = (session) =>
  session.execute(
    `const block = document.querySelector('#editor .md-math');
     const { selection } = window.__scribbetWindow.editor.view().state;
     return {
       source: getComputedStyle(block.querySelector('.md-math-source')).display !== 'none',
       caret: selection.$head.parent.type.name === 'math_block' ? selection.$head.parentOffset : null,
       formula: block.querySelector('.md-math-preview annotation')?.textContent ?? null,
     };`,
  );

describe('math blocks and emoji in the real program', () => {
  let session;

  before(async () => {
    scriptAnswers();
    session = await Session.start();
    await waitFor(() => session.execute('return window.__scribbetWindow !== undefined'), 'the started page');
  });
  after(async () => {
    await session?.end();
  });

  test('a clicked formula opens its source; typing redraws it once; leaving hides the source', async () => {
    await showMarkdown(session, 'above\n\n$$\nx^2\n$$\n\nbelow\n');
    // KaTeX is loaded with the first formula drawn: until then the formula shows as its source.
    await waitFor(async () => (await mathState(session)).formula === 'x^2', 'the drawn formula');
    assert.deepEqual(await mathState(session), { source: false, caret: null, formula: 'x^2' });

    await clickOn(session, '#editor .md-math-preview');
    assert.deepEqual(await mathState(session), { source: true, caret: 3, formula: 'x^2' });

    await session.execute(
      `window.__mathRedraws = 0;
       new MutationObserver(() => { window.__mathRedraws += 1; })
         .observe(document.querySelector('#editor .md-math-preview'), { childList: true });
       return null;`,
    );
    await typeKeys(session, '+a+b+c+d+e');
    await waitFor(async () => (await mathState(session)).formula === 'x^2+a+b+c+d+e', 'the redrawn formula');
    await session.pageTurn();
    assert.equal(await session.execute('return window.__mathRedraws'), 1);

    await typeKeys(session, DOWN);
    assert.deepEqual(await mathState(session), { source: false, caret: null, formula: 'x^2+a+b+c+d+e' });
    await typeKeys(session, UP);
    assert.deepEqual(await mathState(session), { source: true, caret: 13, formula: 'x^2+a+b+c+d+e' });
    assert.equal(await markdownOf(session), 'above\n\n$$\nx^2+a+b+c+d+e\n$$\n\nbelow\n');
  });

  test('ArrowDown from the paragraph above enters the source at its start', async () => {
    await showMarkdown(session, 'above\n\n$$\nx\n$$\n');
    await session.execute(
      `const view = window.__scribbetWindow.editor.view();
       view.dispatch(view.state.tr.setSelection(view.state.selection.constructor.create(view.state.doc, 6)));
       return null;`,
    );
    await typeKeys(session, DOWN, 'y');
    assert.equal(await markdownOf(session), 'above\n\n$$\nyx\n$$\n');
    assert.equal((await mathState(session)).source, true);
  });

  test('an emoji short code, read or typed, shows as its emoji', async () => {
    await showMarkdown(session, 'a :smile: b\n');
    // The new emoji shows as its source while the caret touches it; Home moves the caret away.
    await typeKeys(session, ' :tada:', HOME);
    const shown = () =>
      session.execute(`return Array.from(document.querySelectorAll('#editor .md-emoji'), (span) => [span.dataset.name, span.textContent]);`);
    await waitFor(async () => (await shown()).every(([, text]) => !text.startsWith(':')), 'the emoji');
    assert.deepEqual(await shown(), [['smile', '😄'], ['tada', '🎉']]);
    assert.equal(await markdownOf(session), 'a :smile: b :tada:\n');
  });
});
