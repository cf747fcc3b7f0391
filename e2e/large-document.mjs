// A long Markdown document made of the files of e2e/corpus, for the tests and benchmarks of long loads.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const corpus = new URL('./corpus/', import.meta.url).pathname;

/** The line the document opens with: shown first when the document loads. */
export const OPENING_LINE = 'Opening line of the long document.';

/**
 * The corpus joined (byte-order marks, front matter and CR line ends left out) and repeated to about
 * `size` characters, cut between blocks, after a first paragraph of `OPENING_LINE`.
 */
export function largeDocument(size) {
  const joined = readdirSync(corpus)
    .filter((name) => name.endsWith('.md'))
    .sort()
    .map((name) =>
      readFileSync(join(corpus, name), 'utf8')
        .replace(/^\uFEFF/, '')
        .replace(/\r\n/g, '\n')
        .replace(/^(---|\+\+\+)\n[\s\S]*?\n\1\n/, ''),
    )
    .join('\n\n');
  let text = `${OPENING_LINE}\n\n`;
  while (text.length < size) text += joined + '\n\n';
  return text.slice(0, text.lastIndexOf('\n\n', size) + 1);
}
