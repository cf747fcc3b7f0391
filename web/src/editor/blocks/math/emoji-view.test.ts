import { describe, expect, it } from 'vitest';
import { emojiNamesLoaded, loadEmojiNames } from '../../core/emoji';
import { makeEditor } from '../../test-editor';
import { EmojiView } from './emoji-view';

describe('emoji view', () => {
  it('shows the short code until the name table is there, then the emoji; unknown names stay short codes', async () => {
    const editor = await makeEditor({ settings: { emoji: true } });
    const view = editor.view();
    const { emoji } = view.state.schema.nodes;
    expect(emojiNamesLoaded()).toBe(false);
    const early = new EmojiView(emoji!.create({ name: 'smile' }));
    expect([early.dom.dataset['name'], early.dom.textContent]).toEqual(['smile', ':smile:']);
    await loadEmojiNames();
    expect(early.dom.textContent).toBe('😄');

    await editor.setMarkdown('a :smile: :no_such_name: b\n');
    const shown = () => [...view.dom.querySelectorAll<HTMLElement>('.md-emoji')].map((span) => [span.dataset['name'], span.textContent]);
    expect(shown()).toEqual([['smile', '😄'], ['no_such_name', ':no_such_name:']]);

    // A new name on the same node draws the new emoji; the writer keeps the short code.
    let at = -1;
    view.state.doc.descendants((node, pos) => {
      if (at < 0 && node.type.name === 'emoji') at = pos;
    });
    view.dispatch(view.state.tr.setNodeMarkup(at, undefined, { name: 'tada' }));
    expect(shown()[0]).toEqual(['tada', '🎉']);
    expect(editor.getMarkdown()).toBe('a :tada: :no_such_name: b\n');
  });
});
