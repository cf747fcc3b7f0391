// The window's native menu bar. Items show their text as written and their shortcut as text
// only: every key reaches the page, which handles the shortcuts itself.
import { invoke, listen } from './bridge';

export type MenuItemDescription =
  | { kind: 'separator' }
  | { kind: 'item'; id: string; text: string; enabled?: boolean; accelerator?: string }
  | { kind: 'check'; id: string; text: string; enabled?: boolean; checked?: boolean; accelerator?: string; radio?: boolean }
  | { kind: 'submenu'; id: string; text: string; enabled?: boolean; items: MenuItemDescription[] };

export class Menu {
  private constructor(readonly rid: number) {}

  static async create(items: MenuItemDescription[]): Promise<Menu> {
    return new Menu(await invoke<number>('plugin:menu|new', { items }));
  }

  /** Appends items to the bar, or to the submenu with the id `parent`. */
  append(items: MenuItemDescription[], parent?: string): Promise<void> {
    return invoke('plugin:menu|append', { rid: this.rid, items, parent });
  }
  setAsWindowMenu(): Promise<void> {
    return invoke('plugin:menu|set_as_window_menu', { rid: this.rid });
  }
  setChecked(id: string, checked: boolean): Promise<void> {
    return invoke('plugin:menu|set_checked', { rid: this.rid, id, checked });
  }
  isChecked(id: string): Promise<boolean> {
    return invoke('plugin:menu|is_checked', { rid: this.rid, id });
  }
  setEnabled(id: string, enabled: boolean): Promise<void> {
    return invoke('plugin:menu|set_enabled', { rid: this.rid, id, enabled });
  }
  isEnabled(id: string): Promise<boolean> {
    return invoke('plugin:menu|is_enabled', { rid: this.rid, id });
  }
  setText(id: string, text: string): Promise<void> {
    return invoke('plugin:menu|set_text', { rid: this.rid, id, text });
  }
  text(id: string): Promise<string> {
    return invoke('plugin:menu|text', { rid: this.rid, id });
  }
  remove(id: string): Promise<void> {
    return invoke('plugin:menu|remove', { rid: this.rid, id });
  }
  items(): Promise<MenuItemDescription[]> {
    return invoke('plugin:menu|items', { rid: this.rid });
  }
}

/** Calls `handler` with the id of every activated menu item of this window. */
export function onMenu(handler: (id: string) => void): Promise<() => Promise<void>> {
  return listen<string>('menu', handler);
}
