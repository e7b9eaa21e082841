// Builds the real page for a test service's address, so signed-in paths run against the service binary.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { build } from 'vite';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, expect } from 'vitest';
import { launchBrowser, readStoredBoards, serveDist, type BrowserSession, type StaticHost } from './harness';
import { callService, startService, type RunningService } from './service';

const ROOT = resolve(__dirname, '../..');

export interface BuiltPage {
  dir: string;
  remove(): Promise<void>;
}

/**
 * An empty folder now, the page later: a host can serve the folder before the service that its
 * address goes into exists, and the page that needs the service's address is built afterwards.
 */
export async function pageFolder(): Promise<BuiltPage> {
  const dir = await mkdtemp(join(tmpdir(), 'mq-page-'));
  return { dir, remove: () => rm(dir, { recursive: true, force: true }) };
}

/** The page as `npm run build` makes it, talking to `apiUrl`, built into `folder`. */
export async function buildPageInto(folder: BuiltPage, apiUrl: string): Promise<void> {
  const before = process.env.VITE_API_BASE_URL;
  process.env.VITE_API_BASE_URL = apiUrl;
  try {
    await build({
      configFile: resolve(ROOT, 'vite.config.ts'),
      logLevel: 'silent',
      build: { outDir: folder.dir, emptyOutDir: true },
    });
  } finally {
    if (before === undefined) delete process.env.VITE_API_BASE_URL;
    else process.env.VITE_API_BASE_URL = before;
  }
}

export interface ServedPage {
  host: StaticHost;
  svc: RunningService;
  browser: BrowserSession;
  /** Another browser on a fresh profile of its own (another user's browser), closed when the file ends. */
  profile(options?: Parameters<typeof launchBrowser>[0]): Promise<BrowserSession>;
}

/**
 * For a whole test file: a fresh service binary, the page built against it and served on loopback,
 * and a browser at `viewport`; all stopped and removed when the file ends.
 */
export function useServedPage(viewport = { width: 1100, height: 740 }): ServedPage {
  const profiles: BrowserSession[] = [];
  const env = {
    async profile(options = {}) {
      const session = await launchBrowser({ viewport, ...options });
      profiles.push(session);
      return session;
    },
  } as ServedPage;
  let folder: BuiltPage | undefined;
  beforeAll(async () => {
    folder = await pageFolder();
    env.host = await serveDist(folder.dir);
    env.svc = await startService({ allowedOrigins: [env.host.origin], appUrl: env.host.url });
    await buildPageInto(folder, env.svc.apiUrl);
    env.browser = await launchBrowser({ viewport });
  }, 180_000);
  afterAll(async () => {
    for (const session of profiles) await session.close();
    await env.browser?.close();
    await env.svc?.stop();
    await env.host?.close();
    await folder?.remove();
  });
  return env;
}

/**
 * Until the page's cache holds the account's boards and notes as the service lists them. A page opened
 * with a token first shows what its cache held before (a guest's board), and a later visit without the
 * service has only the cache.
 */
export async function untilCachedAsServed(page: Page, svc: RunningService, token: string): Promise<void> {
  const records = (boards: any[]) => JSON.stringify(boards.map((b) => [b.id, b.tickets.map((t: any) => t.id).sort()]).sort());
  await expect
    .poll(async () => {
      const served = await callService<any[]>(svc, token, 'GET', '/boards');
      return served.length > 0 && records(served) === records(await readStoredBoards(page));
    })
    .toBe(true);
}

/** Until a new account's first board is made: its page makes it one note at a time, and the first shows alone. */
export async function untilStarterNotesServed(svc: RunningService, token: string): Promise<void> {
  await expect.poll(async () => (await callService<any[]>(svc, token, 'GET', '/boards')).flatMap((b) => b.tickets).length).toBe(3);
}
