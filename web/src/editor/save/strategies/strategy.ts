import type { Segment } from '../segments';
import type { ChangedBlock, ChangeKind } from './change';

/** One way to write a changed block over its loaded text (see README.md beside the table in `index.ts`). */
export interface BlockStrategy {
  /** The strategy's name; a strategy that writes a form the save trial's judge allows has that form's name. */
  readonly name: string;
  /** The kind of change it is for. */
  readonly kind: ChangeKind;
  /** When it applies within its kind; always when absent. */
  applies?(change: ChangedBlock): boolean;
  /** The block's segments, or null when the strategy finds none that reads back. */
  write(change: ChangedBlock): Segment[] | null;
}
