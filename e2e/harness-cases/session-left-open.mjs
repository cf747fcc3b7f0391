// A case of e2e/tests/harness.test.mjs: a test file that ends without ending its session.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Session } from '../driver.mjs';

test('a session is left open', async () => {
  const session = await Session.startPage();
  assert.deepEqual(await session.host('plugin:app|name'), { ok: 'Scribbet' });
});
