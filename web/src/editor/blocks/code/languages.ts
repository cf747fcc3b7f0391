// Code languages over CodeMirror's language list: finding a language by name, loading its support
// on first use, suggesting names, and colouring a text with the highlighter's "tok-" classes.
import { LanguageDescription, type LanguageSupport } from '@codemirror/language';
import { languages } from '@codemirror/language-data';
import { classHighlighter, highlightTree } from '@lezer/highlight';

/** The language whose name or alias matches the trimmed name; null for an empty name or none. */
export function findLanguage(name: string): LanguageDescription | null {
  const trimmed = name.trim();
  if (trimmed === '') return null;
  return LanguageDescription.matchLanguageName(languages, trimmed, true);
}

/**
 * The language's support (its `language` carries the parser), loaded on first use. The description
 * keeps a loaded support; a failed load may be tried again.
 */
export function loadLanguage(description: LanguageDescription): Promise<LanguageSupport> {
  return description.support ? Promise.resolve(description.support) : description.load();
}

let names: string[] | null = null;

/** Every language's name and aliases, lower-cased, without duplicates, sorted. */
export function languageNames(): readonly string[] {
  names ??= [...new Set(languages.flatMap((language) => [language.name, ...language.alias].map((name) => name.toLowerCase())))].sort();
  return names;
}

/** The first `limit` language names that start with the trimmed, lower-cased prefix, in sorted order. */
export function suggestLanguages(prefix: string, limit = 8): string[] {
  const start = prefix.trim().toLowerCase();
  const found: string[] = [];
  for (const name of languageNames()) {
    if (found.length >= limit) break;
    if (name.startsWith(start)) found.push(name);
  }
  return found;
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
