// The analytics tag: a build with an id loads the tag once from its service; the default build adds none.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { DIST, launchBrowser, type BrowserSession } from './harness';
import { boardShown, buildPage, serveFolder, watchConsole, type ChangeableHost } from './visitors-support';

let standInDir: string;
let standIn: ChangeableHost;
let build: Awaited<ReturnType<typeof buildPage>>;
let browser: BrowserSession;
beforeAll(async () => {
  standInDir = await mkdtemp(join(tmpdir(), 'mq-tag-'));
  standIn = await serveFolder(standInDir);
  standIn.replace('/gtag/js', 'window.tagLoaded = true;');
  build = await buildPage({ env: { VITE_ANALYTICS_MEASUREMENT_ID: 'G-STANDIN', VITE_ANALYTICS_TAG_URL: standIn.origin } });
  browser = await launchBrowser();
}, 180_000);
afterAll(async () => {
  await browser?.close();
  await standIn?.close();
  await build?.remove();
  await rm(standInDir, { recursive: true, force: true });
});

const tagState = () => ({
  scripts: [...document.querySelectorAll('script[src*="/gtag/js"]')].map((s) => (s as HTMLScriptElement).src),
  calls: ((window as unknown as { dataLayer?: ArrayLike<unknown>[] }).dataLayer ?? []).map((entry) => Array.from(entry)[0]),
  loaded: (window as unknown as { tagLoaded?: boolean }).tagLoaded ?? false,
});

test('a build with an id fetches the tag once from its service and queues "js" then "config"', async () => {
  const host = await serveFolder(build.dir);
  try {
    const page = await browser.context.newPage();
    const noise = watchConsole(page);
    await page.goto(host.url);
    await boardShown(page);
    await expect.poll(() => page.evaluate(tagState)).toEqual({
      scripts: [`${standIn.origin}/gtag/js?id=G-STANDIN`],
      calls: ['js', 'config'],
      loaded: true,
    });
    expect(standIn.requests).toEqual(['/gtag/js?id=G-STANDIN']);
    expect(noise).toEqual([]);
    await page.close();
  } finally {
    await host.close();
  }
});

test('the default build adds no tag', async () => {
  const host = await serveFolder(DIST);
  try {
    const page = await browser.context.newPage();
    await page.goto(host.url);
    await boardShown(page);
    expect(await page.evaluate(tagState)).toEqual({ scripts: [], calls: [], loaded: false });
    expect(host.requests.filter((r) => r.includes('gtag'))).toEqual([]);
    await page.close();
  } finally {
    await host.close();
  }
});
