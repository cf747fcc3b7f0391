// Small fakes of the editor and the file host for the session tests. The editor keeps its document as a
// body text; its spliced plans copy the common start and end of the save base and write the middle anew.

import type { FrontmatterValue, SpliceSegment } from '../files/text-format';
import { changedOnDiskRefusal, type ChangedOnDiskAnswer, type FileHost, type SaveChangesAnswer, type UnverifiedSaveAnswer } from './file-host';
import { sameStat, type FileStat } from './naming';
import type { CaretPart, SaveOptions, SavePlan, SessionEditor } from './session';

const notReadBack = 'the text was not read back yet';

interface Snapshot {
  body: string;
  fm: FrontmatterValue | null;
  base: string | null;
  baseFm: FrontmatterValue | null;
}

export class FakeEditor implements SessionEditor {
  body = '';
  fm: FrontmatterValue | null = null;
  base: string | null = null;
  baseFm: FrontmatterValue | null = null;
  path: string | null = null;
  /** The read-back difference that full and fresh plans report. */
  mismatch: string | null = null;
  /** Thrown by `prepareSave` unless a full plan is asked for. */
  planError: string | null = null;
  /** Answered by `prepareSave` before any computed plan. */
  plans: SavePlan[] = [];
  /** Makes `saveBaseText` answer this instead of the real base. */
  reportedBase: string | null | undefined = undefined;
  loadError: string | null = null;
  prepareCalls: (SaveOptions | undefined)[] = [];
  commits: { plan: SavePlan; text: string }[] = [];
  loadsSeen: { markdown: string; fm: FrontmatterValue | null }[] = [];
  /** The sizes `willLoad` was told, in order. */
  sizesAhead: number[] = [];
  caret: { part: CaretPart; offset: number } = { part: 'body', offset: 0 };
  caretSet: { body: string; part: CaretPart; offset: number } | null = null;
  private listeners: (() => void)[] = [];
  private history: { before: Snapshot; after: Snapshot }[] = [];
  private level = 0;

  async setMarkdown(markdown: string, fm: FrontmatterValue | null): Promise<void> {
    if (this.loadError !== null) throw new Error(this.loadError);
    this.loadsSeen.push({ markdown, fm });
    this.restore({ body: markdown, fm, base: markdown, baseFm: fm });
    this.history = [];
    this.level = 0;
  }

  willLoad(bytes: number): void {
    this.sizesAhead.push(bytes);
  }

  frontmatter(): FrontmatterValue | null {
    return this.fm;
  }

  isModified(): boolean {
    return this.base === null || this.body !== this.base || JSON.stringify(this.fm) !== JSON.stringify(this.baseFm);
  }

  prepareSave(options?: SaveOptions): SavePlan {
    this.prepareCalls.push(options);
    // As the editor does: a whole text asked to be read back later is written then, and says it
    // was not read back until it is.
    const later = options?.readBackLater === true;
    const whole = (plan: Extract<SavePlan, { kind: 'full' | 'fresh' }>): SavePlan => {
      if (!later) return plan;
      const pending = { ...plan, markdown: '', mismatch: notReadBack };
      this.unwritten.set(pending, plan.markdown);
      return pending;
    };
    if (options?.fullReason !== undefined) {
      return whole({ kind: 'full', markdown: this.body, reason: options.fullReason, mismatch: this.mismatch });
    }
    if (this.planError !== null) throw new Error(this.planError);
    const queued = this.plans.shift();
    if (queued) return queued;
    if (this.base === null || this.base.trim() === '') return whole({ kind: 'fresh', markdown: this.body, mismatch: this.mismatch });
    return { kind: 'spliced', segments: spliceSegments(this.base, this.body), fallbacks: [] };
  }

  /** Options of each `checkSave`; a check waits for `checkGate` while it is set. */
  checkCalls: Array<SaveOptions | undefined> = [];
  checkGate: Promise<void> | null = null;

  async checkSave(options?: SaveOptions): Promise<void> {
    this.checkCalls.push(options);
    await this.checkGate;
  }

  /** The markdown of each plan whose text is written when it is read back. */
  private unwritten = new WeakMap<SavePlan, string>();

  /** Plans handed to `readBack`. */
  readBacks: SavePlan[] = [];

  async readBack(plan: SavePlan, check = true): Promise<SavePlan> {
    this.readBacks.push(plan);
    const markdown = this.unwritten.get(plan);
    return plan.kind === 'spliced' || markdown === undefined ? plan : { ...plan, markdown, mismatch: check ? this.mismatch : notReadBack };
  }

  /** Whether a long change is under way, as the editor tells it. */
  isChanging = false;

  changing(): boolean {
    return this.isChanging;
  }

  commitSave(plan: SavePlan, text: string): void {
    this.commits.push({ plan, text });
    this.base = text;
    this.baseFm = this.fm;
  }

  async rebase(markdown: string, fm: FrontmatterValue | null): Promise<void> {
    const before = this.snapshot();
    this.restore({ body: markdown, fm, base: markdown, baseFm: fm });
    this.history.length = this.level;
    this.history.push({ before, after: this.snapshot() });
    this.level = this.history.length;
  }

  rebaseLevel(): number {
    return this.level;
  }

  revision(): unknown {
    // The editor's own finishes a long change under way at once: nothing that only watches may read it then.
    if (this.isChanging) throw new Error('the revision was read while a long change was coming in');
    return `${JSON.stringify(this.fm)}|${this.body}`;
  }

  onChange(listener: () => void): void {
    this.listeners.push(listener);
  }

  setDocumentPath(path: string | null): void {
    this.path = path;
  }

  caretInSource(): { part: CaretPart; offset: number } {
    return this.caret;
  }

  setCaretFromSource(body: string, part: CaretPart, offset: number): void {
    this.caretSet = { body, part, offset };
  }

  saveBaseText(): string | null {
    return this.reportedBase === undefined ? this.base : this.reportedBase;
  }

  /** The user edits the body (and the front matter when given). */
  edit(body: string, fm?: FrontmatterValue | null): void {
    this.body = body;
    if (fm !== undefined) this.fm = fm;
    for (const listener of this.listeners) listener();
  }

  undoRebase(): void {
    this.level -= 1;
    this.restore(this.history[this.level].before);
  }

  redoRebase(): void {
    this.restore(this.history[this.level].after);
    this.level += 1;
  }

  private snapshot(): Snapshot {
    return { body: this.body, fm: this.fm, base: this.base, baseFm: this.baseFm };
  }

  private restore(snapshot: Snapshot): void {
    Object.assign(this, snapshot);
  }
}

/** Copies the common start and end of the base and writes the rest anew. */
function spliceSegments(base: string, body: string): SpliceSegment[] {
  const shorter = Math.min(base.length, body.length);
  let start = 0;
  while (start < shorter && base[start] === body[start]) start += 1;
  let end = 0;
  while (end < shorter - start && base[base.length - 1 - end] === body[body.length - 1 - end]) end += 1;
  const list: SpliceSegment[] = [];
  if (start > 0) list.push({ from: 0, to: start });
  if (start < body.length - end) list.push({ text: body.slice(start, body.length - end) });
  if (end > 0) list.push({ from: base.length - end, to: base.length });
  return list;
}

/** Files in memory and scripted dialog answers; every question without a scripted answer fails the test. */
export class FakeHost implements FileHost {
  files = new Map<string, string>();
  stats = new Map<string, FileStat>();
  writes: { path: string; contents: string }[] = [];
  writeErrors = new Map<string, string>();
  readErrors = new Map<string, string>();
  statErrors = new Map<string, string>();
  openAnswers: (string | null)[] = [];
  saveAnswers: (string | null)[] = [];
  saveDefaults: string[] = [];
  saveChangesAnswers: SaveChangesAnswer[] = [];
  saveChangesAsked: string[] = [];
  unverifiedAnswers: UnverifiedSaveAnswer[] = [];
  unverifiedAsked: { name: string; mismatch: string }[] = [];
  overwriteAnswers: ChangedOnDiskAnswer[] = [];
  overwriteAsked: string[] = [];
  errors: string[] = [];
  titles: string[] = [];
  closeHandler: (() => boolean | Promise<boolean>) | null = null;
  closed = 0;
  /** Runs before a read answers (to change things while the read waits). */
  beforeRead: (() => void) | null = null;
  /** Runs when a write starts, before it checks the version it expects (another writer steps in). */
  beforeWrite: (() => void) | null = null;
  private clock = 1_000;

  get title(): string | undefined {
    return this.titles.at(-1);
  }

  /** Puts a file on the fake disk with a new status. */
  put(path: string, text: string): void {
    this.files.set(path, text);
    this.clock += 1;
    this.stats.set(path, { modifiedMs: this.clock, size: text.length });
  }

  remove(path: string): void {
    this.files.delete(path);
    this.stats.delete(path);
  }

  async pickOpenPath(): Promise<string | null> {
    return this.next(this.openAnswers, 'open dialog');
  }

  async pickSavePath(defaultPath: string): Promise<string | null> {
    this.saveDefaults.push(defaultPath);
    return this.next(this.saveAnswers, 'save dialog');
  }

  async readText(path: string): Promise<string> {
    this.beforeRead?.();
    const error = this.readErrors.get(path);
    if (error !== undefined) throw error;
    const text = this.files.get(path);
    if (text === undefined) throw `No such file or directory (os error 2)`;
    return text;
  }

  async writeText(path: string, contents: string, expected?: FileStat | null): Promise<FileStat | null> {
    const error = this.writeErrors.get(path);
    if (error !== undefined) throw error;
    this.beforeWrite?.();
    // As the native write: a version other than the expected one is not replaced.
    if (expected) {
      const now = this.stats.get(path);
      if (!now || !sameStat(now, expected)) throw new Error(changedOnDiskRefusal);
    }
    this.writes.push({ path, contents });
    this.put(path, contents);
    return this.stats.get(path) ?? null;
  }

  async stat(path: string): Promise<FileStat | null> {
    const error = this.statErrors.get(path);
    if (error !== undefined) throw error;
    return this.stats.get(path) ?? null;
  }

  async askSaveChanges(name: string): Promise<SaveChangesAnswer> {
    this.saveChangesAsked.push(name);
    return this.next(this.saveChangesAnswers, 'save changes question');
  }

  async showError(message: string): Promise<void> {
    this.errors.push(message);
  }

  setTitle(title: string): void {
    this.titles.push(title);
  }

  async onCloseRequested(handler: () => boolean | Promise<boolean>): Promise<void> {
    this.closeHandler = handler;
  }

  async closeWindow(): Promise<void> {
    this.closed += 1;
  }

  async askUnverifiedSave(name: string, mismatch: string): Promise<UnverifiedSaveAnswer> {
    this.unverifiedAsked.push({ name, mismatch });
    return this.next(this.unverifiedAnswers, 'unverified save question');
  }

  async askOverwriteChanged(name: string): Promise<ChangedOnDiskAnswer> {
    this.overwriteAsked.push(name);
    return this.next(this.overwriteAnswers, 'changed on disk question');
  }

  private next<T>(answers: T[], what: string): T {
    if (answers.length === 0) throw new Error(`Unexpected ${what}`);
    return answers.shift() as T;
  }
}
