import remarkGfm from 'remark-gfm';
import remarkMath from 'remark-math';
import remarkParse from 'remark-parse';
import remarkStringify from 'remark-stringify';
import { unified } from 'unified';
import { bench, describe } from 'vitest';
import type { Editor } from './editor';
import { makeEditor } from './test-editor';

// Loading and writing a generated 1 MB document of mixed blocks, next to bare remark parsing and
// stringifying with the same extensions, measured in the same run.

/** 1 MB unless BENCH_SIZE (in bytes) asks for another size. */
const SIZE = Number(process.env['BENCH_SIZE'] ?? '') || 1 << 20;
// Few runs: one load of the whole document takes tens of seconds in the test environment.
const RUNS = { iterations: 3, warmupIterations: 0, time: 0, warmupTime: 0 };

const NOTES = 20;

function mixedDocument(size: number): string {
  const blocks = [
    (i: number) => `## Section ${i}\n`,
    (i: number) => `Some *emphasis*, **strong** text, \`code ${i}\` and a [link](https://example.com/${i} "title").\n`,
    (i: number) => `* item ${i}\n* item with ~~strike~~\n  * nested item\n`,
    (i: number) => `1. first ${i}\n2. second\n`,
    (i: number) => `* [ ] open task ${i}\n* [x] done task\n`,
    (i: number) => `> A quote ${i}\n> over two lines.\n`,
    (i: number) => `\`\`\`js\nconst value${i} = ${i};\nconsole.log(value${i});\n\`\`\`\n`,
    (i: number) => `| a | b | c |\n| :- | :-: | -: |\n| ${i} | two | three |\n| x | y | z |\n`,
    (i: number) => `$$\nx_${i} = \\frac{a}{b}\n$$\n`,
    // A few notes referred to again and again: the reader's time grows with the square of the
    // number of footnote definitions, which real documents keep small.
    (i: number) => `A note[^n${i % NOTES}] and www.example.com/${i} in text.\n`,
    () => `---\n`,
  ];
  const parts: string[] = [];
  let length = 0;
  for (let i = 0; length < size; i++) {
    const block = blocks[i % blocks.length]!(i);
    parts.push(block);
    length += block.length + 1;
  }
  for (let n = 0; n < NOTES; n++) parts.push(`[^n${n}]: The note ${n}.\n`);
  return parts.join('\n');
}

const text = mixedDocument(SIZE);
const remark = unified().use(remarkParse).use(remarkGfm, { singleTilde: false }).use(remarkMath).use(remarkStringify);
const tree = remark.runSync(remark.parse(text)) as ReturnType<typeof remark.parse>;
const times: Record<string, number[]> = { load: [], write: [], parse: [], stringify: [] };
let editor: Editor | undefined;

function timed(name: string, work: () => unknown): void {
  const start = performance.now();
  work();
  times[name]!.push(performance.now() - start);
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)] ?? Number.NaN;
}

describe(`editor and bare remark on ${(text.length / 1048576).toFixed(2)} MB of mixed blocks`, () => {
  // The benches run in order: the loads come first and leave the document in place for writing.
  bench('editor setMarkdown', async () => {
    editor ??= await makeEditor({ settings: { inlineMath: true, highlight: true, superscript: true, subscript: true } });
    const start = performance.now();
    await editor.setMarkdown(text);
    times['load']!.push(performance.now() - start);
  }, RUNS);

  bench('editor writing (getMarkdown)', () => timed('write', () => editor!.getMarkdown()), RUNS);
  bench('remark parse', () => timed('parse', () => remark.runSync(remark.parse(text))), RUNS);
  bench('remark stringify', () => {
    timed('stringify', () => remark.stringify(tree));
    // The last run of the last bench prints the summary.
    if (times['stringify']!.length === RUNS.iterations) report();
  }, RUNS);
});

function report(): void {
  const load = median(times['load']!);
  const write = median(times['write']!);
  const parse = median(times['parse']!);
  const stringify = median(times['stringify']!);
  const lines = [
    `document: ${text.length} characters`,
    `load:  editor setMarkdown ${load.toFixed(0)} ms, remark parse ${parse.toFixed(0)} ms, ratio ${(load / parse).toFixed(2)}`,
    `write: editor getMarkdown ${write.toFixed(0)} ms, remark stringify ${stringify.toFixed(0)} ms, ratio ${(write / stringify).toFixed(2)}`,
  ];
  process.stdout.write(`${lines.join('\n')}\n`);
}
