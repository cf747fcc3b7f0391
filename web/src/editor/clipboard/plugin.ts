// The editor's own handling of the web view's copy, cut and paste events.

import type { Ctx } from '@milkdown/kit/ctx';
import { Plugin, PluginKey } from '@milkdown/kit/prose/state';
import { formatCommandListenerCtx } from '../assembly';
import { copyContent } from './copy';
import { deleteCut } from './edit-commands';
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
  return new Plugin({
    key: editClipboardKey,
    props: {
      handleDOMEvents: {
        copy: copyOrCut(false),
        cut: copyOrCut(true),
        paste(view, event) {
          ctx.get(formatCommandListenerCtx.key)('edit.paste');
          const data = event.clipboardData;
          if (!data) return false;
          const text = data.getData('text/plain');
          const html = data.getData('text/html');
          // Files, and a paste that carries nothing at all (an image only the asynchronous clipboard
          // can read), are the image insertion's.
          if (text === '' && html.trim() === '') return false;
          event.preventDefault();
          const vscode = Array.from(data.types).includes('vscode-editor-data');
          pasteContent(ctx, view, { text, html }, { plain: false, vscode });
          return true;
        },
      },
    },
  });
}
