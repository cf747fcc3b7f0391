// The editor's own handling of the web view's copy, cut and paste events.

import type { Ctx } from '@milkdown/kit/ctx';
import { Plugin, PluginKey, TextSelection } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { editClipboardCtx, formatCommandListenerCtx } from '../core/context';
import { copyContent } from './copy';
import { deleteCut } from './edit-commands';
import { ownHtml, pasteContent, pasteTakesText, type PasteOptions } from './paste';
import { offerPastedImages } from '../blocks/image/insert';
import type { ClipboardContent, ClipboardService } from './service';

export const editClipboardKey = new PluginKey('edit-clipboard');

function serviceOf(ctx: Ctx): ClipboardService | null {
  return (ctx.get(editClipboardCtx.key) as ClipboardService | null) ?? null;
}

/**
 * What a paste event brings: for the web view's own paste of the clipboard, the host's read of it
 * where there is a host (the web view's reading of a long HTML offer costs seconds); else the
 * event's data, as for a paste event a script made. The host reads the text beside HTML only where
 * the paste may use it: the HTML of another program goes in alone, and its text can be as long.
 */
function pastedContent(ctx: Ctx, view: EditorView, event: ClipboardEvent, data: DataTransfer, options: PasteOptions): ClipboardContent {
  const service = serviceOf(ctx);
  if (event.isTrusted && service?.readSelection && (data.types.includes('text/plain') || data.types.includes('text/html'))) {
    try {
      if (pasteTakesText(view.state, options)) return service.readSelection('clipboard', 'both');
      // Without HTML the text came instead; the editor's own HTML is pasted as the text beside it.
      const read = service.readSelection('clipboard', 'html-else-text');
      return ownHtml(read.html) ? { text: service.readSelection('clipboard', 'text').text, html: read.html } : read;
    } catch (error) {
      console.warn('The host could not read the clipboard', error);
    }
  }
  return { text: data.getData('text/plain'), html: data.getData('text/html') };
}

/**
 * A middle click in the document's text pastes the primary selection there, as plain text. The
 * web view's own paste of that click would bring the clipboard's content instead, so it is always
 * kept back; a middle click on a link or a preview pastes nothing.
 */
function pastePrimary(ctx: Ctx, view: EditorView, event: MouseEvent): void {
  event.preventDefault();
  const service = serviceOf(ctx);
  const target = event.target instanceof Element ? event.target : null;
  if (!service?.readSelection || !target || !view.dom.contains(target) || !view.editable) return;
  const barrier = target.closest('a, [contenteditable="false"]');
  if (barrier && view.dom.contains(barrier)) return;
  const at = view.posAtCoords({ left: event.clientX, top: event.clientY });
  if (!at) return;
  let text: string;
  try {
    text = service.readSelection('primary').text;
  } catch (error) {
    console.warn('The host could not read the primary selection', error);
    return;
  }
  if (text === '') return;
  view.dispatch(view.state.tr.setSelection(TextSelection.near(view.state.doc.resolve(at.pos))));
  pasteContent(ctx, view, { text, html: '' }, { plain: true, vscode: false });
  view.focus();
}

export function editClipboardPlugin(ctx: Ctx): Plugin {
  const copyOrCut = (cut: boolean) => (view: EditorView, event: ClipboardEvent): boolean => {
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
        mouseup(view, event) {
          if (event.button === 1) pastePrimary(ctx, view, event);
          return false;
        },
        paste(view, event) {
          ctx.get(formatCommandListenerCtx.key)('edit.paste');
          const data = event.clipboardData;
          if (!data) return false;
          const options: PasteOptions = { plain: false, vscode: Array.from(data.types).includes('vscode-editor-data') };
          const { text, html } = pastedContent(ctx, view, event, data, options);
          // Files, and a paste that carries nothing at all (an image only the asynchronous clipboard
          // can read), are the image insertion's.
          if (text === '' && html.trim() === '') return false;
          event.preventDefault();
          // An image copied with HTML whose image address cannot be kept (a data: or file: one)
          // pastes nothing from its HTML: its files go to the image insertion.
          if (!pasteContent(ctx, view, { text, html }, options)) offerPastedImages(view, data);
          return true;
        },
      },
    },
  });
}
