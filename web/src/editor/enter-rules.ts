// The `enter-rules` plugin: Enter at the end of a plain paragraph whose text is a block start
// turns the paragraph into that block (front matter, HTML block).
import { Plugin, PluginKey, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { frontmatterEnterRule } from './frontmatter-block/commands';
import { htmlBlockEnterRule } from './html/read';

/** An enter rule: the paragraph's text and the position before it, to a transaction or none. */
export type EnterRule = (state: EditorState, text: string, position: number) => Transaction | null;

export const enterRulesKey = new PluginKey('enter-rules');

function plainParagraphText(state: EditorState): { text: string; position: number } | null {
  const { $head } = state.selection;
  const paragraph = $head.parent;
  if (paragraph.type.name !== 'paragraph' || $head.parentOffset !== paragraph.content.size) return null;
  let plain = true;
  paragraph.forEach((child) => {
    if (!child.isText || child.marks.length > 0) plain = false;
  });
  return plain ? { text: paragraph.textContent, position: $head.before() } : null;
}

export function enterRulesPlugin(rules: readonly EnterRule[]): Plugin {
  return new Plugin({
    key: enterRulesKey,
    props: {
      handleKeyDown(view: EditorView, event: KeyboardEvent) {
        if (event.key !== 'Enter' || event.shiftKey || event.ctrlKey || event.altKey || event.metaKey) return false;
        if (view.composing || !view.state.selection.empty) return false;
        const found = plainParagraphText(view.state);
        if (!found) return false;
        for (const rule of rules) {
          const tr = rule(view.state, found.text, found.position);
          if (!tr) continue;
          view.dispatch(tr.scrollIntoView());
          return true;
        }
        return false;
      },
    },
  });
}

/** The editor's enter rules, in the order they are tried. */
export const editorEnterRules: EnterRule[] = [frontmatterEnterRule, htmlBlockEnterRule];
