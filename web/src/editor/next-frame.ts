// Waiting for the page's next animation frame, for work that must follow the layout.

/** Frames pause in hidden web views: a wait for one never lasts longer than this. */
const FRAME_WAIT_MS = 50;

/** Resolves at the window's next animation frame, or after a short wait where frames pause. */
export function nextFrame(win: Pick<Window, 'requestAnimationFrame'> | null = typeof window === 'undefined' ? null : window): Promise<void> {
  return new Promise((resolve) => {
    let done = false;
    const finish = (): void => {
      if (done) return;
      done = true;
      resolve();
    };
    win?.requestAnimationFrame?.(finish);
    setTimeout(finish, FRAME_WAIT_MS);
  });
}
