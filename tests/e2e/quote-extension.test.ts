// The quote of the day on the extension's new-tab page: the extension's folder loaded unpacked.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { CHROMIUM, CHROMIUM_ARGS } from './harness';
import { buildPage, watchConsole } from './visitors-support';

let folder: Awaited<ReturnType<typeof buildPage>>;
let profile: string;
let context: BrowserContext;

beforeAll(async () => {
  folder = await buildPage({ extension: true });
  profile = await mkdtemp(join(tmpdir(), 'mq-chromium-'));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [...CHROMIUM_ARGS, `--disable-extensions-except=${folder.dir}`, `--load-extension=${folder.dir}`],
    ignoreDefaultArgs: ['--disable-extensions'],
    viewport: { width: 1100, height: 740 },
  });
}, 180_000);
afterAll(async () => {
  await context?.close();
  if (profile) await rm(profile, { recursive: true, force: true });
  await folder?.remove();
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
    const problems = watchConsole(page);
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
    // The quote comes with the pieces the first board does without, the focus timer among them.
    await sameDay.getByRole('button', { name: 'Start a focus timer' }).waitFor();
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
    // The testimonial wall's notes share the class name, so the quote is found by its label.
    const note = page.locator('aside.quote-note[aria-label="Quote of the day"]');
    await expect.poll(() => note.isVisible()).toBe(false);
    expect(await note.count()).toBe(1);
    await page.close();
  });
});
