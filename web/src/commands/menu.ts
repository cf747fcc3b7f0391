// The window's native menu bar, built from the command registry. The items carry no native
// shortcuts: the shortcut is only shown beside the text, and every key is handled by the page.

import { acceleratorText, isMac, parseAccelerator } from '../keys/accelerators';
import type { CommandContext } from './context';
import {
  commandsOfMenu,
  hasRequiredParams,
  isAvailable,
  type Command,
  type CommandParams,
  type MenuName,
} from './registry';

// ---------------------------------------------------------------------------------------------
// What the page asks of the host's menu operations.
//
// A menu bar is described whole and made by one call; the host answers a handle through which
// check marks and enabled states change and which closes every native object of the bar at once.
// Every `text` is shown exactly as it is: the host must not read mnemonic markers from it, so an
// underscore in a file name or theme name stays an underscore. `accelerator` is display text only,
// shown at the item's right edge; the host registers no native shortcut for it.

export interface MenuItemNode {
  readonly kind: 'item';
  /** Passed to the activation callback when the item is chosen. */
  readonly id: string;
  readonly text: string;
  readonly enabled: boolean;
  readonly accelerator?: string;
}

export interface MenuCheckNode {
  readonly kind: 'check';
  readonly id: string;
  readonly text: string;
  readonly enabled: boolean;
  readonly checked: boolean;
  readonly accelerator?: string;
  /** One choice of several: shown as a radio item. */
  readonly radio?: boolean;
}

export interface MenuSeparatorNode {
  readonly kind: 'separator';
}

export interface SubmenuNode {
  readonly kind: 'submenu';
  readonly text: string;
  readonly enabled: boolean;
  readonly items: readonly MenuNode[];
}

export type MenuNode = MenuItemNode | MenuCheckNode | MenuSeparatorNode | SubmenuNode;

/** A menu bar the host made. */
export interface NativeMenuBar {
  /** Sets the check mark of every check item with that id. */
  setChecked(id: string, checked: boolean): Promise<void>;
  /** Enables or disables every item with that id. */
  setEnabled(id: string, enabled: boolean): Promise<void>;
  /** Closes the bar and every native object made for it. */
  close(): Promise<void>;
}

export interface MenuHost {
  /**
   * Makes a menu bar with these top-level menus. Choosing an item calls `onActivate` with its id.
   * Either the whole bar is made or the call fails leaving nothing behind.
   */
  createMenuBar(menus: readonly SubmenuNode[], onActivate: (id: string) => void): Promise<NativeMenuBar>;
  /** Shows the bar as this window's menu, in place of the one shown before. */
  setWindowMenu(bar: NativeMenuBar): Promise<void>;
}

// ---------------------------------------------------------------------------------------------
// The menu model: what the menu holds for the context at hand, before any native object exists.

/** An item made for one set of parameters: a theme or a recent entry. */
export interface GeneratedItem {
  readonly id: string;
  readonly params: CommandParams;
  readonly text: string;
  readonly checked?: (context: CommandContext) => boolean;
}

export type MenuEntry =
  | { readonly kind: 'item'; readonly command: Command; readonly separatorBefore: boolean }
  | {
      readonly kind: 'submenu';
      readonly text: string;
      readonly commands: readonly Command[];
      readonly separatorBefore: boolean;
      readonly generated: readonly GeneratedItem[];
    }
  | { readonly kind: 'param'; readonly item: GeneratedItem };

export interface MenuModel {
  readonly title: string;
  readonly entries: readonly MenuEntry[];
}

const topMenus: readonly (readonly [MenuName, string])[] = [
  ['file', 'File'],
  ['edit', 'Edit'],
  ['paragraph', 'Paragraph'],
  ['format', 'Format'],
  ['view', 'View'],
  ['theme', 'Theme'],
  ['help', 'Help'],
];

function recentItems(context: CommandContext): GeneratedItem[] {
  const entries = context.recent?.list() ?? [];
  const ordered = [...entries.filter((e) => e.kind === 'file'), ...entries.filter((e) => e.kind === 'folder')];
  return ordered.map((entry) => ({ id: 'file.openRecent', params: { path: entry.path }, text: entry.path }));
}

function themeItems(context: CommandContext): GeneratedItem[] {
  const themes = context.themes;
  if (themes === undefined) return [];
  return themes.list().map((name) => ({
    id: 'theme.select',
    params: { name },
    text: name,
    checked: (current: CommandContext) => current.themes?.current() === name,
  }));
}

export function buildMenuModel(context: CommandContext): MenuModel[] {
  const model: MenuModel[] = [];
  for (const [menu, title] of topMenus) {
    const entries: MenuEntry[] = [];
    for (const command of commandsOfMenu(menu)) {
      if (!isAvailable(command, context) || hasRequiredParams(command)) continue;
      const separatorBefore = command.separatorBefore === true;
      if (command.submenu === undefined) {
        entries.push({ kind: 'item', command, separatorBefore });
        continue;
      }
      const last = entries[entries.length - 1];
      if (last?.kind === 'submenu' && last.text === command.submenu) {
        entries[entries.length - 1] = { ...last, commands: [...last.commands, command] };
      } else {
        const generated = command.submenu === 'Open Recent' ? recentItems(context) : [];
        entries.push({ kind: 'submenu', text: command.submenu, commands: [command], separatorBefore, generated });
      }
    }
    if (menu === 'theme') {
      for (const item of themeItems(context)) entries.push({ kind: 'param', item });
    }
    if (entries.length > 0) model.push({ title, entries });
  }
  return model;
}

// ---------------------------------------------------------------------------------------------
// From the model to the bar description.

interface CheckItem {
  readonly id: string;
  readonly check: (context: CommandContext) => boolean;
}

interface Action {
  readonly id: string;
  readonly params?: CommandParams;
}

interface Description {
  readonly menus: SubmenuNode[];
  readonly actions: Map<string, Action>;
  readonly checks: CheckItem[];
}

/** The item id of a generated item: the command id, a colon and its parameters as JSON. */
export function generatedItemId(item: Pick<GeneratedItem, 'id' | 'params'>): string {
  return `${item.id}:${JSON.stringify(item.params)}`;
}

/** Commands whose items pick one of several (the side bar's panel, the theme): radio items. */
const oneOfSeveral = new Set(['view.outline', 'view.fileTree', 'theme.select']);

const choice = (id: string) => (oneOfSeveral.has(id) ? { radio: true } : {});

function describeBar(model: readonly MenuModel[], context: CommandContext, mac: boolean): Description {
  const actions = new Map<string, Action>();
  const checks: CheckItem[] = [];

  function commandItem(command: Command): MenuItemNode | MenuCheckNode {
    actions.set(command.id, { id: command.id });
    const accelerator =
      command.accelerator === undefined ? undefined : acceleratorText(parseAccelerator(command.accelerator), mac);
    const enabled = command.enabled?.(context) ?? true;
    const shown = { id: command.id, text: command.label, enabled, ...(accelerator ? { accelerator } : {}) };
    if (command.checked === undefined) return { kind: 'item', ...shown };
    checks.push({ id: command.id, check: command.checked });
    return { kind: 'check', ...shown, checked: command.checked(context), ...choice(command.id) };
  }

  function generatedItem(item: GeneratedItem): MenuItemNode | MenuCheckNode {
    const id = generatedItemId(item);
    actions.set(id, { id: item.id, params: item.params });
    if (item.checked === undefined) return { kind: 'item', id, text: item.text, enabled: true };
    checks.push({ id, check: item.checked });
    return { kind: 'check', id, text: item.text, enabled: true, checked: item.checked(context), ...choice(item.id) };
  }

  const menus = model.map((menu): SubmenuNode => {
    const items: MenuNode[] = [];
    for (const entry of menu.entries) {
      if (entry.kind !== 'param' && entry.separatorBefore && items.length > 0) items.push({ kind: 'separator' });
      if (entry.kind === 'item') items.push(commandItem(entry.command));
      else if (entry.kind === 'param') items.push(generatedItem(entry.item));
      else {
        const inner: MenuNode[] = entry.generated.map(generatedItem);
        if (inner.length > 0 && entry.commands.length > 0) inner.push({ kind: 'separator' });
        entry.commands.forEach((command, index) => {
          if (index > 0 && command.separatorBefore) inner.push({ kind: 'separator' });
          inner.push(commandItem(command));
        });
        items.push({ kind: 'submenu', text: entry.text, enabled: true, items: inner });
      }
    }
    return { kind: 'submenu', text: menu.title, enabled: true, items };
  });
  return { menus, actions, checks };
}

// ---------------------------------------------------------------------------------------------
// The window's menu.

export type MenuRun = (id: string, params?: CommandParams) => void;

interface ShownBar {
  readonly bar: NativeMenuBar;
  readonly checks: readonly CheckItem[];
}

async function makeAndShow(
  host: MenuHost,
  context: CommandContext,
  run: MenuRun,
  mac: boolean,
): Promise<ShownBar> {
  const { menus, actions, checks } = describeBar(buildMenuModel(context), context, mac);
  const activate = (itemId: string) => {
    const action = actions.get(itemId);
    if (action !== undefined) run(action.id, action.params);
  };
  const bar = await host.createMenuBar(menus, activate);
  try {
    await host.setWindowMenu(bar);
  } catch (error) {
    try {
      await bar.close();
    } catch (closeError) {
      console.error('Could not close the menu that was not shown', closeError);
    }
    throw error;
  }
  return { bar, checks };
}

export class AppMenu {
  private queue: Promise<void> = Promise.resolve();

  constructor(
    private readonly context: CommandContext,
    private readonly run: MenuRun,
    private readonly host: MenuHost,
    private shown: ShownBar,
    private readonly mac: boolean,
  ) {}

  /** Sets every check item of the current bar to its present state. */
  async refreshChecks(): Promise<void> {
    const { bar, checks } = this.shown;
    const states = checks.map((item) => [item.id, item.check(this.context)] as const);
    await Promise.all(states.map(([id, checked]) => bar.setChecked(id, checked)));
  }

  /**
   * Builds and shows a new bar in place of the current one, after any rebuild still running. A
   * failed rebuild leaves the previous bar in place and does not stop the next one.
   */
  rebuild(): Promise<void> {
    const next = this.queue.catch(() => undefined).then(() => this.replace());
    this.queue = next;
    return next;
  }

  private async replace(): Promise<void> {
    const shown = await makeAndShow(this.host, this.context, this.run, this.mac);
    const previous = this.shown;
    this.shown = shown;
    await previous.bar.close();
  }
}

/** Builds the window's menu from the registry and the context and shows it. */
export async function createAppMenu(
  context: CommandContext,
  run: MenuRun,
  host: MenuHost,
  mac: boolean = isMac,
): Promise<AppMenu> {
  const shown = await makeAndShow(host, context, run, mac);
  return new AppMenu(context, run, host, shown, mac);
}

