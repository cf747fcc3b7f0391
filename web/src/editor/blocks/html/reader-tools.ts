// The HTML block reader's tools in the editor: the editor's own Markdown reader and writer, and the
// lookup of a run of blocks' unchanged source text that the editor registers once it has a loaded text.
import { serializerCtx } from '@milkdown/kit/core';
import type { Ctx } from '@milkdown/kit/ctx';
import type { BlockSourceLookup, HtmlReadTools } from '../../core/html-reread';
import { readBody } from '../../read/read';

const lookups = new WeakMap<Ctx, BlockSourceLookup>();

export function setBlockSourceLookup(ctx: Ctx, lookup: BlockSourceLookup): void {
  lookups.set(ctx, lookup);
}

/** The editor's reader tools: its own parser and writer, and the source lookup it registered. */
export function htmlReadTools(ctx: Ctx): HtmlReadTools {
  return {
    parse: (markdown) => readBody(ctx, markdown).doc,
    serialize: (doc) => ctx.get(serializerCtx)(doc),
    source: (parent, from, to) => lookups.get(ctx)?.(parent, from, to) ?? null,
  };
}
