import { describe, expect, it } from 'vitest';
import { afterFrame } from './next-frame';

describe('afterFrame', () => {
  it('resolves in a task after the frame, not inside its callbacks', async () => {
    let drawFrame: (() => void) | null = null;
    const win = {
      requestAnimationFrame: (callback: FrameRequestCallback): number => {
        drawFrame = () => callback(0);
        return 1;
      },
    };
    const seen: string[] = [];
    const waited = afterFrame(win).then(() => seen.push('after'));
    await Promise.resolve();
    expect(drawFrame).not.toBeNull();
    drawFrame!();
    // What else the frame runs comes first: its own callbacks and the promises they settle.
    seen.push('frame');
    for (let i = 0; i < 5; i++) await Promise.resolve();
    expect(seen).toEqual(['frame']);
    await waited;
    expect(seen).toEqual(['frame', 'after']);
  });
});
