// A hold that the end-to-end tests close (through hooks the page sets only under automation), so
// that long work waits at a step of their choosing for as long as they need, whatever the machine's
// speed.

export class Hold {
  private closed: Promise<void> | null = null;

  /** Closes the hold until the answer is called. */
  close(): () => void {
    let open: () => void = () => undefined;
    const closed = new Promise<void>((resolve) => (open = resolve));
    this.closed = closed;
    return () => {
      if (this.closed === closed) this.closed = null;
      open();
    };
  }

  /** What the work waits for while the hold is closed; null while it is open. */
  get wait(): Promise<void> | null {
    return this.closed;
  }
}
