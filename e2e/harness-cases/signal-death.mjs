// Cases of e2e/tests/harness.test.mjs: programs that die by a signal during a test.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { Session, waitFor } from '../driver.mjs';
import { programExit } from '../programs.mjs';

let session;
after(() => session?.end());

async function killedByAbort() {
  session = await Session.startPage();
  process.kill(session.pid, 'SIGABRT');
  await waitFor(() => programExit(session.pid), 'the program to end');
}

test('a program dies by SIGABRT and the test asks nothing more of it', async () => {
  await killedByAbort();
});

test('a program dies by SIGABRT and the test ends its session', async () => {
  await killedByAbort();
  await session.end();
});

test('a test after them starts the program afresh', async () => {
  session = await Session.startPage();
  assert.deepEqual(await session.host('plugin:app|name'), { ok: 'Scribbet' });
  await session.end();
});
