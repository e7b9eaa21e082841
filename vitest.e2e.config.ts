import { defineConfig } from 'vitest/config';

// Browser tests: real Chromium driven by playwright-core against the built page in dist/.
export default defineConfig({
  test: {
    include: ['tests/e2e/**/*.test.ts'],
    environment: 'node',
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
    // Polls wait for a page, a second tab or the service to act; on a two-core machine that can take
    // several seconds, and the default second reports a slow step as a fault.
    expect: { poll: { timeout: 10_000 } },
  },
});
