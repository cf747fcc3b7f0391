import type { BlockStrategy } from './strategy';

/**
 * The changed stretch of the block's inline content as the writer writes it (in the first written
 * form that reads back), else its whole inline content written anew: the last resort of a text
 * block, which may read back otherwise (the plan then says so).
 */
export const stretchAsWritten: BlockStrategy = {
  name: 'stretchAsWritten',
  kind: 'inline',
  write: (change) => change.written,
};
