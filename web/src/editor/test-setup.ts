// Layout facilities that jsdom lacks and the editor view touches. Imported by the editor's tests only.
import { afterAll } from 'vitest';
import { mathSettled } from './render/math-render';

// KaTeX loads when a formula is first drawn, and draws the formulas that waited for it: on a loaded
// machine that may come after a file's last test, once its page is gone, unless the file waits.
afterAll(() => mathSettled());

const emptyRects = (): DOMRectList => {
  const list = [] as unknown as DOMRectList;
  (list as unknown as { item: (i: number) => null }).item = () => null;
  return list;
};

const zeroRect = (): DOMRect =>
  ({ x: 0, y: 0, top: 0, left: 0, bottom: 0, right: 0, width: 0, height: 0, toJSON: () => ({}) }) as DOMRect;

if (typeof Range !== 'undefined') {
  Range.prototype.getClientRects ??= emptyRects;
  Range.prototype.getBoundingClientRect ??= zeroRect;
}
if (typeof document !== 'undefined' && !document.elementFromPoint) {
  document.elementFromPoint = () => null;
}
