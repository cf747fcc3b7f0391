#!/usr/bin/env node
// Times the editor's load and writing of a generated 1 MB document next to bare remark, and prints
// the medians and their ratios. Not part of the tests: run it with `make bench-editor`.
import { spawnSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = join(dirname(fileURLToPath(import.meta.url)), '..', 'web');
const result = spawnSync('npx', ['vitest', 'bench', '--run', 'src/editor/load-write.bench.ts'], {
  cwd: web,
  stdio: 'inherit',
});
process.exit(result.status ?? 1);
