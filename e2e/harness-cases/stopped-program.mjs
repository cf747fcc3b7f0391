// A case of e2e/tests/harness.test.mjs: a program that stops answering (stopped by SIGSTOP here, as a
// loaded machine may leave it unscheduled), run after a file that left its session open.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Session, waitFor } from '../driver.mjs';
import { stopped } from '../programs.mjs';

test('the session of a stopped program ends', async () => {
  const session = await Session.startPage();
  process.kill(session.pid, 'SIGSTOP');
  await waitFor(() => stopped(session.pid), 'the program to stop');
  await session.end();
});

test('a start after it gets a program that answers', async () => {
  const session = await Session.startPage();
  assert.deepEqual(await session.host('plugin:app|name'), { ok: 'Scribbet' });
  await session.end();
});
