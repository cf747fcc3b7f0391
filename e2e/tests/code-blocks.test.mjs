import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { keys, Session, waitFor } from '../driver.mjs';
import { describeChange, openFile, pressKeys, saveAndWait } from '../editing.mjs';
import { scriptAnswers } from '../scripted-dialogs.mjs';

// Code blocks, diagrams and math in the real program: code editors mount near the screen only,
// arrow keys and typing go into a block and the file changes by the typed bytes alone, mermaid
// blocks draw sanitised diagrams, formulas render, and the diagram sanitiser's refusals hold in
// the real web view. Sessions of a run share one configuration folder: the settings file is
// written before and removed after.
const settingsFile = join(process.env.XDG_CONFIG_HOME, 'dev.quelmar.scribbet', 'settings.json');
const folder = join(process.env.SCRIBBET_E2E_WORK, 'code-blocks-e2e');
const { CTRL, ENTER } = keys;
const DOWN = '\uE015';

const rich = [
  'Intro paragraph',
  '',
  '```js   title="a b.js" {1,3}',
  'let x = 1;',
  '```',
  '',
  'Math $x^2$ and $\\href{javascript:alert(1)}{click}$ here.',
  '',
  '```mermaid',
  'graph TD',
  '  A[Start] --> B{Choice}',
  '  B -->|yes| C[Done]',
  '```',
  '',
  '```flow',
  'st=>start: Start',
  '```',
  '',
  'End.',
  '',
].join('\n');

// 300 code blocks and a diagram at the end.
const many =
  Array.from({ length: 300 }, (_, i) => `Block ${i}\n\n\`\`\`js\nconst n${i} = ${i};\n\`\`\`\n`).join('\n') +
  '\n```mermaid\ngraph TD\n  A[Far] --> B[Down]\n```\n';

describe('code blocks, diagrams and math in the editor', () => {
  let session;
  const richPath = join(folder, 'rich.md');
  const manyPath = join(folder, 'many.md');
  const count = (css) => session.execute('const [css] = arguments; return document.querySelectorAll(css).length;', css);

  before(async () => {
    rmSync(folder, { recursive: true, force: true });
    mkdirSync(folder, { recursive: true });
    mkdirSync(join(settingsFile, '..'), { recursive: true });
    writeFileSync(settingsFile, JSON.stringify({ inlineMath: true }));
    writeFileSync(richPath, rich);
    writeFileSync(manyPath, many);
    scriptAnswers();
    session = await Session.startPage();
  });
  after(async () => {
    await session?.end();
    rmSync(settingsFile, { force: true });
  });

  test('a block keeps its place when its code editor mounts, a click lands on the clicked character, and the language list opens below the field', async () => {
    const path = join(folder, 'far-block.md');
    const filler = Array.from({ length: 80 }, (_, i) => `Paragraph ${i}.`).join('\n\n');
    const text = `${filler}\n\n\`\`\`js\nlet alpha = 1;\nlet beta = 2;\nlet gamma = 3;\n\`\`\`\n\nAfter.\n`;
    writeFileSync(path, text);
    await session.execute('document.querySelector("#editor").scrollTop = 0; return null;');
    await openFile(session, path);
    // Where the "b" of "beta" is drawn, and whether the block still shows its static copy.
    const beta = () =>
      session.execute(`
        const host = document.querySelector("#editor .md-code .md-code-host");
        const walker = document.createTreeWalker(host, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          const at = node.data.indexOf("beta");
          if (at < 0) continue;
          const range = document.createRange();
          range.setStart(node, at);
          range.setEnd(node, at + 1);
          const box = range.getBoundingClientRect();
          return { static: host.querySelector(".md-code-static") !== null, left: box.left, top: box.top, width: box.width, height: box.height };
        }
        return null;`);
    const drawnStatic = await beta();
    assert.equal(drawnStatic.static, true, 'far down, the block shows its static copy');
    // Brought on screen, the block mounts its code editor.
    await session.execute('const box = document.querySelector("#editor .md-code").getBoundingClientRect(); document.querySelector("#editor").scrollTop += box.top - 200; return null;');
    const onScreen = await beta();
    await waitFor(async () => (await beta()).static === false, 'the code editor to mount');
    const mounted = await beta();
    assert.deepEqual(
      [mounted.left, mounted.top, mounted.height],
      [onScreen.left, onScreen.top, onScreen.height],
      'the text is drawn in the same place before and after mounting',
    );
    // A real click on the left half of the "b" puts the caret before it.
    const x = Math.round(mounted.left + mounted.width / 4);
    const y = Math.round(mounted.top + mounted.height / 2);
    await session.call('POST', '/actions', {
      actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', origin: 'viewport', x, y }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }] }],
    });
    await session.call('DELETE', '/actions');
    const caret = () =>
      session.execute(`
        const { state } = window.__scribbetWindow.editor.view();
        let at = -1;
        state.doc.descendants((node, pos) => { if (node.type.name === "code_block") at = pos + 1; return at < 0; });
        return state.selection.head - at;`);
    const expected = 'let alpha = 1;\nlet '.length;
    await waitFor(async () => (await caret()) === expected, 'the caret at the clicked character');
    await session.typeText('Z');
    // The language field: its suggestions open below it, drawn and not cut off by the box.
    await session.click('#editor .md-code-language input');
    await pressKeys(session, CTRL, 'a');
    await session.typeText('py');
    await waitFor(() => session.execute('return document.querySelector("#editor .md-code-language [role=listbox]") !== null'), 'the suggestions');
    const list = await session.execute(`
      const field = document.querySelector("#editor .md-code-language input").getBoundingClientRect();
      const code = document.querySelector("#editor .md-code").getBoundingClientRect();
      const box = document.querySelector("#editor .md-code-language [role=listbox]");
      const rect = box.getBoundingClientRect();
      const first = box.querySelector("[role=option]");
      const hit = document.elementFromPoint(rect.left + rect.width / 2, rect.top + 4);
      return { below: rect.top >= field.bottom, fieldBelowBox: field.top >= code.bottom, bullets: getComputedStyle(first).display === "list-item" && getComputedStyle(box).listStyleType !== "none", shown: box.contains(hit), options: Array.from(box.children).map((li) => li.textContent) };`);
    assert.deepEqual(list, { below: true, fieldBelowBox: true, bullets: false, shown: true, options: ['python'] });
    await pressKeys(session, DOWN);
    await pressKeys(session, ENTER);
    await waitFor(async () => (await windowTitle()).startsWith('*'), 'the dirty title');
    await saveAndWait(session, path);
    const expectedText = text.replace('```js\nlet alpha = 1;\nlet beta', '```python\nlet alpha = 1;\nlet Zbeta');
    const saved = readFileSync(path, 'utf8');
    assert.equal(saved, expectedText, describeChange(Buffer.from(expectedText), Buffer.from(saved)));
  });

  test('a long document mounts code editors near the screen only, and more on scrolling, where its diagram draws', async () => {
    await openFile(session, manyPath);
    await waitFor(async () => (await count('#editor .md-code .cm-editor')) > 0, 'the first code editors');
    const { mounted, static: still } = await session.execute(
      'return { mounted: document.querySelectorAll("#editor .md-code .cm-editor").length, static: document.querySelectorAll("#editor .md-code .md-code-static").length };',
    );
    assert.ok(mounted < 60, `${mounted} of 300 blocks mounted a code editor`);
    assert.equal(mounted + still, 301, 'every block shows its code, the diagram too');
    assert.equal(await count('#editor .md-diagram-preview svg'), 0, 'the diagram far down is not drawn');
    await session.execute('const main = document.querySelector("#editor"); main.scrollTop = main.scrollHeight; return null;');
    await waitFor(
      () => session.execute('return document.querySelectorAll("#editor .md-code")[299].querySelector(".cm-editor") !== null'),
      'the last block to mount when scrolled to',
    );
    await waitFor(async () => (await count('#editor .md-diagram-preview svg')) === 1, 'the diagram to draw when scrolled to', 30_000);
    assert.ok((await count('#editor .md-code .md-code-static')) > 0, 'blocks in the middle stay static');
  });

  test('ArrowDown enters the block, typing goes into its code, and the save changes those bytes alone', async () => {
    await openFile(session, richPath);
    await waitFor(async () => (await count('#editor .md-code .cm-editor')) > 0, 'the code editor');
    await session.execute(
      `const view = window.__scribbetWindow.editor.view();
       view.focus();
       const end = view.state.doc.child(0).nodeSize - 1;
       view.dispatch(view.state.tr.setSelection(view.state.selection.constructor.near(view.state.doc.resolve(end))));
       return null;`,
    );
    await pressKeys(session, DOWN);
    await waitFor(() => session.execute('return document.activeElement?.closest(".cm-content") !== null'), 'the focus in the code editor');
    assert.equal(await count('#editor .md-code.md-code-editing .md-code-language input[placeholder="Language"]'), 1);
    await session.typeText('Z;');
    await pressKeys(session, ENTER);
    await session.typeText('😀');
    await waitFor(async () => (await windowTitle()).startsWith('*'), 'the dirty title');
    const code = await session.execute('return window.__scribbetWindow.editor.view().state.doc.child(1).textContent');
    assert.equal(code, 'Z;\n😀let x = 1;');
    await saveAndWait(session, richPath);
    const expected = rich.replace('let x = 1;', 'Z;\n😀let x = 1;');
    const saved = readFileSync(richPath, 'utf8');
    assert.equal(saved, expected, describeChange(Buffer.from(expected), Buffer.from(saved)));
  });

  test('formulas render, and a TeX link stays text', async () => {
    assert.equal(await count('#editor .md-math-inline .katex msup'), 1);
    assert.equal(await count('#editor .md-math-inline a, #editor .md-math-inline [href]'), 0);
  });

  test('a mermaid block draws its diagram, and the two notations not drawn show their note', async () => {
    await waitFor(async () => (await count('#editor .md-code.md-diagram-shown .md-diagram-preview svg')) === 1, 'the diagram', 30_000);
    assert.equal(await count('#editor .md-diagram-error'), 0);
    const text = await session.execute('return document.querySelector("#editor .md-diagram-preview svg").textContent');
    assert.match(text, /Start[\s\S]*Choice[\s\S]*Done/);
    assert.equal(
      await session.execute('return document.querySelector("#editor .md-diagram-note")?.textContent ?? null'),
      'flowchart.js diagrams are not supported. Use a mermaid block.',
    );
  });

  test('a drawn diagram is drawn again in the dark theme once the user picks it, and in the light one after', async () => {
    const label = await session.label();
    const drawnIn = (mode) => count(`#editor .md-diagram-preview[data-theme="${mode}"] svg`);
    await waitFor(async () => (await drawnIn('light')) === 1, 'the diagram drawn light', 30_000);
    for (const [name, mode] of [['Dark', 'dark'], ['Light', 'light']]) {
      await session.host('plugin:event|emit_to', { target: label, event: 'menu', payload: `theme.select:${JSON.stringify({ name })}` });
      await waitFor(async () => (await drawnIn(mode)) === 1, `the diagram drawn ${mode}`, 30_000);
    }
  });

  const windowTitle = () => session.execute('return document.title');

  test('the diagram sanitiser refuses every bypass of its checks in the real web view', async () => {
    const results = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const svg = (style, body = '<rect class="r" width="10" height="10"></rect>') =>
         '<svg xmlns="http://www.w3.org/2000/svg" id="md-diagram-7"><style>' + style + '</style>' + body + '</svg>';
       const cases = {
         sibling: svg('#md-diagram-7 ~ * { display: none }'),
         adjacent: svg('#md-diagram-7 + div { display: none }'),
         siblingLater: svg('#md-diagram-7:hover ~ p { color: red }'),
         nestedSibling: svg('#md-diagram-7 { & ~ * { display: none } }'),
         nestedChild: svg('#md-diagram-7 { .r { fill: red } }'),
         page: svg('body { display: none }'),
         longerId: svg('#md-diagram-70 rect { fill: red }'),
         media: svg('@media screen { body { color: red } }'),
         cssEscape: svg('#md-diagram-7 rect { fill: \\\\75 rl(https://example.com/x) }'),
         mixedCase: svg('#md-diagram-7 rect { fill: UrL(https://example.com/x) }'),
         spaced: svg('#md-diagram-7 rect { fill: url (https://example.com/x) }'),
         entities: svg('#md-diagram-7 rect { fill: url&#40;https://example.com/x&#41; }'),
         importRule: svg('@import "https://example.com/x.css";'),
         fontFace: svg('@font-face { font-family: x; src: local(x) }'),
         keyframes: svg('@keyframes other { to { opacity: 0 } }'),
         styleAttribute: svg('', '<rect style="fill: url(https://example.com/x)"></rect>'),
       };
       window.__scribbetDiagramSanitiser().then(({ cleanSvg }) => {
         const answers = {};
         for (const [name, text] of Object.entries(cases)) answers[name] = cleanSvg(text) === null ? 'refused' : 'kept';
         const kept = (style, body) => {
           const fragment = cleanSvg(svg(style, body));
           if (!fragment) return null;
           const holder = document.createElement('div');
           holder.append(fragment);
           document.body.append(holder);
           const rect = holder.querySelector('rect');
           const seen = { fill: rect ? getComputedStyle(rect).fill : null, html: holder.innerHTML };
           holder.remove();
           return seen;
         };
         answers.comment = kept('#md-diagram-7 rect { fill: u/**/rl(https://example.com/x) }');
         answers.scoped = kept('#md-diagram-7 .r { fill: rgb(1, 2, 3) } @keyframes dash { to { opacity: 0 } } @media screen { #md-diagram-7 > rect { stroke: red } }');
         answers.link = kept('', '<a href="https://example.com/"><rect></rect></a><use href="https://example.com/x#a"></use><use href="#a"></use>');
         done(answers);
       }, (error) => done({ error: String(error) }));`,
    );
    assert.equal(results.error, undefined);
    for (const name of ['sibling', 'adjacent', 'siblingLater', 'nestedSibling', 'nestedChild', 'page', 'longerId', 'media',
      'cssEscape', 'mixedCase', 'spaced', 'entities', 'importRule', 'fontFace', 'keyframes', 'styleAttribute']) {
      assert.equal(results[name], 'refused', name);
    }
    // A comment inside "url" breaks the function: nothing loads, and the fill stays the default.
    assert.ok(results.comment, 'the commented rule is kept');
    assert.doesNotMatch(results.comment.fill, /url/);
    assert.equal(results.scoped?.fill, 'rgb(1, 2, 3)');
    assert.doesNotMatch(results.link.html, /<a|example\.com/);
    assert.match(results.link.html, /<g><rect><\/rect><\/g>/);
    assert.doesNotMatch(results.link.html, /<use(?![^>]*href="#a")/, 'no use element refers outside');
  });

  test('Enter in a plain-text editable copy gives a form the static copy reads as one line break', async () => {
    const html = await session.execute(
      `const pre = document.createElement('pre');
       pre.className = 'md-code-static';
       pre.setAttribute('contenteditable', 'plaintext-only');
       document.body.append(pre);
       pre.focus();
       return null;`,
    );
    assert.equal(html, null);
    await session.typeText('ab');
    await pressKeys(session, ENTER);
    await session.typeText('cd');
    await pressKeys(session, ENTER);
    const typed = await session.execute(
      'const pre = document.querySelector("body > pre.md-code-static"); const html = pre.innerHTML; pre.remove(); return html;',
    );
    // Forms the static copy reads as two lines "ab" and "cd" and an empty one (see static-copy.test.ts); this web view keeps a
    // second line break at the end as the placeholder of the empty last line.
    const forms = ['ab\ncd\n\n', 'ab\ncd\n<br>', 'ab<br>cd<br><br>', '<div>ab</div><div>cd</div><div><br></div>', 'ab<div>cd</div><div><br></div>'];
    assert.ok(forms.includes(typed), JSON.stringify(typed));
  });
});
