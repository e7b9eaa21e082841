// One origin serving the real page built for a test service ("/") and the data-layer page
// ("/data.html"), so tabs of one browser share storage, database, locks and change channel.
import { cp, mkdtemp, rename, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { build } from 'vite';
import type { BrowserContext, Page } from 'playwright-core';
import { buildDataFixture } from './data-fixture';
import { serveDist, type StaticHost } from './harness';
import { startService, type RunningService } from './service';

const ROOT = resolve(__dirname, '../..');

export interface TabsHost {
  host: StaticHost;
  svc: RunningService;
  close(): Promise<void>;
}

export async function startTabsHost(): Promise<TabsHost> {
  const dir = await mkdtemp(join(tmpdir(), 'mq-tabs-'));
  const host = await serveDist(dir);
  const svc = await startService({ allowedOrigins: [host.origin] });
  const before = process.env.VITE_API_BASE_URL;
  process.env.VITE_API_BASE_URL = svc.apiUrl;
  try {
    await build({ configFile: resolve(ROOT, 'vite.config.ts'), logLevel: 'silent', build: { outDir: dir, emptyOutDir: true } });
  } finally {
    if (before === undefined) delete process.env.VITE_API_BASE_URL;
    else process.env.VITE_API_BASE_URL = before;
  }
  // Hashed asset names do not collide, so the data page's files join the real page's.
  const fixture = await buildDataFixture(svc.apiUrl);
  await rename(join(fixture.dir, 'index.html'), join(dir, 'data.html'));
  await cp(fixture.dir, dir, { recursive: true });
  await fixture.remove();
  return {
    host,
    svc,
    async close() {
      await svc.stop();
      await host.close();
      await rm(dir, { recursive: true, force: true });
    },
  };
}

/** The real page in a new tab of the context, once its board shows. */
export async function openBoardTab(context: BrowserContext, env: TabsHost): Promise<Page> {
  const page = await context.newPage();
  await page.goto(env.host.url);
  await page.locator('[data-drop-target="todo"]').waitFor();
  return page;
}

/** The data-layer page in a new tab: drives sign-in and sign-out as another tab of the page would. */
export async function openDataTab(context: BrowserContext, env: TabsHost): Promise<Page> {
  const page = await context.newPage();
  await page.goto(`${env.host.origin}/data.html`);
  await page.waitForFunction(() => document.title === 'data layer ready');
  return page;
}

/** The note names the page shows, sorted. */
export const shownNotes = (page: Page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('[data-drop-target] .note')].map((n) => n.getAttribute('aria-label')!.slice('Open note: '.length)).sort(),
  );
