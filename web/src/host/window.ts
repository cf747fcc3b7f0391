// The calling window's own operations. A page always speaks for its own window.
import { invoke, listen } from './bridge';

export const setTitle = (value: string): Promise<void> => invoke('plugin:window|set_title', { value });
export const title = (): Promise<string> => invoke('plugin:window|title');
export const destroy = (): Promise<void> => invoke('plugin:window|destroy');
export const setFullscreen = (value: boolean): Promise<void> => invoke('plugin:window|set_fullscreen', { value });
export const isFullscreen = (): Promise<boolean> => invoke('plugin:window|is_fullscreen');
export const isFocused = (): Promise<boolean> => invoke('plugin:window|is_focused');
export const isMaximized = (): Promise<boolean> => invoke('plugin:window|is_maximized');
export const scaleFactor = (): Promise<number> => invoke('plugin:window|scale_factor');
export const innerSize = (): Promise<{ width: number; height: number }> => invoke('plugin:window|inner_size');

/** The event the native side sends when the user asks to close a window whose page listens. */
export const CLOSE_REQUESTED = 'window-close-requested';

/**
 * From now on a close request of this window goes to `handler` and the window stays open; the
 * handler closes it with `destroy` when it may.
 */
export function onCloseRequested(handler: () => void): Promise<() => Promise<void>> {
  return listen<null>(CLOSE_REQUESTED, () => handler());
}
