// Open work in one tab while another tab of the same browser changes what it stands on: nothing is dropped without a word.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { launchBrowser, type BrowserSession } from './harness';
import { signIn } from './service';
import { openBoardTab, openDataTab, startTabsHost, type TabsHost } from './tabsHost';

let env: TabsHost;
let browser: BrowserSession;

beforeAll(async () => {
  env = await startTabsHost();
});
afterAll(async () => {
  await env?.close();
});
beforeEach(async () => {
  browser = await launchBrowser({ viewport: { width: 1100, height: 740 } });
});
afterEach(async () => {
  await browser?.close();
});

const editor = (page: Page) => page.getByRole('dialog', { name: 'Note details' });
const pad = (page: Page) => page.locator('.draw-overlay');
const told = (page: Page) => page.getByRole('alertdialog');
const tab = (page: Page, name: string) => page.getByRole('navigation', { name: 'Boards' }).getByLabel(name, { exact: true });
const boardTabs = (page: Page) =>
  page.getByRole('navigation', { name: 'Boards' }).locator('.tab').evaluateAll((els) => els.map((el) => el.getAttribute('aria-label')));

let accounts = 0;
/** Both tabs of the browser signed in to a fresh account, or guests. */
async function profile(signedIn: boolean): Promise<void> {
  if (!signedIn) return;
  const { token } = await signIn(env.svc, `tabs-work-${++accounts}@example.com`);
  const d = await openDataTab(browser.context, env);
  await d.evaluate((t) => localStorage.setItem('marblequill.token', t), token);
  await d.close();
}

async function openPad(page: Page): Promise<void> {
  await page.getByRole('button', { name: 'New note', exact: true }).click();
  await editor(page).getByTitle('Draw this note instead').click();
  await pad(page).waitFor();
}

async function stroke(page: Page): Promise<void> {
  await page.mouse.move(400, 300);
  await page.mouse.down();
  await page.mouse.move(520, 360, { steps: 10 });
  await page.mouse.up();
}

describe('the sketch pad on a board deleted in another tab', () => {
  test.each([
    ['a guest', false],
    ['signed in', true],
  ])('%s: saving says the note is gone, and the pad and the board go', async (_who, signedIn) => {
    await profile(signedIn);
    const a = await openBoardTab(browser.context, env);
    await a.keyboard.press('b');
    await a.getByPlaceholder('board name').fill('Doomed');
    await a.keyboard.press('Enter');
    await tab(a, 'Doomed').waitFor();
    const b = await openBoardTab(browser.context, env);
    await tab(b, 'Doomed').click();
    await openPad(b);
    await stroke(b);

    await tab(a, 'Doomed').click();
    await a.getByRole('button', { name: 'Board options', exact: true }).click();
    await a.getByRole('menu').getByRole('menuitem', { name: 'delete board' }).click();
    await a.getByRole('alertdialog').getByRole('button', { name: 'Delete' }).click();
    await tab(a, 'Doomed').waitFor({ state: 'detached' });

    await pad(b).getByRole('button', { name: 'save note' }).click();
    await expect.poll(() => told(b).textContent()).toContain(`couldn't save the new note "sketch" — it is gone.`);
    expect(await pad(b).count()).toBe(0);
    expect(await editor(b).count()).toBe(0);
    await told(b).getByRole('button', { name: 'OK' }).click();
    await expect.poll(() => boardTabs(b)).toEqual(['My board']);
  });
});
