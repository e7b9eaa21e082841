// Accounts and sharing as a user clicks them, against the real service binary.
// Set MQ_SCREENSHOTS to a folder to keep a picture of every dialog on the way.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { dragToColumn, launchBrowser, readStoredBoards, serveDist, type BrowserSession, type StaticHost } from './harness';
import { callService, latestCode, latestInviteToken, signIn, startService, type RunningService } from './service';
import { buildPageInto, pageFolder, type BuiltPage } from './servedPage';

const OWNER = 'owner@example.com';
const OWNER_PASSWORD = 'correct horse battery';
const INVITEE = 'invitee@example.com';
const THIRD = 'third@example.com';
const VIEWPORT = { width: 1100, height: 740 };

let folder: BuiltPage;
let host: StaticHost;
let svc: RunningService;
let owner: BrowserSession;
let ownerPage: Page;

async function shot(page: Page, name: string): Promise<void> {
  const dir = process.env.MQ_SCREENSHOTS;
  if (!dir) return;
  await mkdir(dir, { recursive: true });
  // Entry animations end; endless ones (a spinner) never do.
  await page.evaluate(() =>
    Promise.all(document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations !== Infinity).map((a) => a.finished.catch(() => {}))),
  );
  await page.screenshot({ path: join(dir, `${name}.png`) });
}

const api = <T = any>(token: string, method: string, path: string, body?: unknown): Promise<T> =>
  callService<T>(svc, token, method, path, body);

const pageToken = (page: Page) => page.evaluate(() => localStorage.getItem('marblequill.token'));
const noteNames = (page: Page, column: string) =>
  page.locator(`[data-drop-target="${column}"] .note`).evaluateAll((els) => els.map((el) => el.getAttribute('aria-label')));
const tabNames = (page: Page) => page.getByRole('navigation', { name: 'Boards' }).locator('.tab').evaluateAll((els) => els.map((el) => el.getAttribute('aria-label')));

async function openBoard(page: Page, url = host.url): Promise<void> {
  await page.goto(url);
  await page.locator('[data-drop-target="todo"]').waitFor();
}

/** The service's boards of the signed-in page, each with its note names sorted. */
async function serviceBoards(page: Page): Promise<{ name: string; notes: string[] }[]> {
  const token = await pageToken(page);
  const boards = await api<any[]>(token!, 'GET', '/boards');
  return boards.map((b) => ({ name: b.name, notes: b.tickets.map((t: any) => t.name).sort() }));
}

/** Opens the share dialog of the active board through its tab's menu. */
async function openShare(page: Page, item: string): Promise<void> {
  await page.getByRole('button', { name: 'Board options' }).click();
  await page.getByRole('menuitem', { name: item }).click();
  await page.getByRole('dialog', { name: 'Share board' }).waitFor();
}

async function answerQuestion(page: Page, button: string): Promise<void> {
  await page.getByRole('alertdialog').getByRole('button', { name: button }).click();
  await page.getByRole('alertdialog').waitFor({ state: 'detached' });
}

beforeAll(async () => {
  folder = await pageFolder();
  host = await serveDist(folder.dir);
  svc = await startService({ allowedOrigins: [host.origin], appUrl: host.url });
  await buildPageInto(folder, svc.apiUrl);
  owner = await launchBrowser({ viewport: VIEWPORT });
  ownerPage = await owner.context.newPage();
}, 180_000);

afterAll(async () => {
  await owner?.close();
  await svc?.stop();
  await host?.close();
  await folder?.remove();
});

// One owner's story, each test going on from where the one before left the owner's page: never shuffled.
describe('accounts and sharing in the browser', { shuffle: false }, () => {
  test('a guest signs up with a password; every guest note reaches the service once, also after a reload', async () => {
    const page = ownerPage;
    await openBoard(page);
    await page.keyboard.press('n');
    const editor = page.getByRole('dialog', { name: 'Note details' });
    await editor.getByPlaceholder('title').fill('buy milk');
    await editor.getByPlaceholder('title').press('Enter');
    await editor.waitFor({ state: 'detached' });
    // Shown before its write is in.
    const stored = async () => (await readStoredBoards(page)).map((b) => ({ name: b.name, notes: b.tickets.map((t: any) => t.name).sort() }));
    await expect.poll(async () => (await stored())[0]?.notes).toContain('buy milk');
    const guestBoards = await stored();

    await page.locator('header').getByRole('button', { name: 'log in', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Log in' });
    await shot(page, 'login-password');
    await dialog.getByRole('button', { name: 'forgot password? log in with a code' }).click();
    await shot(page, 'login-code-mode');
    await dialog.getByRole('button', { name: 'log in with a password' }).click();
    await dialog.getByRole('button', { name: 'create an account' }).click();
    expect(await dialog.getByRole('heading').textContent()).toBe('create account');
    await dialog.getByPlaceholder('you@example.com').fill(OWNER);
    await dialog.getByPlaceholder('choose a password').fill(OWNER_PASSWORD);
    await shot(page, 'login-signup');
    await dialog.getByRole('button', { name: 'create account' }).click();
    await dialog.getByPlaceholder('00000').waitFor();
    expect(await dialog.locator('.hint b').textContent()).toBe(OWNER);
    await dialog.getByPlaceholder('00000').fill(await latestCode(svc, OWNER));
    await shot(page, 'login-code-step');
    await dialog.getByRole('button', { name: 'create account' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'owner', exact: true }).waitFor();

    await expect.poll(() => serviceBoards(page)).toEqual(guestBoards);
    await page.reload();
    await page.locator('[data-drop-target="todo"]').waitFor();
    await expect.poll(() => noteNames(page, 'todo')).toContain('Open note: buy milk');
    expect(await serviceBoards(page)).toEqual(guestBoards);
    const me = await api(await pageToken(page) as string, 'GET', '/auth/me');
    expect(me.has_password).toBe(true);
  });

  test('"log out" leaves a fresh guest board; "log in" with the password brings the same boards back', async () => {
    const page = ownerPage;
    const before = await serviceBoards(page);
    await page.getByRole('button', { name: 'owner', exact: true }).click();
    await shot(page, 'account-menu');
    await page.getByRole('menuitem', { name: 'log out' }).click();
    await page.locator('header').getByRole('button', { name: 'sign up free' }).waitFor();
    await expect.poll(() => noteNames(page, 'todo')).not.toContain('Open note: buy milk');
    expect(await tabNames(page)).toEqual(['My board']);
    expect(await pageToken(page)).toBeNull();

    await page.locator('header').getByRole('button', { name: 'log in', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Log in' });
    await dialog.getByPlaceholder('you@example.com').fill(OWNER);
    await dialog.getByPlaceholder('password').fill('wrong password');
    await dialog.getByRole('button', { name: 'log in', exact: true }).click();
    await dialog.getByText('wrong email or password').waitFor();
    await dialog.getByPlaceholder('password').fill(OWNER_PASSWORD);
    await dialog.getByPlaceholder('password').press('Enter');
    await dialog.waitFor({ state: 'detached' });
    // An untouched starter board is nothing to move: the account comes back as it was.
    await expect.poll(() => noteNames(page, 'todo')).toContain('Open note: buy milk');
    expect(await tabNames(page)).toEqual(['My board']);
    expect(await serviceBoards(page)).toEqual(before);
  });

  test('settings, password over settings and history look right', async () => {
    const page = ownerPage;
    await page.getByRole('button', { name: 'owner', exact: true }).click();
    await page.getByRole('menuitem', { name: 'settings' }).click();
    const settings = page.getByRole('dialog', { name: 'Settings' });
    await settings.getByRole('button', { name: /change password/ }).waitFor();
    await shot(page, 'settings');
    await settings.getByRole('button', { name: /change password/ }).click();
    await page.getByRole('dialog', { name: 'Change password' }).waitFor();
    await shot(page, 'password-over-settings');
    await page.keyboard.press('Escape');
    await page.getByRole('dialog', { name: 'Change password' }).waitFor({ state: 'detached' });
    expect(await settings.isVisible()).toBe(true);
    await page.keyboard.press('Escape');
    await settings.waitFor({ state: 'detached' });
  });

  test('an invitation link in a fresh profile fills the sign-in dialog; signing in by code joins the board', async () => {
    const page = ownerPage;
    await page.getByRole('navigation', { name: 'Boards' }).locator('.tab').first().dblclick();
    await page.keyboard.type('Groceries');
    await page.keyboard.press('Enter');
    await expect.poll(() => tabNames(page)).toEqual(['Groceries']);
    await openShare(page, 'share / manage access');
    const share = page.getByRole('dialog', { name: 'Share board' });
    expect((await share.getByRole('heading', { level: 2 }).textContent())?.trim()).toBe('share "Groceries"');
    await share.getByPlaceholder('friend@example.com').fill(`  ${INVITEE.toUpperCase()} `);
    await share.getByRole('button', { name: 'send' }).click();
    await share.getByText(INVITEE, { exact: true }).waitFor();
    await share.getByText('7 days left').waitFor();
    await shot(page, 'share-owner');
    await page.keyboard.press('Escape');
    await share.waitFor({ state: 'detached' });

    const token = await latestInviteToken(svc, INVITEE);
    const guest = await launchBrowser({ viewport: VIEWPORT });
    try {
      const p = await guest.context.newPage();
      await p.goto(`${host.url}?invite=${token}`);
      const dialog = p.getByRole('dialog', { name: 'Log in' });
      await expect.poll(() => dialog.getByPlaceholder('you@example.com').inputValue()).toBe(INVITEE);
      expect(new URL(p.url()).searchParams.has('invite')).toBe(false);
      await dialog.getByRole('button', { name: 'forgot password? log in with a code' }).click();
      await dialog.getByRole('button', { name: 'send code' }).click();
      await dialog.getByPlaceholder('00000').fill(await latestCode(svc, INVITEE));
      await dialog.getByRole('button', { name: 'log in' }).click();
      const toast = p.getByRole('button', { name: 'Joined board' });
      await toast.waitFor();
      expect((await toast.textContent())?.replace(/\s+/g, ' ').trim()).toBe('✓ joined Groceries');
      await shot(p, 'toast');
      await expect.poll(() => noteNames(p, 'todo')).toContain('Open note: buy milk');
      const active = p.getByRole('navigation', { name: 'Boards' }).locator('.tab[aria-current="true"]');
      expect(await active.getAttribute('aria-label')).toBe('Groceries');
      expect(await active.locator('.shared-dot').count()).toBe(1);

      // The member's view, and leaving: the board leaves its tabs and the owner's list.
      await openShare(p, 'see who has access');
      const access = p.getByRole('dialog', { name: 'Share board' });
      await access.getByText(OWNER, { exact: true }).waitFor();
      await shot(p, 'share-member');
      await access.getByRole('button', { name: 'leave this board' }).click();
      await answerQuestion(p, 'Leave');
      await access.waitFor({ state: 'detached' });
      // The invitee's own first board exists or not, as its first load came before or after the joining.
      await expect.poll(() => tabNames(p)).not.toContain('Groceries');
      expect(await p.locator('.shared-dot').count()).toBe(0);
      expect(await noteNames(p, 'todo')).not.toContain('Open note: buy milk');
    } finally {
      await guest.close();
    }

    const ownerToken = (await pageToken(page))!;
    const boards = await api<any[]>(ownerToken, 'GET', '/boards');
    const mine = boards.find((b) => b.tickets.some((t: any) => t.name === 'buy milk'));
    const access = await api(ownerToken, 'GET', `/boards/${mine.id}/access`);
    expect(access.members.map((m: any) => m.email)).toEqual([OWNER]);
  });

  test('the owner removes a member from the share dialog', async () => {
    const page = ownerPage;
    const ownerToken = (await pageToken(page))!;
    const board = (await api<any[]>(ownerToken, 'GET', '/boards')).find((b) => b.tickets.some((t: any) => t.name === 'buy milk'));
    await api(ownerToken, 'POST', `/boards/${board.id}/invitations`, { email: THIRD, role: 'editor' });
    const third = await signIn(svc, THIRD);
    await api(third.token, 'POST', '/invitations/accept', { token: await latestInviteToken(svc, THIRD) });

    await openShare(page, 'share / manage access');
    const share = page.getByRole('dialog', { name: 'Share board' });
    const row = share.locator('li', { hasText: THIRD });
    await row.getByRole('button', { name: 'remove' }).click();
    await page.keyboard.press('Escape'); // declines the question, keeps the dialog
    expect(await share.isVisible()).toBe(true);
    await row.getByRole('button', { name: 'remove' }).click();
    await answerQuestion(page, 'Remove');
    await row.waitFor({ state: 'detached' });
    expect((await api(ownerToken, 'GET', `/boards/${board.id}/access`)).members.map((m: any) => m.email)).toEqual([OWNER]);
    await page.keyboard.press('Escape');
    await share.waitFor({ state: 'detached' });
  });

  test('a note moved to "Done" is under "today" in the history; "↩" puts it back in "To do"', async () => {
    const page = ownerPage;
    await expect.poll(() => noteNames(page, 'todo')).toContain('Open note: buy milk');
    await dragToColumn(page, page.getByRole('button', { name: 'Open note: buy milk', exact: true }), 'done');
    await expect.poll(() => noteNames(page, 'done')).toContain('Open note: buy milk');
    await expect.poll(async () => (await serviceBoards(page)).some((b) => b.notes.includes('buy milk'))).toBe(true);

    await page.getByRole('button', { name: 'owner', exact: true }).click();
    await page.getByRole('menuitem', { name: 'history' }).click();
    const history = page.getByRole('dialog', { name: 'History' });
    const today = history.locator('section', { hasText: 'today' });
    await today.getByText('buy milk').waitFor();
    await shot(page, 'history');
    await today.locator('li', { hasText: 'buy milk' }).getByRole('button', { name: 'restore' }).click();
    await today.locator('li', { hasText: 'buy milk' }).waitFor({ state: 'detached' });
    await expect.poll(() => noteNames(page, 'todo')).toContain('Open note: buy milk');
    await page.keyboard.press('Escape');
    await history.waitFor({ state: 'detached' });
  });
});
