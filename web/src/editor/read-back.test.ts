import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { beforeAll, describe, expect, it } from 'vitest';
import { ReaderUnavailable, type BackgroundReader } from './background-read';
import { markdownToolsOf, type Editor } from './editor';
import { readBackInBackground } from './read-back';
import type { KeptDefinition } from './save/definitions';
import { commitPlan, READ_BACK_PENDING, readBackMismatch, readBackNow, withReadBack } from './save/plan';
import { body } from './save/save-helpers';
import { buildSourceMap, type SourceMap } from './save/source-map';
import { makeEditor } from './test-editor';
import { readerStandIn } from './test-reader';

// A save's read-back by the background reader: the reader's own work (run here on the test's
// thread, test-reader.ts) and the page's comparison
// give what a read-back on the page gives, and a plan finished so commits to the same save base.

let editor: Editor;
let reader: BackgroundReader;
beforeAll(async () => {
  editor = await makeEditor();
  reader = (await readerStandIn()).reader;
});

const fixtures = join(__dirname, 'save', 'fixtures');
const fixtureTexts = readdirSync(fixtures)
  .filter((name) => name.endsWith('.md'))
  .map((name) => [name, readFileSync(join(fixtures, name), 'utf8').replace(/\r\n/g, '\n')] as const);

const many = Array.from({ length: 200 }, (_, i) => `Paragraph ${i} with *some* text.`).join('\n\n') + '\n';
const definition: KeptDefinition = { line: '[d]: http://d.example', nested: false, sure: true };

/** The page's read-back of `text` against `doc`: its mismatch, and the map a commit of the text would get. */
function onThePage(text: string, doc: ProseNode, kept: readonly KeptDefinition[]): { mismatch: string | null; map: SourceMap | null } {
  const read = readBackMismatch(markdownToolsOf(editor), text, doc, kept);
  return { mismatch: read.mismatch, map: read.mismatch === null && read.tree ? buildSourceMap(read.tree, doc, text) : null };
}

describe('a read-back by the background reader', () => {
  it.each<[string, string, string, KeptDefinition[], string | null]>([
    ['the same blocks', 'One\n\nTwo *and* three\n', 'One\n\nTwo *and* three\n', [], null],
    ['one block differs', 'One\n\nTwo\n', 'One\n\nThree\n', [], 'block 2 (paragraph) reads back differently'],
    ['a block more', 'One\n\nTwo\n', 'One\n', [], 'the file reads back as 2 blocks instead of 1'],
    ['a block less', 'One\n', 'One\n\nTwo\n', [], 'the file reads back as 1 blocks instead of 2'],
    ['a block far down differs, past several slices', many, many.replace('Paragraph 150 ', 'Paragraph 150x '), [], 'block 151 (paragraph) reads back differently'],
    ['a kept definition lost', 'Text.\n', 'Text.\n', [definition], `the reference definition ${definition.line} does not read back`],
    ['a kept definition kept', `${definition.line}\n\nText.\n`, 'Text.\n', [definition], null],
    ...fixtureTexts.map(([name, text]): [string, string, string, KeptDefinition[], null] => [name, text, text, [], null]),
  ])('%s: as on the page', async (_name, text, shown, kept, mismatch) => {
    const doc = editor.parse(shown);
    const onPage = onThePage(text, doc, kept);
    expect(onPage.mismatch).toBe(mismatch);
    expect(await readBackInBackground(reader, text, doc, kept)).toEqual(onPage);
  });

  it('fails as the reader fails', async () => {
    const failing: BackgroundReader = { read: () => Promise.reject(new ReaderUnavailable('stopped')) };
    await expect(readBackInBackground(failing, 'One\n', editor.parse('One\n'), [])).rejects.toThrow(ReaderUnavailable);
  });
});

describe('a plan whose read-back was left for later', () => {
  const loaded = 'Use [d][].\n\nSecond.\n\n[d]: http://d.example\n';

  it('says it was not read back until it is, and is then the plan read back at once', async () => {
    await editor.setMarkdown(loaded);
    const later = editor.prepareSave({ fullReason: 'asked', readBackLater: true });
    expect(later).toMatchObject({ kind: 'full', mismatch: READ_BACK_PENDING });
    const now = editor.prepareSave({ fullReason: 'asked' });
    expect(await editor.readBack(later)).toEqual(now);
    // A plan with nothing left to read back is answered as it is.
    expect(await editor.readBack(now)).toBe(now);
  });

  it.each([
    ['the text as read back', ''],
    ['the text with a final line break more', '\n'],
    ['another text', '\nAnother block.\n'],
  ])('finished by the background reader, commits %s as one read back on the page does', async (_name, more) => {
    await editor.setMarkdown(loaded);
    const tools = markdownToolsOf(editor);
    const plan = editor.prepareSave({ fullReason: 'asked', readBackLater: true });
    if (plan.kind === 'spliced') throw new Error('a full plan was asked for');
    // The record the editor keeps for such a plan.
    const doc = body(editor);
    const kept: KeptDefinition[] = [definition];
    const text = plan.markdown;
    const pending = { plan, doc, text: null, map: null, parsed: null, readBack: { text, kept } };
    const read = await readBackInBackground(reader, text, doc, kept);
    expect(read.mismatch).toBeNull();
    const finished = withReadBack(pending, read.mismatch, read.map);
    const onPage = readBackNow(tools, pending);
    expect(finished.plan).toEqual(onPage.plan);
    const written = text + more;
    expect(JSON.parse(JSON.stringify(commitPlan(tools, finished, written)))).toEqual(JSON.parse(JSON.stringify(commitPlan(tools, onPage, written))));
  });
});
