// A footnote label as text: how a reference is written and how two labels compare.

/** White space runs made one space and trimmed, then case-folded (so "ẞ" matches "ss"). */
export function normaliseFootnoteLabel(label: string): string {
  return label.replace(/[\t\n\r ]+/g, ' ').replace(/^ | $/g, '').toLowerCase().toUpperCase().toLowerCase();
}

export const referenceText = (label: string): string => `[^${label}]`;

/** "[^", a label without white space, brackets, backslash or caret, and "]". */
export const REFERENCE_PATTERN = /\[\^([^\s[\]\\^\uFFFC]+)\]/g;
