import { Plugin, PluginKey, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import { $prose } from '@milkdown/kit/utils';
import { compositionFlag } from '../core/composition';
import { isCodeBlock } from './input-rules';
import { unlinkedAddresses } from '../core/typed-addresses';

// Addresses typed without a following space are linked when the caret leaves their text block or
// the editor loses focus.

export const linkifyOnLeaveKey = new PluginKey<null>('linkify-on-leave');

interface LeaveMeta {
  own?: boolean;
  blur?: boolean;
}

function metaOf(tr: Transaction): LeaveMeta | undefined {
  return tr.getMeta(linkifyOnLeaveKey) as LeaveMeta | undefined;
}

export function linkifyOnLeavePlugin(): Plugin {
  const composition = compositionFlag();
  return new Plugin({
    key: linkifyOnLeaveKey,
    props: {
      handleDOMEvents: {
        ...composition.handlers,
        blur: (view) => {
          view.dispatch(view.state.tr.setMeta(linkifyOnLeaveKey, { blur: true }).setMeta('addToHistory', false));
          return false;
        },
      },
    },
    appendTransaction(trs, oldState, newState) {
      if (composition.composing || trs.some((tr) => metaOf(tr)?.own)) return null;
      const $head = oldState.selection.$head;
      if ($head.depth === 0 || !$head.parent.isTextblock) return null;
      let pos = $head.before();
      for (const tr of trs) {
        const result = tr.mapping.mapResult(pos, 1);
        if (result.deleted) return null;
        pos = result.pos;
      }
      const blurred = trs.some((tr) => metaOf(tr)?.blur);
      const $newHead = newState.selection.$head;
      const stillInside = $newHead.depth > 0 && $newHead.before() === pos;
      if (!blurred && stillInside) return null;
      return linkTypedAddresses(newState, pos);
    },
  });
}

/** Links the addresses typed out in the text block at `pos` (the position before it); null when it holds none. */
function linkTypedAddresses(state: EditorState, pos: number): Transaction | null {
  const block = state.doc.nodeAt(pos);
  if (!block || !block.isTextblock || isCodeBlock(block)) return null;
  const link = state.schema.marks['link'];
  if (!link) return null;
  const tr = state.tr;
  for (const range of unlinkedAddresses(block)) {
    tr.addMark(pos + 1 + range.from, pos + 1 + range.to, link.create({ href: range.href, literal: true }));
  }
  if (!tr.docChanged) return null;
  return tr.setMeta(linkifyOnLeaveKey, { own: true }).setMeta('addToHistory', false);
}

/**
 * Links the addresses typed out in the caret's text block, as leaving it would: a save wrote them as
 * the literal links their text reads back as, and the block then shows what was saved.
 */
export function linkAddressesAtCaret(state: EditorState): Transaction | null {
  const $head = state.selection.$head;
  if ($head.depth === 0 || !$head.parent.isTextblock) return null;
  return linkTypedAddresses(state, $head.before());
}

export const linkifyOnLeave = $prose(() => linkifyOnLeavePlugin());
