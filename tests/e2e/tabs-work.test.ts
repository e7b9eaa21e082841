// Open work in one tab while another tab of the same browser changes what it stands on: nothing is dropped without a word.
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { launchBrowser, type BrowserSession } from './harness';
import { drawer, openNotebook } from './notebook-helpers';
import { callService, latestCode, signIn } from './service';
import { openBoardTab, openDataTab, startTabsHost, type TabsHost } from './tabsHost';

let env: TabsHost;
/** One browser, a fresh profile per test: its tabs share storage, database and locks. */
let browser: BrowserSession;

beforeAll(async () => void (env = await startTabsHost()));
afterAll(() => env?.close());
afterEach(() => browser?.close());

/** Every test starts here, in a browser of its own. */
async function freshProfile(): Promise<void> {
  browser = await launchBrowser({ viewport: { width: 1100, height: 740 } });
}

const editor = (page: Page) => page.getByRole('dialog', { name: 'Note details' });
const pad = (page: Page) => page.locator('.draw-overlay');
const told = (page: Page) => page.getByRole('alertdialog');
const tab = (page: Page, name: string) => page.getByRole('navigation', { name: 'Boards' }).getByLabel(name, { exact: true });
const boardTabs = (page: Page) =>
  page.getByRole('navigation', { name: 'Boards' }).locator('.tab').evaluateAll((els) => els.map((el) => el.getAttribute('aria-label')));

let accounts = 0;
/** The data tab, with the browser signed in to a fresh account, or as a guest's. */
async function profile(signedIn: boolean): Promise<Page> {
  const d = await dataTab();
  if (signedIn) {
    const { token } = await signIn(env.svc, `tabs-work-${++accounts}@example.com`);
    await d.evaluate((t) => localStorage.setItem('marblequill.token', t), token);
  }
  return d;
}

/**
 * The data-layer tab, opened first: once the board tab's offline worker controls the origin, a later
 * one would get the board page instead.
 */
const dataTab = () => openDataTab(browser.context, env);

/** The data tab signs in to a fresh account by e-mail code, and loads its boards (moving the guest's); its token. */
async function signInElsewhere(d: Page): Promise<string> {
  const email = `tabs-mover-${++accounts}@example.com`;
  await d.evaluate((e) => (window as any).data.authStore.requestCode(e), email);
  const code = await latestCode(env.svc, email);
  await d.evaluate(([e, c]) => (window as any).data.authStore.verifyCode(e, c, '#b6884f'), [email, code]);
  await d.evaluate(() => (window as any).data.boardsStore.load());
  return (await d.evaluate(() => localStorage.getItem('marblequill.token')))!;
}

const signOutElsewhere = (d: Page) => d.evaluate(() => (window as any).data.authStore.logout());

const accountNotes = async (token: string) => (await callService<any[]>(env.svc, token, 'GET', '/boards')).flatMap((b) => b.tickets);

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
    await freshProfile();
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

describe("another tab's sign-in or sign-out under open work", () => {
  test.each([
    ['an edited note', async (page: Page) => {
      await page.getByRole('button', { name: 'Open note: click me to edit' }).click();
      await editor(page).getByPlaceholder('description').fill('typed as a guest');
    }, { name: 'click me to edit', description: 'typed as a guest' }],
    ['a new note', async (page: Page) => {
      await page.keyboard.press('n');
      await editor(page).getByPlaceholder('title').fill('water the plants');
    }, { name: 'water the plants', description: null }],
  ])("a guest's %s typed while another tab signs in opens again in the account with the typing; closing saves it there", async (_case, typeInB, saved) => {
    await freshProfile();
    const d = await dataTab();
    const b = await openBoardTab(browser.context, env);
    // A guest note made earlier: the guest's board moves into the account at the sign-in.
    await b.keyboard.press('n');
    await editor(b).getByPlaceholder('title').fill('made as a guest');
    await b.keyboard.press('Enter');
    await editor(b).waitFor({ state: 'detached' });
    await typeInB(b);
    const token = await signInElsewhere(d);
    await expect.poll(() => b.evaluate(() => localStorage.getItem('marblequill.token'))).toBe(token);
    await expect.poll(() => editor(b).getByPlaceholder('title').inputValue()).toBe(saved.name);
    if (saved.description) expect(await editor(b).getByPlaceholder('description').inputValue()).toBe(saved.description);
    expect(await told(b).count()).toBe(0);
    await b.keyboard.press('Control+Enter');
    await editor(b).waitFor({ state: 'detached' });
    await expect.poll(async () => (await accountNotes(token)).find((t) => t.name === saved.name)?.description ?? null).toBe(saved.description);
  });

  test("a guest's edit of a board that does not move (never changed) is said lost as another tab signs in", async () => {
    await freshProfile();
    const d = await dataTab();
    const b = await openBoardTab(browser.context, env);
    await b.getByRole('button', { name: 'Open note: click me to edit' }).click();
    await editor(b).getByPlaceholder('description').fill('typed as a guest');
    await signInElsewhere(d);
    await expect.poll(() => told(b).textContent()).toContain(`couldn't save your changes to "click me to edit" — you were signed in.`);
  });

  test.each([
    ['a guest', 'another tab signs in', false, `couldn't save the new note "sketch" — you were signed in.`],
    ['signed in', 'another tab signs out', true, `couldn't save the new note "sketch" — you were signed out.`],
  ] as const)('%s drawing while %s: the pad says the drawing could not be kept', async (_who, _what, signedIn, notice) => {
    await freshProfile();
    const d = await profile(signedIn);
    const b = await openBoardTab(browser.context, env);
    await openPad(b);
    await stroke(b);
    if (signedIn) await signOutElsewhere(d);
    else await signInElsewhere(d);
    await expect.poll(() => told(b).textContent()).toContain(notice);
  });

  test("a guest's notebook typing just before another tab signs in is all in the account", async () => {
    await freshProfile();
    const d = await dataTab();
    const b = await openBoardTab(browser.context, env);
    await openNotebook(b);
    await drawer(b).getByRole('button', { name: 'start scribbling' }).click();
    await drawer(b).getByPlaceholder('scribble away…').fill('first line');
    await drawer(b).getByText('saved ✓').waitFor();
    await drawer(b).getByPlaceholder('scribble away…').fill('first line, then the last words');
    const token = await signInElsewhere(d);
    const [board] = await callService<any[]>(env.svc, token, 'GET', '/boards');
    await expect.poll(async () => (await callService<any[]>(env.svc, token, 'GET', `/boards/${board.id}/notebook`)).map((p) => p.body)).toEqual([
      'first line, then the last words',
    ]);
  });

  test('signed in, notebook typing not yet saved as another tab signs out is said lost', async () => {
    await freshProfile();
    const d = await profile(true);
    const b = await openBoardTab(browser.context, env);
    await openNotebook(b);
    await drawer(b).getByRole('button', { name: 'start scribbling' }).click();
    await drawer(b).getByPlaceholder('scribble away…').fill('half a thought');
    await signOutElsewhere(d);
    await expect.poll(() => told(b).textContent()).toContain(`couldn't save the notebook page "notes" — you were signed out.`);
  });
});
