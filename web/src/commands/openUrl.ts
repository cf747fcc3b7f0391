// Opening web and mail links with the system's default handler, through the host's opener. The host
// admits only http, https and mailto addresses and answers anything else with its refusal.

import { errorText } from '../errors';

/** The host's URL operation: resolves once the system handler was asked, rejects with the host's text. */
export type UrlOpener = (url: string) => Promise<void>;

let hostOpener: UrlOpener | undefined;

/** Page start-up hands the host's opener over once, before any link can be clicked. */
export function setUrlOpener(open: UrlOpener): void {
  hostOpener = open;
}

export async function openUrl(url: string): Promise<void> {
  if (hostOpener === undefined) throw new Error('Links cannot be opened in this window.');
  await hostOpener(url);
}

/**
 * The editor's link handler: opens the address, or shows "Could not open link: " and the reason in
 * an error dialog.
 */
export function createLinkHandler(
  showError: (message: string) => unknown,
  open: (url: string) => Promise<void> = openUrl,
): (url: string) => Promise<void> {
  return async (url) => {
    try {
      await open(url);
    } catch (error) {
      await showError(`Could not open link: ${errorText(error)}`);
    }
  };
}
