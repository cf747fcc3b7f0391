// The editor's own handling of the web view's copy, cut and paste events.

import type { Ctx } from '@milkdown/kit/ctx';
import { Plugin, PluginKey } from '@milkdown/kit/prose/state';
import { formatCommandListenerCtx } from '../assembly';
import { copyContent } from './copy';
import { deleteCut } from './edit-commands';
import { pasteClipboardImages } from './images';
import { pasteContent } from './paste';

export const editClipboardKey = new PluginKey('edit-clipboard');

export function editClipboardPlugin(ctx: Ctx): Plugin {
  const copyOrCut = (cut: boolean) => (view: import('@milkdown/kit/prose/view').EditorView, event: ClipboardEvent): boolean => {
    ctx.get(formatCommandListenerCtx.key)(cut ? 'edit.cut' : 'edit.copy');
    const data = event.clipboardData;
    if (!data) return false;
    const content = copyContent(ctx, view.state);
    if (!content) return false;
    event.preventDefault();
    data.clearData();
    data.setData('text/plain', content.text);
    data.setData('text/html', content.html);
    if (cut) deleteCut(view);
    return true;
  };
  // A middle click pastes the primary selection: the web view sends the paste event right after
  // the button's release, and that paste takes the text as plain text.
  let primaryPaste = false;
  return new Plugin({
    key: editClipboardKey,
    props: {
      handleDOMEvents: {
        mouseup(_view, event) {
          if (event.button !== 1) return false;
          primaryPaste = true;
          setTimeout(() => (primaryPaste = false), 0);
          return false;
        },
        copy: copyOrCut(false),
        cut: copyOrCut(true),
        paste(view, event) {
          ctx.get(formatCommandListenerCtx.key)('edit.paste');
          const data = event.clipboardData;
          if (!data) return false;
          const text = data.getData('text/plain');
          const html = data.getData('text/html');
          if (text === '' && html.trim() === '') {
            // Files are the view's image insertion's. A raw image (a screenshot) may reach the page
            // with no item at all: then the clipboard is read for its images.
            if (data.files.length > 0 || data.types.length > 0) return false;
            event.preventDefault();
            void pasteClipboardImages(view.dom);
            return true;
          }
          event.preventDefault();
          const vscode = Array.from(data.types).includes('vscode-editor-data');
          const plain = primaryPaste;
          primaryPaste = false;
          pasteContent(ctx, view, { text, html }, { plain, vscode });
          return true;
        },
      },
    },
  });
}
