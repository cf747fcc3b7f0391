import './styles/theme.css';
import './styles/app.css';
import { createDesktopHost } from './desktop';
import { holdLaterSteps } from './editor/clipboard/staged-paste';
import { holdReadBlocks } from './editor/read/load';
import { startDocumentWindow, type DocumentWindow } from './startup';

declare global {
  interface Window {
    /** The built window, only while the page is driven by automation (end-to-end tests, benchmarks). */
    __scribbetWindow?: DocumentWindow;
    /** The diagram sanitiser, only under automation: its refusals are tested in the real web view. */
    __scribbetDiagramSanitiser?: () => Promise<typeof import('./editor/blocks/diagrams/svg')>;
    /** Holds the later steps of long pastes until the answer is called, only under automation. */
    __scribbetHoldPasteSteps?: typeof holdLaterSteps;
    /** Holds the blocks of long loads read after their first screen until the answer is called, only under automation. */
    __scribbetHoldReadBlocks?: typeof holdReadBlocks;
  }
}

// A failed step ends the start-up there and reaches the console as an uncaught error.
void startDocumentWindow(document, window, createDesktopHost()).then((built) => {
  if (!navigator.webdriver) return;
  window.__scribbetWindow = built;
  window.__scribbetDiagramSanitiser = () => import('./editor/blocks/diagrams/svg');
  window.__scribbetHoldPasteSteps = holdLaterSteps;
  window.__scribbetHoldReadBlocks = holdReadBlocks;
});
