// A host member asked before the part that uses it is built: its first call takes the answer of the
// request already on its way, so that the round trip to the native side overlaps the page's other
// start-up work. Later calls ask afresh.

type Asking<T, K extends keyof T> = T[K] extends () => Promise<unknown> ? K : never;

export function askedEarly<T extends object, K extends keyof T>(host: T, member: Asking<T, K>): T {
  const ask = host[member] as () => Promise<unknown>;
  let early: Promise<unknown> | null = ask.call(host);
  // The part that takes the answer handles a refusal; until then it is no unhandled rejection.
  early.catch(() => {});
  const wrapped = Object.create(host) as T;
  (wrapped as Record<K, () => Promise<unknown>>)[member] = () => {
    const answer = early ?? ask.call(host);
    early = null;
    return answer;
  };
  return wrapped;
}
