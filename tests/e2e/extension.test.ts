// The extension's folder loaded unpacked: its new-tab page is the board, with no worker, tag or banner.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium, type BrowserContext } from 'playwright-core';
import { loadEnv } from 'vite';
import { CHROMIUM, CHROMIUM_ARGS, DIST } from './harness';
import { boardShown, buildPage, finishStarterNote, watchConsole } from './visitors-support';

let build: Awaited<ReturnType<typeof buildPage>>;
let profile: string;
let context: BrowserContext;
beforeAll(async () => {
  build = await buildPage({ extension: true });
  profile = await mkdtemp(join(tmpdir(), 'mq-extension-'));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    // Extensions load only when the driver's own switch that turns them off is left out.
    ignoreDefaultArgs: ['--disable-extensions'],
    args: [...CHROMIUM_ARGS, `--disable-extensions-except=${build.dir}`, `--load-extension=${build.dir}`],
    viewport: { width: 1100, height: 740 },
  });
}, 180_000);
afterAll(async () => {
  await context?.close();
  await build?.remove();
  if (profile) await rm(profile, { recursive: true, force: true });
});

test('the new tab shows the board, the quote and the sign-up call, and nothing of the web site', async () => {
  const page = await context.newPage();
  const noise = watchConsole(page);
  await page.goto('chrome://newtab');
  await boardShown(page);
  expect(await page.evaluate(() => location.protocol)).toBe('chrome-extension:');
  await page.screenshot({ path: '/tmp/mq-extension-newtab.png' });

  expect(await page.getByRole('note').innerText()).toContain('your notes live only in this browser, for now.');
  expect(await page.getByRole('button', { name: /keep your board - free/ }).count()).toBe(1);
  expect(await page.getByRole('complementary', { name: 'Quote of the day' }).isVisible()).toBe(true);
  expect(await page.getByRole('link', { name: /add to chrome/ }).count()).toBe(0);

  await finishStarterNote(page);
  // The finished note unlocks the offer: on the web site the banner shows from then on.
  await expect.poll(() => page.evaluate(() => localStorage.getItem('marblequill.newTabPromptUnlocked'))).toBe('1');
  expect(await page.getByRole('region', { name: 'Chrome extension available' }).count()).toBe(0);
  expect(
    await page.evaluate(async () => ({
      workers: (await navigator.serviceWorker.getRegistrations()).length,
      tag: document.querySelectorAll('script[src*="gtag"]').length,
      dataLayer: 'dataLayer' in window,
      manifestLinks: document.querySelectorAll('link[rel=manifest]').length,
    })),
  ).toEqual({ workers: 0, tag: 0, dataLayer: false, manifestLinks: 0 });

  await page.getByRole('link', { name: 'faq', exact: true }).click();
  await page.waitForURL(/\/faq\.html$/);
  await page.getByRole('link', { name: 'How-to' }).click();
  await page.waitForURL(/\/how-to\.html$/);
  expect(await page.title()).toBe('How to use Marblequill');
  await page.goto(page.url().replace('how-to.html', 'changelog.html'));
  await page.getByRole('link', { name: /back to the board/ }).click();
  await page.waitForURL(/\/index\.html$/);
  await boardShown(page);
  expect(noise).toEqual([]);
});

test.each([
  ['the web site ships', () => DIST, true],
  ['the extension leaves out', () => build.dir, false],
])('%s the worker registration and the analytics loader with its address', async (_name, folder, shipped) => {
  const tagUrl = loadEnv('production', resolve(__dirname, '../..'), 'VITE_').VITE_ANALYTICS_TAG_URL;
  expect(tagUrl).toMatch(/^https:\/\//);
  const files = (await readdir(folder(), { recursive: true })).filter((name) => /\.(js|html|json|css)$/.test(name));
  const holding = async (probe: (text: string) => boolean) => {
    const found: string[] = [];
    for (const name of files) if (probe(await readFile(join(folder(), name), 'utf8'))) found.push(name);
    return found;
  };
  const registration = await holding((text) => text.includes('serviceWorker') || /workbox/i.test(text));
  const loader = await holding((text) => text.includes(tagUrl) || text.includes('gtag'));
  if (shipped) {
    expect(registration.length).toBeGreaterThan(0);
    expect(loader.length).toBeGreaterThan(0);
  } else {
    expect(registration).toEqual([]);
    expect(loader).toEqual([]);
  }
});
