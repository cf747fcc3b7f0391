import { afterEach, describe, expect, it, vi } from 'vitest';
import { headingText, scanHeadings } from './scan-headings';
import { matchHeadingIndex, sameHeadings } from '../../editor/blocks/toc/headings';
import { createOutline, headingKeys, headingParents, type OutlinePanel } from './outline';

const levels = (text: string) => scanHeadings(text).map((h) => [h.level, h.text]);

describe('scanHeadings', () => {
  it.each([
    ['###### Six\n', [[6, 'Six']]],
    ['####### Seven\n', []],
    ['#Hash\n', []],
    ['#\n', [[1, '']]],
    ['# Closed ##\n', [[1, 'Closed']]],
    ['# C# ##\n', [[1, 'C#']]],
    ['Title\n===\n', [[1, 'Title']]],
    ['Two\nlines\n---\n', [[2, 'Two lines']]],
    ['Para\n\n---\n', []],
    ['```\n# no\n```\n# yes\n', [[1, 'yes']]],
    ['~~~~\n# no\n~~~\n# still no\n~~~~\n', []],
    ['$$\n# no\n$$\n', []],
    ['``` a`b\n# yes\n', [[1, 'yes']]],
    ['<!-- start\n# no\n-->\n# yes\n', [[1, 'yes']]],
    ['<div>\n# no\n\n# yes\n', [[1, 'yes']]],
    ['> # quoted\n> # no\n\n# yes\n', [[1, 'yes']]],
    ['- item\n  # no\n\n  # still in the item\n# yes\n', [[1, 'yes']]],
    ['> quote\nlazy line\n# yes\n', [[1, 'yes']]],
    ['    # indented code\n', []],
    ['Para\n    # continued\n', []],
    ['---\ntitle: x\n---\n\n# Body\n', [[1, 'Body']]],
  ])('%j', (text, expected) => {
    expect(levels(text)).toEqual(expected);
  });

  it('gives each heading the offset of its first line, front matter included', () => {
    const text = '---\na: 1\n---\n\nTitle\n===\n\n## Next\n';
    expect(scanHeadings(text).map((h) => h.offset)).toEqual([text.indexOf('Title'), text.indexOf('## Next')]);
  });
});

describe('headingText', () => {
  it.each([
    ['**bold** and `*`', 'bold and *'],
    ['snake_case and _em_', 'snake_case and em'],
    ['Fish &amp; chips &#65; &#x0; &bogus;', 'Fish & chips A \uFFFD &bogus;'],
    ['[link](x) ![alt](y.png) <b>tag</b>', 'link alt tag'],
    ['\\*star\\* ~~gone~~ ==mark== ~one~', '*star* gone mark ~one~'],
    ['  spaced\t out  ', 'spaced out'],
  ])('%j', (source, text) => {
    expect(headingText(source)).toBe(text);
  });
});

describe('heading lists', () => {
  const h = (level: number, text: string) => ({ level, text });

  it('nests levels 1, 3, 2 under the first', () => {
    expect(headingParents([h(1, 'a'), h(3, 'b'), h(2, 'c')])).toEqual([-1, 0, 0]);
  });

  it('keys equal headings by their occurrence', () => {
    expect(headingKeys([h(2, 'Intro'), h(2, 'Intro')])).toEqual(['2\u0000Intro\u00000', '2\u0000Intro\u00001']);
  });

  it('finds a shown heading in a changed list by neighbours and rank', () => {
    const shown = [h(1, 'A'), h(2, 'x'), h(1, 'B'), h(2, 'x')];
    const current = [h(1, 'New'), h(1, 'A'), h(2, 'x'), h(1, 'B'), h(2, 'x')];
    expect(matchHeadingIndex(shown, 3, current)).toBe(4);
    expect(matchHeadingIndex(shown, 1, current)).toBe(2);
    expect(matchHeadingIndex(shown, 0, [h(1, 'Z')])).toBe(-1);
    expect(sameHeadings(shown, current)).toBe(false);
  });
});

describe('the outline panel', () => {
  let outline: OutlinePanel;
  afterEach(() => document.body.replaceChildren());

  function setUp(headings: Array<{ level: number; text: string; pos: number }>) {
    const sidebar = document.createElement('div');
    const panel = document.createElement('div');
    sidebar.append(panel);
    document.body.append(sidebar);
    const editor = {
      list: headings,
      headings: () => editor.list,
      revealHeading: vi.fn(),
      activeHeading: vi.fn(() => 0),
      listeners: [] as Array<() => void>,
      onChange: (listener: () => void) => void editor.listeners.push(listener),
    };
    const sourceMode = {
      active: false,
      text: '',
      isActive: () => sourceMode.active,
      topVisibleOffset: () => 0,
      revealOffset: vi.fn(),
      onTextChange: () => {},
      onToggle: () => {},
    };
    const focusEditor = vi.fn();
    outline = createOutline({ panel, editor, sourceMode: { ...sourceMode, text: () => sourceMode.text }, focusEditor });
    return { panel, sidebar, editor, sourceMode, focusEditor };
  }

  const shownTexts = (panel: HTMLElement) =>
    [...panel.querySelectorAll<HTMLLIElement>('.outline-item')].filter((row) => !row.hidden).map((row) => row.textContent);

  it('shows "No headings" and a hidden list without headings', () => {
    const { panel } = setUp([]);
    expect(panel.querySelector('.sidebar-empty')!.hasAttribute('hidden')).toBe(false);
    expect(panel.querySelector<HTMLUListElement>('.outline-list')!.hidden).toBe(true);
  });

  it('collapses a branch, keeps it collapsed over an edit that keeps the heading, and forgets it on a rename', () => {
    const { panel, editor } = setUp([
      { level: 1, text: 'A', pos: 0 },
      { level: 2, text: 'A1', pos: 5 },
      { level: 3, text: 'A1a', pos: 9 },
      { level: 1, text: 'B', pos: 14 },
    ]);
    outline.toggle(0);
    expect(shownTexts(panel)).toEqual(['A', 'B']);
    editor.list = editor.list.map((h) => ({ ...h, pos: h.pos + 1 }));
    outline.changed();
    expect(shownTexts(panel)).toEqual(['A', 'B']);
    editor.list = [{ level: 1, text: 'A renamed', pos: 0 }, ...editor.list.slice(1)];
    outline.changed();
    expect(shownTexts(panel)).toEqual(['A renamed', 'A1', 'A1a', 'B']);
  });

  it('moves with the keys over shown rows and jumps on Enter through a click', () => {
    const { panel, editor, focusEditor } = setUp([
      { level: 1, text: 'A', pos: 0 },
      { level: 2, text: 'A1', pos: 5 },
      { level: 1, text: 'B', pos: 14 },
    ]);
    const entries = () => [...panel.querySelectorAll<HTMLButtonElement>('.outline-entry')];
    entries()[0].focus();
    const press = (key: string) => document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
    press('ArrowLeft');
    expect(shownTexts(panel)).toEqual(['A', 'B']);
    press('ArrowDown');
    expect(document.activeElement).toBe(entries()[2]);
    press('ArrowUp');
    press('ArrowRight');
    press('ArrowRight');
    expect(document.activeElement).toBe(entries()[1]);
    expect(entries().filter((b) => b.tabIndex === 0)).toHaveLength(1);
    entries()[1].click();
    expect(editor.revealHeading).toHaveBeenCalledWith(5);
    expect(focusEditor).toHaveBeenCalled();
  });

  it('reads the headings of the source text in source mode and reveals their offsets', () => {
    const { panel, sourceMode } = setUp([{ level: 1, text: 'Rendered', pos: 0 }]);
    sourceMode.active = true;
    sourceMode.text = 'intro\n\n## Source\n';
    outline.changed();
    expect(shownTexts(panel)).toEqual(['Source']);
    panel.querySelector<HTMLButtonElement>('.outline-entry')!.click();
    expect(outline.options.sourceMode.revealOffset).toHaveBeenCalledWith(7);
  });

  it('does nothing while hidden, and refreshes when shown again', async () => {
    const { panel, sidebar, editor } = setUp([{ level: 1, text: 'A', pos: 0 }]);
    sidebar.hidden = true;
    editor.list = [{ level: 1, text: 'B', pos: 0 }];
    outline.changed();
    expect(shownTexts(panel)).toEqual(['A']);
    sidebar.hidden = false;
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(shownTexts(panel)).toEqual(['B']);
  });
});
