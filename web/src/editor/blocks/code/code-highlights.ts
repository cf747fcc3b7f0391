// Find highlights inside a code editor view (the source view, and the code editors of code
// blocks): mark decorations that follow the text's changes until they are replaced.

import { StateEffect, StateField } from '@codemirror/state';
import { Decoration, EditorView, type DecorationSet } from '@codemirror/view';

export interface HighlightRange {
  from: number;
  to: number;
  current: boolean;
}

const setMatches = StateEffect.define<DecorationSet>();

const matchField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(value, tr) {
    let next = value.map(tr.changes);
    for (const effect of tr.effects) if (effect.is(setMatches)) next = effect.value;
    return next;
  },
  provide: (field) => EditorView.decorations.from(field),
});

const matchMark = Decoration.mark({ class: 'md-find-match' });
const currentMark = Decoration.mark({ class: 'md-find-match md-find-current' });

/**
 * Draws the highlights over `ranges` (ranges that are empty or reach beyond the text are left out);
 * with `scroll`, the start of the current range is scrolled to the vertical centre.
 */
export function showFindMatches(view: EditorView, ranges: readonly HighlightRange[], scroll: boolean): void {
  const present = view.state.field(matchField, false) !== undefined;
  if (!present && ranges.length === 0) return;
  // The field must exist before a transaction can set it.
  if (!present) view.dispatch({ effects: StateEffect.appendConfig.of(matchField) });
  const length = view.state.doc.length;
  const shown = ranges.filter((range) => range.from < range.to && range.to <= length);
  const marks = shown.map((range) => (range.current ? currentMark : matchMark).range(range.from, range.to));
  const effects: StateEffect<unknown>[] = [setMatches.of(Decoration.set(marks, true))];
  const current = shown.find((range) => range.current);
  if (scroll && current) effects.push(EditorView.scrollIntoView(current.from, { y: 'center' }));
  view.dispatch({ effects });
}
