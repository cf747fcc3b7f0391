import { describe, expect, it, vi } from 'vitest';
import { FakeNative } from '../settings/testing';
import { createSettingsStore } from '../settings/store';
import { createViewController, zoomStep, type Showable, type ViewHost } from './view';

function part(visible = false): Showable {
  let shown = visible;
  return { setVisible: (v) => void (shown = v), isVisible: () => shown };
}

async function controller(stored: Record<string, unknown> = {}) {
  const native = new FakeNative(stored);
  const zooms: number[] = [];
  const host: ViewHost = {
    setZoom: vi.fn(async (percent: number) => void zooms.push(percent)),
    setFullScreen: vi.fn(async () => {}),
    isFullScreen: vi.fn(async () => false),
    onFullScreenChange: vi.fn(),
  };
  const store = await createSettingsStore(native.backend());
  const sidebar = part();
  const statusBar = part(true);
  const view = await createViewController(host, store, sidebar, statusBar, () => {});
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  return { native, zooms, host, store, view, sidebar, statusBar, settle };
}

describe('zoomStep', () => {
  it.each([
    [100, 'up', 110],
    [100, 'down', 90],
    [105, 'up', 110],
    [105, 'down', 100],
    [200, 'up', 200],
    [195, 'up', 200],
    [50, 'down', 50],
    [55, 'down', 50],
  ] as const)('%i %s gives %i', (current, direction, next) => {
    expect(zoomStep(current, direction)).toBe(next);
  });
});

describe('the view controller', () => {
  it('applies the stored zoom and visibility when made', async () => {
    const { zooms, sidebar, statusBar } = await controller({ zoom: 130, sidebarVisible: true, statusBarVisible: false });
    expect(zooms).toEqual([130]);
    expect([sidebar.isVisible(), statusBar.isVisible()]).toEqual([true, false]);
  });

  it('zooms in five times from 100 to 150, storing each step', async () => {
    const { native, zooms, view } = await controller();
    for (let i = 0; i < 5; i += 1) await view.zoomIn();
    expect(zooms).toEqual([110, 120, 130, 140, 150]);
    expect(native.stored.zoom).toBe(150);
  });

  it('changes and stores nothing at the bounds; a stored 105 zooms out to 100', async () => {
    const top = await controller({ zoom: 200 });
    const update = vi.spyOn(top.store, 'update');
    await top.view.zoomIn();
    expect(update).not.toHaveBeenCalled();
    expect(top.zooms).toEqual([200]);

    const odd = await controller({ zoom: 105 });
    await odd.view.zoomOut();
    expect(odd.zooms).toEqual([105, 100]);
    expect(odd.native.stored.zoom).toBe(100);
  });

  it('keeps the second of two quick zoom-ins when the echo of the first comes back', async () => {
    const { native, zooms, view, settle } = await controller();
    native.holdUpdates = true;
    const first = view.zoomIn();
    await settle();
    const second = view.zoomIn();
    await native.flush();
    await Promise.all([first, second]);
    await settle();
    expect(zooms).toEqual([110, 120]);
    expect(view.zoom()).toBe(120);
    expect(native.stored.zoom).toBe(120);
  });

  it("applies another window's zoom while none of its own is on the way, and ignores it while one is", async () => {
    const { native, zooms, view, settle } = await controller();
    native.send({ zoom: 140 });
    await settle();
    expect(view.zoom()).toBe(140);

    native.holdUpdates = true;
    const own = view.zoomIn();
    await settle();
    native.send({ zoom: 70 });
    await settle();
    expect(view.zoom()).toBe(150);
    await native.flush();
    await own;
    expect(zooms).toEqual([140, 150]);
  });

  it('puts the applied zoom back when the host cannot set it', async () => {
    const { host, view, native } = await controller();
    vi.mocked(host.setZoom).mockRejectedValueOnce('no web view');
    await expect(view.zoomIn()).rejects.toBe('no web view');
    expect(view.zoom()).toBe(100);
    expect(native.stored.zoom).toBeUndefined();
  });

  it('toggles the side bar and the status bar at once and stores them', async () => {
    const { view, native, sidebar } = await controller();
    await view.toggleSidebar();
    expect(sidebar.isVisible()).toBe(true);
    expect(view.isChecked('view.sidebar')).toBe(true);
    await view.toggleStatusBar();
    expect(native.stored).toMatchObject({ sidebarVisible: true, statusBarVisible: false });
    expect(view.isChecked('view.statusBar')).toBe(false);
  });
});
