import type { BlockStrategy } from './strategy';

/** Lists, block quotes, footnote definitions and tables: their changed children spliced one by one. */
export const containerChildren: BlockStrategy = {
  name: 'containerChildren',
  kind: 'container',
  write: ({ splicer, base, cur, source, start, level }) => splicer.containerSplice(base, cur, source, start, level),
};
