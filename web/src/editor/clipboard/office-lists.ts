// Word-processor lists arrive as paragraphs with an "mso-list" style naming the list and the
// level, each with its marker text in a span of its own: they become nested `ol` and `ul` again.

import { msoListInfo, parseListMarker } from './style-readers';

interface OpenList {
  list: HTMLElement;
  level: number;
  ordered: boolean;
}

function markerOf(paragraph: HTMLElement): string {
  for (const element of Array.from(paragraph.querySelectorAll<HTMLElement>('[style]'))) {
    if (msoListInfo(element.getAttribute('style') ?? '') !== 'ignore') continue;
    const text = element.textContent ?? '';
    element.remove();
    return text;
  }
  return '';
}

export function rebuildOfficeLists(body: HTMLElement): void {
  const doc = body.ownerDocument;
  let stack: OpenList[] = [];
  let current: string | null = null;
  for (const paragraph of Array.from(body.querySelectorAll<HTMLElement>('p[style]'))) {
    const info = msoListInfo(paragraph.getAttribute('style') ?? '');
    if (info === null || info === 'ignore') continue;
    if (stack.length === 0 || paragraph.previousElementSibling !== stack[0]!.list || (info.level === 1 && info.list !== current)) {
      stack = [];
      current = info.list;
    }
    const marker = parseListMarker(markerOf(paragraph)) ?? { ordered: false as const };
    while (stack.length > 0 && stack[stack.length - 1]!.level > info.level) stack.pop();
    let target: HTMLElement | null = null;
    const top = stack[stack.length - 1];
    if (top && top.level === info.level) {
      if (top.ordered === marker.ordered) target = top.list;
      else stack.pop();
    }
    if (!target) {
      target = doc.createElement(marker.ordered ? 'ol' : 'ul');
      if (marker.ordered && marker.start !== 1) target.setAttribute('start', String(marker.start));
      const outer = stack[stack.length - 1];
      if (outer) {
        let item = outer.list.lastElementChild;
        while (item && item.localName !== 'li') item = item.previousElementSibling;
        if (!item) {
          item = doc.createElement('li');
          outer.list.append(item);
        }
        item.append(target);
      } else {
        paragraph.before(target);
      }
      stack.push({ list: target, level: info.level, ordered: marker.ordered });
    }
    const item = doc.createElement('li');
    item.append(...Array.from(paragraph.childNodes));
    target.append(item);
    paragraph.remove();
  }
}
