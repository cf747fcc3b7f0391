import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { Session, waitFor } from '../driver.mjs';

function runSecondStart(args, env = process.env) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.env.SCRIBBET_BINARY, args, { stdio: ['ignore', 'ignore', 'pipe'], env });
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error('the second start did not end'));
    }, 20_000);
    child.on('exit', (code) => {
      clearTimeout(timer);
      resolve({ code, stderr });
    });
  });
}

describe('one process per user', () => {
  test('a second start hands over and exits 0 while the first keeps running', async () => {
    const session = await Session.start();
    try {
      const { code } = await runSecondStart(['notes/a.md', '--flag', 'with space.md']);
      assert.equal(code, 0);
      assert.deepEqual(await session.host('plugin:app|name'), { ok: 'Scribbet' });
      assert.ok(!existsSync(join(process.env.SCRIBBET_E2E_WORK, `exit-${session.pid}`)), 'the first process ended');
      // the running process received the later start's arguments, the program name first
      const log = join(process.env.SCRIBBET_E2E_WORK, `stderr-${session.pid}`);
      await waitFor(() => readFileSync(log, 'utf8').includes('handed over 4 argument(s) from '), 'the hand-over');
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
    const { code, stderr } = await runSecondStart([], env);
    assert.equal(code, 101);
    assert.match(stderr, /^error while building the application: cannot open display$/m);
  });
});
