// Builds a page that exposes the data layer, for browser tests of web/data.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { build } from 'vite';

const ROOT = resolve(__dirname, '../..');

export interface Fixture {
  dir: string;
  remove(): Promise<void>;
}

/** apiUrl overrides the page's baked-in service address; `into` is an existing empty folder to build into. */
export async function buildDataFixture(apiUrl?: string, into?: string): Promise<Fixture> {
  const dir = into ?? (await mkdtemp(join(tmpdir(), 'mq-data-page-')));
  const before = process.env.VITE_API_BASE_URL;
  if (apiUrl) process.env.VITE_API_BASE_URL = apiUrl;
  try {
    await build({
      configFile: false,
      logLevel: 'silent',
      root: resolve(__dirname, 'data-fixture'),
      envDir: ROOT,
      base: '/',
      plugins: [svelte({ configFile: resolve(ROOT, 'svelte.config.js') })],
      build: { outDir: dir, emptyOutDir: true, target: 'es2022' },
    });
  } finally {
    if (before === undefined) delete process.env.VITE_API_BASE_URL;
    else process.env.VITE_API_BASE_URL = before;
  }
  return { dir, remove: () => rm(dir, { recursive: true, force: true }) };
}
