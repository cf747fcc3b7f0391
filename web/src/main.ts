import './styles/theme.css';
import './styles/app.css';
import { createDesktopHost } from './desktop';
import { compileQuery, createScanner } from './editor/find';
import { startDocumentWindow, type DocumentWindow } from './startup';

declare global {
  interface Window {
    /** The built window, only while the page is driven by automation (end-to-end tests, benchmarks). */
    __scribbetWindow?: DocumentWindow;
    /** The find engine, only under automation, until the find panel is built on it. */
    __scribbetFind?: { compileQuery: typeof compileQuery; createScanner: typeof createScanner };
  }
}

// A failed step ends the start-up there and reaches the console as an uncaught error.
void startDocumentWindow(document, window, createDesktopHost()).then((built) => {
  if (navigator.webdriver) {
    window.__scribbetWindow = built;
    window.__scribbetFind = { compileQuery, createScanner };
  }
});
