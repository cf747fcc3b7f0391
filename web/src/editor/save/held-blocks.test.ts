import { joinBackward, splitBlock } from '@milkdown/kit/prose/commands';
import { undo } from '@milkdown/kit/prose/history';
import { TextSelection } from '@milkdown/kit/prose/state';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Editor } from '../editor';
import { makeEditor } from '../test-editor';
import { blockStart, editBlock, planText } from '../test-save';
import { HELD_RUNS, HeldBlocks } from './held-blocks';

let editor: Editor;

beforeAll(async () => {
  editor = await makeEditor();
});

afterEach(() => {
  editor.view().dom.blur();
});

/** Saves the shown document: the text written, after checking that the save asks nothing. */
function save(): string {
  const plan = editor.prepareSave();
  expect(plan.kind === 'spliced' ? plan.mismatch : plan.mismatch).toBeFalsy();
  const written = planText(editor, plan);
  editor.commitSave(plan, written);
  return written;
}

/** Puts the caret `offset` characters into the content of top-level block `index`. */
function caretAt(index: number, offset: number): void {
  const view = editor.view();
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, blockStart(editor, index) + offset)));
}

/** Puts the caret right before the first text node that starts with `text`. */
function caretBefore(text: string): void {
  const view = editor.view();
  let at = -1;
  view.state.doc.descendants((node, pos) => {
    if (at < 0 && node.isText && node.text!.startsWith(text)) at = pos;
    return at < 0;
  });
  expect(at).toBeGreaterThan(0);
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at)));
}

/** An Enter at a place in a block, Backspace at the start of a block (or of the text given), a character deleted. */
type Edit = { split: [number, number] } | { join: number | string } | { remove: [number, number] };

function apply(edit: Edit): void {
  const view = editor.view();
  if ('split' in edit) {
    caretAt(...edit.split);
    expect(splitBlock(view.state, view.dispatch)).toBe(true);
  } else if ('join' in edit) {
    if (typeof edit.join === 'string') caretBefore(edit.join);
    else caretAt(edit.join, 0);
    expect(joinBackward(view.state, view.dispatch, view)).toBe(true);
  } else {
    editBlock(editor, edit.remove[0], edit.remove[1], edit.remove[1] + 1, '');
  }
}

// An edit saved, then undone and saved again: the blocks the undo shows again are the ones the file
// held when it was loaded, and they are written with the bytes they had then.
describe('an edit saved, undone and saved again', () => {
  it.each<[string, string, Edit]>([
    // [what, text loaded, edit]
    ['Enter before a space', 'Intro.\n\nThe quick brown fox.\n', { split: [1, 9] }],
    ['Backspace in a shortcut reference', 'Works with [user accounts] and more.\n\n[user accounts]: https://example.com/u\n', { remove: [0, 18] }],
    ['a paragraph joined to a heading', '## Head line\n\nFirst line,\nsecond line.\n', { join: 1 }],
    ['a paragraph joined to a link', '[docs](https://example.com/d)\n\nNext para here.\n', { join: 1 }],
    ['Enter inside nested emphasis', '**foo *bar **baz**\nbim* bop**\n', { split: [0, 6] }],
    ['a join beside a reference definition', '# Title\n\nFirst paragraph.\n\n[foo]: /url\n\nClosing with [foo] link.\n', { join: 1 }],
    ['a join before three blank lines', 'First para.\n\nSecond para.\n\n\n\n## Next\n', { join: 1 }],
    ['a join in an ordered list numbered with ones', 'Steps:\n\n1. One step with a [link\nthat wraps](/u).\n1. Two step.\n1. Three step.\n', { join: 'Two' }],
    ['a join in a list of autolinks', '* Ann <ann@example.com, ann@example.org>\n* Bob <bob@example.com>\n* Cy Dee <cy@example.com>\n', { join: 'Cy Dee' }],
  ])('%s', async (_what, text, edit) => {
    await editor.setMarkdown(text);
    apply(edit);
    const saved = save();
    expect(saved).not.toBe(text);
    const view = editor.view();
    while (undo(view.state, view.dispatch));
    expect(save()).toBe(text);
  });

  it('twice saved, each undo gives back the text of the save before it', async () => {
    const text = 'Intro.\n\nThe quick brown fox.\n\n## Head line\n\nFirst line.\n';
    await editor.setMarkdown(text);
    apply({ split: [1, 9] });
    const first = save();
    apply({ join: 4 });
    save();
    const view = editor.view();
    undo(view.state, view.dispatch);
    expect(save()).toBe(first);
    while (undo(view.state, view.dispatch));
    expect(save()).toBe(text);
  });

  it('a new text loaded forgets the blocks the last one held', async () => {
    await editor.setMarkdown('x\\*y\n\nz\n');
    apply({ join: 1 });
    save();
    await editor.setMarkdown('x&#42;yz\n');
    apply({ split: [0, 3] });
    expect(save()).toBe('x&#42;y\n\nz\n');
  });
});

describe('HeldBlocks', () => {
  it('remembers the runs a save replaced, the newest first, and no more runs than its bound', async () => {
    await editor.setMarkdown('one\n\ntwo\n');
    const held = new HeldBlocks();
    const base = editor.saveBase();
    const [one, two] = [base.doc!.child(0), base.doc!.child(1)];
    // Nothing replaced: nothing remembered.
    held.remember(base, base.doc!);
    expect(held.longestAt([one])).toBeNull();
    held.remember(base, base.doc!.type.create(null, [one]));
    expect(held.longestAt([two, one])).toEqual({ count: 1, text: 'two' });
    expect(held.longestAt([one])).toBeNull();
    held.remember(base, base.doc!.type.create(null, [base.doc!.child(1)]));
    for (let i = 0; i < HELD_RUNS - 1; i++) held.remember(base, base.doc!.type.create(null, [one]));
    expect(held.longestAt([one])).toEqual({ count: 1, text: 'one' });
    held.remember(base, base.doc!.type.create(null, [one]));
    expect(held.longestAt([one])).toBeNull();
  });
});
