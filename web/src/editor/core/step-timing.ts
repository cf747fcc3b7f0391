// The steps of long work on the page, told to whoever watches the page's timeline (the benchmarks
// list them beside the page's busy stretches) as User Timing measures. None is kept: a measure is
// handed to the timeline's observers as it is made, and taken off the page's list at once.

/** Notes the step `name` from `start` (a `performance.now()` time) to now. */
export function noteStep(name: string, start: number): void {
  if (typeof performance.measure !== 'function') return;
  performance.measure(name, { start, end: performance.now() });
  performance.clearMeasures(name);
}
