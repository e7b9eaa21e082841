import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// Unit and store tests: Node by default; component tests opt into jsdom per file.
export default defineConfig({
  plugins: [svelte()],
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  test: {
    include: ['web/**/*.test.ts'],
    environment: 'node',
    passWithNoTests: true,
    // A ceiling, not a measure: on a machine shared with other builds a first render can take seconds.
    testTimeout: 20_000,
  },
});
