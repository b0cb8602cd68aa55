import { defineConfig } from 'vitest/config';

// Unit tests of the page logic: *.test.ts(x) beside the code, in a node environment (pure logic
// with injected fakes). Browser tests live in e2e/ and have their own config.
export default defineConfig({
  test: {
    include: ['src/**/*.test.{ts,tsx}', 'ui-kit/**/*.test.{ts,tsx}', 'tray_menu/**/*.test.{ts,tsx}', 'scripts/**/*.test.{ts,mjs}'],
    environment: 'node',
    testTimeout: 20000,
  },
});
