// A guest's browser storage that keeps nothing, or is held by a tab of another build (run `npm run build` first).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { dragToColumn, launchBrowser, readStoredBoards, serveDist, type BrowserSession, type StaticHost } from './harness';
import { drawer, openNotebook } from './notebook-helpers';
import { watchConsole } from './visitors-support';

let host: StaticHost;
beforeAll(async () => {
  host = await serveDist();
});
afterAll(() => host?.close());

const FULL = "your changes can't be kept in this browser — its storage is full.";
const GONE_AFTER_RELOAD = "your changes can't be kept in this browser — they'll be gone after a reload.";

const card = (page: Page, name: string) => page.getByRole('button', { name: `Open note: ${name}` });
const columnOf = (page: Page, name: string) =>
  card(page, name).evaluate((el) => el.closest('[data-drop-target]')?.getAttribute('data-drop-target'));
const editor = (page: Page) => page.getByRole('dialog', { name: 'Note details' });
const alert = (page: Page) => page.getByRole('alertdialog');
const binButton = (page: Page) => page.locator('[data-drop-target="bin"]');
const strip = (page: Page) => page.getByRole('note');

/** The notes on screen, each with its column, and the bin's count, sorted. */
const screen = (page: Page) =>
  page.evaluate(() => ({
    notes: [...document.querySelectorAll('[data-drop-target] .note')]
      .map((n) => `${n.closest('[data-drop-target]')!.getAttribute('data-drop-target')}: ${n.getAttribute('aria-label')}`)
      .sort(),
    bin: document.querySelector('[data-drop-target="bin"]')!.getAttribute('aria-label'),
  }));

async function board(page: Page): Promise<void> {
  await page.goto(host.url);
  await page.locator('[data-drop-target="todo"]').waitFor();
}

async function closeAlert(page: Page, text: string): Promise<void> {
  await alert(page).getByText(text).waitFor();
  await alert(page).getByRole('button', { name: 'OK' }).click();
  await alert(page).waitFor({ state: 'detached' });
}

/** Every write to the page's database refused as a full disk refuses it; reads still work. */
const REFUSE_WRITES = `(() => {
  const refuse = () => { throw new DOMException('The quota has been exceeded.', 'QuotaExceededError'); };
  for (const name of ['put', 'add', 'delete', 'clear']) IDBObjectStore.prototype[name] = refuse;
})();`;

describe('a guest whose browser refuses every write', () => {
  let browser: BrowserSession;
  beforeAll(async () => {
    browser = await launchBrowser({ viewport: { width: 1100, height: 740 } });
  });
  afterAll(() => browser?.close());

  it('is told once that the storage is full, and sees only what is stored, also after a reload', async () => {
    const page = await browser.context.newPage();
    await board(page);
    // One note in the bin while writes still work.
    await card(page, 'press n for a new note').dragTo(binButton(page));
    await expect.poll(async () => (await readStoredBoards(page))[0].tickets.filter((t: any) => t.status === 'bin').length).toBe(1);

    await browser.context.addInitScript(REFUSE_WRITES);
    await page.reload();
    await page.locator('[data-drop-target="todo"]').waitFor();
    const problems = watchConsole(page);
    const stored = await screen(page);

    // A new note: told why, once, and it does not stay as if kept.
    await page.getByRole('button', { name: 'New note', exact: true }).click();
    await editor(page).getByPlaceholder('title').fill('milk');
    await editor(page).getByPlaceholder('title').press('Enter');
    await closeAlert(page, FULL);
    await expect.poll(() => card(page, 'milk').count()).toBe(0);
    expect(await strip(page).textContent()).toContain("your notes can't be kept in this browser — its storage is full.");

    // An edit goes back to what is stored, and says so.
    await card(page, 'click me to edit').click();
    await editor(page).getByPlaceholder('title').fill('edited');
    await editor(page).getByRole('button', { name: 'Close' }).click();
    await closeAlert(page, 'couldn\'t save your changes to "edited" — they are gone.');
    await expect.poll(() => card(page, 'click me to edit').count()).toBe(1);

    // A move snaps back, without telling again.
    await dragToColumn(page, card(page, 'drag me to done →'), 'done');
    await expect.poll(() => columnOf(page, 'drag me to done →')).toBe('todo');
    expect(await alert(page).count()).toBe(0);

    // Emptying the bin leaves its note in it.
    await binButton(page).click();
    await page.getByRole('dialog', { name: 'Bin' }).getByRole('button', { name: 'empty bin' }).click();
    await expect.poll(() => binButton(page).getAttribute('aria-label')).toBe('Open bin (1)');

    // A sketch stays on the pad, said not saved.
    await page.getByRole('button', { name: 'New note', exact: true }).click();
    await editor(page).getByTitle('Draw this note instead').click();
    const surface = (await page.locator('canvas.surface').boundingBox())!;
    await page.mouse.move(surface.x + 100, surface.y + 100);
    await page.mouse.down();
    await page.mouse.move(surface.x + 300, surface.y + 200, { steps: 8 });
    await page.mouse.up();
    await page.getByRole('button', { name: 'save note' }).click();
    await page.locator('.draw-overlay').getByText("couldn't save — try again").waitFor();
    await page.locator('.draw-overlay').getByRole('button', { name: 'cancel' }).click();
    await alert(page).getByRole('button', { name: 'Discard' }).click();
    await page.locator('.draw-overlay').waitFor({ state: 'detached' });
    await page.keyboard.press('Escape');
    await editor(page).waitFor({ state: 'detached' });

    // The notebook does not say "saved ✓" for a page it could not write.
    await openNotebook(page);
    await drawer(page).getByRole('button', { name: 'start scribbling' }).click();
    await drawer(page).getByPlaceholder('scribble away…').fill('call the plumber');
    await drawer(page).getByText("couldn't save").waitFor();
    expect(await drawer(page).getByText('saved ✓').count()).toBe(0);
    await drawer(page).getByRole('button', { name: 'Close notebook' }).click();

    expect(await screen(page)).toEqual(stored);
    expect(problems).toEqual([]);
    await page.reload();
    await page.locator('[data-drop-target="todo"]').waitFor();
    expect(await screen(page)).toEqual(stored);
    await page.close();
  });
});
