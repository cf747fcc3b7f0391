// The notice bar that says, while it is so, that the window's unsaved text is not kept: a page lost
// meanwhile would give back an older text, or none.

/** What the keeping of the unsaved text tells the window. */
export interface KeptNotice {
  /** Says why the latest unsaved text is not kept; the same text again changes nothing. */
  show(reason: string): void;
  /** The latest unsaved text is kept (or there is none). */
  hide(): void;
}

export function createKeptNotice(root: HTMLElement): KeptNotice & { readonly element: HTMLElement } {
  const doc = root.ownerDocument;
  const element = doc.createElement('div');
  element.className = 'kept-notice';
  element.setAttribute('role', 'status');
  element.hidden = true;
  const message = doc.createElement('span');
  message.className = 'kept-notice-message';
  element.append(message);
  root.append(element);
  return {
    element,
    show(reason) {
      const text = /[.!?]$/.test(reason) ? reason : `${reason}.`;
      if (!element.hidden && message.textContent === text) return;
      message.textContent = text;
      element.hidden = false;
    },
    hide() {
      element.hidden = true;
    },
  };
}
