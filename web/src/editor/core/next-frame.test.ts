import { describe, expect, it } from 'vitest';
import { afterFrame, pageSlices } from './next-frame';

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

describe('pageSlices', () => {
  const hold = (ms: number): void => {
    const end = performance.now() + ms;
    while (performance.now() < end);
  };

  it("lets a timer that is due run after one strand's slice, however many strands share the check", async () => {
    const slices = pageSlices(10);
    const seen: string[] = [];
    // Four strands of one work, as a long save's lanes: each takes a piece of 12 ms once the check lets it.
    const strand = async (name: string): Promise<void> => {
      for (let piece = 0; piece < 2; piece++) {
        for (let pause = slices(); pause; pause = slices()) await pause;
        seen.push(name);
        hold(12);
      }
    };
    hold(12);
    const timer = new Promise<void>((resolve) => setTimeout(() => {
      seen.push('timer');
      resolve();
    }, 5));
    await Promise.all([timer, ...['a', 'b', 'c', 'd'].map(strand)]);
    expect(seen.indexOf('timer')).toBeLessThanOrEqual(1);
    expect(seen.filter((name) => name !== 'timer')).toHaveLength(8);
  });
});
