// Code languages: finding a language by name, loading its parser on first use, and colouring a
// text with the highlighter's "tok-" classes.
import { LanguageDescription, type LanguageSupport } from '@codemirror/language';
import { languages } from '@codemirror/language-data';
import { classHighlighter, highlightTree } from '@lezer/highlight';

/** The language whose name or alias matches the trimmed name; null for an empty name or none. */
export function findLanguage(name: string): LanguageDescription | null {
  const trimmed = name.trim();
  if (trimmed === '') return null;
  return LanguageDescription.matchLanguageName(languages, trimmed, true);
}

/** The language's parser support, loaded on first use. */
export function loadLanguage(description: LanguageDescription): Promise<LanguageSupport> {
  return description.load();
}

function escapeText(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

/** The text's lines as HTML, each run of text in a span of its token classes. */
export function highlightLines(text: string, support: LanguageSupport): string[] {
  const tree = support.language.parser.parse(text);
  const lines: string[] = [''];
  const emit = (from: number, to: number, classes: string) => {
    const parts = text.slice(from, to).split('\n');
    parts.forEach((part, i) => {
      if (i > 0) lines.push('');
      if (part !== '') lines[lines.length - 1] += classes ? `<span class="${classes}">${escapeText(part)}</span>` : escapeText(part);
    });
  };
  let at = 0;
  highlightTree(tree, classHighlighter, (from, to, classes) => {
    if (from > at) emit(at, from, '');
    emit(from, to, classes);
    at = to;
  });
  if (at < text.length) emit(at, text.length, '');
  return lines;
}

/** The text's lines, escaped, without colours. */
export function plainLines(text: string): string[] {
  return text.split('\n').map(escapeText);
}
