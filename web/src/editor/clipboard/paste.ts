// Pasting into the rendered editor: the clipboard's Markdown, HTML or plain text becomes document
// content at the selection (paste-insert.ts); long pastes go in without holding the page
// (long-paste.ts).

import type { Ctx } from '@milkdown/kit/ctx';
import { TextSelection, type EditorState } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { editsRefused } from '../read/long-edit';
import { cleanPastedHtml } from './clean-html';
import { COPY_MARK } from './copy';
import { longTablePaste, pasteMarkdown } from './long-paste';
import { applied, buildPaste, clipboardPlainText, pasteMeta } from './paste-insert';
import { regionAt, typingMarks } from './regions';
import type { ClipboardContent } from './service';

export type PasteMode = 'code' | 'source' | 'plain' | 'markdown' | 'html';

export interface PasteOptions {
  plain: boolean;
  vscode: boolean;
}

export interface PasteFlags {
  inCode: boolean;
  inRegion: boolean;
  plain: boolean;
  html: boolean;
  ownHtml: boolean;
  vscode: boolean;
  singleLine: boolean;
}

export function choosePasteMode(flags: PasteFlags): PasteMode {
  if (flags.inCode) return 'code';
  if (flags.inRegion && flags.singleLine) return 'source';
  if (flags.plain) return 'plain';
  if (!flags.html || flags.ownHtml || flags.vscode) return 'markdown';
  return 'html';
}

/** Where the selection's head stands for a paste: in code, or inside an open inline source region. */
function pastePlace(state: EditorState): { inCode: boolean; inRegion: boolean } {
  const head = state.selection.$head;
  const region = regionAt(state.doc, head.pos);
  return { inCode: head.parent.isTextblock && head.parent.type.spec.code === true, inRegion: region !== null && head.pos > region.from && head.pos < region.to };
}

/**
 * Whether a paste at the selection may use the clipboard's text even where it offers HTML: pastes
 * into code or into an open region take plain text, and plain and code editors' pastes the text.
 */
export function pasteTakesText(state: EditorState, options: PasteOptions): boolean {
  const { inCode, inRegion } = pastePlace(state);
  return inCode || inRegion || options.plain || options.vscode;
}

/** Whether the HTML is the editor's own copy, whose Markdown text is what is pasted. */
export function ownHtml(html: string): boolean {
  return html.includes(`${COPY_MARK}=`);
}

/**
 * Pastes the content at the selection; true when something was inserted, or is being read to be
 * inserted shortly (long-paste.ts).
 */
export function pasteContent(ctx: Ctx, view: EditorView, content: ClipboardContent, options: PasteOptions): boolean {
  if (content.text === '' && content.html.trim() === '') return false;
  const state = view.state;
  const { inCode, inRegion } = pastePlace(state);
  const raw = inCode || inRegion ? clipboardPlainText(content) : '';
  const mode = choosePasteMode({
    inCode,
    inRegion,
    plain: options.plain,
    html: content.html.trim() !== '',
    ownHtml: ownHtml(content.html),
    vscode: options.vscode,
    singleLine: !raw.includes('\n'),
  });

  if (mode === 'code' || mode === 'source') {
    if (raw === '') return false;
    const tr = state.tr;
    if (mode === 'code') {
      tr.insertText(raw);
    } else {
      const { from } = state.selection;
      const marks = typingMarks(state.doc, from, raw) ?? state.doc.resolve(from).marks();
      tr.replaceSelectionWith(state.schema.text(raw, marks), false);
      tr.setSelection(TextSelection.create(tr.doc, from + raw.length));
    }
    return applied(view, pasteMeta(tr));
  }

  if (editsRefused(state)) return false;
  if (mode === 'markdown') return pasteMarkdown(ctx, view, content);
  if (mode === 'html') {
    const long = longTablePaste(ctx, view, content);
    if (long !== null) return long;
  }
  const built = buildPaste(ctx, state, mode, content, mode === 'html' ? cleanPastedHtml(content.html) : null);
  return built ? applied(view, pasteMeta(built.tr)) : false;
}
