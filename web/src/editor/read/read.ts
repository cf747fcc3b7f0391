import { parserCtx } from '@milkdown/kit/core';
import type { Ctx } from '@milkdown/kit/ctx';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { NESTING_ERROR } from '../syntax/nesting';
import type { MdNode } from '../syntax/tree';
import { takeSourceTree } from '../syntax/tree-steps';
import { normaliseTables } from './tables';

// Reading a body text into a document: the same steps in the page and in the background reader.

/** Runs a parse, turning a stack exhaustion on absurdly nested input into a clear error. */
export function guardedParse<T>(work: () => T): T {
  try {
    return work();
  } catch (error) {
    if (error instanceof RangeError) throw new Error(NESTING_ERROR);
    throw error;
  }
}

/** The document of pasted Markdown text, as it reads: its tables as written. */
export function readPasted(ctx: Ctx, text: string): ProseNode {
  return guardedParse(() => ctx.get(parserCtx)(text));
}

/** The body document of a text (tables evened out) and the parse tree this very parse captured. */
export function readBody(ctx: Ctx, text: string): { doc: ProseNode; tree: MdNode | null } {
  return guardedParse(() => {
    // The reader refuses absurd nesting itself (see syntax/nesting.ts) before it parses.
    const doc = ctx.get(parserCtx)(text);
    const tree = takeSourceTree(text);
    if (!doc) throw new Error('The text could not be read as Markdown.');
    return { doc: normaliseTables(doc), tree };
  });
}
