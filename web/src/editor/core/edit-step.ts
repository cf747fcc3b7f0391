// A transaction that is an undo step of its own: the undo grouping's rule.
export { markEditStep } from './undo-grouping';
