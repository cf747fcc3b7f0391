// The window's native menu, reached as a user reaches it: through real X key presses (XTEST, by
// xdotool), since no page may send the menu's activations itself.
import { execFileSync } from 'node:child_process';

/** An xdotool name pattern that matches `title` exactly. */
export const titlePattern = (title) => `^${title.replace(/[\\^$.*+?()[\]{}|]/g, '\\$&')}$`;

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

/** Gives the keyboard focus to the top-level X window titled `title`; false when there is none. */
export function focusWindowTitled(title) {
  const pattern = titlePattern(title);
  try {
    execFileSync('xdotool', ['search', '--name', pattern, 'windowraise', 'windowfocus', '--sync', 'sleep', '0.1'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

/**
 * Activates an item of the current window's menu with the keyboard: F10 opens the menu bar, Right
 * moves to the item's menu, Down to the item and Right into a submenu (separators and disabled items
 * are skipped), Return. The window gets a title of its own while it is given the focus, so that the
 * keys reach it alone; its title is back before the item runs.
 */
export async function activateMenuItem(session, id) {
  const menu = await shownMenu(session);
  const bar = menu?.items ?? [];
  for (const [column, top] of bar.entries()) {
    const keys = keysTo(top.items ?? [], id, true);
    if (!keys) continue;
    const title = (await session.host('plugin:window|title')).ok;
    const unique = `menu-keys-${process.pid}-${Date.now()}`;
    await session.host('plugin:window|set_title', { value: unique });
    const focused = focusWindowTitled(unique);
    await session.host('plugin:window|set_title', { value: title });
    if (!focused) throw new Error(`no X window shows the menu with ${id}`);
    execFileSync('xdotool', ['key', '--delay', '80', 'F10', ...Array(column).fill('Right'), ...keys]);
    return;
  }
  throw new Error(`the window menu has no enabled item ${id}`);
}
