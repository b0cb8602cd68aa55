import { defineConfig } from 'vitest/config';

// Browser tests: e2e/**/*.e2e.test.ts against the built pages (see e2e/browser.ts). One Chromium
// per file; files run in parallel workers.
export default defineConfig({
  test: {
    include: ['e2e/**/*.e2e.test.ts'],
    environment: 'node',
    testTimeout: 60000,
    hookTimeout: 60000,
    maxWorkers: 4,
  },
});
