// Emoji short names. The name table loads on first use and is kept.

let names: Record<string, string> | null = null;
let loading: Promise<Record<string, string>> | null = null;

/** Loads the emoji name table once. */
export function loadEmojiNames(): Promise<Record<string, string>> {
  if (names) return Promise.resolve(names);
  loading ??= import('gemoji').then((module) => {
    names = module.nameToEmoji as Record<string, string>;
    return names;
  });
  return loading;
}

/** The emoji for a short name once the table is loaded and holds it, else the short code itself. */
export function emojiText(name: string): string {
  if (names && Object.prototype.hasOwnProperty.call(names, name)) return names[name]!;
  return `:${name}:`;
}
