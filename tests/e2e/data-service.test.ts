// The data layer in Chromium against the real board service.
import { mkdtemp } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { buildDataFixture, type Fixture } from './data-fixture';
import { launchBrowser, serveDist, type BrowserSession, type StaticHost } from './harness';
import { latestCode, startService, type RunningService } from './service';

let fixture: Fixture;
let host: StaticHost;
let svc: RunningService;
const browsers: BrowserSession[] = [];

beforeAll(async () => {
  const dir = await mkdtemp(join(tmpdir(), 'mq-data-page-'));
  host = await serveDist(dir);
  svc = await startService({ allowedOrigins: [host.origin] });
  fixture = await buildDataFixture(svc.apiUrl, dir);
});
afterAll(async () => {
  for (const b of browsers) await b.close();
  await svc?.stop();
  await host?.close();
  await fixture?.remove();
});

/** A page in a browser profile of its own: its own storage, its own session. */
async function client(): Promise<Page> {
  const browser = await launchBrowser();
  browsers.push(browser);
  const page = await browser.context.newPage();
  await page.goto(host.url);
  await page.waitForFunction(() => document.title === 'data layer ready');
  return page;
}

async function signIn(page: Page, email: string, password?: string) {
  await page.evaluate((e) => (window as any).data.authStore.requestCode(e), email);
  const code = await latestCode(svc, email);
  return page.evaluate(
    ([e, c, p]) => (window as any).data.authStore.verifyCode(e, c, '#7a8c6b', p || undefined),
    [email, code, password ?? ''],
  );
}

describe('against the board service', () => {
  it('sign in by code, who am I, list boards, sign out', async () => {
    const page = await client();
    const user = await signIn(page, 'code@example.com');
    expect(user.email).toBe('code@example.com');
    const seen = await page.evaluate(async () => {
      const { api, authStore, tokenStore } = (window as any).data;
      const me = await api.me();
      const boards = await api.listBoards();
      const token = tokenStore.get();
      await authStore.logout();
      tokenStore.set(token);
      const after = await api.me().then(() => 'accepted', (e: any) => e.status);
      tokenStore.clear();
      return { me: me.email, boards, signedIn: authStore.isAuthenticated, after };
    });
    expect(seen).toEqual({ me: 'code@example.com', boards: [], signedIn: false, after: 401 });
  });

  it('a new account keeps its board and notes across a reload, and a second client sees a change after a refresh', async () => {
    const first = await client();
    await signIn(first, 'new@example.com', 'longenough');
    const before = await first.evaluate(async () => {
      const { boardsStore, api } = (window as any).data;
      sessionStorage.setItem('marblequill.landingBg', '#7a8c6b');
      await boardsStore.load();
      const board = boardsStore.activeBoard;
      const note = await boardsStore.addTicket(board.id, 'todo', 'write the report', { description: 'by friday' });
      await boardsStore.moveTicket(note.id, 'done', 1);
      return { list: await api.listBoards(), noteId: note.id, shown: JSON.parse(JSON.stringify(boardsStore.boards)) };
    });
    expect(before.list).toHaveLength(1);
    expect(before.list[0]).toMatchObject({ name: 'My board', background_color: '#7a8c6b' });
    const done = before.list[0].tickets.find((t: any) => t.id === before.noteId);
    expect(done).toMatchObject({ status: 'done', position: 1, name: 'write the report' });
    expect(done.done_at).toBeTruthy();
    // memory holds what the service answered, notes in any order
    const byId = (boards: any[]) => boards.map((b) => ({ ...b, tickets: [...b.tickets].sort((x: any, y: any) => x.id.localeCompare(y.id)) }));
    expect(byId(before.shown)).toEqual(byId(before.list));

    await first.reload();
    await first.waitForFunction(() => document.title === 'data layer ready');
    const after = await first.evaluate(async () => {
      const { authStore, boardsStore } = (window as any).data;
      await authStore.init();
      await boardsStore.load();
      return { user: authStore.user?.email, boards: JSON.parse(JSON.stringify(boardsStore.boards)) };
    });
    expect(after.user).toBe('new@example.com');
    expect(after.boards).toEqual(before.list);

    const second = await client();
    await signIn(second, 'new@example.com');
    await second.evaluate(() => (window as any).data.boardsStore.load());
    await first.evaluate((id) => (window as any).data.boardsStore.moveTicket(id, 'doing', 5), before.noteId);
    const seen = await second.evaluate(async (id) => {
      const { boardsStore } = (window as any).data;
      await boardsStore.refresh();
      return boardsStore.findTicket(id)?.ticket;
    }, before.noteId);
    expect(seen).toMatchObject({ status: 'doing', position: 5, done_at: null });
  });

  it("a guest's board and notes move into a new account at sign-up", async () => {
    const page = await client();
    const guest = await page.evaluate(async () => {
      const { boardsStore } = (window as any).data;
      await boardsStore.load();
      const board = boardsStore.activeBoard;
      await boardsStore.addTicket(board.id, 'doing', 'made as a guest');
      return { id: board.id, notes: boardsStore.activeBoard.tickets.map((t: any) => t.id).sort() };
    });
    await signIn(page, 'guest@example.com', 'longenough');
    const moved = await page.evaluate(async () => {
      const { boardsStore, cache } = (window as any).data;
      await boardsStore.load();
      return { boards: JSON.parse(JSON.stringify(boardsStore.boards)), mark: await cache.getMeta('guestMode') };
    });
    expect(moved.boards.map((b: any) => b.id)).toEqual([guest.id]);
    expect(moved.boards[0].tickets.map((t: any) => t.id).sort()).toEqual(guest.notes);
    expect(moved.mark).toBe(false);
  });
});
