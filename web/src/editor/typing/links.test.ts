import { beforeAll, describe, expect, it } from 'vitest';
import type { Editor } from '../editor';
import { safeWebUrl, upgradeWwwLink } from './links';
import { wwwToHttps } from './literal-normalise';
import { planText } from '../test-save';
import { makeEditor } from '../test-editor';
import { caretAfter, loaded, typeText } from '../test-typing';

let editor: Editor;
const opened: string[] = [];
beforeAll(async () => {
  editor = await makeEditor({ onOpenLink: (url) => void opened.push(url) });
});

describe('web link functions', () => {
  it.each([
    ['https://Example.ORG/a b', 'https://example.org/a%20b'],
    ['mailto:a@b.c', 'mailto:a@b.c'],
    ['HTTP://x.y', 'http://x.y/'],
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['data:text/html,x', null],
    ['relative/path', null],
    ['  ', null],
    [42, null],
  ])('safeWebUrl(%j) is %j', (value, expected) => {
    expect(safeWebUrl(value)).toBe(expected);
  });

  it.each([
    ['http://www.a.b', true, 'www.a.b', 'https://www.a.b'],
    ['http://www.a.b', false, 'www.a.b', 'http://www.a.b'],
    ['http://www.a.b', true, 'http://www.a.b', 'http://www.a.b'],
  ])('upgradeWwwLink(%j, %j, %j)', (address, literal, text, expected) => {
    expect(upgradeWwwLink(address, literal, text)).toBe(expected);
  });

  it.each([
    ['http://www.a.b', 'www.a.b', 'https://www.a.b'],
    ['http://www.a.b', 'http://www.a.b', 'http://www.a.b'],
    ['https://a.b', 'a', 'https://a.b'],
  ])('wwwToHttps(%j, %j)', (href, text, expected) => {
    expect(wwwToHttps(href, text)).toBe(expected);
  });
});

describe('clicks on links', () => {
  function click(init: MouseEventInit, type = 'click'): MouseEvent {
    const anchor = editor.view().dom.querySelector('a')!;
    const event = new MouseEvent(type, { bubbles: true, cancelable: true, ...init });
    anchor.dispatchEvent(event);
    return event;
  }

  it.each([
    ['[x](https://e.x/a)', 'https://e.x/a'],
    ['see www.e.x', 'https://www.e.x/'],
    ['[x](http://www.e.x)', 'http://www.e.x/'],
    ['[x](javascript:alert(1))', null],
    ['[x](file:///etc/passwd)', null],
    ['[x](notes.md)', null],
  ])('Ctrl+click on %j opens %j', async (markdown, url) => {
    await loaded(editor, markdown);
    opened.length = 0;
    const event = click({ button: 0, ctrlKey: true });
    expect(event.defaultPrevented).toBe(true);
    expect(opened).toEqual(url === null ? [] : [url]);
  });

  it('opens nothing on a plain, middle or right click, and never follows the link', async () => {
    await loaded(editor, '[x](https://e.x/a)');
    opened.length = 0;
    expect(click({ button: 0 }).defaultPrevented).toBe(true);
    expect(click({ button: 1 }, 'auxclick').defaultPrevented).toBe(true);
    expect(click({ button: 2 }, 'auxclick').defaultPrevented).toBe(true);
    expect(opened).toEqual([]);
  });

  it('keeps a middle click from pasting anywhere in the editor', async () => {
    const view = await loaded(editor, 'text');
    const up = new MouseEvent('mouseup', { bubbles: true, cancelable: true, button: 1 });
    view.dom.querySelector('p')!.dispatchEvent(up);
    expect(up.defaultPrevented).toBe(true);
  });

  it('shows link-open-mode while Ctrl is held', async () => {
    const view = await loaded(editor, 'x');
    view.dom.dispatchEvent(new KeyboardEvent('keydown', { key: 'Control', ctrlKey: true, bubbles: true }));
    expect(view.dom.classList.contains('link-open-mode')).toBe(true);
    view.dom.dispatchEvent(new KeyboardEvent('keyup', { key: 'Control', bubbles: true }));
    expect(view.dom.classList.contains('link-open-mode')).toBe(false);
    view.dom.dispatchEvent(new KeyboardEvent('keydown', { key: 'Meta', metaKey: true, bubbles: true }));
    view.dom.dispatchEvent(new FocusEvent('blur'));
    expect(view.dom.classList.contains('link-open-mode')).toBe(false);
  });
});

describe('literal links and escaped text after edits', () => {
  function links(): unknown[] {
    const found: unknown[] = [];
    editor.view().state.doc.descendants((node) => {
      for (const mark of node.marks) if (mark.type.name === 'link') found.push({ text: node.text, ...mark.attrs });
    });
    return found;
  }

  it.each([
    // loaded, caret after, typed, written
    ['see https://a.b/c here', 'https://a.b/c', 'x', 'see [https://a.b/cx](https://a.b/c) here\n'],
    ['see www.a.b here', 'www.a.b', 'x', 'see [www.a.bx](https://www.a.b) here\n'],
    ['see https://a.b/c here', 'https://a.b/', '', 'see https://a.b/c here\n'],
  ])('%j, typing %j after %j writes %j', async (markdown, after, typed, written) => {
    const view = await loaded(editor, markdown);
    caretAfter(view, after);
    typeText(view, typed);
    expect(editor.getMarkdown()).toBe(written);
  });

  it('turns an edited literal link into an ordinary link to the old address', async () => {
    const view = await loaded(editor, 'see https://a.b/c here');
    caretAfter(view, 'https://a.b/c');
    view.dispatch(view.state.tr.delete(view.state.selection.head - 1, view.state.selection.head));
    expect(links()).toEqual([{ text: 'https://a.b/', href: 'https://a.b/c', title: null, literal: false, reference: null }]);
  });

  it.each([
    ['x', 'see <https://a.b/c>x\n'],
    ['.', 'see https://a.b/c.\n'],
    [' y', 'see https://a.b/c y\n'],
  ])('keeps the old target when plain %j typed behind it would lengthen the address', async (typed, written) => {
    const view = await loaded(editor, 'see https://a.b/c');
    view.dispatch(view.state.tr.insert(view.state.selection.head, view.state.schema.text(typed)));
    expect(editor.getMarkdown()).toBe(written);
  });

  it('saves an edited bare address spliced, and reads back what it shows', async () => {
    const text = 'first\n\nsee https://a.b/c here\n\nlast\n';
    const view = await loaded(editor, text);
    caretAfter(view, 'https://a.b/c');
    typeText(view, 'd');
    const plan = editor.prepareSave();
    expect(plan.kind).toBe('spliced');
    if (plan.kind !== 'spliced') return;
    expect(planText(editor, plan)).toBe('first\n\nsee [https://a.b/cd](https://a.b/c) here\n\nlast\n');
  });

  it('keeps the escaped mark over whole addresses', async () => {
    const view = await loaded(editor, 'see https\\://a.b here');
    const escaped = (): string[] => {
      const found: string[] = [];
      view.state.doc.descendants((node) => {
        if (node.marks.some((mark) => mark.type.name === 'escapedLiteral')) found.push(node.text ?? '');
      });
      return found;
    };
    expect(escaped()).toEqual(['https://a.b']);
    caretAfter(view, 'https://a.b');
    typeText(view, '/c');
    expect(escaped()).toEqual(['https://a.b/c']);
    expect(editor.getMarkdown()).toBe('see https\\://a.b/c here\n');
    const head = view.state.selection.head;
    view.dispatch(view.state.tr.delete(head - 9, head - 6));
    expect(escaped()).toEqual([]);
  });
});
