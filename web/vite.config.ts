/// <reference types="vitest/config" />
import { resolve } from 'node:path';
import { defineConfig } from 'vite';

export default defineConfig({
  base: '/',
  resolve: {
    alias: [
      // The reader runs on the page and in a worker, where its browser build (which decodes named
      // character references through the DOM) cannot run: both use the table build.
      {
        find: /^decode-named-character-reference$/,
        replacement: resolve(__dirname, 'node_modules/decode-named-character-reference/index.js'),
      },
    ],
  },
  // The background reader (src/editor/load-worker.ts) is a module worker.
  worker: { format: 'es' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // Pages are served from the program's asset table; every asset gets a hashed name under /assets/.
    assetsDir: 'assets',
    modulePreload: { polyfill: false },
    // Names every emitted chunk; the asset table's generator checks that each one is embedded.
    manifest: true,
    rollupOptions: {
      input: {
        index: resolve(__dirname, 'index.html'),
        preferences: resolve(__dirname, 'preferences.html'),
      },
    },
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts'],
    // The machines the tests run on are shared: a test over a long text may take several seconds
    // there that it takes in one on a quiet machine, and six times that at a load of 50 on 8 cores
    // (a test of 5 s alone took over 30 s then). A time-out only ends a test that hangs.
    testTimeout: 180_000,
    hookTimeout: 180_000,
    // The test files run in worker processes, each of which grows to about 1 GB with the long texts
    // the editor's tests read; one for each core but one (the default) made seven of them at once,
    // on a machine whose memory other builds and test runs share.
    pool: 'forks',
    maxWorkers: '50%',
  },
});
