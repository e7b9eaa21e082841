// An account's boards at the edges of a session, against the real service binary: a member left
// without boards, and a signed-in page opened while the service cannot be reached.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { dragToColumn, launchBrowser, readStoredAll, serveDist, type BrowserSession, type StaticHost } from './harness';
import { drawer, openNotebook, storedNotebooks } from './notebook-helpers';
import { callService, latestInviteToken, signIn, startService, type RunningService } from './service';
import { buildPageInto, pageFolder, untilCachedAsServed, type BuiltPage } from './servedPage';

const VIEWPORT = { width: 1100, height: 740 };

let folder: BuiltPage;
let host: StaticHost;
let svc: RunningService;
const browsers: BrowserSession[] = [];

beforeAll(async () => {
  folder = await pageFolder();
  host = await serveDist(folder.dir);
  svc = await startService({ allowedOrigins: [host.origin], appUrl: host.url });
  await buildPageInto(folder, svc.apiUrl);
}, 180_000);

afterAll(async () => {
  for (const b of browsers) await b.close();
  await svc?.stop();
  await host?.close();
  await folder?.remove();
});

const api = <T = any>(token: string, method: string, path: string, body?: unknown): Promise<T> =>
  callService<T>(svc, token, method, path, body);

/** A page signed in with the token, in a profile of its own; workers blocked so a halted service is really gone. */
async function pageWithToken(token: string): Promise<Page> {
  const browser = await launchBrowser({ viewport: VIEWPORT, serviceWorkers: 'block' });
  browsers.push(browser);
  const page = await browser.context.newPage();
  await page.goto(host.url);
  await page.evaluate((t) => localStorage.setItem('marblequill.token', t), token);
  await openBoard(page);
  await untilCachedAsServed(page, svc, token);
  return page;
}

async function openBoard(page: Page): Promise<void> {
  await page.reload();
  await page.locator('[data-drop-target="todo"]').waitFor();
}

const tabNames = (page: Page) =>
  page.getByRole('navigation', { name: 'Boards' }).locator('.tab').evaluateAll((els) => els.map((el) => el.getAttribute('aria-label')));
const activeTab = (page: Page) =>
  page.getByRole('navigation', { name: 'Boards' }).locator('.tab[aria-current="true"]').getAttribute('aria-label');
const noteNames = (page: Page, column: string) =>
  page.locator(`[data-drop-target="${column}"] .note`).evaluateAll((els) => els.map((el) => el.getAttribute('aria-label')));

async function answerQuestion(page: Page, button: string): Promise<void> {
  await page.getByRole('alertdialog').getByRole('button', { name: button }).click();
  await page.getByRole('alertdialog').waitFor({ state: 'detached' });
}

describe('a member left without boards', () => {
  let owner: { token: string; user: Record<string, unknown> };
  let shared: { id: string };

  beforeAll(async () => {
    owner = await signIn(svc, 'owner@example.com');
    shared = await api(owner.token, 'POST', '/boards', { id: crypto.randomUUID(), name: 'Shared plans' });
    await api(owner.token, 'POST', '/tickets', { id: crypto.randomUUID(), board_id: shared.id, name: 'book the hall', status: 'todo', position: 1, rotation: 0 });
  });

  test.each([
    ['leaves it', async (page: Page) => {
      await page.getByRole('button', { name: 'Board options' }).click();
      await page.getByRole('menuitem', { name: 'see who has access' }).click();
      const access = page.getByRole('dialog', { name: 'Share board' });
      await access.getByRole('button', { name: 'leave this board' }).click();
      await answerQuestion(page, 'Leave');
      await access.waitFor({ state: 'detached' });
    }],
    ['is removed by the owner', async (page: Page, memberId: string) => {
      await api(owner.token, 'DELETE', `/boards/${shared.id}/members/${memberId}`);
      // The page looks again when its window takes the focus; one refresh passes per 1.5 s, so the
      // trigger is repeated until one has passed since the removal.
      const focus = () => page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await expect.poll(async () => (await focus(), tabNames(page)), { interval: 700 }).not.toContain('Shared plans');
    }],
  ])('a member who %s, of their only board, is shown a first board of their own, as a first load would', async (name, lose) => {
    const email = `member-${name.split(' ')[0]}@example.com`;
    await api(owner.token, 'POST', `/boards/${shared.id}/invitations`, { email, role: 'editor' });
    const member = await signIn(svc, email);
    await api(member.token, 'POST', '/invitations/accept', { token: await latestInviteToken(svc, email) });
    const page = await pageWithToken(member.token);
    expect(await tabNames(page)).toEqual(['Shared plans']);

    await lose(page, member.user.id as string);

    await expect.poll(() => tabNames(page)).toEqual(['My board']);
    expect(await activeTab(page)).toBe('My board');
    await expect.poll(() => noteNames(page, 'doing')).toEqual(['Open note: press n for a new note']);
    expect(await page.getByRole('button', { name: 'New note', exact: true }).isEnabled()).toBe(true);
    const served = await api<any[]>(member.token, 'GET', '/boards');
    expect(served.map((b) => [b.name, b.tickets.length])).toEqual([['My board', 3]]);
  }, 60_000);
});

describe('a signed-in page opened while the service is unreachable', () => {
  test('shows the cached boards; a change to them fails as offline and nothing comes back twice once the service answers', async () => {
    const { token } = await signIn(svc, 'traveller@example.com');
    const board = await api(token, 'POST', '/boards', { id: crypto.randomUUID(), name: 'Trip' });
    await api(token, 'POST', '/tickets', { id: crypto.randomUUID(), board_id: board.id, name: 'pack socks', status: 'todo', position: 1, rotation: 0 });
    await api(token, 'POST', `/boards/${board.id}/notebook`, { title: 'route', body: 'north first' });
    const page = await pageWithToken(token);
    await expect.poll(() => noteNames(page, 'todo')).toEqual(['Open note: pack socks']);
    // Opened once online, so the cache holds the board's page.
    await openNotebook(page);
    await expect.poll(() => drawer(page).getByLabel('Page title').inputValue()).toBe('route');
    // Shown before it is cached, and a drawer closed meanwhile caches nothing.
    await expect.poll(async () => (await storedNotebooks(page)).flat().map((p) => p.title)).toEqual(['route']);
    await drawer(page).getByRole('button', { name: 'Close notebook' }).click();

    await svc.halt();
    try {
      await openBoard(page);
      // No session could be confirmed: the page runs as a guest over the account's cached boards.
      await page.locator('header').getByRole('button', { name: 'log in', exact: true }).waitFor();
      expect(await tabNames(page)).toEqual(['Trip']);

      // A move goes back where it was.
      const card = page.getByRole('button', { name: 'Open note: pack socks', exact: true });
      await dragToColumn(page, card, 'done');
      await expect.poll(() => noteNames(page, 'todo')).toEqual(['Open note: pack socks']);
      expect(await noteNames(page, 'done')).toEqual([]);

      // Typed changes that cannot be kept are said to be gone.
      await card.click();
      const editor = page.getByRole('dialog', { name: 'Note details' });
      await editor.getByPlaceholder('title').fill('pack warm socks');
      await editor.getByPlaceholder('title').press('Enter');
      const alert = page.getByRole('alertdialog');
      await expect.poll(() => alert.textContent()).toContain(`couldn't save your changes to "pack warm socks" — they are gone.`);
      await alert.getByRole('button', { name: 'OK' }).click();
      await expect.poll(() => noteNames(page, 'todo')).toEqual(['Open note: pack socks']);

      await openNotebook(page);
      await drawer(page).getByPlaceholder('scribble away…').fill('south first');
      await drawer(page).getByText("couldn't save").waitFor();
      await drawer(page).getByRole('button', { name: 'New page' }).click();
      await expect.poll(() => alert.textContent()).toContain("couldn't create a page — are you offline?");
      await alert.getByRole('button', { name: 'OK' }).click();

      const meta = await page.evaluate(
        () =>
          new Promise<unknown>((ok, fail) => {
            const open = indexedDB.open('marblequill');
            open.onerror = () => fail(open.error);
            open.onsuccess = () => {
              const get = open.result.transaction('meta').objectStore('meta').get('guestMode');
              get.onsuccess = () => ok(get.result ?? null);
            };
          }),
      );
      expect(meta).not.toBe(true);
      expect((await readStoredAll(page, 'boards')).map((b) => b.tickets.map((t: any) => [t.name, t.status]))).toEqual([[['pack socks', 'todo']]]);
    } finally {
      await svc.restart();
    }

    await openBoard(page);
    await page.locator('header').getByRole('button', { name: 'traveller', exact: true }).waitFor();
    await expect.poll(() => noteNames(page, 'todo')).toEqual(['Open note: pack socks']);
    expect(await page.getByRole('alertdialog').count()).toBe(0);
    const served = await api<any[]>(token, 'GET', '/boards');
    expect(served.map((b) => [b.name, b.tickets.map((t: any) => [t.name, t.status])])).toEqual([['Trip', [['pack socks', 'todo']]]]);
    const pages = await api<any[]>(token, 'GET', `/boards/${board.id}/notebook`);
    expect(pages.map((p) => [p.title, p.body])).toEqual([['route', 'north first']]);
  }, 90_000);

  test.each([
    ['its window takes the focus', (page: Page) => page.evaluate(() => window.dispatchEvent(new Event('focus')))],
    ['it becomes visible', (page: Page) => page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')))],
  ])('reconnects once the service answers again and %s: signed in, with the service\'s list, and nothing done offline replayed', async (trigger, wake) => {
    const email = `returning-${trigger.split(' ')[0]}@example.com`;
    const { token } = await signIn(svc, email);
    const board = await api(token, 'POST', '/boards', { id: crypto.randomUUID(), name: 'Trip' });
    await api(token, 'POST', '/tickets', { id: crypto.randomUUID(), board_id: board.id, name: 'pack socks', status: 'todo', position: 1, rotation: 0 });
    const page = await pageWithToken(token);
    const account = page.locator('header').getByRole('button', { name: email.split('@')[0], exact: true });
    const card = page.getByRole('button', { name: 'Open note: pack socks', exact: true });

    await svc.halt();
    try {
      await openBoard(page);
      await page.locator('header').getByRole('button', { name: 'log in', exact: true }).waitFor();
      await dragToColumn(page, card, 'doing');
      await expect.poll(() => noteNames(page, 'todo')).toEqual(['Open note: pack socks']);
      // Still unreachable: a trigger changes nothing.
      await wake(page);
      expect(await account.count()).toBe(0);
    } finally {
      await svc.restart();
    }
    await api(token, 'POST', '/boards', { id: crypto.randomUUID(), name: 'Return' });

    // The policy lets one refresh through per 1.5 s: the trigger is repeated until one passes.
    await expect.poll(async () => (await wake(page), account.count()), { interval: 700 }).toBe(1);
    await expect.poll(() => tabNames(page)).toEqual(['Trip', 'Return']);
    expect(await noteNames(page, 'todo')).toEqual(['Open note: pack socks']);
    const served = async () => (await api<any[]>(token, 'GET', '/boards')).flatMap((b) => b.tickets.map((t: any) => [t.name, t.status]));
    expect(await served()).toEqual([['pack socks', 'todo']]);

    await dragToColumn(page, card, 'done');
    await expect.poll(served).toEqual([['pack socks', 'done']]);
    expect(await noteNames(page, 'done')).toEqual(['Open note: pack socks']);
    expect(await page.getByRole('alertdialog').count()).toBe(0);
  }, 90_000);
});
