// Opening addresses with the system's default handler.
import { invoke } from './bridge';

/** Opens an http, https or mailto address; rejects with the host's error text. */
export function openUrl(url: string): Promise<void> {
  return invoke('plugin:opener|open_url', { url });
}
