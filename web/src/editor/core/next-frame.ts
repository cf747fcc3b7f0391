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
 * Several strands of one work that share the check wait for one yield while it is under way, and
 * check again once it has run (`for (let pause = slices(); pause; pause = slices()) await pause;`),
 * so that one strand takes the next slice and the others wait for the next yield: each yielding
 * on its own would queue a slice of work per strand ahead of the page's timers.
 */
export function pageSlices(sliceMs: number): () => Promise<void> | null {
  let sliceStart = performance.now();
  let pending: Promise<void> | null = null;
  return () => {
    if (pending) return pending;
    if (performance.now() - sliceStart < sliceMs) return null;
    pending = yieldToPage().then(() => {
      sliceStart = performance.now();
      pending = null;
    });
    return pending;
  };
}
