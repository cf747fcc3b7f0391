// Random edits over the save engine's corpus, for the property tests: the corpus, a seeded random
// source and the trial loop that checks every save plan. Each trial loads a file, lets the caller
// edit one random top-level block, and asks that the plan reads back as the shown document (or says
// that it does not) and that the text outside the edited blocks stays as it was loaded. The seed and the number of trials can
// be set from outside for longer runs.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { expect } from 'vitest';
import type { Editor } from './editor';
import { nodesEqual } from './core/equality';
import { bodyOf } from './core/frontmatter';
import { normaliseForSave, trimTrailingEmptyParagraphs } from './save/normalise';
import { planText } from './test-save';

export { seededRandom } from '../../../e2e/seeded-random.mjs';

export const TRIALS = process.env['SAVE_PROPERTY_TRIALS'] ? Number(process.env['SAVE_PROPERTY_TRIALS']) : 8;

/** The seed from outside, else the test's own. */
export function trialSeed(own: number): number {
  return process.env['SAVE_PROPERTY_SEED'] ? Number(process.env['SAVE_PROPERTY_SEED']) : own;
}

const dir = join(__dirname, 'save', 'fixtures');

/** The corpus: every Markdown file of the fixtures, by name. */
export const corpus: ReadonlyArray<readonly [string, string]> = readdirSync(dir)
  .filter((name) => name.endsWith('.md'))
  .sort()
  .map((name) => [name, readFileSync(join(dir, name), 'utf8')] as const);

export function pick<T>(next: () => number, list: readonly T[]): T {
  return list[Math.floor(next() * list.length)]!;
}

function readsBackAs(editor: Editor, text: string, doc: ProseNode): boolean {
  const read = editor.parse(text);
  if (read.childCount !== doc.childCount) return false;
  for (let i = 0; i < doc.childCount; i++) if (!nodesEqual(read.child(i), doc.child(i))) return false;
  return true;
}

export interface TrialEdit {
  name: string;
  /** Top-level blocks the edit touched. */
  touched: [number, number];
}

/** Runs the trials over one file; `edit` changes top-level block k, or answers null when it cannot. */
export async function runSaveTrials(
  editor: Editor,
  text: string,
  next: () => number,
  edit: (k: number) => TrialEdit | null,
): Promise<void> {
  let done = 0;
  for (let trial = 0; done < TRIALS && trial < TRIALS * 5; trial++) {
    await editor.setMarkdown(text);
    const base = editor.saveBase();
    const nodes = base.map!.root.children!;
    const k = Math.floor(next() * nodes.length);
    const change = edit(k);
    if (!change) continue;
    done++;
    const label = `${change.name} in block ${k + 1} (trial ${trial})`;
    const expected = trimTrailingEmptyParagraphs(base.doc, normaliseForSave(base.doc, bodyOf(editor.shownDocument())));
    const plan = editor.prepareSave();
    if (plan.kind !== 'spliced') {
      // A full plan says whether its text reads back; it never claims a false match.
      expect(plan.mismatch === null, label).toBe(readsBackAs(editor, plan.markdown, expected));
      continue;
    }
    const written = planText(editor, plan);
    // A splice says so when its text reads back otherwise (the user is then asked first), and it
    // never claims a false match; either way the blocks outside the edit keep their text.
    expect(plan.mismatch === undefined, `${label}: ${plan.mismatch ?? ''}: ${JSON.stringify(written)}`).toBe(readsBackAs(editor, written, expected));
    // The text before the block ahead of the edit and after the block behind it stays; where an
    // insertion lies between those is left open (its first character may match the next block's).
    const [first, last] = change.touched;
    const from = first > 0 ? nodes[first - 1]!.to : 0;
    const to = last + 1 < nodes.length ? nodes[last + 1]!.from : text.length;
    const kept = written.length >= from + text.length - to && written.startsWith(text.slice(0, from)) && written.endsWith(text.slice(to));
    expect(kept, `${label}: only blocks ${first + 1} to ${last + 1} may change: ${JSON.stringify(written)}`).toBe(true);
  }
  expect(done).toBeGreaterThan(0);
}
