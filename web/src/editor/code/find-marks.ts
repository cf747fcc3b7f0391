// Find matches shown in a code editor as marks; part of the code editor module, loaded with it.
import { StateEffect, StateField, type Range } from '@codemirror/state';
import { Decoration, EditorView, type DecorationSet } from '@codemirror/view';
import type { FindHighlight } from './find-highlights';

const setMatches = StateEffect.define<DecorationSet>();

const matchField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(value, tr) {
    for (const effect of tr.effects) if (effect.is(setMatches)) return effect.value;
    return tr.docChanged ? value.map(tr.changes) : value;
  },
  provide: (field) => EditorView.decorations.from(field),
});

const match = Decoration.mark({ class: 'md-find-match' });
const current = Decoration.mark({ class: 'md-find-match md-find-current' });

/** Shows the matches as marks; revealing scrolls the current match to the vertical centre. */
export function showFindMatches(code: EditorView, list: readonly FindHighlight[], reveal: boolean): void {
  const length = code.state.doc.length;
  const ranges: Range<Decoration>[] = [];
  let shown: FindHighlight | null = null;
  for (const item of list) {
    if (item.from < 0 || item.to > length || item.from >= item.to) continue;
    ranges.push((item.current ? current : match).range(item.from, item.to));
    if (item.current) shown = item;
  }
  const effects: StateEffect<unknown>[] = [];
  if (!code.state.field(matchField, false)) effects.push(StateEffect.appendConfig.of(matchField));
  effects.push(setMatches.of(Decoration.set(ranges)));
  if (reveal && shown) effects.push(EditorView.scrollIntoView(shown.from, { y: 'center' }));
  code.dispatch({ effects });
}
