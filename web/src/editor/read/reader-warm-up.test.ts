import { describe, expect, it } from 'vitest';
import { warmUpLoop, warmUpOnce, WARM_UP_TEXT } from './reader-warm-up';
import { readBody } from './read';
import { writeStretch } from './save-work';
import { readerContext } from '../test-reader';

// A worker's warm-up, on the test's thread: its steps each take a task of their own, so that a
// request arriving meanwhile waits for one step at most.

describe('the warm-up loop', () => {
  // `request`: during which step (from 1) a request arrives, as a message does, in a task of its own, and calls the rest off.
  const cases: Array<{ name: string; rounds: number; request?: number; throwAt?: number; steps: number }> = [
    { name: 'runs every round when nothing comes', rounds: 5, steps: 5 },
    { name: 'stops before the next step when a request comes during the first', rounds: 40, request: 1, steps: 1 },
    { name: 'stops before the next step when a request comes during a later one', rounds: 40, request: 3, steps: 3 },
    { name: 'ends at a step that throws', rounds: 40, throwAt: 2, steps: 2 },
  ];
  it.each(cases)('$name', async ({ rounds: asked, request, throwAt, steps }) => {
    let ran = 0;
    let requestRanAfter: number | null = null;
    const ended: number[][] = [];
    const rounds: number[] = [];
    const loop = warmUpLoop(
      (round) => {
        rounds.push(round);
        ran += 1;
        if (ran === request) {
          setTimeout(() => {
            requestRanAfter = ran;
            loop.stop();
          }, 0);
        }
        if (ran === throwAt) throw new Error('a step failed');
      },
      (ms) => {
        ended.push(ms);
        end();
      },
    );
    let end: () => void = () => undefined;
    const over = new Promise<void>((resolve) => (end = resolve));
    loop.start(asked);
    // Nothing runs in the task that starts it.
    expect(ran).toBe(0);
    await over;
    // A step would take a task of its own: none runs after the end.
    for (let task = 0; task < 3; task++) await new Promise((resolve) => setTimeout(resolve, 0));
    expect(ran).toBe(steps);
    expect(rounds).toEqual(Array.from({ length: steps }, (_, round) => round));
    if (request !== undefined) expect(requestRanAfter).toBe(request);
    expect(ended.map((ms) => ms.length)).toEqual([steps]);
  });
});

describe('the warm-up text', () => {
  it('holds the kinds of block of the dialect and is written and read back as the same blocks', async () => {
    const ctx = await readerContext();
    const { doc } = readBody(ctx, WARM_UP_TEXT);
    const kinds = new Set<string>();
    doc.descendants((node) => void kinds.add(node.type.name));
    // A sample touching the dialect's kinds of block, so that their code is warmed too.
    for (const kind of ['heading', 'blockquote', 'bullet_list', 'ordered_list', 'code_block', 'math_block', 'table', 'html_block', 'hr', 'footnote_definition', 'image']) expect(kinds).toContain(kind);
    const written = writeStretch(ctx, { blocks: JSON.stringify(doc.content.content.map((block) => block.toJSON())), prelude: { definitions: [], labels: [], opening: true }, kept: null });
    expect({ count: written.count, differs: written.differs }).toEqual({ count: doc.childCount, differs: null });
    expect(() => warmUpOnce(ctx)).not.toThrow();
  });
});
