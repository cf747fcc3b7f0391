// The editor's context slices: values the page hands the editor at creation and the plugins read
// back. They live below both the assembly and the plugins, so neither imports the other for them.

import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { $ctx } from '@milkdown/kit/utils';
import { defaultEditorSettings, type EditorSettings } from './settings';

/** The open document's path, read by the image and media display. */
export const documentPathCtx = $ctx<string | null, 'documentPath'>(null, 'documentPath');
/** The media reader that local images and media are read through. */
export const documentMediaCtx = $ctx<unknown, 'documentMedia'>(null, 'documentMedia');
export const editorSettingsCtx = $ctx<EditorSettings, 'editorSettings'>({ ...defaultEditorSettings }, 'editorSettings');
/** Told of every editor command that runs. */
export const formatCommandListenerCtx = $ctx<(id: string) => void, 'formatCommandListener'>(() => undefined, 'formatCommandListener');
export const editClipboardCtx = $ctx<unknown, 'editClipboard'>(null, 'editClipboard');
/**
 * A command of the page as the editor reads it: the keymap takes the shortcuts of those of scope
 * `editor`, the table toolbar their labels. The page hands its commands in; the editor knows them only
 * by these fields.
 */
export interface PageCommand {
  readonly id: string;
  readonly label: string;
  readonly scope: string;
  readonly accelerator?: string;
  readonly alternateAccelerators?: readonly string[];
  /** The keymap leaves these keys to the page's own clipboard handling. */
  readonly native?: boolean;
  /** The keymap consumes the key only when the command applied. */
  readonly passThrough?: boolean;
}
/** The page's commands; none until the page hands them in. */
export const pageCommandsCtx = $ctx<readonly PageCommand[], 'pageCommands'>([], 'pageCommands');
export const openLinkCtx = $ctx<(url: string) => void, 'openLink'>(() => undefined, 'openLink');

/** The loaded text's own characters for a stretch of inline content, and the text of its block. */
export interface LoadedSpan {
  /** Null where the stretch is not the loaded text's as it was. */
  span: string | null;
  block: string;
  /** Where the block stands in the loaded text, and that text. */
  from: number;
  to: number;
  text: string;
}
/** The loaded text's characters for the inline content [from, to) of a document; null where it has none. */
export type LoadedSourceLookup = (doc: ProseNode, from: number, to: number) => LoadedSpan | null;
/** Source regions show the loaded text's own characters through it; the editor hands it in once it has a text. */
export const loadedSourceCtx = $ctx<LoadedSourceLookup, 'loadedSource'>(() => null, 'loadedSource');
