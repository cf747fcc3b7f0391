/**
 * Auto-save and the watch on the document's file: the document is saved shortly after an edit and
 * when the window loses the focus (while auto-save is on), and the file on disk is checked when
 * the window gains the focus, becomes visible, and every two seconds. A change the user must
 * decide on is reported in the notice bar.
 */

import type { DiskCheck, DocumentListener } from './session';
import { baseName } from '../files/names';

export const autoSaveDelayMs = 2000;
export const diskCheckIntervalMs = 2000;

export interface NoticeAction {
  label: string;
  run: () => unknown;
}

/** The strip inside the window that reports a change of the document's file on disk. */
export class DiskNotice {
  readonly element: HTMLDivElement;
  private readonly message: HTMLSpanElement;
  private readonly actions: HTMLSpanElement;

  constructor(parent: HTMLElement) {
    const doc = parent.ownerDocument;
    this.element = doc.createElement('div');
    this.element.className = 'disk-notice';
    this.element.setAttribute('role', 'alert');
    this.element.hidden = true;
    this.message = doc.createElement('span');
    this.message.className = 'disk-notice-message';
    this.actions = doc.createElement('span');
    this.actions.className = 'disk-notice-actions';
    this.element.append(this.message, this.actions);
    parent.append(this.element);
  }

  show(message: string, actions: readonly NoticeAction[]): void {
    this.message.textContent = message;
    this.actions.replaceChildren(
      ...actions.map((action) => {
        const button = this.element.ownerDocument.createElement('button');
        button.type = 'button';
        button.textContent = action.label;
        button.addEventListener('click', () => {
          this.hide();
          action.run();
        });
        return button;
      }),
    );
    this.element.hidden = false;
  }

  hide(): void {
    this.element.hidden = true;
    this.actions.replaceChildren();
  }

  isOpen(): boolean {
    return !this.element.hidden;
  }
}

/** What the disk watch asks of the document session. */
export interface WatchedSession {
  autoSave(): Promise<boolean>;
  checkDisk(): Promise<DiskCheck>;
  keepMine(): void;
  reloadFromDisk(): Promise<boolean>;
  setAutoSave(on: boolean): void;
  onEdited(listener: () => void): void;
  onDocument(listener: DocumentListener): unknown;
  currentPath(): string | null;
  isDirty(): boolean;
}

/** What the disk watch asks of the source view. */
export interface WatchedSourceMode {
  isActive(): boolean;
  caret(): number;
  setCaret(offset: number): void;
  text(): string;
  onTextChange(listener: () => void): void;
}

export interface WatchedSettings {
  current(): { autoSave: boolean };
  subscribe(listener: (settings: { autoSave: boolean }) => void): unknown;
}

export interface DiskWatchOptions {
  session: WatchedSession;
  settings: WatchedSettings;
  /** The source view: its text changes are edits, and a reload keeps its caret. */
  sourceMode: WatchedSourceMode | null;
  /** The page's root element; the notice bar goes into it. */
  parent: HTMLElement;
}

export class DiskWatch {
  readonly notice: DiskNotice;
  private readonly session: WatchedSession;
  private readonly sourceMode: WatchedSourceMode | null;
  private autoSaveOn: boolean;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private queue: Promise<void> = Promise.resolve();
  private checkQueued = false;

  constructor({ session, settings, sourceMode, parent }: DiskWatchOptions) {
    this.session = session;
    this.sourceMode = sourceMode;
    this.notice = new DiskNotice(parent);
    this.autoSaveOn = settings.current().autoSave;
    session.setAutoSave(this.autoSaveOn);
    settings.subscribe((current) => {
      this.autoSaveOn = current.autoSave;
      session.setAutoSave(this.autoSaveOn);
      if (this.autoSaveOn) this.schedule();
      else this.cancelTimer();
    });
    session.onEdited(() => this.schedule());
    sourceMode?.onTextChange(() => this.schedule());
    session.onDocument(() => this.notice.hide());

    const doc = parent.ownerDocument;
    const win = doc.defaultView;
    win?.addEventListener('blur', () => {
      this.cancelTimer();
      this.enqueue(() => this.autoSaveStep());
    });
    win?.addEventListener('focus', () => this.requestCheck());
    doc.addEventListener('visibilitychange', () => this.requestCheck());
    // A minimised window may still count as visible to the page and keep checking.
    win?.setInterval(() => this.requestCheck(), diskCheckIntervalMs);
  }

  private schedule(): void {
    if (!this.autoSaveOn) return;
    this.cancelTimer();
    this.timer = setTimeout(() => {
      this.timer = null;
      this.enqueue(() => this.autoSaveStep());
    }, autoSaveDelayMs);
  }

  private cancelTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private enqueue(step: () => Promise<unknown>): void {
    this.queue = this.queue.then(step).then(
      () => undefined,
      (error: unknown) => console.error('The disk watch failed', error),
    );
  }

  private requestCheck(): void {
    if (this.checkQueued || this.notice.element.ownerDocument.visibilityState === 'hidden') return;
    this.checkQueued = true;
    this.enqueue(() => {
      this.checkQueued = false;
      return this.check();
    });
  }

  private async autoSaveStep(): Promise<void> {
    if (!this.autoSaveOn || this.session.currentPath() === null || !this.session.isDirty()) return;
    await this.check();
    if (!this.notice.isOpen() && this.autoSaveOn) await this.session.autoSave();
  }

  private async check(): Promise<void> {
    if (this.notice.isOpen()) return;
    const source = this.sourceMode;
    const doc = this.notice.element.ownerDocument;
    const caret =
      source?.isActive() && doc.activeElement?.closest('#source-editor') ? source.caret() : null;
    const result = await this.session.checkDisk();
    const path = this.session.currentPath();
    const name = path === null ? '' : baseName(path);
    switch (result) {
      case 'reloaded':
        if (caret !== null && source?.isActive()) source.setCaret(Math.min(caret, source.text().length));
        break;
      case 'changed':
        this.notice.show(`${name} was changed on disk.`, [
          { label: 'Reload', run: () => this.enqueue(() => this.session.reloadFromDisk()) },
          { label: 'Keep Mine', run: () => this.session.keepMine() },
        ]);
        break;
      case 'deleted':
        this.notice.show(`${name} was deleted or moved.`, [{ label: 'OK', run: () => {} }]);
        break;
      default:
        break;
    }
  }
}

