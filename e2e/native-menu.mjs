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

/** Keys that move from an opened menu to the item with `id`: Down to it, Right into submenus. */
function keysTo(items, id, opened) {
  const selectable = items.filter((i) => i.kind !== 'separator' && i.enabled);
  for (const [row, item] of selectable.entries()) {
    // A menu opened from the bar has nothing selected yet; a submenu opens on its first item.
    const down = Array(opened ? row + 1 : row).fill('Down');
    if (item.id === id) return [...down, 'Return'];
    const inside = item.kind === 'submenu' ? keysTo(item.items ?? [], id, false) : null;
    if (inside) return [...down, 'Right', ...inside];
  }
  return null;
}

/**
 * Activates an item of the current window's menu with the keyboard: F10 opens the menu bar, Right
 * moves to the item's menu, Down to the item and Right into a submenu (separators and disabled items
 * are skipped), Return. The window gets a title of its own first, so that the keys reach it alone.
 */
export async function activateMenuItem(session, id) {
  const menu = await shownMenu(session);
  const bar = menu?.items ?? [];
  for (const [column, top] of bar.entries()) {
    const keys = keysTo(top.items ?? [], id, true);
    if (!keys) continue;
    const title = `menu-keys-${process.pid}-${Date.now()}`;
    await session.host('plugin:window|set_title', { value: title });
    execFileSync(pressKeysTool(), [title, 'F10', ...Array(column).fill('Right'), ...keys]);
    return;
  }
  throw new Error(`the window menu has no enabled item ${id}`);
}
