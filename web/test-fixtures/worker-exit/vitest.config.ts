import { defineConfig } from 'vitest/config';

// A run whose one test file kills its own worker: the patched pool names the signal it ended by.
export default defineConfig({
  test: {
    root: __dirname,
    include: ['killed.fixture.ts'],
    pool: 'forks',
  },
});
