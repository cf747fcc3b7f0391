import { afterEach, describe, expect, it, vi } from 'vitest';
import type { FindQuery } from '../editor/find/query';
import type { FindStatus, FindTarget } from '../editor/find/target';
import { createFindPanel, findStatusText } from './find-panel';
import { waitFor } from '../test-wait';

describe('findStatusText', () => {
  const status = (fields: Partial<FindStatus>): FindStatus => ({ active: true, count: 0, capped: false, current: null, error: null, ...fields });
  it.each([
    [null, ''],
    [status({ active: false, count: 3 }), ''],
    [status({ error: 'Search took too long' }), 'Search took too long'],
    [status({ error: 'Invalid regular expression: /(/: Unterminated group' }), 'Invalid regular expression'],
    [status({ count: 0 }), 'No results'],
    [status({ count: 1 }), '1 match'],
    [status({ count: 1, capped: true }), '1+ matches'],
    [status({ count: 2500 }), '2,500 matches'],
    [status({ count: 10_000, capped: true, current: 0 }), '1 of 10,000+'],
  ])('%j reads %j', (given, text) => {
    expect(findStatusText(given)).toBe(text);
  });
});

/** A target that records its calls; `search` finds the query text once when it is "word". */
function fakeTarget(selected = '') {
  const calls: string[] = [];
  let listener: (() => void) | null = null;
  let state: FindStatus = { active: false, count: 0, capped: false, current: null, error: null };
  const target = {
    calls,
    selected,
    search: vi.fn(async (query: FindQuery | null) => {
      // A query with empty text ends searching like null; only real searches are noted.
      if (query?.text !== '') calls.push(`search:${query?.text ?? 'null'}`);
      state = !query ? { ...state, active: false } : query.text === '(' ? { active: true, count: 0, capped: false, current: null, error: 'Invalid regular expression: bad' } : { active: true, count: 1, capped: false, current: 0, error: null };
      listener?.();
    }),
    step: vi.fn(async (direction: 1 | -1) => {
      calls.push(`step:${direction}`);
      return true;
    }),
    replace: vi.fn(async () => true),
    replaceAll: vi.fn(async () => 1),
    status: () => state,
    selectedText: () => target.selected,
    onUpdate: (next: (() => void) | null) => void (listener = next),
  };
  return target satisfies FindTarget;
}

function setUp(target: FindTarget | null = fakeTarget()) {
  const parent = document.createElement('div');
  document.body.append(parent);
  let current = target;
  let watcher = () => {};
  const focusEditor = vi.fn();
  const commands = createFindPanel({
    parent,
    target: () => current,
    focusEditor,
    watchTarget: (callback) => void (watcher = callback),
  });
  const panel = parent.querySelector<HTMLDivElement>('#find-panel')!;
  const query = panel.querySelector<HTMLInputElement>('.find-query')!;
  return {
    commands,
    panel,
    query,
    focusEditor,
    count: () => panel.querySelector('.find-count')!.textContent,
    switchTo: (next: FindTarget | null) => {
      current = next;
      watcher();
    },
  };
}

afterEach(() => {
  vi.useRealTimers();
  document.body.replaceChildren();
});

describe('the find panel', () => {
  it('builds its elements with their labels, hidden at first', () => {
    const { panel } = setUp();
    expect(panel.hidden).toBe(true);
    expect(panel.getAttribute('role')).toBe('search');
    expect([...panel.querySelectorAll('button')].map((b) => [b.className, b.textContent, b.title])).toEqual([
      ['find-option', 'Aa', 'Match Case'],
      ['find-option', 'W', 'Whole Word'],
      ['find-option', '.*', 'Regular Expression'],
      ['find-previous', '↑', 'Find Previous (Shift+F3)'],
      ['find-next', '↓', 'Find Next (F3)'],
      ['find-close', '×', 'Close (Escape)'],
      ['find-replace', 'Replace', 'Replace (Enter)'],
      ['find-replace-all', 'Replace All', 'Replace All'],
    ]);
  });

  it('opens with a one-line selection as the query and searches from the caret', async () => {
    const target = fakeTarget('word');
    const { commands, panel, query, count } = setUp(target);
    await commands.open();
    expect(panel.hidden).toBe(false);
    expect(query.value).toBe('word');
    expect(document.activeElement).toBe(query);
    expect(target.search).toHaveBeenCalledWith({ text: 'word', caseSensitive: false, wholeWord: false, regex: false }, true);
    expect(count()).toBe('1 of 1');
  });

  it('F3 with an empty query opens the panel and does nothing else', async () => {
    const target = fakeTarget();
    const { commands, panel } = setUp(target);
    expect(await commands.next()).toBe(false);
    expect(panel.hidden).toBe(false);
    expect(target.calls).toEqual([]);
    expect(target.step).not.toHaveBeenCalled();
  });

  it('searches once, 150 ms after quick typing; Enter before that searches at once', async () => {
    vi.useFakeTimers();
    const target = fakeTarget();
    const { commands, query } = setUp(target);
    await commands.open();
    for (const char of 'words') {
      query.value += char;
      query.dispatchEvent(new Event('input'));
      vi.advanceTimersByTime(100);
    }
    expect(target.calls).toEqual([]);
    vi.advanceTimersByTime(50);
    await waitFor(() => expect(target.calls).toEqual(['search:words']));

    query.value = 'other';
    query.dispatchEvent(new Event('input'));
    query.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await waitFor(() => expect(target.calls).toEqual(['search:words', 'search:other']));
    vi.advanceTimersByTime(200);
    query.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', shiftKey: true, bubbles: true }));
    await waitFor(() => expect(target.calls).toEqual(['search:words', 'search:other', 'step:-1']));
  });

  it('shows an invalid expression, marks the query invalid and keeps the full message as the tooltip', async () => {
    const { commands, panel, query, count } = setUp();
    await commands.open();
    query.value = '(';
    await commands.next();
    expect(count()).toBe('Invalid regular expression');
    expect(query.getAttribute('aria-invalid')).toBe('true');
    expect(panel.querySelector<HTMLElement>('.find-count')!.title).toBe('Invalid regular expression: bad');
  });

  it('closing ends the search and gives the focus back; a switch of target moves the search', async () => {
    const editorTarget = fakeTarget('word');
    const sourceTarget = fakeTarget();
    const { commands, panel, focusEditor, switchTo } = setUp(editorTarget);
    await commands.open();
    switchTo(sourceTarget);
    await waitFor(() => expect(sourceTarget.calls).toEqual(['search:word']));
    expect(editorTarget.calls).toEqual(['search:word', 'search:null']);

    panel.querySelector<HTMLElement>('.find-close')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(panel.hidden).toBe(true);
    expect(sourceTarget.calls).toEqual(['search:word', 'search:null']);
    expect(focusEditor).toHaveBeenCalled();
  });

  it('keeps the focus where it is when a button is pressed', async () => {
    const { commands, panel, query } = setUp(fakeTarget('word'));
    await commands.open();
    const press = new MouseEvent('mousedown', { bubbles: true, cancelable: true });
    panel.querySelector('.find-next')!.dispatchEvent(press);
    expect(press.defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(query);
  });
});
