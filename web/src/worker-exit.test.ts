import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

// A test worker that ends mid-run fails the run with the way it ended (patches/vitest+*.patch):
// a signal from outside (SIGKILL, the kernel's out-of-memory killer) tells apart from a crash.
describe('a test worker ended mid-run', () => {
  it('fails the run naming the signal that ended it', () => {
    const web = join(__dirname, '..');
    const run = spawnSync(process.execPath, [join(web, 'node_modules/vitest/vitest.mjs'), 'run', '--config', join(web, 'test-fixtures/worker-exit/vitest.config.ts')], {
      cwd: web,
      encoding: 'utf8',
      env: { ...process.env, NO_COLOR: '1', FORCE_COLOR: '0' },
    });
    expect(run.status).toBe(1);
    expect(`${run.stdout}${run.stderr}`).toContain('Worker exited unexpectedly (signal SIGKILL)');
  });
});
