// The editor's context slices: values the page hands the editor at creation and the plugins read
// back. They live below both the assembly and the plugins, so neither imports the other for them.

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
export const openLinkCtx = $ctx<(url: string) => void, 'openLink'>(() => undefined, 'openLink');
