// The pieces that are closed at start are fetched on first use: each must still open on that use,
// even when its files are slow to come, and keys pressed meanwhile must not act on the board.
import { afterAll, beforeAll, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { launchBrowser, serveDist, type BrowserSession, type StaticHost } from './harness';

let host: StaticHost;
let browser: BrowserSession;
/** Paths of the page's own scripts and styles that were held back. */
const held: string[] = [];
/** Names of pieces whose script fetches fail, as over a line that is down; and how many did. */
const failing = new Set<string>();
let failed = 0;

beforeAll(async () => {
  host = await serveDist();
  // No worker: every file the page asks for goes through the delay below.
  browser = await launchBrowser({ serviceWorkers: 'block' });
  // Every script and style but the page's first ones arrives late, as over a slow line.
  await browser.context.route(
    (url) => /^\/assets\/.+\.(js|css)$/.test(url.pathname) && !/^\/assets\/index-[^/]+$/.test(url.pathname),
    async (route) => {
      const path = new URL(route.request().url()).pathname;
      held.push(path);
      await new Promise((ok) => setTimeout(ok, 600));
      if ([...failing].some((name) => path.startsWith(`/assets/${name}-`) && path.endsWith('.js'))) {
        failed++;
        await route.abort('internetdisconnected');
        return;
      }
      await route.continue();
    },
  );
});
afterAll(async () => {
  await browser?.close();
  await host?.close();
});

const editor = (page: Page) => page.getByRole('dialog', { name: 'Note details' });
const tabCount = (page: Page) => page.locator('.tab-wrap[data-board-id]').count();

async function freshBoard(): Promise<Page> {
  const page = await browser.context.newPage();
  await page.goto(host.url);
  await page.locator('[data-drop-target="todo"] .note').first().waitFor();
  return page;
}

test('right after the board shows, "n" opens the editor with the title field focused; keys pressed while it comes do nothing', async () => {
  const page = await freshBoard();
  const tabs = await tabCount(page);
  await page.keyboard.press('n');
  await page.keyboard.press('b');
  await editor(page).getByPlaceholder('title').waitFor();
  expect(await page.evaluate(() => document.activeElement?.getAttribute('placeholder'))).toBe('title');
  await page.keyboard.type('first try');
  await page.keyboard.press('Enter');
  await page.getByRole('button', { name: 'Open note: first try' }).waitFor();
  expect(await tabCount(page)).toBe(tabs);
  expect(held.length).toBeGreaterThan(0);
  await page.close();
});

test('the bin, the notebook, the sketch pad and the sign-in dialog each open on their first click', async () => {
  const page = await freshBoard();

  await page.locator('[data-drop-target="bin"]').click();
  const bin = page.getByRole('dialog', { name: 'Bin' });
  await bin.waitFor();
  await bin.getByRole('button', { name: 'Close' }).click();
  await bin.waitFor({ state: 'detached' });

  await page.locator('[data-notebook-toggle]').click();
  const drawer = page.getByRole('complementary', { name: 'Board notebook' });
  await drawer.waitFor();
  await drawer.getByRole('button', { name: 'Close notebook' }).click();
  await drawer.waitFor({ state: 'detached' });

  await page.getByRole('button', { name: 'New note', exact: true }).click();
  await editor(page).getByTitle('Draw this note instead').click();
  const pad = page.locator('.draw-overlay');
  await pad.waitFor();
  await pad.getByRole('button', { name: 'cancel' }).click();
  await pad.waitFor({ state: 'detached' });
  await page.keyboard.press('Escape');
  await editor(page).waitFor({ state: 'detached' });

  await page.getByRole('button', { name: 'log in', exact: true }).click();
  await page.getByLabel('Email').waitFor();
  await page.close();
});

test.each([
  { piece: 'NoteEditor', open: (page: Page) => page.keyboard.press('n'), shown: (page: Page) => editor(page).getByPlaceholder('title') },
  { piece: 'BinDialog', open: (page: Page) => page.locator('[data-drop-target="bin"]').click(), shown: (page: Page) => page.getByRole('dialog', { name: 'Bin' }) },
  { piece: 'LoginDialog', open: (page: Page) => page.getByRole('button', { name: 'log in', exact: true }).click(), shown: (page: Page) => page.getByLabel('Email') },
])('$piece: a fetch that fails says so and leaves nothing half open; the next use opens it', async ({ piece, open, shown }) => {
  const page = await freshBoard();
  failing.add(piece);
  failed = 0;
  await open(page);
  const notice = page.getByRole('alertdialog', { name: 'Heads up' });
  await notice.getByText("That part of the page didn't load.", { exact: false }).waitFor();
  expect(failed).toBeGreaterThan(0);
  failing.delete(piece);
  await notice.getByRole('button', { name: 'OK' }).click();
  await notice.waitFor({ state: 'detached' });
  expect(await page.getByRole('dialog').count()).toBe(0);

  await open(page);
  await shown(page).waitFor();
  await page.close();
});
