// The window menu's host side: makes the bars that the command menu describes through the host's
// menu operations and routes the host's item activations to the bar that is shown.

import type { MenuHost, MenuNode, NativeMenuBar, SubmenuNode } from '../commands/menu';
import { invoke, listen } from './bridge';
import type { MenuItemDescription } from './menu';

/** The host's menu operations on bars named by their resource number. */
export interface MenuOperations {
  create(items: MenuItemDescription[]): Promise<number>;
  setAsWindowMenu(rid: number): Promise<void>;
  setChecked(rid: number, id: string, checked: boolean): Promise<void>;
  setEnabled(rid: number, id: string, enabled: boolean): Promise<void>;
  /** Frees the bar and every native object made for it. */
  close(rid: number): Promise<void>;
  /** Calls `handler` with the item id of every activated item of this window's menu. */
  onActivate(handler: (id: string) => void): Promise<unknown>;
}

export const hostMenuOperations: MenuOperations = {
  create: (items) => invoke<number>('plugin:menu|new', { items }),
  setAsWindowMenu: (rid) => invoke('plugin:menu|set_as_window_menu', { rid }),
  setChecked: (rid, id, checked) => invoke('plugin:menu|set_checked', { rid, id, checked }),
  setEnabled: (rid, id, enabled) => invoke('plugin:menu|set_enabled', { rid, id, enabled }),
  close: (rid) => invoke('plugin:resources|close', { rid }),
  onActivate: (handler) => listen<unknown>('menu', (payload) => {
    if (typeof payload === 'string') handler(payload);
  }),
};

/**
 * Turns the menu's nodes into the host's item descriptions. Submenus get ids of their own, which
 * no command id can take (command ids have no colon before a dot), so that the host can tell them
 * apart from the items.
 */
export function describeMenus(menus: readonly SubmenuNode[]): MenuItemDescription[] {
  let next = 0;
  const describe = (node: MenuNode): MenuItemDescription => {
    switch (node.kind) {
      case 'separator':
        return { kind: 'separator' };
      case 'submenu':
        return { kind: 'submenu', id: `submenu:${next++}`, text: node.text, enabled: node.enabled, items: node.items.map(describe) };
      case 'check':
        return {
          kind: 'check', id: node.id, text: node.text, enabled: node.enabled, checked: node.checked,
          ...(node.accelerator === undefined ? {} : { accelerator: node.accelerator }),
          ...(node.radio === true ? { radio: true } : {}),
        };
      case 'item':
        return {
          kind: 'item', id: node.id, text: node.text, enabled: node.enabled,
          ...(node.accelerator === undefined ? {} : { accelerator: node.accelerator }),
        };
    }
  };
  return menus.map(describe);
}

/**
 * The window's `MenuHost`. The host reports an activation by item id only; it goes to the bar set
 * as the window menu last, the only one the user can reach.
 */
export function createMenuHost(operations: MenuOperations = hostMenuOperations): MenuHost {
  const activations = new Map<number, (id: string) => void>();
  let shown: number | undefined;
  let listening: Promise<unknown> | undefined;

  const listenOnce = (): Promise<unknown> => {
    listening ??= operations
      .onActivate((id) => {
        if (shown !== undefined) activations.get(shown)?.(id);
      })
      .catch((error: unknown) => {
        listening = undefined;
        throw error;
      });
    return listening;
  };

  const bars = new WeakMap<NativeMenuBar, number>();

  return {
    async createMenuBar(menus, onActivate) {
      await listenOnce();
      const rid = await operations.create(describeMenus(menus));
      activations.set(rid, onActivate);
      let closed = false;
      const bar: NativeMenuBar = {
        setChecked: (id, checked) => operations.setChecked(rid, id, checked),
        setEnabled: (id, enabled) => operations.setEnabled(rid, id, enabled),
        async close() {
          if (closed) return;
          await operations.close(rid);
          closed = true;
          activations.delete(rid);
          if (shown === rid) shown = undefined;
        },
      };
      bars.set(bar, rid);
      return bar;
    },

    async setWindowMenu(bar) {
      const rid = bars.get(bar);
      if (rid === undefined) throw new Error('This menu bar was not made by this window.');
      await operations.setAsWindowMenu(rid);
      shown = rid;
    },
  };
}
