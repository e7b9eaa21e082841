// A guest's browser storage that keeps nothing, or is held by a tab of another build (run `npm run build` first).
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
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
    // What was typed comes back in its editor, to copy or try again; closed unchanged, it is let go.
    await editor(page).getByText("couldn't save the new note — it's still here").waitFor();
    expect(await editor(page).getByPlaceholder('title').inputValue()).toBe('milk');
    await editor(page).getByPlaceholder('title').press('Enter');
    await closeAlert(page, 'couldn\'t save the new note "milk" — it is gone.');
    await expect.poll(() => card(page, 'milk').count()).toBe(0);
    expect(await strip(page).textContent()).toContain("your notes can't be kept in this browser — its storage is full.");

    // An edit goes back to what is stored; the editor holds it until let go, and says so.
    await card(page, 'click me to edit').click();
    await editor(page).getByPlaceholder('title').fill('edited');
    await editor(page).getByRole('button', { name: 'Close' }).click();
    await editor(page).getByText("couldn't save your changes — they're still here").waitFor();
    expect(await editor(page).getByPlaceholder('title').inputValue()).toBe('edited');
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

/** A tab of this origin without the page: a stand-in for a tab of another build. */
async function standIn(browser: BrowserSession): Promise<Page> {
  const page = await browser.context.newPage();
  await page.route(`${host.origin}/stand-in`, (route) => route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>stand-in</title>' }));
  await page.goto(`${host.origin}/stand-in`);
  return page;
}

/** Opens the page's database at `version` in the stand-in and keeps it open, as another build's tab would. */
const holdDatabase = (page: Page, version: number) =>
  page.evaluate(
    (v) =>
      new Promise<string>((ok) => {
        const open = indexedDB.open('marblequill', v);
        open.onupgradeneeded = () => {
          if (!open.result.objectStoreNames.contains('boards')) open.result.createObjectStore('boards', { keyPath: 'id' });
        };
        open.onblocked = () => ok('blocked');
        open.onsuccess = () => {
          (window as unknown as { held: IDBDatabase }).held = open.result;
          ok('open');
        };
        open.onerror = () => ok('failed');
      }),
    version,
  );

describe('a guest without a usable database at start', () => {
  it.each([
    ['a newer build left its database', async (browser: BrowserSession) => {
      const other = await standIn(browser);
      expect(await holdDatabase(other, 3)).toBe('open');
      await other.close();
    }],
    ['the browser refuses to open it', (browser: BrowserSession) =>
      browser.context.addInitScript(`IDBFactory.prototype.open = () => { throw new DOMException('denied', 'SecurityError'); };`)],
  ])('%s: told once at start, the board works from memory', async (_name, arrange) => {
    const browser = await launchBrowser();
    try {
      await arrange(browser);
      const page = await browser.context.newPage();
      const problems = watchConsole(page);
      await board(page);
      await closeAlert(page, GONE_AFTER_RELOAD);
      expect(await strip(page).textContent()).toContain("your notes can't be kept in this browser.");

      await page.getByRole('button', { name: 'New note', exact: true }).click();
      await editor(page).getByPlaceholder('title').fill('milk');
      await editor(page).getByPlaceholder('title').press('Enter');
      await card(page, 'milk').waitFor();
      await dragToColumn(page, card(page, 'milk'), 'done');
      await expect.poll(() => columnOf(page, 'milk')).toBe('done');
      // A refresh (the window regains focus) reads nothing and keeps what memory holds.
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await binButton(page).click();
      await page.getByRole('dialog', { name: 'Bin' }).getByRole('button', { name: 'Close' }).click();
      expect(await card(page, 'milk').count()).toBe(1);
      expect(await alert(page).count()).toBe(0);

      await page.reload();
      await page.locator('[data-drop-target="todo"]').waitFor();
      await closeAlert(page, GONE_AFTER_RELOAD);
      expect(await card(page, 'milk').count()).toBe(0);
      expect(problems).toEqual([]);
    } finally {
      await browser.close();
    }
  });
});

describe('tabs of builds with different database versions', () => {
  let browser: BrowserSession;
  beforeEach(async () => {
    browser = await launchBrowser();
  });
  afterEach(() => browser?.close());

  it('a tab asked to upgrade lets the database go and asks to be reloaded', async () => {
    const page = await browser.context.newPage();
    const problems = watchConsole(page);
    await board(page);
    const newer = await standIn(browser);
    expect(await holdDatabase(newer, 3)).toBe('open');
    await alert(page).getByText('marblequill was updated in another tab — reload this one to go on.').waitFor();
    // Listened for before the click, which the load may follow before the click's answer comes back.
    const loaded = page.waitForEvent('load');
    await alert(page).getByRole('button', { name: 'reload' }).click();
    await loaded;
    expect(problems).toEqual([]);
  });

  it('a new tab waiting for an older one says why, and opens once it is closed', async () => {
    const older = await standIn(browser);
    expect(await holdDatabase(older, 1)).toBe('open');
    const page = await browser.context.newPage();
    await page.goto(host.url);
    await page.getByText('an older marblequill is open in another tab — close it to go on.').waitFor();
    await older.close();
    await page.locator('[data-drop-target="todo"]').waitFor();
    expect(await card(page, 'drag me to done →').count()).toBe(1);
  });
});
