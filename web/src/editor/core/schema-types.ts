import type { MarkType, NodeType, Schema } from '@milkdown/kit/prose/model';
import type { LinkReference } from '../syntax/tree';

export type { LinkReference };

/** The node type of that name; a missing type is a programming error. */
export function nodeTypeOf(schema: Schema, name: string): NodeType {
  const type = schema.nodes[name];
  if (!type) throw new Error(`Schema has no ${name} node.`);
  return type;
}

/** The mark type of that name; a missing type is a programming error. */
export function markTypeOf(schema: Schema, name: string): MarkType {
  const type = schema.marks[name];
  if (!type) throw new Error(`Schema has no ${name} mark.`);
  return type;
}

/** An own string attribute: the empty string when missing or not a string. */
export function stringAttr(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

/** The reference form a link was read from (the link mark's `reference`), or null for an inline link. */
export function linkReferenceOf(reference: unknown): LinkReference | null {
  if (typeof reference !== 'object' || reference === null) return null;
  const { label, kind } = reference as Record<string, unknown>;
  if (typeof label !== 'string' || label === '' || (kind !== 'full' && kind !== 'collapsed' && kind !== 'shortcut')) return null;
  return { label, kind };
}
