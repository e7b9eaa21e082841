// The quote of the day on the extension's new-tab page: the built page loaded as an unpacked extension.
import { cp, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { CHROMIUM, CHROMIUM_ARGS, DIST } from './harness';
import { quietConsole } from './notebook-helpers';

let folder: string;
let profile: string;
let context: BrowserContext;

beforeAll(async () => {
  // The page beside a new-tab manifest of the least kind, until the extension build stands on its own.
  folder = await mkdtemp(join(tmpdir(), 'mq-extension-'));
  await cp(DIST, folder, { recursive: true });
  await writeFile(
    join(folder, 'manifest.json'),
    JSON.stringify({ manifest_version: 3, name: 'marblequill test', version: '1.0', chrome_url_overrides: { newtab: 'index.html' } }),
  );
  profile = await mkdtemp(join(tmpdir(), 'mq-chromium-'));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [...CHROMIUM_ARGS, `--disable-extensions-except=${folder}`, `--load-extension=${folder}`],
    ignoreDefaultArgs: ['--disable-extensions'],
    viewport: { width: 1100, height: 740 },
  });
});
afterAll(async () => {
  await context?.close();
  await rm(profile, { recursive: true, force: true });
  await rm(folder, { recursive: true, force: true });
});

const quote = (page: Page) => page.getByRole('complementary', { name: 'Quote of the day' });

async function newTab(at?: Date): Promise<Page> {
  const page = await context.newPage();
  if (at) await page.clock.install({ time: at });
  await page.goto('chrome://newtab');
  await page.locator('[data-drop-target="todo"]').waitFor();
  expect(await page.evaluate(() => location.protocol)).toBe('chrome-extension:');
  return page;
}

async function dragTo(page: Page, x: number, y: number): Promise<void> {
  const box = (await quote(page).boundingBox())!;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(x, y, { steps: 10 });
  await page.mouse.up();
}

describe('quote of the day on the new-tab page', () => {
  it('shows, springs back when dropped beside the bin, goes on the bin, and is back the next day', async () => {
    const page = await newTab();
    const problems = quietConsole(page);
    await quote(page).waitFor();
    const text = await quote(page).locator('p').first().textContent();
    expect(text?.length).toBeGreaterThan(20);
    await page.screenshot({ path: '/tmp/mq-quote-1100x740.png' });

    const home = (await quote(page).boundingBox())!;
    await dragTo(page, 500, 300);
    await expect.poll(async () => (await quote(page).boundingBox())!.x).toBeCloseTo(home.x, 0);

    const bin = (await page.locator('[data-drop-target="bin"]').boundingBox())!;
    await dragTo(page, bin.x + bin.width / 2, bin.y + bin.height / 2);
    await quote(page).waitFor({ state: 'detached' });
    const today = await page.evaluate(() => localStorage.getItem('marblequill.quoteDismissedDate'));
    const [y, m, d] = today!.split('-').map(Number);
    expect(today).toBe(await page.evaluate(() => { const n = new Date(); return `${n.getFullYear()}-${n.getMonth()}-${n.getDate()}`; }));
    expect(problems).toEqual([]);
    await page.close();

    const sameDay = await newTab();
    await sameDay.waitForTimeout(300);
    expect(await quote(sameDay).count()).toBe(0);
    await sameDay.close();

    const nextDay = await newTab(new Date(y, m, d + 1, 9, 0));
    await quote(nextDay).waitFor();
    expect(await quote(nextDay).locator('p').first().textContent()).not.toBe(text);
    await nextDay.close();
  });

  it('is not shown on a window 900 px wide', async () => {
    const page = await newTab(new Date(2031, 5, 2, 9, 0));
    await quote(page).waitFor();
    await page.setViewportSize({ width: 900, height: 740 });
    await expect.poll(() => page.locator('.quote-note').isVisible()).toBe(false);
    expect(await page.locator('.quote-note').count()).toBe(1);
    await page.close();
  });
});
