// Builds the real page with a test service's address baked in, for browser tests of signed-in paths.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { build } from 'vite';
import type { Fixture } from './data-fixture';

const ROOT = resolve(__dirname, '../..');

/** `into` is an existing empty folder, so a host can be serving it before the service's address is known. */
export async function buildPageFor(apiUrl: string, into?: string): Promise<Fixture> {
  const dir = into ?? (await mkdtemp(join(tmpdir(), 'mq-page-')));
  const before = process.env.VITE_API_BASE_URL;
  process.env.VITE_API_BASE_URL = apiUrl;
  try {
    await build({
      configFile: resolve(ROOT, 'vite.config.ts'),
      logLevel: 'silent',
      build: { outDir: dir, emptyOutDir: true },
    });
  } finally {
    if (before === undefined) delete process.env.VITE_API_BASE_URL;
    else process.env.VITE_API_BASE_URL = before;
  }
  return { dir, remove: () => rm(dir, { recursive: true, force: true }) };
}
