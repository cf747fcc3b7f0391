// The start of the preferences page: the settings store, the mode of the selected theme, and one
// control per shown setting.
import './styles/theme.css';
import './styles/preferences.css';
import { invoke, listen } from './host/bridge';
import { createSettingsBackend, createSettingsStore } from './settings/store';
import { closeOnKeys, renderPreferences } from './ui/preferences';
import { createThemeController, createThemePage, createThemesHost } from './ui/themes';

async function startPreferences(): Promise<void> {
  const root = document.querySelector<HTMLElement>('#preferences');
  if (!root) throw new Error('Root element "#preferences" not found in preferences.html.');
  closeOnKeys(document, () => window.close());
  const store = await createSettingsStore(
    createSettingsBackend({ invoke: (command, args) => invoke(command, args ?? {}), listen: (event, handler) => listen(event, handler) }),
  );
  const themes = createThemesHost((command, args) => invoke(command, args ?? {}));
  // Without a themes host: the page takes the mode of the selected theme, never a user style sheet.
  await createThemeController({ host: null, settings: store, page: createThemePage(document, window) });
  renderPreferences(root, store, { openThemeFolder: () => themes.openFolder() });
}

// A failure reaches the console as an uncaught error.
void startPreferences();
