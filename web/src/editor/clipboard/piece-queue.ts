// Who reads which piece of a long table pasted as Markdown (table-pieces.ts): the page or one of the
// background reader's workers. Each piece is read once, by the first reader free to take it. Workers
// that have not read anything yet are still loading their code, and answer their first piece only
// after seconds: while none is warm, the page reads the pieces from the front itself, a piece a task,
// and each cold worker takes one from the back, which is its warm-up and is not wanted before the
// page's. Once a worker has answered, the page takes no more, and the workers take the pieces in
// order, a warm worker two at a time so that it never waits for the page to send its next.

/** Pieces a warm worker is sent at once: the one it reads and the next. */
export const WARM_WORKER_PIECES = 2;

export class PieceQueue {
  /** The first and the last piece not taken yet. */
  private front = 0;
  private back: number;
  private warm: boolean;

  /** `count` pieces; `warm` whether a worker answered a request before the paste. */
  constructor(count: number, warm: boolean) {
    this.back = count - 1;
    this.warm = warm;
  }

  /** Whether every piece was taken. */
  done(): boolean {
    return this.front > this.back;
  }

  /** A worker answered a piece. */
  answered(): void {
    this.warm = true;
  }

  /** The next piece the page reads itself; null once a worker is warm or none is left. */
  forPage(): number | null {
    if (this.warm || this.done()) return null;
    return this.front++;
  }

  /**
   * The next piece for a worker that holds `held` pieces not answered yet and has answered one
   * (`answered`) or not; null when it is to take none now.
   */
  forWorker(held: number, answered: boolean): number | null {
    if (this.done()) return null;
    if (!answered && !this.warm) return held === 0 ? this.back-- : null;
    return held < WARM_WORKER_PIECES ? this.front++ : null;
  }
}
