import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { runSecondStart, Session, waitFor } from '../driver.mjs';

describe('one process per user', () => {
  test('a second start hands over and exits 0 while the first keeps running', async () => {
    const session = await Session.start();
    try {
      const { code } = await runSecondStart(['notes/a.md', '--flag', 'with space.md']);
      assert.equal(code, 0);
      assert.deepEqual(await session.host('plugin:app|name'), { ok: 'Scribbet' });
      assert.ok(!existsSync(join(process.env.SCRIBBET_E2E_WORK, `exit-${session.pid}`)), 'the first process ended');
      // the running process received the later start's arguments and went through them
      const log = join(process.env.SCRIBBET_E2E_WORK, `stderr-${session.pid}`);
      await waitFor(() => readFileSync(log, 'utf8').includes('INFO app_lib::startup: start option ignored: --flag'), 'the hand-over');
    } finally {
      await session.end();
    }
  });

  test('closing the last window ends the process with exit code 0', async () => {
    const session = await Session.start();
    const exitFile = join(process.env.SCRIBBET_E2E_WORK, `exit-${session.pid}`);
    try {
      const handles = await session.handles();
      assert.ok(handles.length >= 2);
      for (const handle of handles) {
        await session.switchTo(handle);
        await session.closeWindow().catch(() => {});
      }
      const code = await waitFor(() => existsSync(exitFile) && readFileSync(exitFile, 'utf8').trim(), 'the program to end');
      assert.equal(code, '0');
    } finally {
      await session.end();
    }
  });

  test('a first start that cannot build the application ends with exit code 101 and a message', async () => {
    const run = mkdtempSync(join(process.env.SCRIBBET_E2E_WORK, 'run-'));
    chmodSync(run, 0o700);
    const env = { ...process.env, XDG_RUNTIME_DIR: run };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const { code, stderr } = await runSecondStart([], { env });
    assert.equal(code, 101);
    assert.match(stderr, /^error while building the application: cannot open display$/m);
  });
});
