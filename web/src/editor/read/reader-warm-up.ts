import type { Ctx } from '@milkdown/kit/ctx';
import { readBody } from './read';
import { writeStretch } from './save-work';
import { inBatches, stretchRead } from '../save/stretches';

// Warming a background reader's worker while the page is idle. A fresh worker reads its first
// long stretch several times slower than later ones, while the engine compiles the reader's code
// again and again as it grows hot; reading and writing a short built-in text a number of times
// first makes that happen before a document is opened or saved. Never the user's text.

/** A short text touching every kind of block and span the dialect reads and writes. */
export const WARM_UP_TEXT = `# A heading with *emphasis* and \`code\`

Setext heading
--------------

A paragraph with **strong**, _emphasis_, ~~struck~~, ==marked==, H~2~O, x^2^, \`inline code\`,
a [link](https://example.com/a "Title"), a [reference][ref], a [collapsed][] one, an
<https://example.com/auto> link, www.example.com and a@example.com, an ![image](pic.png), a
footnote[^note], $x^2 + y$ as math, :smile: as emoji, <kbd>HTML</kbd> and an escaped \\*star\\*.
A hard break follows\\
and a soft one
ends it.

> A quote with a list:
>
> - one
> - two with \`code\`

1. First
2. Second
   - nested *item*
   - [ ] a task
   - [x] a done task

* Loose item

* Another loose item

  With a second paragraph.

\`\`\`js
const answer = 42; // a fenced block
\`\`\`

    indented code

$$
\\int_0^1 x\\,dx
$$

| Left | Centre | Right |
|:-----|:------:|------:|
| a    | **b**  | \`c\`   |
| [d](e) | f \\| g | h  |

<div class="note">
An HTML block.
</div>

<!-- a comment -->

***

Term text with a trailing space and an entity &amp; &copy; &#42;.

## Notes from the week

Most of a document is plain prose: sentences of ordinary words, now and then a word in *emphasis*
or in **strong**, a [link to a page](https://example.com/page) or a \`short_name\`, numbers such as
1,250 or 3.5 % and punctuation of every kind — dashes, quotes “like these”, (brackets) and colons:
all of it read a character at a time. Café, naïve, Straße and 京都 are text like any other.

We agreed to move the release to **Thursday** so that the team has time for a final pass. See the
[release checklist][ref] and the [old notes][collapsed] for context, and ask in the channel when
something is unclear. The draft stays open until the end of the day; comments go in the margin.

- Freeze the branch on Tuesday and tell everyone who still has work on it.
- Run the tests on Wednesday, on every machine we build for, and note what fails.
  - The installer, the portable build and the documentation.
- Write the announcement, with a short list of what changed and a link to the full notes.

Tag 2: Ankunft am späten Nachmittag. Das Hotel liegt nahe dem Fluss; die Zimmer sind klein, aber
ruhig. Danach Tee und Kuchen in einer winzigen Stube, bevor die Busse kommen.

1. Mix the flour, the sugar and a pinch of salt in a large bowl.
2. Add the eggs one at a time, stirring after each, then the melted butter.
3. Bake for 35 minutes, until a knife comes out clean; let it cool before cutting.

[^note]: The footnote's text, with *emphasis*.

[ref]: https://example.com/ref "Reference"
[collapsed]: https://example.com/collapsed
`;

/** A worker's warm-up: `step` run again and again, a task at a time, until done or called off. */
export interface WarmUp {
  /** Runs `step` up to `rounds` times in all, each in a task of its own. */
  start(rounds: number): void;
  /** Calls the rest off: a request that came in runs before the next step. */
  stop(): void;
}

/**
 * Warms up by running `step` (reading and writing the built-in text; handed the round, from 0) in
 * tasks of their own, so that a message that arrives during one is handled before the next; `done`
 * is handed the time each took. A step that throws ends the warm-up.
 */
export function warmUpLoop(step: (round: number) => void, done: (ms: number[]) => void): WarmUp {
  let left = 0;
  let times: number[] = [];
  const next = (): void => {
    if (left <= 0) return;
    left -= 1;
    const started = performance.now();
    try {
      step(times.length);
    } catch {
      left = 0;
    }
    times.push(performance.now() - started);
    if (left > 0) setTimeout(next, 0);
    else done(times.splice(0));
  };
  return {
    start(rounds) {
      if (left > 0) return;
      left = rounds;
      times = [];
      setTimeout(next, 0);
    },
    stop() {
      if (left > 0) done(times.splice(0));
      left = 0;
    },
  };
}

/**
 * One reading of the warm-up: the text as long as a few screens, since a longer text runs the
 * reader's loops far more for each call's fixed work.
 */
const WARM_UP_READING = Array.from({ length: 4 }, () => WARM_UP_TEXT).join('\n');

/**
 * How many of the first readings read the text once instead of a few times over: a cold worker
 * reads slowest, and a request that comes meanwhile waits for the reading under way.
 */
const SHORT_READINGS = 2;

/** The warm-up's `round`th reading and writing (from 0). */
export function warmUpRound(ctx: Ctx, round: number): void {
  warmUpOnce(ctx, round < SHORT_READINGS ? WARM_UP_TEXT : WARM_UP_READING);
}

/**
 * Reads `text` as an open's stretch is read, then writes the blocks of `written` and reads them back
 * as a save's stretch is (the writer's code is less, and warms sooner on a shorter text).
 */
export function warmUpOnce(ctx: Ctx, text: string = WARM_UP_READING, written: string = WARM_UP_TEXT): void {
  const { doc, tree } = readBody(ctx, text);
  if (tree) stretchRead(tree, doc, text, '');
  const { doc: part } = readBody(ctx, written);
  const blocks: string[] = [];
  inBatches(part.content.content, (batch) => blocks.push(batch.slice(1, -1)));
  writeStretch(ctx, { blocks: `[${blocks.filter((batch) => batch !== '').join(',')}]`, prelude: { definitions: [], labels: [], opening: true }, kept: null });
}
