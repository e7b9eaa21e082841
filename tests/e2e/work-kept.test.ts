// What a user typed survives the ways an editor closes and a tab goes away, as a guest and signed in
// against the real service, reached through a loopback relay that can stop answering.
import { createServer, connect, type Server, type Socket } from 'node:net';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { launchBrowser, readStoredBoards, serveDist, type BrowserSession, type StaticHost } from './harness';
import { buildPageInto, pageFolder, type BuiltPage } from './servedPage';
import { callService, signIn, startService, type RunningService } from './service';

/** Passes bytes between the page and the service; once `stall()` ran, it takes every byte and answers none. */
interface Relay {
  apiUrl: string;
  stall(): void;
  /** Passes bytes again, on new connections: the stalled ones are cut. */
  resume(): void;
  close(): Promise<void>;
}

async function startRelay(target: RunningService): Promise<Relay> {
  const port = Number(new URL(target.origin).port);
  let stalled = false;
  const sockets = new Set<Socket>();
  const server: Server = createServer((client) => {
    const upstream = connect(port, '127.0.0.1');
    for (const s of [client, upstream]) {
      sockets.add(s);
      s.on('close', () => sockets.delete(s));
      s.on('error', () => s.destroy());
    }
    client.on('data', (d) => void (stalled || upstream.write(d)));
    upstream.on('data', (d) => void (stalled || client.write(d)));
    client.on('close', () => upstream.destroy());
    upstream.on('close', () => stalled || client.destroy());
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const address = server.address() as { port: number };
  return {
    apiUrl: `http://127.0.0.1:${address.port}/api`,
    stall: () => void (stalled = true),
    resume() {
      stalled = false;
      for (const s of sockets) s.destroy();
    },
    async close() {
      for (const s of sockets) s.destroy();
      await new Promise((ok) => server.close(ok));
    },
  };
}

let folder: BuiltPage;
let host: StaticHost;
let svc: RunningService;
let relay: Relay;
let browser: BrowserSession;

beforeAll(async () => {
  folder = await pageFolder();
  host = await serveDist(folder.dir);
  svc = await startService({ allowedOrigins: [host.origin] });
  relay = await startRelay(svc);
  await buildPageInto(folder, relay.apiUrl);
}, 180_000);
afterAll(async () => {
  await relay?.close();
  await svc?.stop();
  await host?.close();
  await folder?.remove();
});
afterEach(async () => {
  await browser?.close();
  relay.resume();
});

async function freshBrowser(): Promise<BrowserContext> {
  browser = await launchBrowser({ viewport: { width: 1100, height: 740 } });
  return browser.context;
}

const editor = (page: Page) => page.getByRole('dialog', { name: 'Note details' });
const note = (page: Page, name: string) => page.getByRole('button', { name: `Open note: ${name}` });
const EDITED = 'click me to edit';

let accounts = 0;
/** The board page as a guest, or signed in to a fresh account (token set before the page starts). */
async function openBoard(context: BrowserContext, signedIn: boolean): Promise<{ page: Page; token: string | null }> {
  const token = signedIn ? (await signIn(svc, `kept-${++accounts}@example.com`)).token : null;
  const page = await context.newPage();
  if (token) await page.addInitScript((t) => localStorage.setItem('marblequill.token', t), token);
  await page.goto(host.url);
  await note(page, EDITED).waitFor();
  return { page, token };
}

async function serviceNote(token: string, name: string) {
  const boards = await callService<any[]>(svc, token, 'GET', '/boards');
  return boards.flatMap((b) => b.tickets).find((t: any) => t.name === name);
}

describe('a step typed and the editor closed by a key', () => {
  test.each([
    ['a guest', 'Escape', false],
    ['a guest', 'Control+Enter', false],
    ['signed in', 'Escape', true],
    ['signed in', 'Control+Enter', true],
  ])('%s, closed with %s: the reopened note has the step, also after a reload', async (_who, key, signedIn) => {
    const { page, token } = await openBoard(await freshBrowser(), signedIn);
    await note(page, EDITED).click();
    await editor(page).getByTitle('Add a checklist step').click();
    await page.keyboard.type('buy milk');
    await page.keyboard.press(key);
    await editor(page).waitFor({ state: 'detached' });

    const steps = () => editor(page).locator('input.step-text').evaluateAll((els) => els.map((el) => (el as HTMLInputElement).value));
    for (const again of [false, true]) {
      if (again) {
        if (token) await expect.poll(async () => (await serviceNote(token, EDITED))?.checklist?.length ?? 0).toBe(1);
        await page.reload();
      }
      await note(page, EDITED).click();
      expect(await steps()).toEqual(['buy milk']);
      await page.keyboard.press('Escape');
      await editor(page).waitFor({ state: 'detached' });
    }
  });
});

describe("a signed-in save that fails for a reason other than the note's being gone", () => {
  /** Each breaks the way to the service for `page` and gives what mends it. */
  const faults: [string, (page: Page) => Promise<() => Promise<unknown>>][] = [
    ['offline', async (page) => {
      await page.context().setOffline(true);
      return () => page.context().setOffline(false);
    }],
    ['the connection refused', async () => {
      await svc.halt();
      return () => svc.restart();
    }],
    ['a 500', async (page) => {
      await page.route(`${relay.apiUrl}/tickets**`, (route) =>
        route.request().method() === 'GET'
          ? route.continue()
          : route.fulfill({ status: 500, contentType: 'application/json', headers: { 'Access-Control-Allow-Origin': host.origin }, body: '{"detail":"boom"}' }),
      );
      return () => page.unrouteAll();
    }],
  ];

  test.each(faults)('%s: the edited note opens again with the text, and closing it once mended saves it', async (_fault, breakIt) => {
    const { page, token } = await openBoard(await freshBrowser(), true);
    await note(page, EDITED).click();
    await editor(page).getByPlaceholder('description').fill('call the landlord first');
    const mend = await breakIt(page);
    try {
      await page.keyboard.press('Escape');
      await editor(page).getByRole('alert').filter({ hasText: "couldn't save your changes — they're still here" }).waitFor();
      expect(await editor(page).getByPlaceholder('description').inputValue()).toBe('call the landlord first');
      expect(await page.getByRole('alertdialog').count()).toBe(0);
    } finally {
      await mend();
    }
    await page.keyboard.press('Escape');
    await editor(page).waitFor({ state: 'detached' });
    await expect.poll(async () => (await serviceNote(token!, EDITED))?.description).toBe('call the landlord first');
  });

  test.each(faults)('%s: a new note opens the new-note editor again with its title', async (_fault, breakIt) => {
    const { page } = await openBoard(await freshBrowser(), true);
    await page.keyboard.press('n');
    await editor(page).getByPlaceholder('title').fill('renew the passport');
    const mend = await breakIt(page);
    try {
      await page.keyboard.press('Enter');
      await editor(page).getByRole('alert').filter({ hasText: "couldn't save the new note — it's still here" }).waitFor();
      expect(await editor(page).getByPlaceholder('title').inputValue()).toBe('renew the passport');
    } finally {
      await mend();
    }
  });

  test('a note deleted on the service keeps the notice that the changes are gone', async () => {
    const { page, token } = await openBoard(await freshBrowser(), true);
    await note(page, EDITED).click();
    await editor(page).getByPlaceholder('description').fill('too late');
    await callService(svc, token!, 'DELETE', `/tickets/${(await serviceNote(token!, EDITED)).id}`);
    await page.keyboard.press('Escape');
    await expect.poll(() => page.getByRole('alertdialog').textContent()).toContain(`couldn't save your changes to "${EDITED}" — they are gone.`);
    expect(await editor(page).count()).toBe(0);
  });
});

/** Closes the tab as the user would, leave handlers and all: "closed", or "asked" when the leave question held it (and "stay" was chosen). */
function closeAndListen(page: Page): Promise<'closed' | 'asked'> {
  const outcome = new Promise<'closed' | 'asked'>((ok) => {
    page.once('close', () => ok('closed'));
    page.once('dialog', (dialog) => {
      void dialog.dismiss();
      ok('asked');
    });
  });
  void page.close({ runBeforeUnload: true });
  return outcome;
}

describe('closing the tab while a note save is out', () => {
  test.each([
    ['unanswered (the service accepts and never answers)', true, 'asked'],
    ['answered', false, 'closed'],
  ])('%s: the leave question is asked only while it is out', async (_case, stall, outcome) => {
    const { page, token } = await openBoard(await freshBrowser(), true);
    if (stall) relay.stall();
    await note(page, EDITED).click();
    await editor(page).getByPlaceholder('description').fill('sent, never answered');
    await page.keyboard.press('Escape');
    await editor(page).waitFor({ state: 'detached' });
    // The page's cache takes the answer after the save has ended.
    const cached = async () => (await readStoredBoards(page)).flatMap((b) => b.tickets).find((t: any) => t.name === EDITED)?.description;
    if (!stall) await expect.poll(cached).toBe('sent, never answered');
    if (!stall) expect((await serviceNote(token!, EDITED))?.description).toBe('sent, never answered');
    expect(await closeAndListen(page)).toBe(outcome);
    if (stall) expect(page.isClosed()).toBe(false);
  });
});

describe('leaving with the editor open, answered "leave"', () => {
  /** Each leaves the page by one way, answering the leave question with "leave", and gives the board page again. */
  const ways: [string, (page: Page) => Promise<Page>][] = [
    ['closed', async (page) => {
      const closed = new Promise((ok) => page.once('close', ok));
      await page.close({ runBeforeUnload: true });
      await closed;
      const again = await page.context().newPage();
      await again.goto(host.url);
      return again;
    }],
    ['reloaded', async (page) => {
      await page.reload();
      return page;
    }],
    ['navigated away', async (page) => {
      await page.goto('about:blank');
      await page.goto(host.url);
      return page;
    }],
  ];
  const cases = [false, true].flatMap((signedIn) => ways.map(([way, leave]) => [signedIn ? 'signed in' : 'a guest', way, signedIn, leave] as const));

  test.each(cases)('%s, %s: the typed description is kept', async (_who, _way, signedIn, leave) => {
    const { page, token } = await openBoard(await freshBrowser(), signedIn);
    await note(page, EDITED).click();
    await editor(page).getByPlaceholder('description').fill('typed, then left');
    page.on('dialog', (dialog) => void dialog.accept());
    const again = await leave(page);
    if (token) await expect.poll(async () => (await serviceNote(token, EDITED))?.description).toBe('typed, then left');
    await note(again, EDITED).click();
    expect(await editor(again).getByPlaceholder('description').inputValue()).toBe('typed, then left');
  });
});
