import { describe, expect, it, vi } from 'vitest';
import { createFocusModes } from './focus-modes';

type Modes = { focusMode?: boolean; typewriterMode?: boolean };

function setUp(start: Modes = {}) {
  const root = document.createElement('div');
  let listener: (settings: Modes) => void = () => {};
  const writes: Modes[] = [];
  const settings = {
    stored: { ...start } as Modes,
    current: () => settings.stored,
    subscribe: (l: (s: Modes) => void) => void (listener = l),
    update: vi.fn(async (patch: Modes) => void writes.push(patch)),
    /** The store reports settings, as after a write or a change in the preferences window. */
    report: (next: Modes) => {
      settings.stored = { ...settings.stored, ...next };
      listener(settings.stored);
    },
  };
  const onChange = vi.fn();
  const centreCaret = vi.fn();
  const modes = createFocusModes({ root, settings, onChange, centreCaret });
  return { root, settings, writes, onChange, centreCaret, modes };
}

describe('focus and typewriter modes', () => {
  it('toggling twice quickly stores true then false; the reports of both change nothing and call no onChange', async () => {
    const { root, settings, writes, onChange, modes } = setUp();
    await modes.toggleFocus();
    await modes.toggleFocus();
    expect(writes).toEqual([{ focusMode: true }, { focusMode: false }]);
    settings.report({ focusMode: true });
    expect(root.classList.contains('focus-mode')).toBe(false);
    settings.report({ focusMode: false });
    expect(root.classList.contains('focus-mode')).toBe(false);
    expect(onChange).not.toHaveBeenCalled();
  });

  it('follows a change made elsewhere while no own write is pending', () => {
    const { root, settings, onChange, modes } = setUp({ typewriterMode: false });
    settings.report({ typewriterMode: true });
    expect(root.classList.contains('typewriter-mode')).toBe(true);
    expect(modes.isChecked('view.typewriterMode')).toBe(true);
    expect(onChange).toHaveBeenCalledTimes(1);
  });

  it('takes a failed write back, unless a later toggle replaced it', async () => {
    const { root, settings, onChange, modes } = setUp();
    settings.update.mockRejectedValueOnce(new Error('disk full'));
    await expect(modes.toggleFocus()).rejects.toThrow('disk full');
    expect(root.classList.contains('focus-mode')).toBe(false);
    expect(onChange).toHaveBeenCalledTimes(1);

    let fail!: (error: Error) => void;
    settings.update.mockImplementationOnce(() => new Promise((_, reject) => (fail = reject)));
    const first = modes.toggleFocus();
    const second = modes.toggleFocus();
    fail(new Error('late failure'));
    await expect(first).rejects.toThrow('late failure');
    await second;
    expect(modes.isChecked('view.focusMode')).toBe(false);
    expect(onChange).toHaveBeenCalledTimes(1);
  });

  it('centres the caret when typewriter mode comes on, not when it goes off', async () => {
    const { root, centreCaret, modes } = setUp();
    await modes.toggleTypewriter();
    expect(root.classList.contains('typewriter-mode')).toBe(true);
    await modes.toggleTypewriter();
    expect(centreCaret).toHaveBeenCalledTimes(1);
  });
});
