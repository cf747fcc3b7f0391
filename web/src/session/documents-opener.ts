/**
 * The documents opener: opens a file in this window or in another one, and brings a window that
 * already shows the file to the front.
 */

/** "auto" opens in a new window unless this one shows a pristine untitled document; "new" always does; anything else opens here. */
export type OpenMode = 'auto' | 'new' | 'current';

/** What the opener asks of the document session. */
export interface OpenerSession {
  open(): Promise<boolean>;
  openPath(path: string, options?: { confirm?: boolean }): Promise<boolean>;
}

/** What the opener asks of the windows controller. */
export interface OpenerWindows {
  focusExisting(path: string): Promise<boolean>;
  opensInNew(): boolean;
  openNew(path?: string): Promise<void>;
}

export class DocumentOpener {
  constructor(
    private readonly session: OpenerSession,
    private readonly pickOpenPath: () => Promise<string | null>,
    private readonly windows: () => OpenerWindows | undefined,
  ) {}

  /** Opens the file at `path`, or one chosen in the open dialog; answers whether a document was opened or shown. */
  async open(path?: string, mode: OpenMode | string = 'auto'): Promise<boolean> {
    const windows = this.windows();
    let target = path;
    if (target === undefined) {
      if (!windows) return this.session.open();
      const picked = await this.pickOpenPath();
      if (picked === null) return false;
      target = picked;
    }
    if (windows) {
      if (await windows.focusExisting(target)) return true;
      if (mode === 'new' || (mode === 'auto' && windows.opensInNew())) {
        await windows.openNew(target);
        return true;
      }
    }
    return this.session.openPath(target);
  }
}
