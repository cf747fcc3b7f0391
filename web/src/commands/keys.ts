// The window's own key handling: the application shortcuts, caught before anything else in the page,
// and the suppression of the web view's built-in zoom keys.

import { isMac, matchesAccelerator, parseAccelerator, type Accelerator } from '../keys/accelerators';
import { hasRequiredParams, type Command } from './registry';

interface Binding {
  readonly accelerator: Accelerator;
  readonly command: Command;
}

/**
 * Installs the shortcuts of the application commands on `target` (the page's document), in the
 * capture phase so that they are seen before the editor. Editor commands are left to the editor's own
 * keymap. A matching key whose command is available runs it once (key repeats are swallowed) and goes
 * no further; any other key goes on.
 */
export function bindAppAccelerators(
  target: EventTarget,
  registry: readonly Command[],
  run: (id: string) => void,
  available: (command: Command) => boolean,
  mac: boolean = isMac,
): void {
  const bindings: Binding[] = [];
  for (const command of registry) {
    if (command.scope !== 'app' || hasRequiredParams(command)) continue;
    const texts = [command.accelerator, ...(command.alternateAccelerators ?? [])];
    for (const text of texts) {
      if (text !== undefined) bindings.push({ accelerator: parseAccelerator(text), command });
    }
  }

  target.addEventListener(
    'keydown',
    (event) => {
      const key = event as KeyboardEvent;
      if (key.isComposing || key.keyCode === 229) return;
      const binding = bindings.find(
        (candidate) => matchesAccelerator(candidate.accelerator, key, mac) && available(candidate.command),
      );
      if (binding === undefined) return;
      key.preventDefault();
      key.stopPropagation();
      if (!key.repeat) run(binding.command.id);
    },
    true,
  );
}

const zoomKeys = new Set(['0', '=', '+', '-', '_']);
const zoomCodes = new Set(['Digit0', 'Equal', 'Minus', 'Numpad0', 'NumpadAdd', 'NumpadSubtract']);

/**
 * Keeps the web view's own zoom keys (Ctrl with 0, =, + or - on either keyboard) from changing the
 * page zoom; the program's zoom commands have their own shortcuts. The event still goes on to the page.
 */
export function blockZoomKeys(target: EventTarget): void {
  target.addEventListener('keydown', (event) => {
    const key = event as KeyboardEvent;
    if (!key.ctrlKey || key.altKey) return;
    if (zoomKeys.has(key.key) || zoomCodes.has(key.code)) key.preventDefault();
  });
}
