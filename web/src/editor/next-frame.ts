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

/**
 * Resolves in a task of its own once the window's next frame is drawn: work started then is not
 * part of that frame, so the frame and the work each keep the page for their own time only.
 */
export async function afterFrame(win: Pick<Window, 'requestAnimationFrame'> | null = typeof window === 'undefined' ? null : window): Promise<void> {
  await nextFrame(win);
  await new Promise<void>((resolve) => setTimeout(resolve, 0));
}

/** Resolves in a task of its own, after what the page has waiting: painting, input, timers. */
export function yieldToPage(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

/**
 * A check between pieces of long work on the page: once `sliceMs` have passed since the last yield,
 * a yield to the page to await (work shared with others may move on meanwhile); null before.
 */
export function pageSlices(sliceMs: number): () => Promise<void> | null {
  let sliceStart = performance.now();
  return () => {
    if (performance.now() - sliceStart < sliceMs) return null;
    return yieldToPage().then(() => {
      sliceStart = performance.now();
    });
  };
}
