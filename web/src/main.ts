import './styles/styles.css';
import './host/bridge';

// Page start-up of a document window. The steps are added here, in their fixed order, as the
// parts they build land.
async function startDocumentWindow(): Promise<void> {
  const app = document.querySelector<HTMLElement>('#app');
  if (!app) throw new Error('Root element "#app" not found in index.html.');
  const editor = document.createElement('main');
  editor.id = 'editor';
  app.append(editor);
}

void startDocumentWindow();
