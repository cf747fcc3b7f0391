// Inline source regions on a 1 MB document next to a 10 KB one: opening the region of a bold word
// in the middle, closing it as the caret leaves, and one character typed inside the open region.
// A keystroke in plain text of the same paragraph is the baseline of each size: ProseMirror's own
// steps cost time in proportion to the number of top-level blocks. Each is timed as the editor state's work (every plugin's filter, state and append steps, the
// region machine included) and, for information, with the view's update of the page as well (in
// jsdom, whose page model is slow). Each 1 MB figure is printed next to the 10 KB one as a ratio.
// The same keystroke in a bare editor state and view of the same document, without any plugin, is
// the floor that the library itself sets. Each figure is the fastest of a few batches' means, so
// that other work on the machine weighs less. It asserts nothing about time.
import { it } from 'vitest';
import { makeEditor } from '../web/src/editor/test-editor';
import { trackedRegions } from '../web/src/editor/regions/region-plugin';
import { typingMarks } from '../web/src/editor/regions/region-edit';

function corpus(size: number): string {
  const parts: string[] = [];
  let length = 0;
  for (let i = 0; length < size; i++) {
    const piece =
      i % 4 === 0
        ? `## Section ${i}\n\n`
        : i % 4 === 1
          ? `1. item ${i} with *emphasis* and \`code\`\n2. another item ${i}\n\n`
          : `Paragraph ${i} with some **bold** text, a [link](http://example.com/${i}) and plain words to fill the line.\n\n`;
    parts.push(piece);
    length += piece.length;
  }
  return parts.join('');
}

const ROUNDS = Number(process.env['REGIONS_BENCH_ROUNDS'] ?? 200);

type Editor = Awaited<ReturnType<typeof makeEditor>>;
type View = ReturnType<Editor['view']>;
type State = View['state'];

interface Figures {
  open: number;
  close: number;
  keystroke: number;
  /** A keystroke in plain text of the same paragraph, no region open. */
  plain: number;
  /** The same keystroke without any plugin. */
  bare: number;
}

/** The position inside the first "bold" past the middle of the document. */
function middleBold(state: State): number {
  let found = -1;
  state.doc.descendants((node, pos) => {
    if (found < 0 && pos > state.doc.content.size / 2 && node.isText && node.marks.some((mark) => mark.type.name === 'strong')) found = pos + 2;
    return found < 0;
  });
  return found;
}

const BATCHES = 5;

/** The mean time of `work` over a batch of rounds, the fastest of a few batches. */
function timed(rounds: number, work: () => void): number {
  let best = Infinity;
  const size = Math.max(1, Math.ceil(rounds / BATCHES));
  for (let batch = 0; batch < BATCHES; batch++) {
    const start = performance.now();
    for (let i = 0; i < size; i++) work();
    best = Math.min(best, (performance.now() - start) / size);
  }
  return best;
}

async function measure(size: number): Promise<{ state: Figures; view: Figures }> {
  const editor = await makeEditor();
  await editor.setMarkdown(corpus(size));
  const view = editor.view();
  view.dom.dispatchEvent(new FocusEvent('focus'));
  // The editor's own selection class (the benchmark sits outside the front end's packages).
  const TextSelection = view.state.selection.constructor as unknown as { create(doc: unknown, pos: number): never };
  const caretTr = (state: State, pos: number) => state.tr.setSelection(TextSelection.create(state.doc, pos));
  const typeTr = (state: State) => {
    const { from } = state.selection;
    return state.tr.insert(from, state.schema.text('x', typingMarks(state.doc, from) ?? undefined));
  };
  // The caret starts in the first heading, whose prefix shows: it moves to plain text first.
  view.dispatch(caretTr(view.state, middleBold(view.state) - 20));
  const inside = middleBold(view.state);
  const outside = inside - 20;

  // The state's work alone: transactions applied to states, the view left out.
  const closed = view.state;
  const opened = closed.applyTransaction(caretTr(closed, inside)).state;
  if (trackedRegions(opened).length !== 1) throw new Error('no region opened at the bold word');
  const state: Figures = {
    open: timed(ROUNDS, () => closed.applyTransaction(caretTr(closed, inside))),
    close: timed(ROUNDS, () => opened.applyTransaction(caretTr(opened, outside))),
    keystroke: timed(ROUNDS, () => opened.applyTransaction(typeTr(opened))),
    plain: 0,
    bare: 0,
  };
  const plainState = closed.applyTransaction(caretTr(closed, outside)).state;
  state.plain = timed(ROUNDS, () => plainState.applyTransaction(typeTr(plainState)));
  // The library's own state and view, without plugins, on the same document and caret.
  const EditorState = closed.constructor as unknown as { create(config: { doc: State['doc']; selection: State['selection'] }): State };
  const bareState = EditorState.create({ doc: plainState.doc, selection: plainState.selection });
  state.bare = timed(ROUNDS, () => bareState.applyTransaction(typeTr(bareState)));
  const bareElement = document.createElement('div');
  document.body.append(bareElement);
  const BareView = view.constructor as unknown as new (place: HTMLElement, props: { state: State }) => View;
  const bareView = new BareView(bareElement, { state: bareState });
  const bare = timed(ROUNDS, () => bareView.dispatch(typeTr(bareView.state)));
  bareView.destroy();
  bareElement.remove();

  // With the view's update of the page.
  const put = (pos: number): void => view.dispatch(caretTr(view.state, pos));
  let open = Infinity;
  let close = Infinity;
  for (let batch = 0; batch < BATCHES; batch++) {
    let opening = 0;
    let closing = 0;
    const size = Math.max(1, Math.ceil(ROUNDS / BATCHES));
    for (let i = 0; i < size; i++) {
      let start = performance.now();
      put(inside);
      opening += performance.now() - start;
      start = performance.now();
      put(outside);
      closing += performance.now() - start;
    }
    open = Math.min(open, opening / size);
    close = Math.min(close, closing / size);
  }
  put(inside);
  const keystroke = timed(ROUNDS, () => view.dispatch(typeTr(view.state)));
  put(outside);
  const plain = timed(ROUNDS, () => view.dispatch(typeTr(view.state)));
  view.destroy();
  return { state, view: { open, close, keystroke, plain, bare } };
}

it('source regions on a 1 MB document next to a 10 KB one', async () => {
  const small = await measure(10 * 1024);
  const large = await measure(1024 * 1024);
  const row = (label: string, a: number, b: number): void =>
    console.log(`${label.padEnd(48)} 10 KB ${a.toFixed(3)} ms   1 MB ${b.toFixed(3)} ms   ratio ${(b / a).toFixed(2)}`);
  console.log(`rounds: ${ROUNDS}`);
  row('open the region at the caret (state)', small.state.open, large.state.open);
  row('close it as the caret leaves (state)', small.state.close, large.state.close);
  row('one keystroke inside the region (state)', small.state.keystroke, large.state.keystroke);
  row('one keystroke in plain text (state)', small.state.plain, large.state.plain);
  row('the same keystroke, bare library (state)', small.state.bare, large.state.bare);
  row('open the region at the caret (with the view)', small.view.open, large.view.open);
  row('close it as the caret leaves (with the view)', small.view.close, large.view.close);
  row('one keystroke inside the region (with the view)', small.view.keystroke, large.view.keystroke);
  row('one keystroke in plain text (with the view)', small.view.plain, large.view.plain);
  row('the same keystroke, bare library (with the view)', small.view.bare, large.view.bare);
  // The goal: opening, closing and typing in a region cost on 1 MB no more than 1.5 times what they cost on 10 KB.
  const goal = (label: string, figures: Array<[number, number]>): void => {
    const ratios = figures.map(([a, b]) => b / a);
    const worst = Math.max(...ratios);
    console.log(`goal ≤ 1.5, ${label}: open ${ratios[0]!.toFixed(2)}, close ${ratios[1]!.toFixed(2)}, keystroke ${ratios[2]!.toFixed(2)}: ${worst <= 1.5 ? 'met' : 'not met'}`);
  };
  goal('editor state', [
    [small.state.open, large.state.open],
    [small.state.close, large.state.close],
    [small.state.keystroke, large.state.keystroke],
  ]);
  goal('with the view', [
    [small.view.open, large.view.open],
    [small.view.close, large.view.close],
    [small.view.keystroke, large.view.keystroke],
  ]);
  console.log(
    `a keystroke in a region against one in plain text: 10 KB ${(small.state.keystroke / small.state.plain).toFixed(2)}, 1 MB ${(large.state.keystroke / large.state.plain).toFixed(2)} (state)`,
  );
});
