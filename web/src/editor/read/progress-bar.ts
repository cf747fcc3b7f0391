// A thin bar at the top of the editor for reads that take a while: sliding while the length of the
// work is unknown, filling as it goes once known.

/** Reads taking longer than this show their progress. */
const PROGRESS_AFTER_MS = 300;

/** The bar that shows how far a long read has come, at the top of the editor's root element. */
export class ProgressBar {
  private bar: HTMLElement | null = null;
  /** Null while the text is still being read. */
  private fraction: number | null = null;
  private readonly timer: ReturnType<typeof setTimeout>;

  constructor(
    private readonly root: HTMLElement,
    private readonly label: string,
  ) {
    // Short reads end before the bar would show.
    this.timer = setTimeout(() => this.draw(), PROGRESS_AFTER_MS);
  }

  show(fraction: number | null): void {
    this.fraction = fraction;
    if (this.bar) this.draw();
  }

  private draw(): void {
    if (!this.bar) {
      this.bar = this.root.ownerDocument.createElement('div');
      this.bar.className = 'md-load-progress';
      this.bar.setAttribute('role', 'progressbar');
      this.bar.setAttribute('aria-label', this.label);
      this.bar.append(this.root.ownerDocument.createElement('span'));
      this.root.prepend(this.bar);
    }
    const fill = this.bar.firstElementChild as HTMLElement;
    if (this.fraction === null) {
      this.bar.removeAttribute('aria-valuenow');
      this.bar.classList.add('md-load-reading');
      fill.style.width = '';
    } else {
      const percent = Math.round(this.fraction * 100);
      this.bar.setAttribute('aria-valuenow', String(percent));
      this.bar.classList.remove('md-load-reading');
      fill.style.width = `${percent}%`;
    }
  }

  end(): void {
    clearTimeout(this.timer);
    this.bar?.remove();
    this.bar = null;
  }
}
