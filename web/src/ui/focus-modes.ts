// Focus and typewriter modes of a document window: two classes on the page's root, switched by
// command and remembered in the settings. A toggle shows at once and is written to the settings;
// the settings' reports of our own writes change nothing, a failed write is taken back.

import { centreDomCaret } from '../editor/core/focus';

type ModeKey = 'focusMode' | 'typewriterMode';

export interface FocusModeSettings {
  current(): { focusMode?: unknown; typewriterMode?: unknown };
  subscribe(listener: (settings: { focusMode?: unknown; typewriterMode?: unknown }) => void): unknown;
  update(patch: { focusMode?: boolean; typewriterMode?: boolean }): Promise<unknown>;
}

export interface FocusModesOptions {
  /** The element that receives the classes: `#app`. */
  root: HTMLElement;
  settings: FocusModeSettings;
  /** A mode changed through the settings, or a toggle was taken back. */
  onChange?: () => void;
  /** Centres the caret when typewriter mode comes on; the page's DOM caret by default. */
  centreCaret?: () => void;
}

export interface FocusModes {
  toggleFocus(): Promise<void>;
  toggleTypewriter(): Promise<void>;
  isChecked(id: string): boolean;
}

const CLASSES: Record<ModeKey, string> = { focusMode: 'focus-mode', typewriterMode: 'typewriter-mode' };

export function createFocusModes(options: FocusModesOptions): FocusModes {
  const { root, settings } = options;
  const onChange = options.onChange ?? (() => undefined);
  const centreCaret = options.centreCaret ?? (() => centreDomCaret(root.ownerDocument));
  const start = settings.current();
  const modes: Record<ModeKey, boolean> = { focusMode: start.focusMode === true, typewriterMode: start.typewriterMode === true };
  /** Values written by this controller that the settings have not reported back yet. */
  const pending: Record<ModeKey, boolean[]> = { focusMode: [], typewriterMode: [] };

  const apply = () => {
    for (const key of Object.keys(CLASSES) as ModeKey[]) root.classList.toggle(CLASSES[key], modes[key]);
  };

  const toggle = async (key: ModeKey): Promise<void> => {
    const value = !modes[key];
    modes[key] = value;
    apply();
    pending[key].push(value);
    if (key === 'typewriterMode' && value) centreCaret();
    try {
      await settings.update({ [key]: value });
    } catch (error) {
      const at = pending[key].indexOf(value);
      if (at >= 0) pending[key].splice(at, 1);
      // Unless a later toggle already replaced it.
      if (modes[key] === value) {
        modes[key] = !value;
        apply();
        onChange();
      }
      throw error;
    }
  };

  settings.subscribe((next) => {
    let changed = false;
    for (const key of Object.keys(CLASSES) as ModeKey[]) {
      const reported = next[key] === true;
      const at = pending[key].indexOf(reported);
      if (at >= 0) pending[key].splice(0, at + 1);
      else if (pending[key].length === 0 && modes[key] !== reported) {
        modes[key] = reported;
        changed = true;
      }
    }
    if (changed) {
      apply();
      onChange();
    }
  });
  apply();

  return {
    toggleFocus: () => toggle('focusMode'),
    toggleTypewriter: () => toggle('typewriterMode'),
    isChecked: (id) => (id === 'view.focusMode' ? modes.focusMode : modes.typewriterMode),
  };
}
