// The calling window's web view.
import { invoke } from './bridge';

/** Sets the zoom factor of the page (1 = 100 %). */
export function setZoom(value: number): Promise<void> {
  return invoke('plugin:webview|set_webview_zoom', { value });
}
