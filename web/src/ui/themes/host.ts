// The page's service over the native theme commands.

export interface ThemesHost {
  list(): Promise<unknown>;
  read(name: string): Promise<string>;
  openFolder(): Promise<void>;
}

export function createThemesHost(invoke: (command: string, args?: Record<string, unknown>) => Promise<unknown>): ThemesHost {
  return {
    list: () => invoke('list_themes'),
    async read(name) {
      const text = await invoke('read_theme', { name });
      if (typeof text !== 'string') throw new Error(`Theme ${name} did not come back as text.`);
      return text;
    },
    async openFolder() {
      await invoke('open_theme_folder');
    },
  };
}
