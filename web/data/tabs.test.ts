// @vitest-environment jsdom
// Several tabs of one browser: one database, one storage, one lock manager, a store per tab.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError, tokenStore } from './api';
import { authStore } from './auth.svelte';
import { BoardsStore, boardsStore } from './boards.svelte';
import { cache } from './cache';
import { WIPE_LOCK, withLock } from './locks';
import { confirmStore } from './confirm.svelte';
import { syncChannel } from './sync';
import { deferred, FakeService, freshBrowser, installLocks, json } from './testSupport';
import { makeBoard, makeTicket } from './testRecords';
import type { Board, Ticket, User } from './types';
import { session } from './session.svelte';
import { seedSessionCheck } from './testSeeds';

vi.mock('./sounds', () => ({ playDoneSound: vi.fn(), playFocusChime: vi.fn() }));

const USER: User = { id: 'u1', email: 'a@b.c', created_at: '2026-01-01T00:00:00.000Z' };

let svc: FakeService;

function signIn() {
  tokenStore.set('tok');
  session.signedIn(USER);
}

const names = (b: Board | null | undefined) => (b?.tickets ?? []).map((t) => t.name).sort();

beforeEach(async () => {
  await freshBrowser();
  svc = new FakeService().install();
  session.signedOut();
  seedSessionCheck(false);
  confirmStore.cleanup();
  session.end();
  vi.spyOn(syncChannel, 'notify').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('guest tabs writing one board', () => {
  let a: BoardsStore;
  let b: BoardsStore;
  beforeEach(async () => {
    await cache.putBoard(makeBoard({ tickets: [makeTicket({ id: 'n1', name: 'first' }), makeTicket({ id: 'n2', name: 'second' })] }));
    a = new BoardsStore();
    b = new BoardsStore();
    await a.load();
    await b.load();
  });

  it("a note added in one tab survives another tab's edit made on its older copy", async () => {
    await a.addTicket('b1', 'todo', 'written in A');
    await b.updateTicket('n1', { name: 'edited in B' });
    expect(names((await cache.getAllBoards())[0])).toEqual(['edited in B', 'second', 'written in A']);
    // B's memory took the stored board, A's note included, without a refresh
    expect(names(b.activeBoard)).toEqual(['edited in B', 'second', 'written in A']);
  });

  it('two tabs changing one note keep both fields; for one field the later write wins', async () => {
    await a.updateTicket('n1', { description: 'from A', name: 'A name' });
    await b.updateTicket('n1', { assignee: 'kim', name: 'B name' });
    const stored = (await cache.getAllBoards())[0].tickets.find((t) => t.id === 'n1');
    expect(stored).toMatchObject({ description: 'from A', assignee: 'kim', name: 'B name' });
  });

  it("emptying the bin and undoing an added note remove only this tab's notes", async () => {
    await b.updateTicket('n2', { status: 'bin', position: 1 });
    await a.refresh();
    const added = await b.addTicket('b1', 'todo', 'undo me');
    await a.addTicket('b1', 'doing', 'keep me');
    await a.emptyBin('b1');
    await b.undo();
    expect(names((await cache.getAllBoards())[0])).toEqual(['first', 'keep me']);
    expect(b.findTicket(added!.id)).toBeNull();
  });

  it.each([
    ['a renamed board', (s: BoardsStore) => s.updateBoardName('b1', 'renamed in B')],
    ['an edited note', (s: BoardsStore) => s.updateTicket('n1', { description: 'typed in B' })],
    ['a new note', (s: BoardsStore) => s.addTicket('b1', 'todo', 'made in B')],
    ['an emptied bin', (s: BoardsStore) => s.emptyBin('b1')],
    ['a counted focus session', async (s: BoardsStore) => s.bumpFocusCount('n1')],
  ])("%s on a board another tab deleted does not bring it back, and the board leaves this tab", async (_name, change) => {
    await a.addBoard('kept');
    await b.refresh();
    await a.deleteBoard('b1');
    await change(b);
    await vi.waitFor(() => expect(b.boardById('b1')).toBeUndefined());
    expect((await cache.getAllBoards()).map((x) => x.name)).toEqual(['kept']);
    expect(b.activeBoard?.name).toBe('kept');
  });

  it('a note open in one tab and deleted in another leaves no selection behind once the stored board comes back', async () => {
    b.select('n2');
    expect(b.noteInWork).toBe(true);
    await a.updateTicket('n2', { status: 'bin' });
    await a.emptyBin('b1');
    await b.updateBoardName('b1', 'renamed in B');
    // Nothing shows the editor now: refreshes, reloads and shortcuts go on.
    expect(b.selectedTicketId).toBeNull();
    expect(b.noteInWork).toBe(false);
  });

  it('a board deleted elsewhere stays shown while its note is open in the editor', async () => {
    await a.deleteBoard('b1');
    b.select('n1');
    await b.updateTicket('n1', { color: '#f37070' });
    expect(b.selectedTicket?.name).toBe('first');
    expect(await cache.getAllBoards()).toEqual([]);
  });

  it('a board field changed in one tab keeps the notes another tab added', async () => {
    await a.addTicket('b1', 'todo', 'written in A');
    await b.updateBoardName('b1', 'renamed in B');
    const [stored] = await cache.getAllBoards();
    expect(stored.name).toBe('renamed in B');
    expect(names(stored)).toEqual(['first', 'second', 'written in A']);
  });
});

describe('undo', () => {
  it('two quick undos record nothing, however their steps end', async () => {
    await cache.putBoard(makeBoard({ name: 'one' }));
    await boardsStore.load();
    await boardsStore.updateBoardName('b1', 'two');
    await boardsStore.updateBoardName('b1', 'three');
    await Promise.all([boardsStore.undo(), boardsStore.undo()]);
    expect(boardsStore.undoStack).toHaveLength(0);
    expect(boardsStore.activeBoard!.name).toBe('one');
  });
});

describe('jobs one tab does for all', () => {
  it('two guest tabs opening at once on an empty database make one first board and both show it', async () => {
    const granted = installLocks();
    const a = new BoardsStore();
    const b = new BoardsStore();
    await Promise.all([a.load(), b.load()]);
    const stored = await cache.getAllBoards();
    expect(stored).toHaveLength(1);
    expect(stored[0].tickets).toHaveLength(3);
    expect(a.boards.map((x) => x.id)).toEqual([stored[0].id]);
    expect(b.boards.map((x) => x.id)).toEqual([stored[0].id]);
    expect(names(b.activeBoard)).toEqual(names(stored[0]));
    expect(granted).toEqual(['marblequill.first-board', 'marblequill.first-board']);
  });

  it('two tabs of a new account make one first board on the service', async () => {
    installLocks();
    signIn();
    await Promise.all([new BoardsStore().load(), new BoardsStore().load()]);
    expect(svc.boards).toHaveLength(1);
    expect(svc.boards[0].tickets).toHaveLength(3);
  });

  it('a second tab loading while guest data moves moves nothing again and reports nothing', async () => {
    installLocks();
    await cache.putBoard(makeBoard({ id: 'g1', tickets: [makeTicket({ id: 'n1', board_id: 'g1' })] }));
    await cache.putNotebook('g1', [{ id: 'p', board_id: 'g1', title: 'ideas', body: '', position: 1, created_at: 't', updated_at: 't' }]);
    await cache.setMeta('guestMode', true);
    signIn();
    const alert = vi.spyOn(confirmStore, 'alert');
    await Promise.all([new BoardsStore().load(), new BoardsStore().load()]);
    expect(svc.writes().sort()).toEqual(['POST /boards', 'POST /boards/g1/notebook', 'POST /tickets']);
    expect(svc.pages.get('g1')).toHaveLength(1);
    expect(alert).not.toHaveBeenCalled();
  });

  it('without Web Locks the jobs still run', async () => {
    vi.stubGlobal('navigator', {});
    await boardsStore.load();
    expect(await cache.getAllBoards()).toHaveLength(1);
  });
});

describe('a new guest', () => {
  it('sees the board before the database has it, and the starter notes go in one write', async () => {
    const real = cache.applyBoardChange;
    const put = vi.spyOn(cache, 'applyBoardChange');
    const gate = deferred<void>();
    put.mockImplementation(async (change) => {
      await gate.promise;
      return real(change);
    });
    const loading = boardsStore.load();
    await vi.waitFor(() => expect(boardsStore.loaded).toBe(true));
    expect(boardsStore.activeBoard!.tickets).toHaveLength(3);
    expect(await cache.getAllBoards()).toEqual([]);
    gate.resolve();
    await loading;
    expect(put).toHaveBeenCalledOnce();
    expect((await cache.getAllBoards())[0].tickets).toHaveLength(3);
  });
});

describe('signed in, answers and lists crossing', () => {
  beforeEach(async () => {
    signIn();
    svc.boards = [makeBoard({ user_id: 'u1', tickets: [makeTicket({ id: 'a', name: 'note a' })] })];
    await boardsStore.load();
  });

  /** Holds every PATCH until the gate opens, then answers it as given. */
  function holdPatch(answer: () => Response) {
    const gate = deferred<void>();
    svc.on((c) => (c.method === 'PATCH' ? gate.promise.then(answer) : undefined));
    return gate;
  }

  it.each([
    ['answered', false, { status: 'done', position: 4 }],
    ['refused', true, { status: 'todo', position: 1 }],
  ])('a move %s after a refresh lands on the record now shown and in the cache', async (_name, fails, expected) => {
    const moved = { ...svc.boards[0].tickets[0], status: 'done', position: 4, done_at: 'now' };
    const gate = holdPatch(() => (fails ? json(500, { detail: 'no' }) : json(200, moved)));
    const moving = boardsStore.moveTicket('a', 'done', 4);
    await vi.waitFor(() => expect(svc.calls.some((c) => c.method === 'PATCH')).toBe(true));
    await boardsStore.refresh();
    // the list still has the old place; the move waiting for its answer is laid over it
    expect(boardsStore.findTicket('a')!.ticket).toMatchObject({ status: 'done', position: 4 });
    expect((await cache.getAllBoards())[0].tickets[0]).toMatchObject({ status: 'done', position: 4 });
    gate.resolve();
    await moving;
    expect(boardsStore.findTicket('a')!.ticket).toMatchObject(expected);
    expect((await cache.getAllBoards())[0].tickets[0]).toMatchObject(expected);
  });

  it('a note whose create fails is gone with one notice naming it; a failed move says nothing', async () => {
    // Not found: the board and note are gone on the service, so the typed text cannot come back.
    svc.fail('POST /tickets', 404).fail('PATCH /tickets/a', 404);
    await boardsStore.moveTicket('a', 'doing', 1);
    expect(confirmStore.open).toBe(false);
    await boardsStore.addTicket('b1', 'todo', 'call the bank');
    expect(confirmStore.open).toBe(true);
    expect(confirmStore.options?.message).toContain('"call the bank"');
    expect(names(boardsStore.activeBoard)).toEqual(['note a']);
    // a second loss while the notice stands adds none
    const show = vi.spyOn(confirmStore, 'show');
    await boardsStore.updateTicket('a', { description: 'typed' });
    expect(show).not.toHaveBeenCalled();
    expect(boardsStore.findTicket('a')!.ticket.description).toBeNull();
    confirmStore.confirm();
    await boardsStore.updateTicket('a', { name: `renamed\n${'x'.repeat(500)}` });
    expect(confirmStore.options?.message).toMatch(/^couldn't save your changes to "renamed x{51}…" — they are gone\.$/);
  });

  it('a refused create heard by its caller leaves the notice to the caller', async () => {
    svc.fail('POST /tickets');
    const heard: unknown[] = [];
    const made = await boardsStore.addTicket('b1', 'todo', 'sketch', { drawing: '<svg/>' }, { onFailure: (e) => heard.push(e) });
    expect(made).toBeNull();
    expect(heard).toHaveLength(1);
    expect(heard[0]).toBeInstanceOf(ApiError);
    expect(confirmStore.open).toBe(false);
    expect(names(boardsStore.activeBoard)).toEqual(['note a']);
  });

  it.each([
    ['a new note', 'POST /tickets', (c: { body?: unknown }) => json(201, makeTicket(c.body as Partial<Ticket>)), () => boardsStore.addTicket('b1', 'todo', 'late note')],
    ['a refreshed list', 'GET /boards', () => json(200, svc.boards), () => boardsStore.refresh()],
  ])("%s answered after another tab's sign-out wiped the database, before this tab hears of it, stays out of it", async (_name, call, answer, start) => {
    installLocks();
    const gate = deferred<void>();
    svc.on((c) => (`${c.method} ${c.path}` === call ? gate.promise.then(() => answer(c)) : undefined));
    const writing = start();
    await vi.waitFor(() => expect(svc.calls.some((c) => `${c.method} ${c.path}` === call)).toBe(true));
    // The other tab's wipe: the token goes, then the records, under the lock; no storage event reaches this tab yet.
    await withLock(WIPE_LOCK, async () => {
      localStorage.removeItem('marblequill.token');
      await cache.clear();
    });
    gate.resolve();
    await writing;
    expect(session.isAuthenticated).toBe(true);
    await withLock(WIPE_LOCK, async () => undefined);
    expect(await cache.getAllBoards()).toEqual([]);
  });

  it('a session that ends while the first list is out, with nothing cached, ends in a loaded guest board', async () => {
    session.end();
    await cache.clear();
    const resets = session.generation;
    svc.on((c) => (c.path === '/boards' ? json(401, { detail: 'expired' }) : undefined));
    await boardsStore.load();
    await vi.waitFor(() => expect(session.generation).toBeGreaterThan(resets));
    expect(authStore.user).toBeNull();
    await boardsStore.load();
    expect(boardsStore.loaded).toBe(true);
    expect(boardsStore.activeBoard?.name).toBe('My board');
  });
});

describe('following the session of another tab', () => {
  function otherTabStores(token: string | null) {
    if (token === null) localStorage.removeItem('marblequill.token');
    else localStorage.setItem('marblequill.token', token);
    window.dispatchEvent(Object.assign(new Event('storage'), { key: 'marblequill.token' }));
  }

  it('a token removed elsewhere makes this tab a guest without wiping again', async () => {
    tokenStore.set('tok');
    svc.on((c) => (c.path === '/auth/me' ? json(200, USER) : undefined));
    await authStore.init();
    svc.boards = [makeBoard({ user_id: 'u1' })];
    await boardsStore.load();
    const clear = vi.spyOn(cache, 'clear');
    const resets = session.generation;
    otherTabStores(null);
    await vi.waitFor(() => expect(authStore.loading).toBe(false));
    expect(authStore.user).toBeNull();
    expect(session.generation).toBeGreaterThan(resets);
    expect(boardsStore.boards).toEqual([]);
    expect(clear).not.toHaveBeenCalled();
  });

  it("a token stored elsewhere is checked and that account's boards load", async () => {
    svc.on((c) => (c.path === '/auth/me' ? json(200, { ...USER, email: 'new@b.c' }) : undefined));
    otherTabStores('other');
    expect(authStore.loading).toBe(true);
    await vi.waitFor(() => expect(authStore.loading).toBe(false));
    expect(authStore.user?.email).toBe('new@b.c');
    expect(svc.calls.find((c) => c.path === '/auth/me')?.headers.Authorization).toBe('Bearer other');
  });
});
