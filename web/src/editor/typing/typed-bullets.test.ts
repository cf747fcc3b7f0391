import { beforeAll, describe, expect, it } from 'vitest';
import type { Editor } from '../editor';
import { makeEditor } from '../test-editor';
import { planText } from '../test-save';
import { caretAfter, loaded, pressKey, typeText } from '../test-typing';

let editor: Editor;
beforeAll(async () => {
  editor = await makeEditor();
});

const saved = (): string => planText(editor, editor.prepareSave());

describe('a bullet list typed by hand keeps its bullet in the file', () => {
  it.each(['-', '+', '*'])('"%s " in a new document: every item, also after edits inside the list', async (bullet) => {
    const view = await loaded(editor, '');
    typeText(view, `${bullet} one`);
    pressKey(view, 'Enter');
    typeText(view, 'two');
    caretAfter(view, 'one');
    typeText(view, ' more');
    expect(editor.prepareSave().kind).toBe('fresh');
    expect(saved()).toBe(`${bullet} one more\n${bullet} two`);
  });

  it.each(['-', '+'])('"%s " typed below a loaded paragraph', async (bullet) => {
    const view = await loaded(editor, 'Intro\n');
    caretAfter(view, 'Intro');
    pressKey(view, 'Enter');
    typeText(view, `${bullet} one`);
    expect(saved()).toBe(`Intro\n\n${bullet} one\n`);
  });

  it('a list made by the bullet list command takes the default bullet', async () => {
    const view = await loaded(editor, '');
    typeText(view, 'one');
    expect(editor.runCommand('paragraph.bulletList')).toBe(true);
    expect(saved()).toBe('* one');
  });
});
