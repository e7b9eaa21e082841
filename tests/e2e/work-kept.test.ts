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
