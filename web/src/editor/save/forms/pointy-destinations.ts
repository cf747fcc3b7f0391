import type { WrittenForm } from './form';

/**
 * The written text with its bare link destinations put in pointy brackets, their parentheses then
 * bare (a destination whose parentheses do not pair is written escaped otherwise), where the loaded
 * stretch wrote a destination so; null when it wrote none so or nothing changes.
 */
function pointyAsLoaded(written: string, loaded: string): string | null {
  if (!/\]\([ \t]*</.test(loaded)) return null;
  const text = written.replace(/\]\(((?:\\[\s\S]|[^\s()<>\\])+)(?=[)\s])/g, (_whole, url: string) => `](<${url.replace(/\\([()])/g, '$1')}>`);
  return text === written ? null : text;
}

export const pointyDestinations: WrittenForm = {
  name: 'pointyDestinations',
  why: 'last: it rewrites a destination, which only a loaded destination in pointy brackets asks for',
  write: (written, loaded) => [pointyAsLoaded(written, loaded)],
};
