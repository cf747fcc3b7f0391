// The window's native menu, reached as a user reaches it: through real X key presses (XTEST), since
// no page may send the menu's activations itself.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';

const tool = join(process.env.SCRIBBET_E2E_WORK, 'press-keys');

/** Builds the key-pressing tool once per run; answers its path. */
export function pressKeysTool() {
  if (!existsSync(tool)) {
    execFileSync('cc', ['-o', tool, new URL('./tools/press-keys.c', import.meta.url).pathname, '-lX11', '-lXtst']);
  }
  return tool;
}

/** The menu bar the current window shows, found by asking for the bars it owns: {rid, items}. */
export async function shownMenu(session) {
  let found = null;
  for (let rid = 1; rid <= 64; rid += 1) {
    const answer = await session.host('plugin:menu|items', { rid });
    if (answer.ok && answer.ok[0]?.text === 'File') found = { rid, items: answer.ok };
  }
  return found;
}

/**
 * Activates an item of the current window's menu with the keyboard: F10 opens the menu bar, Right
 * moves to the item's menu, Down to the item (separators and disabled items are skipped), Return.
 * The window gets a title of its own first, so that the keys reach it and no other.
 */
export async function activateMenuItem(session, id) {
  const menu = await shownMenu(session);
  const items = menu?.items ?? [];
  const column = items.findIndex((m) => (m.items ?? []).some((i) => i.id === id));
  if (column < 0) throw new Error(`the window menu has no item ${id}`);
  const row = items[column].items.filter((i) => i.kind !== 'separator' && i.enabled).findIndex((i) => i.id === id);
  if (row < 0) throw new Error(`the menu item ${id} is disabled`);
  const title = `menu-keys-${process.pid}-${Date.now()}`;
  await session.host('plugin:window|set_title', { value: title });
  execFileSync(pressKeysTool(), [title, 'F10', ...Array(column).fill('Right'), ...Array(row + 1).fill('Down'), 'Return']);
}
