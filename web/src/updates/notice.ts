// The notice bar of updates: download progress and the armed state, inside the window.

export interface UpdateNotice {
  readonly element: HTMLElement;
  /** Shows `message`; no bar when `percent` is undefined, an indeterminate one for null. */
  show(message: string, percent?: number | null): void;
  hide(): void;
}

export function createUpdateNotice(root: HTMLElement): UpdateNotice {
  const doc = root.ownerDocument;
  const element = doc.createElement('div');
  element.className = 'update-notice';
  element.setAttribute('role', 'status');
  element.hidden = true;
  const message = doc.createElement('span');
  message.className = 'update-notice-message';
  const bar = doc.createElement('progress');
  bar.className = 'update-notice-bar';
  bar.max = 100;
  element.append(message, bar);
  root.append(element);
  return {
    element,
    show(text, percent) {
      message.textContent = text;
      bar.hidden = percent === undefined;
      if (percent === null || percent === undefined) bar.removeAttribute('value');
      else bar.value = percent;
      element.hidden = false;
    },
    hide() {
      element.hidden = true;
    },
  };
}
