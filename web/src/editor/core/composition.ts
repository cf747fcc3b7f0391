// Whether an input method is composing text in the editor, as its composition events tell it. The
// flag is set by `compositionstart` itself, before ProseMirror's own `view.composing` follows.

export interface CompositionFlag {
  readonly composing: boolean;
  /** The DOM event handlers to spread into a plugin's `handleDOMEvents`. */
  readonly handlers: {
    compositionstart: () => boolean;
    compositionend: () => boolean;
  };
}

export function compositionFlag(): CompositionFlag {
  let composing = false;
  return {
    get composing() {
      return composing;
    },
    handlers: {
      compositionstart: () => {
        composing = true;
        return false;
      },
      compositionend: () => {
        composing = false;
        return false;
      },
    },
  };
}
