import type { MarkType, NodeType, Schema } from '@milkdown/kit/prose/model';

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
