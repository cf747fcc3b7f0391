// Find matches inside a code block: read from the find decorations the editor hands the block, and
// shown in its code editor as marks. The find panel's own module may take these over.
import { StateEffect, StateField, type Range } from '@codemirror/state';
import { Decoration, EditorView, type DecorationSet } from '@codemirror/view';
import type { DecorationSource } from '@milkdown/kit/prose/view';

export interface FindHighlight {
  from: number;
  to: number;
  current: boolean;
}

/** The find-match decorations among the inner decorations, as offsets into the block's text, by `from`. */
export function findHighlights(inner: DecorationSource): FindHighlight[] {
  const found: FindHighlight[] = [];
  inner.forEachSet((set) => {
    for (const decoration of set.find(undefined, undefined, (spec) => Boolean(spec['findMatch']))) {
      found.push({ from: decoration.from, to: decoration.to, current: Boolean(decoration.spec['current']) });
    }
  });
  return found.sort((a, b) => a.from - b.from);
}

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
