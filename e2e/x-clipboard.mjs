// The X clipboard of the tests' display: a helper process owns it and offers what a test pastes;
// xclip reads back what the program put on it.
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import { waitFor } from './driver.mjs';

let owner = null;

/** Makes the started process the clipboard's owner, ending the one before; answers it. */
export function ownClipboard(child) {
  owner?.kill();
  owner = child;
  return child;
}

/** Ends the process that owns the clipboard, if a test started one. */
export function releaseClipboard() {
  owner?.kill();
  owner = null;
}

/**
 * Makes xclip the clipboard's owner, offering the bytes as the one type. xclip takes the clipboard
 * before it leaves a child of its own in the background and exits: once it has exited, the offer
 * is the new one even when the one before offered the same type.
 */
export async function offerClipboard(type, bytes) {
  const child = ownClipboard(spawn('xclip', ['-selection', 'clipboard', '-t', type, '-i'], { stdio: ['pipe', 'ignore', 'ignore'] }));
  const exited = once(child, 'exit');
  child.stdin.end(bytes);
  await exited;
  await waitFor(() => clipboardTargets().includes(type), `xclip to offer ${type}`);
}

function clipboardTargets() {
  try {
    return execFileSync('xclip', ['-selection', 'clipboard', '-o', '-t', 'TARGETS'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return '';
  }
}
