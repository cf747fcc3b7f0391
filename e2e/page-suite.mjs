import { mkdirSync } from 'node:fs';
import { after, before } from 'node:test';
import { Session } from './driver.mjs';
import { scriptAnswers } from './scripted-dialogs.mjs';

/**
 * Starts the program's page before the tests of the enclosing suite, once `folder` is made and the
 * dialogs are answered by script, and ends it after them; `started` is given the session.
 */
export function pageForSuite(folder, started) {
  let session;
  before(async () => {
    mkdirSync(folder, { recursive: true });
    scriptAnswers();
    session = await Session.startPage();
    started(session);
  });
  after(async () => {
    await session?.end();
  });
}
