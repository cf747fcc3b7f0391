import { describe, expect, it, vi } from 'vitest';
import { createSettingsStore } from '../../settings/store';
import { FakeNative } from '../../settings/testing';
import { createThemeController } from './controller';
import type { ThemesHost } from './host';
import { isThemeName, loadsWebResources } from './names';
import type { ThemePage } from './page';

/** A page that records its mode and takes `--theme-mode` from the user CSS text. */
function fakePage(systemDark = false) {
  const state = { mode: '', css: null as string | null, systemDark, listeners: [] as (() => void)[] };
  const page: ThemePage = {
    systemDark: () => state.systemDark,
    onSystemChange: (listener) => void state.listeners.push(listener),
    setUserCss(css) {
      state.css = css;
      return /--theme-mode:\s*(\w+)/.exec(css ?? '')?.[1] ?? '';
    },
    setMode: (mode) => void (state.mode = mode),
  };
  const switchSystem = (dark: boolean) => {
    state.systemDark = dark;
    for (const listener of state.listeners) listener();
  };
  return { page, state, switchSystem };
}

/** A host over a map of theme texts; reads wait until released when `hold` is set. */
function fakeHost(themes: Record<string, string>, listed: unknown = Object.keys(themes)) {
  const waiting: (() => void)[] = [];
  const control = { hold: false, reads: [] as string[] };
  const host: ThemesHost = {
    list: async () => listed,
    async read(name) {
      control.reads.push(name);
      if (control.hold) await new Promise<void>((resolve) => waiting.push(resolve));
      if (!(name in themes)) throw 'No such file or directory (os error 2)';
      return themes[name];
    },
    openFolder: async () => {},
  };
  const release = () => waiting.splice(0).forEach((resolve) => resolve());
  return { host, control, release };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

async function setUp(stored: Record<string, unknown>, themes: Record<string, string>, options: { listed?: unknown; systemDark?: boolean; noHost?: boolean } = {}) {
  const native = new FakeNative(stored);
  const store = await createSettingsStore(native.backend());
  const page = fakePage(options.systemDark);
  const host = fakeHost(themes, options.listed ?? Object.keys(themes));
  const changes = vi.fn();
  const controller = await createThemeController({
    host: options.noHost ? null : host.host,
    settings: store,
    page: page.page,
    onChange: changes,
  });
  await settle();
  return { native, store, page, host, controller, changes };
}

const ocean = ':root { --theme-mode: dark; --color-background: #002; }';

describe('the theme controller', () => {
  it('lists the built-in themes, then valid user themes without names taken in another case', async () => {
    const { controller } = await setUp({}, {}, { listed: ['Ocean', 'light', 'ocean', 'Paper', '.hidden', 7, 'CON'] });
    expect(controller.list()).toEqual(['Follow System', 'Light', 'Dark', 'Ocean', 'Paper']);
    expect(await controller.select('Nowhere')).toBe(false);
  });

  it('shows a user theme in the mode it declares and stores that mode; a theme without one shows light', async () => {
    const { controller, page, native } = await setUp({ theme: 'Ocean' }, { Ocean: ocean, Plain: 'p { color: red }' });
    expect([controller.current(), page.state.mode, page.state.css]).toEqual(['Ocean', 'dark', ocean]);
    expect(native.stored.userThemeMode).toBe('dark');

    expect(await controller.select('Plain')).toBe(true);
    await settle();
    expect([page.state.mode, native.stored.theme, native.stored.userThemeMode]).toEqual(['light', 'Plain', 'light']);

    await controller.select('Follow System');
    expect(page.state.css).toBeNull();
  });

  it('follows the system while "Follow System" is selected, and not while "Light" is', async () => {
    const { controller, page } = await setUp({ theme: 'Follow System' }, {});
    expect(page.state.mode).toBe('light');
    page.switchSystem(true);
    expect(page.state.mode).toBe('dark');
    await controller.select('Light');
    page.switchSystem(false);
    page.switchSystem(true);
    expect(page.state.mode).toBe('light');
  });

  it('shows "Follow System" for a stored theme whose file is gone and stores the mode shown', async () => {
    const { controller, page, native } = await setUp({ theme: 'Gone' }, {}, { systemDark: true });
    expect([controller.current(), page.state.mode, native.stored.userThemeMode]).toEqual(['Follow System', 'dark', 'dark']);
  });

  it('shows and stores only the later of two selections when the first is still being read', async () => {
    const { controller, host, page, native } = await setUp({}, { A: ':root{--theme-mode: dark}', B: 'b{}' });
    host.control.hold = true;
    const a = controller.select('A');
    const b = controller.select('B');
    host.release();
    await settle();
    host.release();
    expect(await Promise.all([a, b])).toEqual([true, true]);
    await settle();
    expect([controller.current(), page.state.css, page.state.mode, native.stored.theme]).toEqual(['B', 'b{}', 'light', 'B']);
  });

  it("keeps its own selection when another window's arrives before its echo", async () => {
    const { controller, native, changes } = await setUp({}, {});
    native.holdUpdates = true;
    const selected = controller.select('Dark');
    await settle();
    native.send({ ...native.stored, theme: 'Light' });
    await settle();
    expect(controller.current()).toBe('Dark');
    await native.flush();
    await selected;
    expect(controller.current()).toBe('Dark');
    // Once its echo is back, another window's choice is followed again.
    native.send({ ...native.stored, theme: 'Light' });
    await settle();
    expect(controller.current()).toBe('Light');
    expect(changes).toHaveBeenCalled();
  });

  it('keeps the last theme when a theme cannot be read, and rejects the selection', async () => {
    const { controller, page } = await setUp({ theme: 'Dark' }, {}, { listed: ['Broken'] });
    await expect(controller.select('Broken')).rejects.toBe('No such file or directory (os error 2)');
    expect([controller.current(), page.state.mode]).toEqual(['Dark', 'dark']);
  });

  it('without a host keeps a stored user theme and shows its stored mode, following changes of it', async () => {
    const { controller, page, native } = await setUp({ theme: 'Ocean', userThemeMode: 'dark' }, {}, { noHost: true });
    expect([controller.current(), page.state.mode, page.state.css]).toEqual(['Ocean', 'dark', null]);
    native.send({ theme: 'Ocean', userThemeMode: 'light' });
    await settle();
    expect(page.state.mode).toBe('light');
  });
});

describe('theme names and web resources', () => {
  it.each([
    ['Ocean', true],
    ['Solar (dark)', true],
    ['Paper-1.2', true],
    ['Über', true],
    ['海', true],
    ['a'.repeat(64), true],
    ['é'.repeat(64), true],
    ['.hidden', false],
    ['dark.', false],
    ['a..b', false],
    ['a/b', false],
    ['CON', false],
    ['com1', false],
    ['lpt¹.x', false],
    ['a'.repeat(65), false],
    ['😀', false],
    ['', false],
  ])('%s is a theme name: %s', (name, valid) => {
    expect(isThemeName(name)).toBe(valid);
  });

  it.each([
    ['body { background: url(https://example.org/a.png) }', true],
    ['@font-face { src: url( "//cdn.example/f.woff2") }', true],
    ["@import 'HTTP://example.org/x.css';", true],
    ['body { background: url(data:image/png;base64,AAAA) }', false],
    ['body { background: url(/assets/a.png) }', false],
  ])('%s loads from the web: %s', (rule, loads) => {
    expect(loadsWebResources(rule)).toBe(loads);
  });
});
