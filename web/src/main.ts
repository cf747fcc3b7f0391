import './styles/theme.css';
import './styles/app.css';
import { createDesktopHost } from './desktop';
import { startDocumentWindow, type DocumentWindow } from './startup';

declare global {
  interface Window {
    /** The built window, only while the page is driven by automation (end-to-end tests, benchmarks). */
    __scribbetWindow?: DocumentWindow;
  }
}

// A failed step ends the start-up there and reaches the console as an uncaught error.
void startDocumentWindow(document, window, createDesktopHost()).then((built) => {
  if (navigator.webdriver) window.__scribbetWindow = built;
});
