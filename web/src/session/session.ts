// The open document of a window: its file, the text last read or written with that file's text
// format, the dirty state, what is known about the file on disk, and one write queue through which
// every load, save, auto-save, reload and disk decision runs, so that none of them overlap.

import { errorText } from '../errors';
import {
  applyTextChanges,
  composeFrontmatter,
  composeText,
  defaultTextFormat,
  detectTextFormat,
  documentParts,
  frontmatterValue,
  keepsFrontmatter,
  parseFrontmatter,
  sourceText,
  spliceText,
  splitFrontmatter,
  stripBom,
  toLf,
  type FrontmatterValue,
  type SourceEntry,
  type SpliceSegment,
  type TextChange,
  type TextFormat,
} from '../files/text-format';
import { yieldToPage } from '../editor/core/next-frame';
import { noteStep } from '../editor/core/step-timing';
import { changedOnDiskRefusal, type FileHost } from './file-host';
import { baseName, samePath } from '../files/names';
import { copyName, sameStat, untitledFileName, untitledName, windowTitle, type FileStat } from './naming';

/** A save plan of the editor: copied ranges of the save base's body and new texts, or a whole body. */
export type SavePlan =
  | { kind: 'spliced'; segments: SpliceSegment[]; fallbacks: string[]; mismatch?: string }
  | { kind: 'full'; markdown: string; reason: string; mismatch: string | null }
  | { kind: 'fresh'; markdown: string; mismatch: string | null };

export interface SaveOptions {
  guardStartRule?: boolean;
  fullReason?: string;
  /**
   * A full or fresh plan is written and read back by `readBack`; until then its markdown is empty
   * and its mismatch says it was not read back.
   */
  readBackLater?: boolean;
}

export type CaretPart = 'frontmatter' | 'body';

/** What the session calls on the window's editor. */
export interface SessionEditor {
  /** Loads a body ("\n" line breaks, no front matter) as a new document and its save base. */
  setMarkdown(markdown: string, frontmatter: FrontmatterValue | null): Promise<void>;
  /** A file of `bytes` is about to be read and loaded (what a long one needs can start meanwhile). */
  willLoad?(bytes: number): void;
  frontmatter(): FrontmatterValue | null;
  isModified(): boolean;
  prepareSave(options?: SaveOptions): SavePlan;
  /**
   * Makes ahead the plan `prepareSave` answers with these options, reading a long changed block back
   * off the page's thread; `prepareSave` answers it at once while the document stays the same.
   */
  checkSave(options?: SaveOptions): Promise<unknown>;
  /**
   * A plan asked with `readBackLater`, written and read back: the same plan with its markdown and
   * its true mismatch; with `check` false only written.
   */
  readBack(plan: SavePlan, check?: boolean): Promise<SavePlan>;
  /** Whether a change built over several tasks (a long paste) is under way; a plan finishes it at once. */
  changing(): boolean;
  /** Makes the written body ("\n" line breaks) the new save base. */
  commitSave(plan: SavePlan, text: string): void;
  /** Replaces the document by a body as one undoable step that also swaps the save base. */
  rebase(markdown: string, frontmatter: FrontmatterValue | null): Promise<void>;
  rebaseLevel(): number;
  revision(): unknown;
  onChange(listener: () => void): unknown;
  setDocumentPath(path: string | null): void;
  caretInSource(body: string): { part: CaretPart; offset: number };
  setCaretFromSource(body: string, part: CaretPart, offset: number): void;
  /**
   * The body text ("\n" line breaks) that the current save base was made from, which spliced plans
   * copy their ranges out of; null when the editor does not know it.
   */
  saveBaseText(): string | null;
}

/** The source view's side of source mode, handed over while it is active. */
export interface SourceProvider {
  /** The entry the view started from or last saved; fails when source mode is not active. */
  entry(): SourceEntry;
  /** The view's changes against the entry's text, ascending. */
  changes(): TextChange[];
  text(): string;
  /** Told the raw text that the session wrote. */
  saved(raw: string): void;
  /** Told the raw text that the session loaded. */
  loaded(raw: string): void;
}

export type DocumentEventKind = 'loaded' | 'saved' | 'renamed';

export interface DocumentEvent {
  kind: DocumentEventKind;
  path: string | null;
  reload?: true;
}

export type DocumentListener = (event: DocumentEvent) => unknown;

export type DiskCheck = 'none' | 'same' | 'deleted' | 'changed' | 'reloaded';

interface WorkingState {
  text: string;
  format: TextFormat;
  prefix: string;
  rawBody: string;
}

/** The reason a save is written in full when the loaded body is not the text the editor splices from. */
export const baseMismatchReason = "the loaded text does not match the editor's save base";

const frontmatterChangedReason = 'the spliced text would change the frontmatter';
const frontmatterError = 'the saved text would be read with a different frontmatter';
const startsWithRule = /^---[ \t]*(\n|$)/;

/** What a save and the kept text ask of every plan: a whole text is written and read back a slice at a time. */
const savedAsked: SaveOptions = { readBackLater: true };

/** How many times a save checks a file that changed again between its check and its write. */
const maxWriteRounds = 3;

const retry = Symbol('retry');
type Retry = typeof retry;

export class DocumentSession {
  host: FileHost;
  editor: SessionEditor;
  onFullSave: (reason: string) => void;
  path: string | null = null;
  originalText = '';
  workingText = '';
  format: TextFormat = defaultTextFormat;
  prefix = '';
  rawBody = '';
  dirty = false;
  source: SourceProvider | null = null;
  originalSource: { raw: string; text: string } | null = null;
  loads = 0;
  /** Opens of a path asked for and not yet ended. */
  private opening = 0;
  rebaseStates: WorkingState[] = [];
  rebaseLevel = 0;
  documentListeners: DocumentListener[] = [];
  diskStat: FileStat | null = null;
  diskMissing = false;
  keptMine = false;
  changedStat: FileStat | null = null;
  diskEpoch = 0;
  writing = 0;
  autoSaveOn = false;
  writeQueue: Promise<unknown> = Promise.resolve();
  generation = 0;

  constructor(host: FileHost, editor: SessionEditor, onFullSave: (reason: string) => void = () => {}) {
    this.host = host;
    this.editor = editor;
    this.onFullSave = onFullSave;
    editor.onChange(() => this.refreshDirty());
  }

  // ---- Queries ------------------------------------------------------------------------------

  start(): Promise<void> {
    return this.queueWrite(() => this.load(null, '', defaultTextFormat, false));
  }

  isDirty(): boolean {
    if (this.diskMissing || this.keptMine) return true;
    if (this.source) return this.source.text() !== this.originalLf();
    this.followRebaseLevel();
    return this.editor.isModified() || this.workingText !== this.originalText;
  }

  revision(): unknown {
    return this.source ? this.source.text() : this.editor.revision();
  }

  /** Whether the editor takes a long paste in by steps. */
  changing(): boolean {
    return !this.source && this.editor.changing();
  }

  currentPath(): string | null {
    return this.path;
  }

  /** A window whose file is still being read or loaded holds that file already, not an empty page. */
  isPristineUntitled(): boolean {
    return this.opening === 0 && this.path === null && this.originalText === '' && !this.isDirty();
  }

  loadCount(): number {
    return this.loads;
  }

  onDocument(listener: DocumentListener): () => void {
    this.documentListeners.push(listener);
    return () => {
      const at = this.documentListeners.indexOf(listener);
      if (at >= 0) this.documentListeners.splice(at, 1);
    };
  }

  onEdited(listener: () => void): void {
    this.editor.onChange(listener);
  }

  setAutoSave(on: boolean): void {
    this.autoSaveOn = on;
  }

  /** Runs work when no load, save or reload is running, and before any queued after it. */
  whileIdle<T>(work: () => T | Promise<T>): Promise<T> {
    return this.queueWrite(async () => work());
  }

  // ---- Opening --------------------------------------------------------------------------------

  async newDocument(): Promise<boolean> {
    const result = await this.replaceDocument(true, async (unchanged) => {
      if (!unchanged()) return retry;
      await this.load(null, '', defaultTextFormat, false);
      return true;
    });
    return result ?? false;
  }

  async open(): Promise<boolean> {
    if (!(await this.confirmDiscard())) return false;
    const path = await this.host.pickOpenPath();
    if (path === null) return false;
    return this.openPath(path, { confirm: false });
  }

  async openPath(path: string, options: { confirm?: boolean } = {}): Promise<boolean> {
    this.opening += 1;
    try {
      return await this.openPathNow(path, options);
    } finally {
      this.opening -= 1;
    }
  }

  private async openPathNow(path: string, options: { confirm?: boolean }): Promise<boolean> {
    const result = await this.replaceDocument(options.confirm ?? true, async (unchanged) => {
      const stat = await this.statOf(path);
      if (stat) this.editor.willLoad?.(stat.size);
      let text: string;
      try {
        text = await this.host.readText(path);
      } catch (error) {
        return { failed: error };
      }
      if (!unchanged()) return retry;
      try {
        await this.load(path, text, detectTextFormat(text), false);
      } catch (error) {
        // A text the editor refuses (nested too deeply, say) leaves the open document as it was.
        return { failed: error };
      }
      this.diskStat = stat ?? null;
      return true;
    });
    if (result === null) return false;
    if (result !== true) {
      await this.host.showError(`Could not open ${baseName(path)}: ${errorText(result.failed)}`);
      return false;
    }
    return true;
  }

  /** Asks to save changes when told to, then runs the work in the queue; asks again when edited meanwhile. */
  private async replaceDocument<T>(ask: boolean, work: (unchanged: () => boolean) => Promise<T | Retry>): Promise<T | null> {
    for (;;) {
      const revision = this.revision();
      if (ask && !(await this.confirmDiscard())) return null;
      const result = await this.queueWrite(() => work(() => !this.isDirty() || this.revision() === revision));
      if (result !== retry) return result;
      ask = true;
    }
  }

  private async load(path: string | null, text: string, format: TextFormat, reload: boolean): Promise<void> {
    const { prefix, body } = splitFrontmatter(stripBom(text));
    const parsed = parseFrontmatter(prefix);
    this.editor.setDocumentPath(path);
    try {
      await this.editor.setMarkdown(toLf(body), parsed ? frontmatterValue(parsed) : null);
    } catch (error) {
      this.editor.setDocumentPath(this.path);
      throw error;
    }
    this.path = path;
    this.originalText = text;
    this.workingText = text;
    this.format = format;
    this.prefix = prefix;
    this.rawBody = body;
    this.dirty = false;
    this.rebaseStates = [];
    this.rebaseLevel = 0;
    this.diskStat = null;
    this.diskMissing = false;
    this.keptMine = false;
    this.changedStat = null;
    this.diskEpoch += 1;
    this.loads += 1;
    if (!reload) this.generation += 1;
    this.source?.loaded(text);
    this.refreshTitle();
    this.emit(reload ? { kind: 'loaded', path, reload: true } : { kind: 'loaded', path });
  }

  // ---- Saving ---------------------------------------------------------------------------------

  save(): Promise<boolean> {
    if (this.path === null) return this.saveAs();
    const generation = this.generation;
    return this.queueWrite(() => this.writeNow(null, false, generation));
  }

  async saveAs(): Promise<boolean> {
    const generation = this.generation;
    const target = await this.host.pickSavePath(this.path ?? untitledFileName);
    if (target === null) return false;
    return this.queueWrite(() => this.writeNow(target, false, generation));
  }

  async confirmDiscard(): Promise<boolean> {
    if (!this.isDirty()) return true;
    if (this.autoSaveOn && this.path !== null && (await this.autoSave())) return true;
    const answer = await this.host.askSaveChanges(this.displayName());
    if (answer === 'save') return this.save();
    return answer === 'discard';
  }

  async exit(): Promise<void> {
    if (await this.confirmDiscard()) await this.host.closeWindow();
  }

  /** The save road; runs inside the write queue. */
  private async writeNow(target: string | null, auto: boolean, generation: number): Promise<boolean> {
    if (generation !== this.generation) {
      console.warn('Save skipped: another document was opened before it could run.');
      return false;
    }
    let path = target ?? this.path;
    if (path === null) return false;

    this.followRebaseLevel();
    let plan: SavePlan | null = null;
    let text: string;
    try {
      if (this.source) text = applyTextChanges(this.format, this.source.entry(), this.source.changes());
      else if (!this.editor.isModified()) text = this.workingText;
      else {
        // A whole text may be written a slice at a time and read back off the page's thread; the
        // file waits for it.
        let prefix: string;
        // A changed block that takes long to read back is read by the background reader first; a
        // change made meanwhile is saved too, its plan made on the page.
        const checking = performance.now();
        await this.checkAhead();
        noteStep('save: plan checked ahead', checking);
        this.followRebaseLevel();
        const planning = performance.now();
        ({ plan, text, prefix } = this.planText(savedAsked));
        noteStep('save: plan made', planning);
        const read = await this.editor.readBack(plan);
        if (read !== plan && read.kind !== 'spliced') {
          // A whole text is composed, and handed to the host, each in a task of its own.
          await yieldToPage();
          const composing = performance.now();
          text = this.composeSerialised(read.markdown, prefix);
          noteStep('save: file composed', composing);
          await yieldToPage();
        }
        plan = read;
      }
    } catch (error) {
      await this.reportSaveError(auto, `Could not save ${baseName(path)}: ${errorText(error)}`);
      return false;
    }

    // A text that reads back otherwise than shown: a whole one, or a splice whose changed blocks do.
    if (plan?.mismatch) {
      const name = baseName(path);
      if (auto) {
        console.warn(`Autosave skipped: ${name}: ${plan.mismatch}`);
        return false;
      }
      const answer = await this.host.askUnverifiedSave(name, plan.mismatch);
      if (answer === 'cancel') return false;
      if (answer === 'saveAs') {
        const chosen = await this.host.pickSavePath(copyName(path));
        if (chosen === null) return false;
        if (samePath(chosen, path) || (this.path !== null && samePath(chosen, this.path))) {
          await this.host.showError(`Choose another file name: ${baseName(chosen)} must stay unchanged.`);
          return false;
        }
        path = chosen;
      }
    }

    // Another program's version of the file is never written over without the user's answer. The
    // native write replaces only the version checked here; one put there since is asked about again.
    let stat: FileStat | null = null;
    for (let round = 1; ; round += 1) {
      let expected: FileStat | null = null;
      if (this.path !== null && samePath(path, this.path)) {
        const check = await this.changedOnDisk(path, auto);
        if (check.decision === 'reload') await this.reloadNow(path);
        if (check.decision !== 'write') return false;
        expected = check.stat;
      }
      this.writing += 1;
      try {
        const handing = performance.now();
        const written = this.host.writeText(path, text, expected);
        noteStep('save: handed to the host', handing);
        stat = await written;
        break;
      } catch (error) {
        const moved = expected !== null && errorText(error) === changedOnDiskRefusal;
        if (moved && auto) {
          console.warn(`Autosave skipped: ${baseName(path)} was changed on disk`);
          return false;
        }
        // A file that keeps changing while it is checked is not waited on for ever.
        if (moved && round < maxWriteRounds) continue;
        await this.reportSaveError(auto, `Could not save ${baseName(path)}: ${errorText(error)}`);
        return false;
      } finally {
        this.writing -= 1;
      }
    }

    this.diskStat = stat;
    this.diskMissing = false;
    this.keptMine = false;
    this.changedStat = null;
    this.diskEpoch += 1;

    const committing = performance.now();
    if (plan) this.editor.commitSave(plan, toLf(splitFrontmatter(stripBom(text)).body));

    if (this.path === null || !samePath(path, this.path)) this.editor.setDocumentPath(path);
    this.path = path;
    this.originalText = text;
    if (this.source) {
      this.source.saved(text);
      this.format = { ...this.format, finalNewline: text.endsWith('\n') };
    } else {
      this.setWorkingText(text);
    }

    this.setDirty(this.isDirty(), true);
    noteStep('save: committed', committing);
    this.emit({ kind: 'saved', path });

    const notes = plan?.kind === 'full' ? [plan.reason] : plan?.kind === 'spliced' ? plan.fallbacks : [];
    for (const note of notes) {
      if (auto) console.warn(`Autosaved with full re-serialisation: ${note}`);
      else this.onFullSave(note);
    }
    return true;
  }

  /** The plan for the edited document and the file text it makes; `asked` goes with every plan asked for. */
  private planText(asked: SaveOptions = {}): { plan: SavePlan; text: string; prefix: string } {
    const prefix = composeFrontmatter(this.format, parseFrontmatter(this.prefix), this.editor.frontmatter());
    try {
      // A splice copies ranges of the body the editor last took as its save base; they may be copied out
      // of the loaded body only when that is the same text.
      if (!this.baseMatches()) return this.fullPlanText(prefix, baseMismatchReason, asked);
      for (const options of [undefined, { guardStartRule: true }, { fullReason: frontmatterChangedReason }]) {
        const plan = this.editor.prepareSave({ ...asked, ...options });
        const text = this.compose(plan, prefix);
        if (text !== null) return { plan, text, prefix };
      }
      throw new Error('no text to write');
    } catch (error) {
      return this.fullPlanText(prefix, `save engine error: ${errorText(error)}`, asked);
    }
  }

  private fullPlanText(prefix: string, reason: string, asked: SaveOptions): { plan: SavePlan; text: string; prefix: string } {
    const plan = this.editor.prepareSave({ ...asked, fullReason: reason });
    if (plan.kind === 'spliced') throw new Error('the editor did not serialise the whole document');
    return { plan, text: this.composeSerialised(plan.markdown, prefix), prefix };
  }

  /** The file text of a plan, or null when a splice would not keep the front matter. */
  private compose(plan: SavePlan, prefix: string): string | null {
    if (plan.kind !== 'spliced') return this.composeSerialised(plan.markdown, prefix);
    const text = spliceText(this.format, prefix, this.rawBody, plan.segments);
    return keepsFrontmatter(text, prefix) ? text : null;
  }

  private composeSerialised(markdown: string, prefix: string): string {
    const text = composeText(this.format, prefix, markdown);
    if (keepsFrontmatter(text, prefix)) return text;
    // A body that starts with a thematic break "---" could be taken for an opening fence.
    const rule = startsWithRule.exec(markdown);
    if (rule) {
      const guarded = composeText(this.format, prefix, `${markdown.slice(0, rule[0].length)}\n${markdown.slice(rule[0].length)}`);
      if (keepsFrontmatter(guarded, prefix)) return guarded;
    }
    throw new Error(frontmatterError);
  }

  /**
   * Has the editor check the spliced plan ahead, off the page where a window is long. A text the
   * editor cannot splice from is written whole (`planText`), so no spliced plan is checked for it.
   */
  private async checkAhead(): Promise<void> {
    if (this.baseMatches()) await this.editor.checkSave(savedAsked);
  }

  /** Whether the loaded body, with "\n" line breaks, is the text the editor's save base was made from. */
  private baseMatches(): boolean {
    return this.editor.saveBaseText() === toLf(this.rawBody);
  }

  /**
   * Whether a save may write the document's file: 'write' when the file is as this session last read
   * or wrote it (or kept it over a change), or gone, or holds the text last read or written; else the
   * user's answer ('reload' or 'cancel' when not to write). An auto-save never asks: it does not write.
   * With the status of the version to be written over (null when none was found).
   */
  private async changedOnDisk(path: string, auto: boolean): Promise<{ decision: 'write' | 'reload' | 'cancel'; stat: FileStat | null }> {
    const stat = await this.statOf(path, this.diskStat);
    if (stat === undefined || stat === null) return { decision: 'write', stat: null };
    if (!this.diskMissing && this.diskStat && sameStat(stat, this.diskStat)) return { decision: 'write', stat };
    let text: string | null = null;
    try {
      text = await this.host.readText(path);
    } catch (error) {
      console.warn(`Could not check ${baseName(path)} on disk: ${errorText(error)}`);
    }
    if (text === this.originalText) return { decision: 'write', stat };
    if (auto) {
      console.warn(`Autosave skipped: ${baseName(path)} was changed on disk`);
      return { decision: 'cancel', stat };
    }
    const answer = await this.host.askOverwriteChanged(baseName(path));
    return { decision: answer === 'overwrite' ? 'write' : answer, stat };
  }

  private async reportSaveError(auto: boolean, message: string): Promise<void> {
    if (auto) console.error(`Autosave failed: ${message}`);
    else await this.host.showError(message);
  }

  // ---- Disk -----------------------------------------------------------------------------------

  autoSave(): Promise<boolean> {
    if (this.path === null || !this.isDirty() || this.diskMissing || this.writing > 0) return Promise.resolve(false);
    const generation = this.generation;
    return this.queueWrite(async () => {
      const path = this.path;
      if (generation !== this.generation || path === null || !this.isDirty() || this.diskMissing) return false;
      const known = this.diskStat;
      const epoch = this.diskEpoch;
      const stat = await this.statOf(path, known);
      if (!known || !stat || !sameStat(known, stat)) return false;
      if (epoch !== this.diskEpoch || path !== this.path || this.writing > 0) return false;
      return (await this.writeNow(null, true, generation)) && !this.isDirty();
    });
  }

  async checkDisk(): Promise<DiskCheck> {
    const path = this.path;
    if (path === null || this.writing > 0) return 'none';
    const epoch = this.diskEpoch;
    const stale = () => this.diskEpoch !== epoch || this.writing > 0 || this.path !== path;
    const reported = (stat: FileStat) => !this.diskMissing && this.changedStat !== null && sameStat(stat, this.changedStat);

    const stat = await this.statOf(path, this.diskStat ?? this.changedStat);
    if (stat === undefined || stale()) return 'none';
    if (stat === null) {
      if (this.diskMissing) return 'none';
      this.markMissing();
      return 'deleted';
    }
    if (!this.diskMissing && this.diskStat && sameStat(stat, this.diskStat)) {
      // The status found unchanged is the one compared with from now on (a hash of the content in
      // the one before is not taken again once the file's times tell).
      this.diskStat = stat;
      return 'same';
    }
    if (reported(stat)) return 'none';

    let text: string;
    try {
      text = await this.host.readText(path);
    } catch (error) {
      console.warn(`Could not check ${baseName(path)} on disk: ${errorText(error)}`);
      return 'none';
    }
    return this.queueWrite(async (): Promise<DiskCheck> => {
      if (stale() || reported(stat)) return 'none';
      if (text === this.originalText) {
        this.diskStat = stat;
        this.changedStat = null;
        if (this.diskMissing) {
          this.diskMissing = false;
          this.refreshDirty();
        }
        return 'same';
      }
      if (this.isDirty()) {
        this.changedStat = stat;
        return 'changed';
      }
      await this.reloadText(text, stat);
      return 'reloaded';
    });
  }

  keepMine(): void {
    if (this.changedStat) {
      this.diskStat = this.changedStat;
      this.changedStat = null;
    }
    this.diskMissing = false;
    this.keptMine = true;
    this.refreshDirty();
  }

  reloadFromDisk(): Promise<boolean> {
    const path = this.path;
    if (path === null) return Promise.resolve(false);
    return this.queueWrite(() => this.reloadNow(path));
  }

  /** Reads the document's file again and loads it; runs inside the write queue. */
  private async reloadNow(path: string): Promise<boolean> {
    if (this.path !== path) return false;
    const stat = await this.statOf(path);
    let text: string;
    try {
      text = await this.host.readText(path);
    } catch (error) {
      await this.host.showError(`Could not reload ${baseName(path)}: ${errorText(error)}`);
      return false;
    }
    if (this.path !== path) return false;
    try {
      await this.reloadText(text, stat ?? null);
    } catch (error) {
      await this.host.showError(`Could not reload ${baseName(path)}: ${errorText(error)}`);
      return false;
    }
    return true;
  }

  markMissing(): void {
    if (this.path === null) return;
    this.diskMissing = true;
    this.diskStat = null;
    this.changedStat = null;
    this.diskEpoch += 1;
    this.refreshDirty();
  }

  renamed(path: string): void {
    this.path = path;
    this.diskStat = null;
    this.diskMissing = false;
    this.diskEpoch += 1;
    this.editor.setDocumentPath(path);
    this.setDirty(this.isDirty(), true);
    this.emit({ kind: 'renamed', path });
  }

  /**
   * The file's status, comparable with `known`; null when it does not exist, undefined when it could
   * not be taken.
   */
  private async statOf(path: string, known: FileStat | null = null): Promise<FileStat | null | undefined> {
    try {
      return await this.host.stat(path, known);
    } catch (error) {
      console.warn(`Could not check ${baseName(path)} on disk: ${errorText(error)}`);
      return undefined;
    }
  }

  private async reloadText(text: string, stat: FileStat | null): Promise<void> {
    let caret: { part: 'frontmatter' | 'body'; offset: number } | null = null;
    if (!this.source) {
      try {
        caret = this.editor.caretInSource(bodyOf(this.sourceEntryText()));
      } catch (error) {
        console.warn(`The caret could not be kept on reload: ${errorText(error)}`);
      }
    }
    await this.load(this.path, text, detectTextFormat(text), true);
    this.diskStat = stat;
    if (caret) {
      const body = bodyOf(text);
      const offset = caret.part === 'body' ? Math.min(caret.offset, body.length) : caret.offset;
      try {
        this.editor.setCaretFromSource(body, caret.part, offset);
      } catch (error) {
        console.warn(`The caret could not be kept on reload: ${errorText(error)}`);
      }
    }
  }

  // ---- Source mode ----------------------------------------------------------------------------

  setSourceMode(provider: SourceProvider | null): void {
    this.source = provider;
    this.refreshDirty();
  }

  sourceChanged(): void {
    this.refreshDirty();
  }

  /** The raw text source mode starts from: what a save would write now. */
  sourceEntryText(): string {
    this.followRebaseLevel();
    return this.editor.isModified() ? this.planText().text : this.workingText;
  }

  /**
   * The text a save would write now; null when there are no unsaved changes, undefined while a long
   * change (a long paste) is still coming in, whose end is a change of its own. A whole text is
   * written a slice at a time, and not read back: it is kept, not written to the file. It is told
   * once the saves and loads already asked for have ended, so that it never competes with a save
   * writing the same text (after a good save there is nothing left to keep).
   */
  async unsavedText(): Promise<string | null | undefined> {
    await this.writeQueue;
    if (!this.isDirty()) return null;
    if (this.source) return applyTextChanges(this.format, this.source.entry(), this.source.changes());
    if (this.editor.changing()) return undefined;
    this.followRebaseLevel();
    if (!this.editor.isModified()) return this.workingText;
    // A changed block that takes long to read back is read by the background reader. A change or a
    // save meanwhile has its own text kept after it: this one is no longer of use.
    const revision = this.editor.revision();
    const writes = this.writeQueue;
    await this.checkAhead();
    // A long paste begun meanwhile is asked about before the revision, whose reading would finish it at once.
    if (this.editor.changing() || this.source || this.writeQueue !== writes || this.editor.revision() !== revision) return undefined;
    this.followRebaseLevel();
    const { plan, text, prefix } = this.planText(savedAsked);
    const written = await this.editor.readBack(plan, false);
    return written !== plan && written.kind !== 'spliced' ? this.composeSerialised(written.markdown, prefix) : text;
  }

  /** Puts a text kept from a page that was lost back into the open document, as one unsaved change. */
  restoreUnsaved(text: string): Promise<void> {
    return this.queueWrite(async () => {
      const entry = sourceText(this.sourceEntryText());
      if (text === entry.raw) return;
      await this.applySource(entry, [{ from: 0, to: entry.text.length, insert: toLf(stripBom(text)) }]);
    });
  }

  sourceBaseText(): string {
    this.followRebaseLevel();
    return this.workingText;
  }

  /** Applies the source view's changes to the rendered document as one undoable rebase. */
  async applySource(entry: SourceEntry, changes: TextChange[]): Promise<SourceEntry> {
    this.followRebaseLevel();
    const before = this.workingState();
    const text = applyTextChanges(this.format, entry, changes);
    const { body, frontmatter } = documentParts(text);
    await this.editor.rebase(body, frontmatter);
    this.rebaseStates.length = this.rebaseLevel;
    this.rebaseStates.push(before);
    this.rebaseLevel = this.rebaseStates.length;
    this.setWorkingText(text);
    this.format = { ...this.format, finalNewline: text.endsWith('\n') };
    this.refreshDirty();
    return sourceText(text);
  }

  // ---- Internals ------------------------------------------------------------------------------

  private queueWrite<T>(work: () => Promise<T>): Promise<T> {
    const result = this.writeQueue.then(work);
    this.writeQueue = result.then(
      () => undefined,
      () => undefined,
    );
    return result;
  }

  private workingState(): WorkingState {
    return { text: this.workingText, format: this.format, prefix: this.prefix, rawBody: this.rawBody };
  }

  private setWorkingText(text: string): void {
    const { prefix, body } = splitFrontmatter(stripBom(text));
    this.workingText = text;
    this.prefix = prefix;
    this.rawBody = body;
  }

  /** Brings the working state in step with the rebases the editor has in effect after undo or redo. */
  private followRebaseLevel(): void {
    const level = this.editor.rebaseLevel();
    while (this.rebaseLevel > level) {
      this.rebaseLevel -= 1;
      this.swapWorkingState(this.rebaseLevel);
    }
    while (this.rebaseLevel < level && this.rebaseLevel < this.rebaseStates.length) {
      this.swapWorkingState(this.rebaseLevel);
      this.rebaseLevel += 1;
    }
  }

  private swapWorkingState(at: number): void {
    const saved = this.rebaseStates[at];
    this.rebaseStates[at] = this.workingState();
    this.workingText = saved.text;
    this.format = saved.format;
    this.prefix = saved.prefix;
    this.rawBody = saved.rawBody;
  }

  /** `originalText` without BOM and with "\n" line breaks, cached per text. */
  private originalLf(): string {
    if (this.originalSource?.raw !== this.originalText) {
      this.originalSource = { raw: this.originalText, text: toLf(stripBom(this.originalText)) };
    }
    return this.originalSource.text;
  }

  private displayName(): string {
    return this.path === null ? untitledName : baseName(this.path);
  }

  private refreshDirty(): void {
    this.setDirty(this.isDirty());
  }

  private setDirty(dirty: boolean, force = false): void {
    if (dirty === this.dirty && !force) return;
    this.dirty = dirty;
    this.refreshTitle();
  }

  private refreshTitle(): void {
    this.host.setTitle(windowTitle(this.displayName(), this.dirty));
  }

  private emit(event: DocumentEvent): void {
    for (const listener of [...this.documentListeners]) {
      const failed = (error: unknown) => console.error(`A document ${event.kind} listener failed`, error);
      try {
        const result = listener(event);
        if (result instanceof Promise) result.catch(failed);
      } catch (error) {
        failed(error);
      }
    }
  }
}

/** The body of a raw file text, with "\n" line breaks. */
function bodyOf(text: string): string {
  return toLf(splitFrontmatter(stripBom(text)).body);
}
