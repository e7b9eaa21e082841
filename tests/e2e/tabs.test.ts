// Several tabs of one browser against the real service: nothing lost, nothing stuck.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import type { Page, Route } from 'playwright-core';
import { launchBrowser, readStoredBoards, readStoredBoardsOnceMade, readStoredNote, writeStoredBoard, type BrowserSession } from './harness';
import { latestCode, signIn } from './service';
import { untilStarterNotesServed } from './servedPage';
import { openBoardTab, openDataTab, shownNotes, startTabsHost, type TabsHost } from './tabsHost';

let env: TabsHost;
let browser: BrowserSession;

beforeAll(async () => {
  env = await startTabsHost();
});
afterAll(async () => {
  await env?.close();
});
beforeEach(async () => {
  browser = await launchBrowser({ viewport: { width: 1100, height: 900 } });
});
afterEach(async () => {
  await browser?.close();
});

const note = (page: Page, name: string) => page.getByRole('button', { name: `Open note: ${name}` });
const editor = (page: Page) => page.getByRole('dialog', { name: 'Note details' });
const tab = (page: Page, name: string) => page.getByRole('navigation', { name: 'Boards' }).getByLabel(name, { exact: true });
const boardTabs = (page: Page) =>
  page.getByRole('navigation', { name: 'Boards' }).locator('.tab').evaluateAll((els) => els.map((el) => el.getAttribute('aria-label')));

async function writeNote(page: Page, name: string) {
  await page.keyboard.press('n');
  await editor(page).waitFor();
  await page.keyboard.type(name);
  await page.keyboard.press('Enter');
  await editor(page).waitFor({ state: 'detached' });
}

/** Signs the data tab in by e-mail code, as the sign-in dialog does; the account is made on first use. */
async function signInTab(page: Page, email: string) {
  await page.evaluate((e) => (window as any).data.authStore.requestCode(e), email);
  const code = await latestCode(env.svc, email);
  await page.evaluate(([e, c]) => (window as any).data.authStore.verifyCode(e, c, '#b6884f'), [email, code]);
}

/** An account with one named board, made through the service. */
async function accountWithBoard(email: string, board: string) {
  const { token } = await signIn(env.svc, email);
  const res = await fetch(`${env.svc.apiUrl}/boards`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
    body: JSON.stringify({ id: crypto.randomUUID(), name: board }),
  });
  expect(res.status).toBe(201);
  return token;
}

async function serviceNotes(token: string) {
  const res = await fetch(`${env.svc.apiUrl}/boards`, { headers: { Authorization: `Bearer ${token}` } });
  return ((await res.json()) as any[]).flatMap((b) => b.tickets);
}

/** Asks the page for a refresh, as its window taking the focus does; one passes per 1.5 s, the rest are dropped. */
const refreshFrom = (page: Page) => page.evaluate(() => window.dispatchEvent(new Event('focus')));

/** Calls the page makes to the service from now on. */
function serviceCalls(page: Page): string[] {
  const calls: string[] = [];
  page.on('request', (r) => {
    if (r.url().startsWith(env.svc.origin)) calls.push(`${r.method()} ${new URL(r.url()).pathname}`);
  });
  return calls;
}

describe('guest tabs', () => {
  test('a note written in A while B edits another survives B closing its editor, in both tabs and after a reload', async () => {
    const a = await openBoardTab(browser.context, env);
    const b = await openBoardTab(browser.context, env);
    await note(b, 'click me to edit').click();
    await editor(b).waitFor();

    await writeNote(a, 'written in A');
    await editor(b).getByPlaceholder('title').fill('edited in B');
    await b.keyboard.press('Escape');
    await editor(b).waitFor({ state: 'detached' });

    const both = ['drag me to done →', 'edited in B', 'press n for a new note', 'written in A'];
    await expect.poll(() => shownNotes(b)).toEqual(both);
    await expect.poll(async () => (await a.bringToFront(), shownNotes(a))).toEqual(both);
    for (const page of [a, b]) {
      await page.reload();
      await note(page, 'written in A').waitFor();
      expect(await shownNotes(page)).toEqual(both);
    }
    expect(await readStoredBoards(a)).toHaveLength(1);
  });

  test.each([
    ['an edited note closed with Escape', `couldn't save your changes to "one" — they are gone.`, async (page: Page) => {
      await note(page, 'one').click();
      await editor(page).getByPlaceholder('description').fill('typed in B');
      return () => page.keyboard.press('Escape');
    }],
    ['a new note made with Enter', `couldn't save the new note "three" — it is gone.`, async (page: Page) => {
      await page.keyboard.press('n');
      await editor(page).getByPlaceholder('title').fill('three');
      return () => page.keyboard.press('Enter');
    }],
  ])('a board deleted in A stays deleted when B saves %s on it; B says so and shows the boards left', async (_case, notice, startInB) => {
    const a = await openBoardTab(browser.context, env);
    const b = await openBoardTab(browser.context, env);
    await a.keyboard.press('b');
    await a.getByPlaceholder('board name').fill('Doomed');
    await a.keyboard.press('Enter');
    await tab(a, 'Doomed').click();
    await writeNote(a, 'one');
    await writeNote(a, 'two');

    // A's notices come closer together than B's refreshes may: B's window takes the focus until it shows them.
    await expect.poll(async () => (await refreshFrom(b), tab(b, 'Doomed').count()), { interval: 700 }).toBe(1);
    await tab(b, 'Doomed').click();
    await expect.poll(async () => (await refreshFrom(b), note(b, 'two').count()), { interval: 700 }).toBe(1);
    const finishInB = await startInB(b);
    await editor(b).waitFor();

    await a.getByRole('button', { name: 'Board options', exact: true }).click();
    await a.getByRole('menu').getByRole('menuitem', { name: 'delete board' }).click();
    await a.getByRole('alertdialog').getByRole('button', { name: 'Delete' }).click();
    await tab(a, 'Doomed').waitFor({ state: 'detached' });
    const storedNames = async () => (await readStoredBoards(a)).map((x: any) => x.name);
    await expect.poll(storedNames).toEqual(['My board']);

    await finishInB();
    const told = b.getByRole('alertdialog');
    await expect.poll(() => told.textContent()).toContain(notice);
    await expect.poll(() => boardTabs(b)).toEqual(['My board']);
    expect(await shownNotes(b)).toEqual(['click me to edit', 'drag me to done →', 'press n for a new note']);
    await told.getByRole('button', { name: 'OK' }).click();
    expect(await storedNames()).toEqual(['My board']);
    await a.reload();
    await note(a, 'click me to edit').waitFor();
    expect(await boardTabs(a)).toEqual(['My board']);
  });

  test('two tabs opening at once on a new profile make one first board', async () => {
    const pages = await Promise.all([browser.context.newPage(), browser.context.newPage()]);
    await Promise.all(pages.map((p) => p.goto(env.host.url)));
    await Promise.all(pages.map((p) => note(p, 'drag me to done →').waitFor()));
    const stored = await readStoredBoardsOnceMade(pages[0]);
    expect(stored).toHaveLength(1);
    expect(stored[0].tickets).toHaveLength(3);
  });

  test('a board stored with broken records shows, and every note opens and closes', async () => {
    const page = await openBoardTab(browser.context, env);
    const [board] = await readStoredBoardsOnceMade(page);
    const base = { board_id: board.id, status: 'todo', description: null, assignee: null, drawing: null, focus_count: 0, rotation: 0, created_at: 'x', updated_at: 'x', done_at: null };
    board.color = 'url(javascript:alert(1))';
    board.tickets = [
      { ...base, id: 'n1', name: 'steps without ids', position: 1, checklist: [{ text: 'one', done: false }, { text: 'two', done: true }] },
      { ...base, id: 'n2', name: 'repeated step ids', position: 2, checklist: [{ id: 's', text: 'a', done: false }, { id: 's', text: 'b', done: false }] },
      { ...base, id: 'n3', name: 'null step text', position: 3, color: 'not a colour', checklist: [{ id: 'z', text: null, done: false }] },
      { ...base, id: 'n4', name: null, position: 4, status: 'doing', checklist: null },
    ];
    await writeStoredBoard(page, board);
    await writeStoredBoard(page, { id: 'empty', user_id: null, name: 'notes null', position: 2, created_at: 'x', tickets: null });
    await page.reload();
    await note(page, 'steps without ids').waitFor();
    expect(await shownNotes(page)).toEqual(['', 'null step text', 'repeated step ids', 'steps without ids']);
    for (const card of await page.locator('[data-drop-target] .note').all()) {
      await card.click();
      await editor(page).waitFor();
      await page.keyboard.press('Escape');
      await editor(page).waitFor({ state: 'detached' });
    }
    await tab(page, 'notes null').click();
    await page.locator('[data-drop-target="todo"]').waitFor();
    expect(await page.getByText('loading…').count()).toBe(0);
  });
});

describe('tabs following one session', () => {
  test("sign-out in one tab makes the other a guest at once; another account's sign-in brings that account", async () => {
    await accountWithBoard('first@example.com', 'first board');
    await accountWithBoard('second@example.com', 'second board');
    const d = await openDataTab(browser.context, env);
    const b = await openBoardTab(browser.context, env);

    await signInTab(d, 'first@example.com');
    await tab(b, 'first board').waitFor();

    await d.evaluate(() => (window as any).data.authStore.logout());
    await note(b, 'drag me to done →').waitFor();
    expect(await tab(b, 'first board').count()).toBe(0);
    const calls = serviceCalls(b);
    await writeNote(b, 'as a guest again');
    expect(calls).toEqual([]);
    // What a sign-in offers to bring along is what is stored.
    await expect.poll(() => readStoredNote(b, 'as a guest again')).toBeDefined();

    // B's guest note is offered to the account that signs in next, in B itself
    await signInTab(d, 'second@example.com');
    await b.getByRole('alertdialog', { name: 'Bring your notes along?' }).getByRole('button', { name: 'Bring them' }).click();
    await tab(b, 'second board').waitFor();
    expect(await tab(b, 'first board').count()).toBe(0);
    await tab(b, 'My board').click();
    await note(b, 'as a guest again').waitFor();
  });

  test.each([
    ['an edited note', `couldn't save your changes to "click me to edit" — you were signed out.`, async (page: Page) => {
      await note(page, 'click me to edit').click();
      await editor(page).getByPlaceholder('description').fill('typed in B');
    }],
    ['a new note', `couldn't save the new note "call mum" — you were signed out.`, async (page: Page) => {
      await page.keyboard.press('n');
      await editor(page).getByPlaceholder('title').fill('call mum');
    }],
  ])('signing out in A while B types %s: B says it could not be saved as its editor closes', async (_case, notice, typeInB) => {
    const email = `typist-${_case.split(' ')[1]}@example.com`;
    const { token } = await signIn(env.svc, email);
    const d = await openDataTab(browser.context, env);
    await d.evaluate((t) => localStorage.setItem('marblequill.token', t), token);
    await d.close();
    const a = await openBoardTab(browser.context, env);
    await untilStarterNotesServed(env.svc, token);
    const b = await openBoardTab(browser.context, env);
    await typeInB(b);

    await a.locator('header .who').click();
    await a.getByRole('menuitem', { name: 'log out' }).click();

    const told = b.getByRole('alertdialog');
    await told.waitFor();
    expect(await told.textContent()).toContain(notice);
    await told.getByRole('button', { name: 'OK' }).click();
    await b.locator('header').getByRole('button', { name: 'log in', exact: true }).waitFor();
    expect(await editor(b).count()).toBe(0);
    const again = await signIn(env.svc, email);
    expect((await serviceNotes(again.token)).map((t: any) => [t.name, t.description]).sort()).toEqual([
      ['click me to edit', 'notes hold checklists, colors, even sketches'],
      ['drag me to done →', 'go on, it feels great'],
      ['press n for a new note', 'and b for a new board'],
    ]);
  });

  test("a guest tab's note made while another tab signs in reaches the account, and sign-out keeps none of it locally", async () => {
    const d = await openDataTab(browser.context, env);
    const b = await openBoardTab(browser.context, env);
    await writeNote(b, 'made as a guest');
    await expect.poll(() => readStoredNote(b, 'made as a guest')).toBeDefined();

    await signInTab(d, 'mover@example.com');
    await d.evaluate(() => (window as any).data.boardsStore.load());
    // B is signed in now (the shared token alone says nothing of what B has heard): its next note goes to the account
    await b.locator('header').getByRole('button', { name: 'mover', exact: true }).waitFor();
    await note(b, 'made as a guest').waitFor();
    await writeNote(b, 'made after sign-in');
    const token = (await b.evaluate(() => localStorage.getItem('marblequill.token')))!;
    await expect.poll(async () => (await serviceNotes(token)).map((t: any) => t.name).sort()).toEqual(
      ['click me to edit', 'drag me to done →', 'made after sign-in', 'made as a guest', 'press n for a new note'],
    );

    await d.evaluate(() => (window as any).data.authStore.logout());
    await expect.poll(async () => (await readStoredBoards(b)).flatMap((x: any) => x.tickets.map((t: any) => t.name))).not.toContain('made as a guest');
    await note(b, 'drag me to done →').waitFor();
    expect((await readStoredBoards(b)).every((x: any) => x.user_id === null)).toBe(true);
  });
});

describe('signed out in another tab', () => {
  /**
   * Registered ahead of the page's own listeners: once `holdStorage()` runs in a page, its storage events reach
   * the page only at `hearStorage()`, as when a busy tab hears of another tab's change late.
   */
  const storageHold = () => {
    let held: StorageEvent[] | null = null;
    window.addEventListener('storage', (e) => {
      if (!held || !e.isTrusted) return;
      e.stopImmediatePropagation();
      held.push(e);
    });
    Object.assign(window, {
      holdStorage: () => (held = []),
      hearStorage: () => {
        const events = held ?? [];
        held = null;
        for (const { key, oldValue, newValue, storageArea, url } of events)
          window.dispatchEvent(new StorageEvent('storage', { key, oldValue, newValue, storageArea, url }));
      },
    });
  };

  /** The account's boards and notes (by id) the page's database holds, by name; boards with an owner count whatever their id. */
  async function accountRecords(token: string) {
    const res = await fetch(`${env.svc.apiUrl}/boards`, { headers: { Authorization: `Bearer ${token}` } });
    const account = (await res.json()) as any[];
    const ids = new Set([...account.map((x) => x.id), ...account.flatMap((x) => x.tickets.map((t: any) => t.id))]);
    return async (page: Page) => {
      const boards = await readStoredBoards(page);
      return [
        ...boards.filter((x: any) => x.user_id !== null || ids.has(x.id)).map((x: any) => `board ${x.name}`),
        ...boards.flatMap((x: any) => x.tickets).filter((t: any) => ids.has(t.id)).map((t: any) => t.name),
      ];
    };
  }

  test.each([
    { answer: 'a new note', path: '/tickets', method: 'POST', start: (page: Page) => writeNote(page, 'written before the sign-out') },
    { answer: 'a refreshed list', path: '/boards', method: 'GET', start: (page: Page) => page.evaluate(() => window.dispatchEvent(new Event('focus'))) },
  ])("$answer answered after another tab's sign-out wiped the database, before this tab hears of it, stays out of it", async ({ path, method, start }) => {
    const email = `late-${method.toLowerCase()}@example.com`;
    const { token } = await signIn(env.svc, email);
    const d = await openDataTab(browser.context, env);
    await d.evaluate((t) => localStorage.setItem('marblequill.token', t), token);
    await browser.context.addInitScript(storageHold);
    const b = await openBoardTab(browser.context, env);
    await untilStarterNotesServed(env.svc, token);
    await expect.poll(async () => (await accountRecords(token))(b)).toContain('press n for a new note');

    // The answer is taken from the service before the sign-out ends the token, and handed to the page after the wipe.
    const answers: (() => Promise<void>)[] = [];
    let finished = 0;
    b.on('requestfinished', (r) => void (r.url() === `${env.svc.apiUrl}${path}` && r.method() === method && finished++));
    let holding = true;
    await b.route(`${env.svc.apiUrl}${path}`, async (route) => {
      if (!holding || route.request().method() !== method) return route.continue();
      const response = await route.fetch();
      answers.push(() => route.fulfill({ response }));
    });
    await start(b);
    await expect.poll(() => answers.length).toBeGreaterThan(0);
    const stored = await accountRecords(token);
    await b.evaluate(() => (window as any).holdStorage());
    await d.evaluate(() => (window as any).data.authStore.logout());
    expect(await stored(d)).toEqual([]);

    holding = false;
    const taken = finished + answers.length;
    for (const answer of answers) await answer();
    await expect.poll(() => finished).toBeGreaterThanOrEqual(taken);
    // Whatever the page writes for the answers is in before a write asked for after it, under the wipe's lock.
    await b.evaluate(() =>
      navigator.locks.request(
        'marblequill.wipe',
        () =>
          new Promise<void>((ok) => {
            const open = indexedDB.open('marblequill');
            open.onsuccess = () => {
              open.result.transaction('boards', 'readwrite').oncomplete = () => {
                open.result.close();
                ok();
              };
            };
          }),
      ),
    );
    expect(await stored(b)).toEqual([]);

    // Once it hears, the tab starts over as a guest: a board of its own, and still nothing of the account's.
    await b.evaluate(() => (window as any).hearStorage());
    await expect.poll(async () => (await readStoredBoards(b)).length).toBeGreaterThan(0);
    expect(await stored(b)).toEqual([]);
  });
});

describe('signed in, one tab', () => {
  async function signedInBoard(email: string): Promise<{ page: Page; token: string }> {
    const { token } = await signIn(env.svc, email);
    const d = await openDataTab(browser.context, env);
    await d.evaluate((t) => localStorage.setItem('marblequill.token', t), token);
    await d.close();
    const page = await openBoardTab(browser.context, env);
    await untilStarterNotesServed(env.svc, token);
    await note(page, 'press n for a new note').waitFor();
    return { page, token };
  }

  test('a move whose answer is held while the window regains focus ends where it was dropped, on screen, in the cache and on the service', async () => {
    const { page, token } = await signedInBoard('drag@example.com');
    const held: Route[] = [];
    await page.route(`${env.svc.apiUrl}/tickets/*`, (route) => (route.request().method() === 'PATCH' ? void held.push(route) : route.continue()));

    const done = (await page.locator('[data-drop-target="done"]').boundingBox())!;
    const from = (await note(page, 'drag me to done →').boundingBox())!;
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(done.x + done.width / 2, done.y + 120, { steps: 15 });
    await page.mouse.up();
    await expect.poll(() => held.length).toBe(1);

    const listed = page.waitForResponse((r) => r.url() === `${env.svc.apiUrl}/boards` && r.request().method() === 'GET');
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await listed;
    const column = () => note(page, 'drag me to done →').evaluate((el) => el.closest('[data-drop-target]')!.getAttribute('data-drop-target'));
    expect(await column()).toBe('done');

    await held[0].continue();
    const inCache = async () => (await readStoredBoards(page)).flatMap((b: any) => b.tickets).find((t: any) => t.name === 'drag me to done →')?.status;
    await expect.poll(inCache).toBe('done');
    expect(await column()).toBe('done');
    expect((await serviceNotes(token)).find((t: any) => t.name === 'drag me to done →').status).toBe('done');
  });

  test('a new note the service never takes comes back in the new-note editor, still typed', async () => {
    const { page } = await signedInBoard('offline@example.com');
    await page.route(`${env.svc.apiUrl}/tickets`, (route) => route.abort());
    await page.keyboard.press('n');
    await editor(page).getByPlaceholder('title').fill('call the bank');
    await page.keyboard.press('Enter');
    await editor(page).getByRole('alert').filter({ hasText: "couldn't save the new note — it's still here" }).waitFor();
    expect(await editor(page).getByPlaceholder('title').inputValue()).toBe('call the bank');
    expect(await note(page, 'call the bank').count()).toBe(0);
  });

  test('a session that ends while the first list is on its way, with nothing cached, ends in a guest board', async () => {
    const { token } = await signIn(env.svc, 'ended@example.com');
    const d = await openDataTab(browser.context, env);
    await d.evaluate((t) => localStorage.setItem('marblequill.token', t), token);
    const page = await browser.context.newPage();
    await page.route(`${env.svc.apiUrl}/boards`, (route) =>
      route.request().method() === 'GET' ? route.fulfill({ status: 401, contentType: 'application/json', body: '{"detail":"expired"}' }) : route.continue(),
    );
    await page.goto(env.host.url);
    await note(page, 'drag me to done →').waitFor();
    expect(await page.evaluate(() => localStorage.getItem('marblequill.token'))).toBeNull();
  });
});
