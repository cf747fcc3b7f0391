// The view controls of a document window: zoom, full screen and the visibility of the side bar and
// the status bar. Zoom and visibility are settings shared by every window; a change made here is
// stored and reaches the other windows through the settings store.

import type { Settings } from '../settings/schema';
import type { SettingsStore } from '../settings/store';

/** The window and its web view, as the page reaches them. */
export interface ViewHostBridge {
  setZoom(factor: number): Promise<void>;
  setFullScreen(on: boolean): Promise<void>;
  isFullScreen(): Promise<boolean>;
}

export interface ViewHost {
  setZoom(percent: number): Promise<void>;
  setFullScreen(on: boolean): Promise<void>;
  isFullScreen(): Promise<boolean>;
  /** Called with the full-screen state once resizing has been quiet for a moment. */
  onFullScreenChange(listener: (on: boolean) => void): void;
}

/** Quiet time after the last resize before the full-screen state is read. */
const resizeQuietMs = 100;

export function createViewHost(bridge: ViewHostBridge, win: Window): ViewHost {
  return {
    setZoom: (percent) => bridge.setZoom(percent / 100),
    setFullScreen: (on) => bridge.setFullScreen(on),
    isFullScreen: () => bridge.isFullScreen(),
    onFullScreenChange(listener) {
      let timer: number | null = null;
      win.addEventListener('resize', () => {
        if (timer !== null) win.clearTimeout(timer);
        timer = win.setTimeout(() => {
          timer = null;
          bridge.isFullScreen().then(listener, (error: unknown) => {
            console.error('Could not read the full-screen state', error);
          });
        }, resizeQuietMs);
      });
    },
  };
}

export const minZoom = 50;
export const maxZoom = 200;

/** The next multiple of ten above or below the current zoom, within 50 to 200. */
export function zoomStep(current: number, direction: 'up' | 'down'): number {
  const next = direction === 'up' ? (Math.floor(current / 10) + 1) * 10 : (Math.ceil(current / 10) - 1) * 10;
  return Math.min(maxZoom, Math.max(minZoom, next));
}

/** The parts whose visibility the controller sets. */
export interface Showable {
  setVisible(visible: boolean): void;
  isVisible(): boolean;
}

export interface ViewController {
  zoomIn(): Promise<void>;
  zoomOut(): Promise<void>;
  resetZoom(): Promise<void>;
  toggleFullScreen(): Promise<void>;
  toggleSidebar(): Promise<void>;
  toggleStatusBar(): Promise<void>;
  isChecked(id: string): boolean;
  /** The zoom in percent last applied. */
  zoom(): number;
}

export async function createViewController(
  host: ViewHost,
  settings: SettingsStore,
  sidebar: Showable,
  statusBar: Showable,
  onChange: () => void,
): Promise<ViewController> {
  let applied = 100;
  let requests = 0;
  let queue: Promise<unknown> = Promise.resolve();
  /** Zoom values this window stored whose echo has not come back yet, oldest first. */
  const waiting: number[] = [];
  let fullScreen = await host.isFullScreen();

  function applyZoom(value: number): Promise<void> {
    if (value === applied) return Promise.resolve();
    const previous = applied;
    applied = value;
    requests += 1;
    const request = requests;
    const done = queue.then(() => host.setZoom(value));
    queue = done.catch(() => undefined);
    return done.catch((error: unknown) => {
      if (request === requests) applied = previous;
      throw error;
    });
  }

  async function applySettings(next: Settings): Promise<void> {
    sidebar.setVisible(next.sidebarVisible);
    statusBar.setVisible(next.statusBarVisible);
    const echo = waiting.indexOf(next.zoom);
    if (echo >= 0) waiting.splice(0, echo + 1);
    else if (waiting.length === 0) await applyZoom(next.zoom);
  }

  await applySettings(settings.current());
  settings.subscribe((next) => {
    applySettings(next)
      .then(() => onChange())
      .catch((error: unknown) => console.error('Could not apply the view settings', error));
  });
  host.onFullScreenChange((on) => {
    if (on === fullScreen) return;
    fullScreen = on;
    onChange();
  });

  async function zoomTo(target: number): Promise<void> {
    if (target === applied) return;
    waiting.push(target);
    try {
      await applyZoom(target);
      await settings.update({ zoom: target });
    } catch (error) {
      const index = waiting.indexOf(target);
      if (index >= 0) waiting.splice(index, 1);
      throw error;
    }
  }

  async function toggle(part: Showable, key: 'sidebarVisible' | 'statusBarVisible'): Promise<void> {
    const visible = !part.isVisible();
    part.setVisible(visible);
    await settings.update({ [key]: visible });
  }

  return {
    zoomIn: () => zoomTo(zoomStep(applied, 'up')),
    zoomOut: () => zoomTo(zoomStep(applied, 'down')),
    resetZoom: () => zoomTo(100),
    async toggleFullScreen() {
      await host.setFullScreen(!fullScreen);
      fullScreen = await host.isFullScreen();
    },
    toggleSidebar: () => toggle(sidebar, 'sidebarVisible'),
    toggleStatusBar: () => toggle(statusBar, 'statusBarVisible'),
    isChecked(id) {
      if (id === 'view.sidebar') return sidebar.isVisible();
      if (id === 'view.statusBar') return statusBar.isVisible();
      if (id === 'view.fullScreen') return fullScreen;
      return false;
    },
    zoom: () => applied,
  };
}
