// Runs the source region benchmark inside the front end's test set-up.
import { fileURLToPath } from 'node:url';

const web = fileURLToPath(new URL('../web', import.meta.url));

export default {
  root: web,
  server: { fs: { allow: ['..'] } },
  test: {
    environment: 'jsdom',
    include: ['../bench/regions.bench-run.ts'],
    testTimeout: 600_000,
  },
};
