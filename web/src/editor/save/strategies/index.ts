import type { Segment } from '../segments';
import { ChangedBlock } from './change';
import { containerChildren } from './container-children';
import { escapesMadeNecessary } from './escapes-made-necessary';
import { fencedCode } from './fenced-code';
import { headingMadeParagraph } from './heading-made-paragraph';
import { indentedCode } from './indented-code';
import { letterAsReference } from './letter-as-reference';
import { oneCharInLoaded } from './one-char-in-loaded';
import { removedFromLoaded } from './removed-from-loaded';
import { starsForUnderscores } from './stars-for-underscores';
import { stretchAsWritten } from './stretch-as-written';
import type { BlockStrategy } from './strategy';
import { typedInPlace } from './typed-in-place';
import { underlineAsText } from './underline-as-text';
import { underlineTyped } from './underline-typed';

export { ChangedBlock, type ChangeKind, type CutPoint, type CutSide, type Splicer } from './change';
export type { BlockStrategy } from './strategy';

/**
 * The block strategies, in the order they are tried: of those for the block's kind of change that
 * apply, the first that writes segments wins. Within a kind, the strategies that keep every loaded
 * byte and add only what was typed come first, then those that change loaded syntax beside it
 * ("_" made "*", a letter as a reference, an escape), and last the stretch written anew.
 */
export const BLOCK_STRATEGIES: readonly BlockStrategy[] = [
  underlineAsText,
  headingMadeParagraph,
  underlineTyped,
  fencedCode,
  indentedCode,
  typedInPlace,
  starsForUnderscores,
  oneCharInLoaded,
  removedFromLoaded,
  letterAsReference,
  escapesMadeNecessary,
  stretchAsWritten,
  containerChildren,
];

/** A changed block's segments from the first strategy for its kind of change that applies and writes them; null when none does. */
export function firstStrategyWriting(change: ChangedBlock): Segment[] | null {
  if (change.kind === null) return null;
  for (const strategy of BLOCK_STRATEGIES) {
    if (strategy.kind !== change.kind || (strategy.applies && !strategy.applies(change))) continue;
    const segments = strategy.write(change);
    if (segments) return segments;
  }
  return null;
}
