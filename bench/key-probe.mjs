// What a typed key costs the page, for the benchmarks that type real keys into the real program.
// The probe notes, for each keydown, the wall time from the key to the end of the next frame after
// it, and the page thread's own work in that span: the key's handling (until a task queued at the
// key runs, or the frame starts if that comes first) and the frame itself (from its first callback
// until a task queued in it runs: style, layout and paint included), without the wait between them.
// The longest stretch the page's thread was busy meanwhile is bench/busy-watch.mjs's.

/** Installs the key probe once per page and empties its list of key times. */
export async function resetKeyProbe(session) {
  await session.execute(
    `window.__keyTimes = [];
     if (!window.__keyProbe) {
       window.__keyProbe = true;
       document.addEventListener('keydown', () => {
         const started = performance.now();
         let handled = null;
         setTimeout(() => { handled = performance.now(); }, 0);
         requestAnimationFrame(() => {
           const frame = performance.now();
           setTimeout(() => {
             const end = performance.now();
             const keyEnd = handled === null || handled > frame ? frame : handled;
             window.__keyTimes.push({ wall: end - started, work: keyEnd - started + (end - frame) });
           }, 0);
         });
       }, true);
     }
     return null;`,
  );
}

/**
 * Types the text as real key input, one key after the other, `pace` ms from one key press to the
 * next (0: as fast as the driver sends them); answers the time the driver took to send them.
 */
export async function typeAtPace(session, text, pace = 0) {
  const pause = pace > 0 ? [{ type: 'pause', duration: pace }] : [];
  const keys = [...text];
  const started = performance.now();
  // A few keys a request: a driver call that waits on a slow page for a whole run of keys would
  // outlast the client's time-out.
  for (let at = 0; at < keys.length; at += 10) {
    const actions = keys.slice(at, at + 10).flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }, ...pause]);
    await session.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  }
  await session.call('DELETE', '/actions');
  return performance.now() - started;
}

/** The key times noted since the last reset, once `count` keys have been noted. */
export async function keyTimes(session, count) {
  let times = [];
  const deadline = Date.now() + 60_000;
  while (times.length < count) {
    if (Date.now() > deadline) throw new Error(`only ${times.length} of ${count} key times were noted`);
    await new Promise((resolve) => setTimeout(resolve, 100));
    times = await session.execute('return window.__keyTimes');
  }
  return times;
}
