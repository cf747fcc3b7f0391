import './styles/styles.css';
import { createDesktopHost } from './desktop';
import { startDocumentWindow } from './startup';

// A failed step ends the start-up there and reaches the console as an uncaught error.
void startDocumentWindow(document, window, createDesktopHost());
