// Emoji short names: gemoji's name table, loaded on first use as a module of its own and kept.
// Views that drew a short code before the table arrived can ask to be told when it is there.

let names: Record<string, string> | null = null;
let loading: Promise<void> | null = null;
const listeners = new Set<() => void>();

/** The table's emoji for the name once it is loaded and holds the name as its own key, else null. */
export function emojiForName(name: string): string | null {
  if (!names || !Object.prototype.hasOwnProperty.call(names, name)) return null;
  return names[name] ?? null;
}

export function emojiNamesLoaded(): boolean {
  return names !== null;
}

/**
 * Starts loading the table unless a load is under way or done; the promise settles, without an
 * error, when the attempt ends. A failed load is forgotten, so the next call tries again.
 */
export function loadEmojiNames(): Promise<void> {
  loading ??= import('gemoji').then(
    (module) => {
      names = module.nameToEmoji as Record<string, string>;
      for (const listener of [...listeners]) {
        try {
          listener();
        } catch (error) {
          console.error('An emoji names listener failed', error);
        }
      }
    },
    (error: unknown) => {
      loading = null;
      console.warn('Emoji names could not be loaded.', error);
    },
  );
  return loading;
}

/** Calls the listener once the table arrives; answers the function that removes it. */
export function onEmojiNamesLoaded(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The emoji for a short name, or the short code between colons while there is none. */
export function emojiText(name: string): string {
  return emojiForName(name) ?? `:${name}:`;
}
