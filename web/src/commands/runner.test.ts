import { afterEach, describe, expect, it, vi } from 'vitest';
import { createLinkHandler, openUrl, setUrlOpener } from './openUrl';
import { createCommandRunner, focusEditor } from './runner';
import { fakeContext } from './testing';
import { waitFor } from '../test-wait';

afterEach(() => {
  vi.restoreAllMocks();
});

function setUp() {
  const context = fakeContext();
  const order: string[] = [];
  const menu = { refreshChecks: vi.fn(async () => void order.push('refresh')) };
  const focus = vi.fn(() => void order.push('focus'));
  const runner = createCommandRunner({ context, focus, menu: () => menu });
  return { context, menu, focus, runner, order };
}

describe('command runner', () => {
  it('gives the focus back after a command, then refreshes the check marks', async () => {
    const { context, runner, order } = setUp();
    context.session.save = vi.fn(() => void order.push('save'));
    await expect(runner.run('file.save')).resolves.toBe(true);
    expect(order).toEqual(['save', 'focus', 'refresh']);
  });

  it.each(['edit.find', 'file.quickOpen', 'file.newWindow', 'file.preferences'])(
    'leaves the focus where %s put it',
    async (id) => {
      const { runner, focus, menu } = setUp();
      await runner.run(id);
      expect(focus).not.toHaveBeenCalled();
      expect(menu.refreshChecks).toHaveBeenCalledTimes(1);
    },
  );

  it('refreshes the check marks with the state the command left', async () => {
    const context = fakeContext();
    let active = false;
    context.sourceMode.isActive = () => active;
    context.sourceMode.toggle = vi.fn(async () => {
      await Promise.resolve();
      active = true;
    });
    const seen: boolean[] = [];
    const menu = { refreshChecks: vi.fn(async () => void seen.push(context.sourceMode.isActive())) };
    const withMenu = createCommandRunner({ context, menu: () => menu });
    await withMenu.run('view.sourceMode');
    expect(seen).toEqual([true]);
  });

  it('keeps the focus and still refreshes when a command fails; the fired form logs it', async () => {
    const { context, runner, focus, menu } = setUp();
    const failure = new Error('Disk full');
    context.session.save = vi.fn(() => Promise.reject(failure));
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(runner.run('file.save')).rejects.toBe(failure);
    expect(focus).not.toHaveBeenCalled();
    expect(menu.refreshChecks).toHaveBeenCalledTimes(1);

    runner.fire('file.save');
    await waitFor(() => expect(log).toHaveBeenCalledWith('Command file.save failed', failure));
    expect(menu.refreshChecks).toHaveBeenCalledTimes(2);
  });

  it('logs an unknown command as failed', async () => {
    const { runner, menu } = setUp();
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    runner.fire('file.nothing');
    await waitFor(() => expect(log).toHaveBeenCalledTimes(1));
    expect(log.mock.calls[0][0]).toBe('Command file.nothing failed');
    expect(String(log.mock.calls[0][1])).toContain('Unknown command "file.nothing".');
    expect(menu.refreshChecks).toHaveBeenCalledTimes(1);
  });

  it('logs a failed refresh without failing the command', async () => {
    const { runner, menu } = setUp();
    const failure = new Error('menu gone');
    menu.refreshChecks.mockRejectedValueOnce(failure);
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(runner.run('file.save')).resolves.toBe(true);
    expect(log).toHaveBeenCalledWith('Could not refresh the menu', failure);
  });

  it('runs commands before the menu exists', async () => {
    const context = fakeContext();
    const runner = createCommandRunner({ context, menu: () => undefined });
    await expect(runner.run('theme.select', { name: 'Dark' })).resolves.toBe(true);
    expect(context.themes.select).toHaveBeenCalledWith('Dark');
    expect(context.editor.focus).toHaveBeenCalledTimes(1);
  });
});

describe('focusEditor', () => {
  it.each([
    [false, 'editor'],
    [true, 'source view'],
  ])('with source mode %s focuses the %s', (active, target) => {
    const context = fakeContext();
    context.sourceMode.isActive = () => active;
    focusEditor(context);
    expect(context.editor.focus).toHaveBeenCalledTimes(target === 'editor' ? 1 : 0);
    expect(context.sourceMode.focus).toHaveBeenCalledTimes(target === 'editor' ? 0 : 1);
  });
});

describe('opening links', () => {
  it('hands the address to the host opener', async () => {
    const open = vi.fn(async () => {});
    setUrlOpener(open);
    await openUrl('https://example.org/a?b=1');
    expect(open).toHaveBeenCalledWith('https://example.org/a?b=1');
  });

  it("shows the host's refusal after \"Could not open link: \"", async () => {
    setUrlOpener(() => Promise.reject('Scope not allowed: file:///etc/passwd'));
    const showError = vi.fn();
    await createLinkHandler(showError)('file:///etc/passwd');
    expect(showError).toHaveBeenCalledWith('Could not open link: Scope not allowed: file:///etc/passwd');
  });

  it('shows nothing when the link opened', async () => {
    const showError = vi.fn();
    await createLinkHandler(showError, async () => {})('mailto:a@example.org');
    expect(showError).not.toHaveBeenCalled();
  });
});
