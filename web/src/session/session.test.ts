import { afterEach, describe, expect, it, vi } from 'vitest';
import { sourceText, type TextChange } from '../files/text-format';
import { baseMismatchReason, DocumentSession, type DocumentEvent, type SavePlan, type SourceProvider } from './session';
import { FakeEditor, FakeHost } from './testing';
import { waitFor } from '../test-wait';

const path = '/notes/a.md';

async function started() {
  const host = new FakeHost();
  const editor = new FakeEditor();
  const fullSaves: string[] = [];
  const session = new DocumentSession(host, editor, (reason) => fullSaves.push(reason));
  const events: DocumentEvent[] = [];
  session.onDocument((event) => events.push(event));
  await session.start();
  return { host, editor, session, fullSaves, events };
}

async function opened(text: string) {
  const setup = await started();
  setup.host.put(path, text);
  expect(await setup.session.openPath(path)).toBe(true);
  return setup;
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

afterEach(() => {
  vi.restoreAllMocks();
});

describe('opening', () => {
  it('starts with a pristine untitled document', async () => {
    const { host, session, editor, events } = await started();
    expect(host.title).toBe('Untitled - Scribbet');
    expect(session.isPristineUntitled()).toBe(true);
    expect(editor.loadsSeen).toEqual([{ markdown: '', fm: null }]);
    expect(events).toEqual([{ kind: 'loaded', path: null }]);
  });

  it.each([
    { name: 'opens', fails: false },
    { name: 'cannot be read', fails: true },
  ])('counts as holding a file, not a pristine page, while a file that $name is being read', async ({ fails }) => {
    const { host, session } = await started();
    host.put(path, 'Long\n');
    const read = deferred<void>();
    const readText = host.readText.bind(host);
    vi.spyOn(host, 'readText').mockImplementation(async (at) => {
      await read.promise;
      if (fails) throw 'Permission denied (os error 13)';
      return readText(at);
    });
    const opening = session.openPath(path);
    expect(session.isPristineUntitled()).toBe(false);
    read.resolve();
    expect(await opening).toBe(!fails);
    expect(session.isPristineUntitled()).toBe(fails);
  });

  it("tells the editor the file's size before its text is read", async () => {
    const { host, session, editor } = await started();
    host.put(path, 'Some text\n');
    const toldBeforeRead: number[][] = [];
    host.beforeRead = () => toldBeforeRead.push([...editor.sizesAhead]);
    expect(await session.openPath(path)).toBe(true);
    expect(toldBeforeRead).toEqual([[10]]);
  });

  it.each([
    { name: 'plain', raw: '# Title\n\nText\n', body: '# Title\n\nText\n', fm: null },
    {
      name: 'BOM, CRLF and front matter',
      raw: '\uFEFF---\r\ntitle: x\r\n---\r\n\r\n# Title\r\nText',
      body: '# Title\nText',
      fm: { fence: '---', text: 'title: x' },
    },
    { name: 'TOML front matter', raw: '+++\na = 1\n+++\nBody\n', body: 'Body\n', fm: { fence: '+++', text: 'a = 1' } },
  ])('shows the body and front matter of a $name file', async ({ raw, body, fm }) => {
    const { host, session, editor, events } = await opened(raw);
    expect(editor.loadsSeen.at(-1)).toEqual({ markdown: body, fm });
    expect(editor.path).toBe(path);
    expect(host.title).toBe('a.md - Scribbet');
    expect(session.currentPath()).toBe(path);
    expect(session.isDirty()).toBe(false);
    expect(session.diskStat).toEqual(host.stats.get(path));
    expect(events.at(-1)).toEqual({ kind: 'loaded', path });
  });

  it('keeps the current document when the file cannot be read', async () => {
    const { host, session } = await opened('Mine\n');
    host.put('/notes/b.md', 'Other\n');
    host.readErrors.set('/notes/b.md', 'Permission denied (os error 13)');
    expect(await session.openPath('/notes/b.md')).toBe(false);
    expect(host.errors).toEqual(['Could not open b.md: Permission denied (os error 13)']);
    expect(session.currentPath()).toBe(path);
    expect(session.originalText).toBe('Mine\n');
  });

  it('leaves the session as it was and says why when the editor cannot load the text', async () => {
    const { editor, session, host } = await opened('Mine\n');
    host.put('/notes/b.md', 'Other\n');
    editor.loadError = 'The document is nested too deeply to load.';
    expect(await session.openPath('/notes/b.md')).toBe(false);
    expect(host.errors).toEqual(['Could not open b.md: The document is nested too deeply to load.']);
    expect(session.currentPath()).toBe(path);
    expect(editor.path).toBe(path);
    expect(host.title).toBe('a.md - Scribbet');

    host.put(path, 'Mine, changed on disk\n');
    expect(await session.reloadFromDisk()).toBe(false);
    expect(host.errors.at(-1)).toBe('Could not reload a.md: The document is nested too deeply to load.');
  });

  it.each([
    { answer: 'cancel' as const, opens: false, writes: 0 },
    { answer: 'discard' as const, opens: true, writes: 0 },
    { answer: 'save' as const, opens: true, writes: 1 },
  ])('asks to save changes before opening over an edited document: $answer', async ({ answer, opens, writes }) => {
    const { host, editor, session } = await opened('Mine\n');
    host.put('/notes/b.md', 'Other\n');
    editor.edit('Mine, edited\n');
    host.saveChangesAnswers.push(answer);
    expect(await session.openPath('/notes/b.md')).toBe(opens);
    expect(host.saveChangesAsked).toEqual(['a.md']);
    expect(session.currentPath()).toBe(opens ? '/notes/b.md' : path);
    expect(host.writes).toHaveLength(writes);
  });

  it('asks again when the document is edited while the open waits', async () => {
    const { host, editor, session } = await opened('Mine\n');
    host.put('/notes/b.md', 'Other\n');
    host.beforeRead = () => {
      host.beforeRead = null;
      editor.edit('Typed while the file was read\n');
    };
    host.saveChangesAnswers.push('cancel');
    expect(await session.openPath('/notes/b.md', { confirm: false })).toBe(false);
    expect(host.saveChangesAsked).toEqual(['a.md']);
    expect(editor.body).toBe('Typed while the file was read\n');
  });

  it('opens through the dialog after asking once', async () => {
    const { host, session } = await started();
    host.put('/notes/b.md', 'B\n');
    host.openAnswers.push('/notes/b.md');
    expect(await session.open()).toBe(true);
    expect(session.currentPath()).toBe('/notes/b.md');
    host.openAnswers.push(null);
    expect(await session.open()).toBe(false);
  });

  it('starts a new untitled document', async () => {
    const { host, session, editor } = await opened('Mine\n');
    const generation = session.generation;
    expect(await session.newDocument()).toBe(true);
    expect(session.currentPath()).toBeNull();
    expect(editor.path).toBeNull();
    expect(host.title).toBe('Untitled - Scribbet');
    expect(session.generation).toBe(generation + 1);
  });
});

describe('saving', () => {
  it.each([
    'plain\n',
    '\uFEFF---\r\na: 1\r\n...\r\n\r\n\r\nbody\r\nno final newline',
    'mixed\r\nline\nends\r\n',
    '',
  ])('writes a file without edits back unchanged: %j', async (raw) => {
    const { host, session, editor } = await opened(raw);
    expect(await session.save()).toBe(true);
    expect(host.writes).toEqual([{ path, contents: raw }]);
    expect(editor.prepareCalls).toEqual([]);
  });

  it.each([
    {
      name: 'BOM, CRLF and front matter',
      raw: '\uFEFF---\r\ntitle: x\r\n---\r\n\r\n# One\r\n\r\nTwo\r\n\r\nThree\r\n',
      from: 'Two',
      to: 'Deux\nzwei',
      written: '\uFEFF---\r\ntitle: x\r\n---\r\n\r\n# One\r\n\r\nDeux\r\nzwei\r\n\r\nThree\r\n',
    },
    {
      name: 'lone line feeds in a CRLF file',
      raw: 'a\r\nb\nc\r\n\r\nd\r\n',
      from: 'd',
      to: 'D\nE',
      written: 'a\r\nb\nc\r\n\r\nD\r\nE\r\n',
    },
    { name: 'no final newline', raw: 'One\n\nTwo', from: 'Two', to: 'Deux', written: 'One\n\nDeux' },
  ])('splices an edit into a file with $name', async ({ raw, from, to, written }) => {
    const { host, session, editor, fullSaves } = await opened(raw);
    const loaded = editor.body;
    editor.edit(loaded.replace(from, to));
    expect(await session.save()).toBe(true);
    expect(editor.prepareCalls).toEqual([{ readBackLater: true }]);
    expect(host.writes.at(-1)).toEqual({ path, contents: written });
    expect(editor.commits).toHaveLength(1);
    expect(editor.commits[0].plan.kind).toBe('spliced');
    expect(editor.commits[0].text).toBe(loaded.replace(from, to));
    expect(session.isDirty()).toBe(false);
    expect(host.title).toBe('a.md - Scribbet');
    expect(fullSaves).toEqual([]);
  });

  it.each([
    {
      name: 'changed text keeps the old fence lines',
      raw: '---\ntitle: x\n...\n\nBody\n',
      fm: { fence: '---', text: 'title: y' } as const,
      written: '---\ntitle: y\n...\n\nBody\n',
    },
    { name: 'removed front matter is not written', raw: '---\ntitle: x\n---\nBody\n', fm: null, written: 'Body\n' },
    {
      name: 'new front matter gets its own fences',
      raw: 'Body\r\n',
      fm: { fence: '---', text: 'a: 1' } as const,
      written: '---\r\na: 1\r\n---\r\n\r\nBody\r\n',
    },
  ])('writes the front matter: $name', async ({ raw, fm, written }) => {
    const { host, session, editor } = await opened(raw);
    editor.edit(editor.body, fm);
    expect(await session.save()).toBe(true);
    expect(host.writes.at(-1)?.contents).toBe(written);
  });

  it('reports the fallbacks of a spliced plan and the reason of a full plan', async () => {
    const { session, editor, fullSaves } = await opened('One\n\nTwo\n');
    editor.edit('One\n\nDeux\n');
    editor.plans.push({ kind: 'spliced', segments: [{ from: 0, to: 5 }, { text: 'Deux\n' }], fallbacks: ['block 1 written again'] });
    await session.save();
    editor.edit('Uno\n\nDeux\n');
    editor.plans.push({ kind: 'full', markdown: 'Uno\n\nDeux\n', reason: 'the lists were renumbered', mismatch: null });
    await session.save();
    expect(fullSaves).toEqual(['block 1 written again', 'the lists were renumbered']);
  });

  it('logs the reason of a full auto-save instead of reporting it', async () => {
    const { host, session, editor, fullSaves } = await opened('One\n');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    session.setAutoSave(true);
    editor.edit('Uno\n');
    editor.plans.push({ kind: 'full', markdown: 'Uno\n', reason: 'the lists were renumbered', mismatch: null });
    expect(await session.autoSave()).toBe(true);
    expect(host.files.get(path)).toBe('Uno\n');
    expect(warn).toHaveBeenCalledWith('Autosaved with full re-serialisation: the lists were renumbered');
    expect(fullSaves).toEqual([]);
  });

  it.each([
    { name: 'without a later fence line it is written as it is', markdown: '---\n\nText\n', written: '---\n\nText\n' },
    { name: 'a later fence line gets an empty line after the rule', markdown: '---\nText\n---\n', written: '---\n\nText\n---\n' },
    { name: 'also when the later line is "..."', markdown: '---\t\nText\n...\n', written: '---\t\n\nText\n...\n' },
  ])('a re-serialised body that starts with a rule: $name', async ({ markdown, written }) => {
    const { host, session, editor } = await opened('Old\n');
    editor.edit(markdown);
    editor.plans.push({ kind: 'full', markdown, reason: 'r', mismatch: null });
    expect(await session.save()).toBe(true);
    expect(host.writes.at(-1)?.contents).toBe(written);
    expect(editor.commits.at(-1)?.text).toBe(written);
  });

  it('asks for plans that keep the front matter before it falls back to a full plan', async () => {
    const { host, session, editor, fullSaves } = await opened('Old\n');
    editor.edit('---\na: 1\n---\nNew\n');
    const changesFrontmatter: SavePlan = { kind: 'spliced', segments: [{ text: '---\na: 1\n---\nNew\n' }], fallbacks: [] };
    editor.plans.push(changesFrontmatter, changesFrontmatter);
    expect(await session.save()).toBe(true);
    expect(editor.prepareCalls).toEqual([
      { readBackLater: true },
      { readBackLater: true, guardStartRule: true },
      { readBackLater: true, fullReason: 'the spliced text would change the frontmatter' },
    ]);
    expect(host.writes.at(-1)?.contents).toBe('---\n\na: 1\n---\nNew\n');
    expect(fullSaves).toEqual(['the spliced text would change the frontmatter']);
  });

  it('saves in full with the error as reason when the save engine fails', async () => {
    const { host, session, editor, fullSaves } = await opened('Old\n');
    editor.edit('New\n');
    editor.planError = 'Schema has no paragraph node.';
    expect(await session.save()).toBe(true);
    expect(host.writes.at(-1)?.contents).toBe('New\n');
    expect(fullSaves).toEqual(['save engine error: Schema has no paragraph node.']);
  });

  it.each([
    {
      name: 'a front matter that cannot be kept',
      plan: (): SavePlan => ({ kind: 'full', markdown: '+++\na\n+++\n', reason: 'r', mismatch: null }),
      error: 'Could not save a.md: the saved text would be read with a different frontmatter',
    },
    {
      name: 'an editor that will not serialise the whole document',
      plan: (): SavePlan => ({ kind: 'spliced', segments: [{ text: '---\na: 1\n---\nx\n' }], fallbacks: [] }),
      error: 'Could not save a.md: the editor did not serialise the whole document',
    },
  ])('fails the save with no text written: $name', async ({ plan, error }) => {
    const { host, session, editor } = await opened('Old\n');
    editor.edit('New\n');
    vi.spyOn(editor, 'prepareSave').mockImplementation(plan);
    expect(await session.save()).toBe(false);
    expect(host.errors).toEqual([error]);
    expect(host.writes).toEqual([]);
    expect(session.isDirty()).toBe(true);
  });
});

describe('a save of a change checked ahead', () => {
  it('waits for the check, then saves the document as it is then', async () => {
    const { session, editor, host } = await opened('One\n');
    editor.edit('One more\n');
    const check = deferred<void>();
    editor.checkGate = check.promise;
    const saving = session.save();
    await waitFor(() => expect(editor.checkCalls).toEqual([{ readBackLater: true }]));
    editor.edit('One more, typed while it was checked\n');
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(editor.prepareCalls).toEqual([]);
    expect(host.files.get(path)).toBe('One\n');
    check.resolve();
    expect(await saving).toBe(true);
    expect(editor.prepareCalls[0]).toEqual({ readBackLater: true });
    expect(host.files.get(path)).toBe('One more, typed while it was checked\n');
    expect(session.isDirty()).toBe(false);
  });
});

describe('the splice guard', () => {
  it.each([
    { name: 'another text', base: 'One\n\nSomething else\n' },
    { name: 'the loaded text with a character missing', base: 'One\n\nTwo' },
    { name: 'an unknown text', base: null },
  ])('never splices when the save base is $name', async ({ base }) => {
    const { host, session, editor, fullSaves } = await opened('One\r\n\r\nTwo\r\n');
    editor.edit('One\n\nDeux\n');
    editor.reportedBase = base;
    expect(await session.save()).toBe(true);
    expect(editor.prepareCalls).toEqual([{ readBackLater: true, fullReason: baseMismatchReason }]);
    // No spliced plan is checked ahead for a text that is written whole.
    expect(editor.checkCalls).toEqual([]);
    expect(editor.commits[0].plan.kind).toBe('full');
    expect(host.writes.at(-1)?.contents).toBe('One\r\n\r\nDeux\r\n');
    expect(fullSaves).toEqual([baseMismatchReason]);
  });

  it('splices when the base is the loaded body with its line ends made "\\n"', async () => {
    const { session, editor } = await opened('\uFEFF---\r\na: 1\r\n---\r\nOne\r\n\r\nTwo\r\n');
    expect(editor.saveBaseText()).toBe('One\n\nTwo\n');
    editor.edit('One\n\nDeux\n');
    await session.save();
    expect(editor.prepareCalls).toEqual([{ readBackLater: true }]);
  });

  it('still asks before writing a full plan that reads back differently', async () => {
    const { host, session, editor } = await opened('One\n');
    editor.edit('Uno\n');
    editor.reportedBase = 'Other\n';
    editor.mismatch = 'block 1 (paragraph) reads back differently';
    host.unverifiedAnswers.push('cancel');
    expect(await session.save()).toBe(false);
    expect(host.unverifiedAsked).toEqual([{ name: 'a.md', mismatch: 'block 1 (paragraph) reads back differently' }]);
    expect(host.writes).toEqual([]);
  });

  it.each([
    { name: 'reads back as the document: written without a question', mismatch: null, asked: [], written: 'Uno\n' },
    { name: 'reads back differently: asked first', mismatch: 'block 1 (paragraph) reads back differently', asked: ['block 1 (paragraph) reads back differently'], written: null },
  ])('a full plan is read back before the file is written; $name', async ({ mismatch, asked, written }) => {
    const { host, session, editor } = await opened('One\n');
    editor.edit('Uno\n');
    editor.reportedBase = 'Other\n';
    editor.mismatch = mismatch;
    host.unverifiedAnswers.push('cancel');
    expect(await session.save()).toBe(written !== null);
    expect(editor.readBacks.map((plan) => plan.kind)).toEqual(['full']);
    expect(host.unverifiedAsked.map((question) => question.mismatch)).toEqual(asked);
    expect(host.writes.map((write) => write.contents)).toEqual(written === null ? [] : [written]);
    // The plan committed is the one read back.
    expect(editor.commits.map((commit) => commit.plan.kind === 'spliced' ? null : commit.plan.mismatch)).toEqual(written === null ? [] : [null]);
  });
});

const mismatch = 'the file reads back as 2 blocks instead of 3';

describe.each([
  ['a full plan', { kind: 'full', markdown: 'One\n\nTwo\n\n***\n', reason: 'r', mismatch } satisfies SavePlan],
  // Its unchanged blocks copied, its changed one written as finely as it allows.
  ['a spliced plan', { kind: 'spliced', segments: [{ from: 0, to: 'One\n\nTwo\n'.length }, { text: '\n***\n' }], fallbacks: [], mismatch } satisfies SavePlan],
])('%s that reads back differently', (_kind, plan) => {
  async function mismatched() {
    const setup = await opened('One\n\nTwo\n');
    setup.editor.edit('One\n\nTwo\n\n***\n');
    setup.editor.plans.push(plan);
    return setup;
  }

  it.each([
    { name: 'Save Anyway', answer: 'save' as const, chosen: [], result: true, writtenTo: path, error: null },
    { name: 'Save As New File', answer: 'saveAs' as const, chosen: ['/notes/b.md'], result: true, writtenTo: '/notes/b.md', error: null },
    { name: 'Save As New File, dialog cancelled', answer: 'saveAs' as const, chosen: [null], result: false, writtenTo: null, error: null },
    {
      name: 'Save As New File onto the same file',
      answer: 'saveAs' as const,
      chosen: [path],
      result: false,
      writtenTo: null,
      error: 'Choose another file name: a.md must stay unchanged.',
    },
    { name: 'Cancel', answer: 'cancel' as const, chosen: [], result: false, writtenTo: null, error: null },
  ])('$name', async ({ answer, chosen, result, writtenTo, error }) => {
    const { host, session, editor } = await mismatched();
    host.unverifiedAnswers.push(answer);
    host.saveAnswers.push(...chosen);
    expect(await session.save()).toBe(result);
    expect(host.unverifiedAsked).toEqual([{ name: 'a.md', mismatch }]);
    if (answer === 'saveAs') expect(host.saveDefaults).toEqual(['/notes/a - Copy.md']);
    expect(host.writes.map((write) => write.path)).toEqual(writtenTo ? [writtenTo] : []);
    expect(host.errors).toEqual(error ? [error] : []);
    expect(host.files.get(path)).toBe(writtenTo === path ? 'One\n\nTwo\n\n***\n' : 'One\n\nTwo\n');
    expect(session.currentPath()).toBe(writtenTo ?? path);
    expect(session.isDirty()).toBe(!result);
    expect(editor.commits).toHaveLength(result ? 1 : 0);
  });

  it('refuses the document\'s own file when saving as another file', async () => {
    const { host, session } = await mismatched();
    host.saveAnswers.push('/notes/c.md');
    host.unverifiedAnswers.push('saveAs');
    host.saveAnswers.push(path);
    expect(await session.saveAs()).toBe(false);
    expect(host.saveDefaults).toEqual([path, '/notes/c - Copy.md']);
    expect(host.errors).toEqual(['Choose another file name: a.md must stay unchanged.']);
    expect(host.writes).toEqual([]);
  });

  it('an auto-save writes nothing and logs why', async () => {
    const { host, session } = await mismatched();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    session.setAutoSave(true);
    expect(await session.autoSave()).toBe(false);
    expect(warn).toHaveBeenCalledWith(`Autosave skipped: a.md: ${mismatch}`);
    expect(host.unverifiedAsked).toEqual([]);
    expect(host.writes).toEqual([]);
  });
});

describe('a failed write', () => {
  it('keeps the document dirty, shows the error and leaves the file as it was', async () => {
    const { host, session, editor, events } = await opened('One\r\n\r\nTwo\r\n');
    editor.edit('One\n\nDeux\n');
    host.writeErrors.set(path, 'Permission denied (os error 13)');
    expect(await session.save()).toBe(false);
    expect(host.errors).toEqual(['Could not save a.md: Permission denied (os error 13)']);
    expect(host.files.get(path)).toBe('One\r\n\r\nTwo\r\n');
    expect(session.isDirty()).toBe(true);
    expect(host.title).toBe('*a.md - Scribbet');
    expect(editor.commits).toEqual([]);
    expect(events.map((event) => event.kind)).toEqual(['loaded', 'loaded']);

    host.writeErrors.clear();
    expect(await session.save()).toBe(true);
    expect(host.files.get(path)).toBe('One\r\n\r\nDeux\r\n');
    expect(host.title).toBe('a.md - Scribbet');
  });

  it('after a save as keeps the document on its old file', async () => {
    const { host, session, editor } = await opened('One\n');
    editor.edit('Two\n');
    host.saveAnswers.push('/locked/b.md');
    host.writeErrors.set('/locked/b.md', 'Permission denied (os error 13)');
    expect(await session.saveAs()).toBe(false);
    expect(session.currentPath()).toBe(path);
    expect(editor.path).toBe(path);
    expect(host.errors).toEqual(['Could not save b.md: Permission denied (os error 13)']);
  });

  it('of an auto-save is logged, not shown', async () => {
    const { host, session, editor } = await opened('One\n');
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    session.setAutoSave(true);
    editor.edit('Two\n');
    host.writeErrors.set(path, 'Disk full (os error 28)');
    expect(await session.autoSave()).toBe(false);
    expect(error).toHaveBeenCalledWith('Autosave failed: Could not save a.md: Disk full (os error 28)');
    expect(host.errors).toEqual([]);
    expect(session.isDirty()).toBe(true);
  });
});

describe('save as', () => {
  it('saves an untitled document under the chosen name', async () => {
    const { host, session, editor, events } = await started();
    editor.edit('Hello\n');
    expect(host.title).toBe('*Untitled - Scribbet');
    host.saveAnswers.push('/notes/new.md');
    expect(await session.save()).toBe(true);
    expect(host.saveDefaults).toEqual(['Untitled.md']);
    expect(host.writes).toEqual([{ path: '/notes/new.md', contents: 'Hello\n' }]);
    expect(editor.commits[0].plan.kind).toBe('fresh');
    expect(session.currentPath()).toBe('/notes/new.md');
    expect(editor.path).toBe('/notes/new.md');
    expect(host.title).toBe('new.md - Scribbet');
    expect(events.at(-1)).toEqual({ kind: 'saved', path: '/notes/new.md' });
  });

  it('writes a copy under the new name and leaves the old file alone', async () => {
    const { host, session } = await opened('\uFEFFOne\r\n');
    host.saveAnswers.push('/notes/b.md');
    expect(await session.saveAs()).toBe(true);
    expect(host.saveDefaults).toEqual([path]);
    expect(host.files.get('/notes/b.md')).toBe('\uFEFFOne\r\n');
    expect(host.writes.map((write) => write.path)).toEqual(['/notes/b.md']);
    expect(session.currentPath()).toBe('/notes/b.md');
    expect(session.diskStat).toEqual(host.stats.get('/notes/b.md'));
  });

  it('is skipped when another document was opened while the dialog was shown', async () => {
    const { host, session, editor } = await opened('One\n');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    editor.edit('Two\n');
    const dialog = deferred<string | null>();
    vi.spyOn(host, 'pickSavePath').mockReturnValue(dialog.promise);
    const saving = session.saveAs();
    host.put('/notes/b.md', 'B\n');
    host.saveChangesAnswers.push('discard');
    await session.openPath('/notes/b.md');
    dialog.resolve('/notes/c.md');
    expect(await saving).toBe(false);
    expect(warn).toHaveBeenCalledWith('Save skipped: another document was opened before it could run.');
    expect(host.files.has('/notes/c.md')).toBe(false);
  });
});

describe('the dirty state', () => {
  it('follows edits in the title', async () => {
    const { host, editor } = await opened('One\n');
    editor.edit('Two\n');
    expect(host.title).toBe('*a.md - Scribbet');
    editor.edit('One\n');
    expect(host.title).toBe('a.md - Scribbet');
  });

  it('marks a deleted file dirty until it is written again', async () => {
    const { host, session } = await opened('One\n');
    host.remove(path);
    expect(await session.checkDisk()).toBe('deleted');
    expect(host.title).toBe('*a.md - Scribbet');
    expect(await session.checkDisk()).toBe('none');
    expect(await session.save()).toBe(true);
    expect(host.files.get(path)).toBe('One\n');
    expect(session.isDirty()).toBe(false);
  });
});

describe('a text kept from a lost page', () => {
  it.each([
    ['comes back as an unsaved change in the file\'s line breaks', 'One\r\nTwo\r\n', 'One\r\nTwo\r\nThree\r\n', true],
    ['that is the saved text leaves the document clean', 'One\n', 'One\n', false],
  ])('%s', async (_name, onDisk, kept, dirty) => {
    const { host, session } = await opened(onDisk);
    expect(await session.unsavedText()).toBeNull();
    await session.restoreUnsaved(kept);
    expect(session.isDirty()).toBe(dirty);
    expect(host.title).toBe(dirty ? '*a.md - Scribbet' : 'a.md - Scribbet');
    expect(await session.unsavedText()).toBe(dirty ? kept : null);
    expect(await session.save()).toBe(true);
    expect(host.files.get(path)).toBe(kept);
  });

  it.each([
    ['spliced', 'One\n'],
    // A save base unlike the loaded text makes every plan a whole one.
    ['written whole', null],
  ])('the unsaved text is what a save writes, %s', async (_name, base) => {
    const { session, editor, host } = await opened('---\ntitle: a\n---\nOne\n');
    editor.edit('One more\n');
    editor.reportedBase = base;
    const unsaved = await session.unsavedText();
    expect(unsaved).toBe('---\ntitle: a\n---\nOne more\n');
    expect(editor.prepareCalls.at(-1)?.fullReason).toBe(base === null ? baseMismatchReason : undefined);
    expect(editor.checkCalls).toEqual(base === null ? [] : [{ readBackLater: true }]);
    expect(await session.save()).toBe(true);
    expect(host.files.get(path)).toBe(unsaved);
    expect(await session.unsavedText()).toBeNull();
  });

  it('waits for a save under way, which leaves nothing to keep, and is told again after a failed one', async () => {
    const { session, editor, host } = await opened('One\n');
    editor.edit('One more\n');
    for (const fails of [false, true]) {
      if (fails) editor.edit('One more again\n');
      const write = deferred<void>();
      const writeText = vi.spyOn(host, 'writeText').mockImplementationOnce(async (path, contents) => {
        await write.promise;
        if (fails) throw 'No space left on device (os error 28)';
        host.put(path, contents);
        return host.stats.get(path) ?? null;
      });
      const saving = session.save();
      // The spy is the same in both rounds: the write looked for is this round's.
      await waitFor(() => expect(writeText).toHaveBeenLastCalledWith(path, fails ? 'One more again\n' : 'One more\n', expect.anything()));
      const prepared = editor.prepareCalls.length;
      let told: string | null | undefined = 'not yet';
      const telling = session.unsavedText().then((text) => (told = text));
      await new Promise((resolve) => setTimeout(resolve, 20));
      expect(told).toBe('not yet');
      expect(editor.prepareCalls).toHaveLength(prepared);
      write.resolve();
      await saving;
      await telling;
      expect(told).toBe(fails ? 'One more again\n' : null);
    }
  });

  it.each([
    ['nothing', () => undefined, 'One more\n'],
    ['an edit', ({ editor }: Awaited<ReturnType<typeof opened>>) => editor.edit('One more and more\n'), undefined],
    ['a save', ({ session }: Awaited<ReturnType<typeof opened>>) => void session.save(), undefined],
    ['a long paste that begins', ({ editor }: Awaited<ReturnType<typeof opened>>) => (editor.isChanging = true), undefined],
  ])('waits for the plan checked ahead, and gives way to %s made meanwhile', async (_name, meanwhile, told) => {
    const setup = await opened('One\n');
    const { session, editor } = setup;
    editor.edit('One more\n');
    const check = deferred<void>();
    editor.checkGate = check.promise;
    let answer: string | null | undefined = 'not yet';
    const telling = session.unsavedText().then((text) => (answer = text));
    await waitFor(() => expect(editor.checkCalls).toEqual([{ readBackLater: true }]));
    meanwhile(setup);
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(answer).toBe('not yet');
    expect(editor.prepareCalls).toEqual([]);
    check.resolve();
    await telling;
    expect(answer).toBe(told);
  });

  it('is not told while a long change is still coming in, which a plan would finish at once', async () => {
    const { session, editor } = await opened('One\n');
    editor.edit('One more\n');
    editor.isChanging = true;
    expect(await session.unsavedText()).toBeUndefined();
    expect(editor.prepareCalls).toEqual([]);
    editor.isChanging = false;
    expect(await session.unsavedText()).toBe('One more\n');
  });
});

describe('closing', () => {
  it.each([
    { answer: 'save' as const, discard: true, writes: 1 },
    { answer: 'discard' as const, discard: true, writes: 0 },
    { answer: 'cancel' as const, discard: false, writes: 0 },
  ])('asks to save changes of an edited document: $answer', async ({ answer, discard, writes }) => {
    const { host, session, editor } = await opened('One\n');
    editor.edit('Two\n');
    host.saveChangesAnswers.push(answer);
    expect(await session.confirmDiscard()).toBe(discard);
    expect(host.saveChangesAsked).toEqual(['a.md']);
    expect(host.writes).toHaveLength(writes);
  });

  it('lets a clean document go without a question', async () => {
    const { host, session } = await opened('One\n');
    expect(await session.confirmDiscard()).toBe(true);
    expect(host.saveChangesAsked).toEqual([]);
  });

  it('keeps an untitled document whose save dialog was cancelled', async () => {
    const { host, session, editor } = await started();
    editor.edit('Draft\n');
    host.saveChangesAnswers.push('save');
    host.saveAnswers.push(null);
    expect(await session.confirmDiscard()).toBe(false);
    expect(host.saveChangesAsked).toEqual(['Untitled']);
  });

  it('auto-saves instead of asking when auto-save is on', async () => {
    const { host, session, editor } = await opened('One\n');
    session.setAutoSave(true);
    editor.edit('Two\n');
    expect(await session.confirmDiscard()).toBe(true);
    expect(host.saveChangesAsked).toEqual([]);
    expect(host.files.get(path)).toBe('Two\n');
  });

  it.each([
    { answer: 'discard' as const, closed: 1 },
    { answer: 'cancel' as const, closed: 0 },
  ])('exit closes the window only when the document may go: $answer', async ({ answer, closed }) => {
    const { host, session, editor } = await opened('One\n');
    editor.edit('Two\n');
    host.saveChangesAnswers.push(answer);
    await session.exit();
    expect(host.closed).toBe(closed);
  });
});

describe('the disk', () => {
  it('reloads a clean document changed on disk and keeps the caret', async () => {
    const { host, session, editor, events } = await opened('One\n\nTwo\n');
    const generation = session.generation;
    editor.caret = { part: 'body', offset: 8 };
    host.put(path, 'One\n');
    expect(await session.checkDisk()).toBe('reloaded');
    expect(editor.body).toBe('One\n');
    expect(editor.caretSet).toEqual({ body: 'One\n', part: 'body', offset: 4 });
    expect(session.generation).toBe(generation);
    expect(session.diskStat).toEqual(host.stats.get(path));
    expect(events.at(-1)).toEqual({ kind: 'loaded', path, reload: true });
  });

  it('reports a change under an edited document once, and Keep Mine lets the next save write', async () => {
    const { host, session, editor } = await opened('One\n');
    editor.edit('Mine\n');
    host.put(path, 'Theirs\n');
    expect(await session.checkDisk()).toBe('changed');
    expect(await session.checkDisk()).toBe('none');
    session.keepMine();
    expect(await session.checkDisk()).toBe('same');
    session.setAutoSave(true);
    expect(await session.autoSave()).toBe(true);
    expect(host.files.get(path)).toBe('Mine\n');
  });

  it('only takes the new status when the text on disk is the same', async () => {
    const { host, session } = await opened('One\n');
    host.put(path, 'One\n');
    expect(await session.checkDisk()).toBe('same');
    expect(session.diskStat).toEqual(host.stats.get(path));
  });

  it('auto-save does not write over a file changed on disk', async () => {
    const { host, session, editor } = await opened('One\n');
    session.setAutoSave(true);
    editor.edit('Mine\n');
    host.put(path, 'Theirs\n');
    expect(await session.autoSave()).toBe(false);
    expect(host.files.get(path)).toBe('Theirs\n');
  });

  it('reloads on request and shows a failed read', async () => {
    const { host, session, editor } = await opened('One\n');
    editor.edit('Mine\n');
    host.put(path, '\uFEFFTheirs\r\n');
    expect(await session.reloadFromDisk()).toBe(true);
    expect(editor.body).toBe('Theirs\n');
    expect(session.format).toEqual({ bom: true, eol: '\r\n', finalNewline: true });
    expect(session.isDirty()).toBe(false);
    host.readErrors.set(path, 'Input/output error (os error 5)');
    expect(await session.reloadFromDisk()).toBe(false);
    expect(host.errors).toEqual(['Could not reload a.md: Input/output error (os error 5)']);
  });

  it('a rename moves the document to its new path', async () => {
    const { host, session, editor, events } = await opened('One\n');
    session.renamed('/notes/renamed.md');
    expect(session.currentPath()).toBe('/notes/renamed.md');
    expect(editor.path).toBe('/notes/renamed.md');
    expect(host.title).toBe('renamed.md - Scribbet');
    expect(events.at(-1)).toEqual({ kind: 'renamed', path: '/notes/renamed.md' });
  });
});

describe('a save over a file another program changed', () => {
  it.each([
    { answer: 'overwrite', written: 'Mine\n', shown: 'Mine\n', saved: true, dirty: false },
    { answer: 'reload', written: 'Theirs\n', shown: 'Theirs\n', saved: false, dirty: false },
    { answer: 'cancel', written: 'Theirs\n', shown: 'Mine\n', saved: false, dirty: true },
  ] as const)('asks first; "$answer" leaves the file "$written"', async ({ answer, written, shown, saved, dirty }) => {
    const { host, session, editor } = await opened('One\n');
    editor.edit('Mine\n');
    host.put(path, 'Theirs\n');
    host.overwriteAnswers.push(answer);
    expect(await session.save()).toBe(saved);
    expect(host.overwriteAsked).toEqual(['a.md']);
    expect(host.files.get(path)).toBe(written);
    expect(editor.body).toBe(shown);
    expect(session.isDirty()).toBe(dirty);
  });

  it('asks while the change is reported, and not once the user kept the shown text over it', async () => {
    const { host, session, editor } = await opened('One\n');
    editor.edit('Mine\n');
    host.put(path, 'Theirs\n');
    expect(await session.checkDisk()).toBe('changed');
    host.overwriteAnswers.push('cancel');
    expect(await session.save()).toBe(false);
    expect(host.overwriteAsked).toEqual(['a.md']);
    session.keepMine();
    expect(await session.save()).toBe(true);
    expect(host.overwriteAsked).toEqual(['a.md']);
    expect(host.files.get(path)).toBe('Mine\n');
  });

  it.each([
    { what: 'the same text written again', change: (host: FakeHost) => host.put(path, 'One\n') },
    { what: 'the file deleted', change: (host: FakeHost) => host.remove(path) },
  ])('writes without asking when nothing would be lost: $what', async ({ change }) => {
    const { host, session, editor } = await opened('One\n');
    editor.edit('Mine\n');
    change(host);
    expect(await session.save()).toBe(true);
    expect(host.overwriteAsked).toEqual([]);
    expect(host.files.get(path)).toBe('Mine\n');
  });

  it('a status that differs only in its stamp is a change', async () => {
    const { host, session, editor } = await opened('One\n');
    const known = host.stats.get(path)!;
    host.stats.set(path, { ...known, stamp: 'before' });
    session.diskStat = host.stats.get(path)!;
    editor.edit('Mine\n');
    host.files.set(path, 'Tom\n');
    host.stats.set(path, { ...known, stamp: 'after' });
    host.overwriteAnswers.push('cancel');
    expect(await session.save()).toBe(false);
    expect(host.overwriteAsked).toEqual(['a.md']);
    expect(host.files.get(path)).toBe('Tom\n');
  });

  it.each([
    { answer: 'cancel', written: 'Theirs\n', saved: false },
    { answer: 'overwrite', written: 'Mine\n', saved: true },
  ] as const)('a version put in place between the check and the write is asked about: "$answer"', async ({ answer, written, saved }) => {
    const { host, session, editor } = await opened('One\n');
    editor.edit('Mine\n');
    host.beforeWrite = () => {
      host.beforeWrite = null;
      host.put(path, 'Theirs\n');
    };
    host.overwriteAnswers.push(answer);
    expect(await session.save()).toBe(saved);
    expect(host.overwriteAsked).toEqual(['a.md']);
    expect(host.files.get(path)).toBe(written);
    expect(host.errors).toEqual([]);
  });

  it('an auto-save whose file changed between its check and its write writes nothing and asks nothing', async () => {
    const { host, session, editor } = await opened('One\n');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    session.setAutoSave(true);
    editor.edit('Mine\n');
    host.beforeWrite = () => host.put(path, 'Theirs\n');
    expect(await session.autoSave()).toBe(false);
    expect(warn).toHaveBeenCalledWith('Autosave skipped: a.md was changed on disk');
    expect(host.overwriteAsked).toEqual([]);
    expect(host.files.get(path)).toBe('Theirs\n');
  });

  it('saving as another file does not ask about the document\'s own', async () => {
    const { host, session, editor } = await opened('One\n');
    editor.edit('Mine\n');
    host.put(path, 'Theirs\n');
    host.saveAnswers.push('/notes/b.md');
    expect(await session.saveAs()).toBe(true);
    expect(host.overwriteAsked).toEqual([]);
    expect(host.files.get('/notes/b.md')).toBe('Mine\n');
    expect(host.files.get(path)).toBe('Theirs\n');
  });
});

describe('source mode', () => {
  function provider(entry: ReturnType<typeof sourceText>, changes: TextChange[], text: string) {
    const seen = { saved: [] as string[], loaded: [] as string[] };
    const source: SourceProvider = {
      entry: () => entry,
      changes: () => changes,
      text: () => text,
      saved: (raw) => seen.saved.push(raw),
      loaded: (raw) => seen.loaded.push(raw),
    };
    return { source, seen };
  }

  it('writes the source text with its unchanged stretches as they were', async () => {
    const { host, session } = await opened('\uFEFFOne\r\nTwo\nThree\r\n');
    const entry = sourceText(session.sourceEntryText());
    const { source, seen } = provider(entry, [{ from: 4, to: 7, insert: 'Deux\nzwei' }], 'One\nDeux\nzwei\nThree\n');
    session.setSourceMode(source);
    expect(session.isDirty()).toBe(true);
    expect(await session.save()).toBe(true);
    expect(host.files.get(path)).toBe('\uFEFFOne\r\nDeux\r\nzwei\nThree\r\n');
    expect(seen.saved).toEqual(['\uFEFFOne\r\nDeux\r\nzwei\nThree\r\n']);
  });

  it('applies the source text as a rebase that undo and redo follow', async () => {
    const { host, session, editor } = await opened('A\r\n\r\nB\r\n');
    const entry = sourceText(session.sourceEntryText());
    const applied = await session.applySource(entry, [{ from: 3, to: 4, insert: 'C' }]);
    expect(applied.raw).toBe('A\r\n\r\nC\r\n');
    expect(editor.body).toBe('A\n\nC\n');
    expect(session.isDirty()).toBe(true);

    editor.undoRebase();
    expect(session.sourceBaseText()).toBe('A\r\n\r\nB\r\n');
    expect(session.isDirty()).toBe(false);

    editor.redoRebase();
    expect(session.isDirty()).toBe(true);
    editor.edit('A\n\nD\n');
    expect(await session.save()).toBe(true);
    expect(editor.prepareCalls).toEqual([{ readBackLater: true }]);
    expect(host.files.get(path)).toBe('A\r\n\r\nD\r\n');
  });

  it('tells the source view what was loaded and counts loads', async () => {
    const { host, session } = await opened('One\n');
    const { source, seen } = provider(sourceText('One\n'), [], 'One\n');
    session.setSourceMode(source);
    const loads = session.loadCount();
    host.put(path, 'Two\n');
    expect(await session.checkDisk()).toBe('reloaded');
    expect(seen.loaded).toEqual(['Two\n']);
    expect(session.loadCount()).toBe(loads + 1);
  });
});

describe('the write queue', () => {
  it('runs work after a failed one, in order', async () => {
    const { session } = await opened('One\n');
    const order: string[] = [];
    const failing = session.whileIdle(async () => {
      order.push('first');
      throw new Error('broken');
    });
    const second = session.whileIdle(() => {
      order.push('second');
      return 2;
    });
    await expect(failing).rejects.toThrow('broken');
    expect(await second).toBe(2);
    expect(order).toEqual(['first', 'second']);
  });

  it('keeps calling listeners after one fails', async () => {
    const { session, editor } = await opened('One\n');
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: string[] = [];
    session.onDocument(() => {
      throw new Error('listener broke');
    });
    session.onDocument((event) => seen.push(event.kind));
    editor.edit('Two\n');
    await session.save();
    expect(seen).toEqual(['saved']);
    expect(error).toHaveBeenCalledWith('A document saved listener failed', expect.any(Error));
  });
});
