// Opening a file in the window for the benchmarks that measure what comes after the open.
import { basename } from 'node:path';
import { waitFor } from '../e2e/driver.mjs';

/** Opens the file in the window, without asking, and waits until its text is loaded and editable. */
export async function openFile(session, path) {
  await session.execute('void window.__scribbetWindow.session.openPath(arguments[0], { confirm: false }); return null;', path);
  await waitFor(async () => (await session.execute('return document.title')) === `${basename(path)} - Scribbet`, 'the document to open', 300_000);
  await waitFor(() => session.execute('try { window.__scribbetWindow.editor.getMarkdown(); return true; } catch { return false; }'), 'the editable document', 300_000);
}
