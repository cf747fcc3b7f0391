import { describe, expect, it, vi } from 'vitest';
import { emojiForName, emojiNamesLoaded, emojiText, loadEmojiNames, onEmojiNamesLoaded } from './emoji';

describe('emoji names', () => {
  it('answers nothing before the table loads, the emoji afterwards, and never a prototype member', async () => {
    expect(emojiNamesLoaded()).toBe(false);
    expect(emojiForName('smile')).toBeNull();
    expect(emojiText('smile')).toBe(':smile:');
    const told = vi.fn();
    const staying = vi.fn();
    // A listener may remove itself while the listeners are called.
    const remove = onEmojiNamesLoaded(() => {
      told();
      remove();
    });
    onEmojiNamesLoaded(staying);
    const first = loadEmojiNames();
    const second = loadEmojiNames();
    expect(second).toBe(first);
    await first;
    expect(emojiNamesLoaded()).toBe(true);
    expect(told).toHaveBeenCalledTimes(1);
    expect(staying).toHaveBeenCalledTimes(1);
    expect(emojiForName('smile')).toBe('😄');
    expect(emojiText('smile')).toBe('😄');
    for (const name of ['constructor', '__proto__', 'toString', 'hasOwnProperty', 'no_such_emoji']) {
      expect(emojiForName(name)).toBeNull();
      expect(emojiText(name)).toBe(`:${name}:`);
    }
    await loadEmojiNames();
    expect(staying).toHaveBeenCalledTimes(1);
  });
});
