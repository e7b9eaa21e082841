import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { tokenStore } from './api';
import { authStore } from './auth.svelte';
import { boardsStore, UNDO_LIMIT } from './boards.svelte';
import { cache } from './cache';
import { confirmStore } from './confirm.svelte';
import { playDoneSound } from './sounds';
import { countSyncNotices, deferred, FakeService, json } from './testSupport';
import { freshSignedOut } from './testStores';
import { makeBoard, makeTicket } from './testRecords';
import type { Board, Ticket, User } from './types';
import { session } from './session.svelte';

vi.mock('./sounds', () => ({ playDoneSound: vi.fn(), playFocusChime: vi.fn() }));

const USER: User = { id: 'u1', email: 'a@b.c', created_at: '2026-01-01T00:00:00.000Z' };

let svc: FakeService;
let notices: { count: number };

function ticket(id: string, boardId: string, status: Ticket['status'], position: number, extra: Partial<Ticket> = {}): Ticket {
  return makeTicket({ id, board_id: boardId, status, position, ...extra });
}

function board(id: string, position: number, tickets: Ticket[] = [], extra: Partial<Board> = {}): Board {
  return makeBoard({ id, name: id, position, created_at: 't', tickets, ...extra });
}

function signIn() {
  tokenStore.set('tok');
  session.signedIn(USER);
}

/** What the board shows, column by column. */
function columns(b: Board | undefined | null) {
  return (b?.tickets ?? [])
    .map((t) => `${t.status} ${t.position} ${t.name}`)
    .sort();
}

beforeEach(async () => {
  svc = await freshSignedOut();
  notices = countSyncNotices();
  vi.mocked(playDoneSound).mockClear();
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('guest load', () => {
  it("a first load makes one board with the starter notes and no guest mark", async () => {
    await Promise.all([boardsStore.load(), boardsStore.load()]);
    expect(boardsStore.boards).toHaveLength(1);
    const [b] = boardsStore.boards;
    expect(b).toMatchObject({ name: 'My board', position: 1, color: '#fdf07c', background_color: '#b6884f', user_id: null });
    expect(columns(b)).toEqual(['doing 1 press n for a new note', 'todo 1 drag me to done →', 'todo 2 click me to edit']);
    expect(b.tickets.every((t) => t.color === null && t.focus_count === 0)).toBe(true);
    expect(boardsStore.activeBoardId).toBe(b.id);
    expect(boardsStore.pendingEditBoardId).toBeNull();
    expect(boardsStore.loaded).toBe(true);
    expect(await cache.getMeta('guestMode')).toBeUndefined();
    expect(columns((await cache.getAllBoards())[0])).toEqual(columns(b));
    expect(svc.calls).toHaveLength(0);
  });

  it.each([
    ['usable demo notes replace the starters', [{ title: '  buy milk ', note: ' ', col: 'doing', color: '#9bd0e8' }, { title: ' ', col: 'todo' }, { title: 'x', col: 'bin' }], ['doing 1 buy milk']],
    ['no usable entry gives the starters', [{ title: '', col: 'todo' }], ['doing 1 press n for a new note', 'todo 1 drag me to done →', 'todo 2 click me to edit']],
    ['not JSON gives the starters', '{oops', ['doing 1 press n for a new note', 'todo 1 drag me to done →', 'todo 2 click me to edit']],
  ])('%s', async (_name, value, expected) => {
    sessionStorage.setItem('marblequill.demoNotes', typeof value === 'string' ? value : JSON.stringify(value));
    await boardsStore.load();
    expect(columns(boardsStore.activeBoard)).toEqual(expected);
    expect(sessionStorage.getItem('marblequill.demoNotes')).toBeNull();
  });

  it('undo right after the first load removes the starter notes newest first, then the board', async () => {
    await boardsStore.load();
    const seen: string[][] = [];
    for (let i = 0; i < 4; i++) {
      await boardsStore.undo();
      seen.push(boardsStore.boards.flatMap((b) => b.tickets.map((t) => t.name)));
    }
    expect(seen).toEqual([
      ['drag me to done →', 'click me to edit'],
      ['drag me to done →'],
      [],
      [],
    ]);
    expect(boardsStore.boards).toEqual([]);
    expect(boardsStore.activeBoardId).toBeNull();
    expect(await cache.getAllBoards()).toEqual([]);
  });

  it('a guest change stamps its times, marks guest data, writes the board and tells other windows', async () => {
    await boardsStore.load();
    const [first] = boardsStore.activeBoard!.tickets;
    notices.count = 0;
    await boardsStore.moveTicket(first.id, 'done', 1);
    const moved = boardsStore.findTicket(first.id)!.ticket;
    expect(moved.done_at).not.toBeNull();
    expect(moved.updated_at).toBe(moved.done_at);
    expect(Date.parse(moved.done_at!)).toBeGreaterThan(0);
    await boardsStore.moveTicket(first.id, 'todo', 3);
    expect(boardsStore.findTicket(first.id)!.ticket.done_at).toBeNull();
    await vi.waitFor(async () => expect(await cache.getMeta('guestMode')).toBe(true));
    const stored = (await cache.getAllBoards())[0].tickets.find((t) => t.id === first.id)!;
    expect(stored).toMatchObject({ status: 'todo', position: 3, done_at: null });
    expect(notices.count).toBe(2);
    expect(svc.calls).toHaveLength(0);
  });
});

describe('changes and undo', () => {
  beforeEach(async () => {
    await cache.putBoard(
      board('b1', 1, [
        ticket('a', 'b1', 'todo', -2),
        ticket('b', 'b1', 'todo', -1),
        ticket('c', 'b1', 'bin', 7),
        ticket('d', 'b1', 'done', 1),
      ]),
    );
    await boardsStore.load();
  });

  it.each([
    ['a column at -2 and -1', 'todo', 1],
    ['an empty column', 'doing', 1],
    ['a column of one note at 1', 'done', 2],
  ])('a new note in %s gets its position; binned notes do not count', async (_name, status, position) => {
    const t = await boardsStore.addTicket('b1', status as Ticket['status'], 'new');
    expect(t?.position).toBe(position);
  });

  it('the done sound plays on entering "done", not within it, and again when undo re-enters it', async () => {
    await boardsStore.moveTicket('a', 'done', 2);
    await boardsStore.moveTicket('a', 'done', 0.5);
    await boardsStore.moveTicket('d', 'doing', 1);
    expect(playDoneSound).toHaveBeenCalledTimes(1);
    await boardsStore.undo(); // d back into done
    expect(playDoneSound).toHaveBeenCalledTimes(2);
    expect(boardsStore.findTicket('d')!.ticket.status).toBe('done');
  });

  it(`keeps the last ${UNDO_LIMIT} steps`, async () => {
    for (let i = 1; i <= UNDO_LIMIT + 1; i++) await boardsStore.updateBoardName('b1', `name ${i}`);
    for (let i = 0; i < UNDO_LIMIT; i++) await boardsStore.undo();
    expect(boardsStore.activeBoard!.name).toBe('name 1');
    await boardsStore.undo();
    expect(boardsStore.activeBoard!.name).toBe('name 1');
  });

  it('a new board is appended with its tab in rename mode; the shown board stays', async () => {
    const added = await boardsStore.addBoard('untitled');
    expect(boardsStore.boards.map((b) => b.id)).toEqual(['b1', added!.id]);
    expect(added).toMatchObject({ position: 2, user_id: null, color: '#fdf07c', background_color: '#b6884f' });
    expect(boardsStore.activeBoardId).toBe('b1');
    expect(boardsStore.pendingEditBoardId).toBe(added!.id);
  });

  it('renaming to blanks gives "untitled"; the same name makes no step', async () => {
    await boardsStore.updateBoardName('b1', '   ');
    expect(boardsStore.activeBoard!.name).toBe('untitled');
    await boardsStore.updateBoardName('b1', ' untitled ');
    expect(boardsStore.undoStack).toHaveLength(1);
  });
});

describe('signed in', () => {
  beforeEach(() => {
    signIn();
  });

  it('shows the cache at once, then takes the service list as it comes into memory and cache', async () => {
    await cache.putBoard(board('cached', 1));
    svc.boards = [board('s2', 2, [], { user_id: 'u1' }), board('s1', 1, [], { user_id: 'u1' })];
    const gate = deferred<void>();
    svc.on((c) => (c.path === '/boards' ? gate.promise.then(() => json(200, svc.boards)) : undefined));
    const loading = boardsStore.load();
    await vi.waitFor(() => expect(boardsStore.loaded).toBe(true));
    expect(boardsStore.boards.map((b) => b.id)).toEqual(['cached']);
    gate.resolve();
    await loading;
    expect(boardsStore.boards.map((b) => b.id)).toEqual(['s2', 's1']);
    expect((await cache.getAllBoards()).map((b) => b.id).sort()).toEqual(['s1', 's2']);
    expect(boardsStore.activeBoardId).toBe('s2');
  });

  it.each([
    ['nothing cached: the unreachable text', false, 'Backend unreachable — is the API running on http://127.0.0.1:8000?'],
    ['cached boards stay, nothing reported', true, null],
  ])('service unreachable, %s', async (_name, cached, error) => {
    if (cached) await cache.putBoard(board('cached', 1));
    svc.on(() => Promise.reject(new TypeError('offline')));
    await boardsStore.load();
    expect(boardsStore.error).toBe(error);
    expect(boardsStore.boards).toHaveLength(cached ? 1 : 0);
    expect(boardsStore.loaded).toBe(true);
  });

  it('an empty account gets its first board with the landing background', async () => {
    sessionStorage.setItem('marblequill.landingBg', '#7a8c6b');
    await boardsStore.load();
    expect(svc.boards).toHaveLength(1);
    expect(svc.boards[0]).toMatchObject({ name: 'My board', background_color: '#7a8c6b' });
    expect(svc.boards[0].tickets).toHaveLength(3);
    expect(sessionStorage.getItem('marblequill.landingBg')).toBeNull();
    expect(boardsStore.pendingEditBoardId).toBeNull();
  });

  describe('with a board on the service', () => {
    beforeEach(async () => {
      svc.boards = [board('b1', 1, [ticket('a', 'b1', 'todo', 1), ticket('x', 'b1', 'bin', 1), ticket('y', 'b1', 'bin', 2)], { user_id: 'u1' })];
      await boardsStore.load();
    });

    it('a move whose PATCH fails puts the note back in its column and position, with no undo step', async () => {
      svc.fail('PATCH /tickets/a');
      await boardsStore.moveTicket('a', 'doing', 4);
      expect(boardsStore.findTicket('a')!.ticket).toMatchObject({ status: 'todo', position: 1 });
      expect(boardsStore.undoStack).toHaveLength(0);
    });

    it.each([NaN, Infinity, -Infinity])('a position of %s is neither sent nor stored', async (position) => {
      await boardsStore.moveTicket('a', 'doing', position);
      await boardsStore.updateBoardPosition('b1', position);
      expect(svc.calls.filter((c) => c.method === 'PATCH')).toEqual([]);
      expect(boardsStore.findTicket('a')!.ticket).toMatchObject({ status: 'todo', position: 1 });
      expect(boardsStore.activeBoard!.position).toBe(1);
      expect((await cache.getAllBoards())[0].tickets.find((x) => x.id === 'a')?.position).toBe(1);
    });

    it("a move takes the service's note and writes it to the cache", async () => {
      await boardsStore.moveTicket('a', 'done', 1);
      const t = boardsStore.findTicket('a')!.ticket;
      expect(t.done_at).toBe(svc.boards[0].tickets[0].done_at);
      expect((await cache.getAllBoards())[0].tickets.find((x) => x.id === 'a')?.status).toBe('done');
      await boardsStore.undo();
      expect(svc.boards[0].tickets[0]).toMatchObject({ status: 'todo', position: 1, done_at: null });
    });

    it('emptying the bin with one failing delete keeps that note in the bin and records no step', async () => {
      svc.fail('DELETE /tickets/y');
      await boardsStore.emptyBin('b1');
      expect(columns(boardsStore.activeBoard)).toEqual(['bin 2 y', 'todo 1 a']);
      expect(columns((await cache.getAllBoards())[0])).toEqual(['bin 2 y', 'todo 1 a']);
      expect(boardsStore.undoStack).toHaveLength(0);
    });

    it('a list answer and a rollback arriving after sign-out write nothing', async () => {
      const gate = deferred<void>();
      svc.on((c) => (c.path === '/boards' ? gate.promise.then(() => json(200, [board('late', 1)])) : undefined));
      const refreshing = boardsStore.refresh();
      svc.on((c) => (c.method === 'PATCH' ? gate.promise.then(() => json(500)) : undefined));
      const moving = boardsStore.moveTicket('a', 'doing', 9);
      await authStore.logout();
      gate.resolve();
      await Promise.all([refreshing, moving]);
      expect(boardsStore.boards).toEqual([]);
      expect(await cache.getAllBoards()).toEqual([]);
    });

    it('answers that land while sign-out wipes the cache leave nothing of the account in it', async () => {
      const gate = deferred<void>();
      svc.on((c) => (c.path === '/boards' ? gate.promise.then(() => json(200, svc.boards)) : undefined));
      const refreshing = boardsStore.refresh();
      svc.on((c) => (c.method === 'PATCH' ? gate.promise.then(() => json(200, ticket('a', 'b1', 'doing', 9))) : undefined));
      const moving = boardsStore.moveTicket('a', 'doing', 9);
      const clear = cache.clear;
      vi.spyOn(cache, 'clear').mockImplementation(async () => {
        await clear();
        // the user is already gone, the store not yet reset
        gate.resolve();
        await Promise.all([refreshing, moving]);
      });
      await authStore.logout();
      expect(await cache.getAllBoards()).toEqual([]);
    });

    it.each([
      ['a refused new board leaves the list and gives null', async () => {
        svc.fail('POST /boards');
        expect(await boardsStore.addBoard('untitled')).toBeNull();
      }],
      ['a refused deletion brings the board back as the shown one', async () => {
        svc.fail('DELETE /boards/b1');
        await boardsStore.deleteBoard('b1');
      }],
      ['a refused rename keeps the old name', async () => {
        svc.fail('PATCH /boards/b1');
        await boardsStore.updateBoardName('b1', 'renamed');
      }],
    ])('%s', async (_name, act) => {
      const before = JSON.stringify(boardsStore.boards);
      await act();
      expect(JSON.stringify(boardsStore.boards)).toBe(before);
      expect(boardsStore.activeBoardId).toBe('b1');
      expect(boardsStore.undoStack).toHaveLength(0);
    });

    it.each([
      ['leaving it', () => boardsStore.leaveBoard('b1')],
      ['a list without it', () => {
        svc.boards = [];
        return boardsStore.refresh();
      }],
    ])('losing the only board to %s makes a first board and shows it, as for a new account', async (_name, lose) => {
      svc.on((c) => (c.method === 'DELETE' && c.path === '/boards/b1/members/u1' ? ((svc.boards = []), json(204)) : undefined));
      await lose();
      expect(boardsStore.boards.map((b) => b.name)).toEqual(['My board']);
      expect(boardsStore.activeBoardId).toBe(boardsStore.boards[0].id);
      expect(columns(boardsStore.activeBoard)).toHaveLength(3);
      expect(svc.boards.map((b) => b.name)).toEqual(['My board']);
    });

    it('removing oneself drops the board and shows the next one', async () => {
      svc.boards.push(board('b2', 2, [], { user_id: 'u9' }));
      await boardsStore.refresh();
      boardsStore.setActive('b2');
      svc.on((c) => (c.method === 'DELETE' && c.path === '/boards/b2/members/u1' ? json(204) : undefined));
      await boardsStore.leaveBoard('b2');
      expect(boardsStore.boards.map((b) => b.id)).toEqual(['b1']);
      expect(boardsStore.activeBoardId).toBe('b1');
    });
  });
});

describe("no session confirmed over an account's cached boards", () => {
  // The session check could not reach the service: the page is a guest's, the records are the account's.
  beforeEach(async () => {
    await cache.putBoard(board('acc', 1, [ticket('a', 'acc', 'todo', 1)], { user_id: 'u1' }));
    await cache.putNotebook('acc', [{ id: 'p1', board_id: 'acc', title: 'route', body: '', position: 1, created_at: 't', updated_at: 't' }]);
    await boardsStore.load();
  });

  it('a change fails as an unreachable service makes it fail: rolled back, typed text said lost, no mark, no write', async () => {
    const stored = await cache.getAllBoards();
    await boardsStore.moveTicket('a', 'done', 1);
    await boardsStore.updateTicket('a', { name: 'renamed' });
    await boardsStore.deleteBoard('acc');
    expect(await boardsStore.addTicket('acc', 'todo', 'new')).toBeNull();
    expect(boardsStore.boards.map((b) => b.id)).toEqual(['acc']);
    expect(columns(boardsStore.activeBoard)).toEqual(['todo 1 a']);
    expect(confirmStore.options?.message).toBe(`couldn't save your changes to "renamed" — they are gone.`);
    expect(boardsStore.undoStack).toHaveLength(0);
    expect(svc.calls).toEqual([]);
    expect(await cache.getMeta('guestMode')).toBeUndefined();
    expect(await cache.getAllBoards()).toEqual(stored);
  });

  it("a board made meanwhile is a guest's, and the next signed-in load moves only it", async () => {
    const made = await boardsStore.addBoard('offline ideas');
    expect(made?.user_id).toBeNull();
    expect(await cache.getMeta('guestMode')).toBe(true);

    signIn();
    svc.boards = [board('acc', 1, [ticket('a', 'acc', 'todo', 1)], { user_id: 'u1' })];
    session.end();
    const loading = boardsStore.load();
    await vi.waitFor(() => expect(confirmStore.open).toBe(true));
    expect(confirmStore.options?.message).toBe('You made 0 notes in this browser before signing in. Add them to your account?');
    confirmStore.confirm();
    await loading;
    expect(svc.writes()).toEqual(['POST /boards']);
    expect(svc.boards.map((b) => b.name)).toEqual(['acc', 'offline ideas']);
  });
});

describe('moving guest data into an account', () => {
  /** A guest who made changes: two boards, one with a binned note and a notebook page. */
  async function guestWithChanges() {
    await cache.putBoard(board('g1', 1, [ticket('n1', 'g1', 'todo', 1), ticket('n2', 'g1', 'bin', 1)]));
    await cache.putBoard(board('g2', 2, [ticket('n3', 'g2', 'doing', 1)]));
    await cache.putNotebook('g1', [{ id: 'local-page', board_id: 'g1', title: 'ideas', body: 'more', position: 1, created_at: 't', updated_at: 't' }]);
    await cache.setMeta('guestMode', true);
    signIn();
  }

  function accountWith(n: number) {
    svc.boards = Array.from({ length: n }, (_, i) => board(`acc${i + 1}`, i + 1, [], { user_id: 'u1' }));
  }

  it('asks, counting binned notes, and places a local board at position 2 after three account boards', async () => {
    await guestWithChanges();
    accountWith(3);
    const loading = boardsStore.load();
    await vi.waitFor(() => expect(confirmStore.open).toBe(true));
    expect(confirmStore.options).toEqual({
      title: 'Bring your notes along?',
      message: 'You made 3 notes in this browser before signing in. Add them to your account?',
      confirmText: 'Bring them',
      cancelText: 'Discard',
    });
    expect(boardsStore.loaded).toBe(false);
    confirmStore.confirm();
    await loading;
    expect(svc.boards.find((b) => b.id === 'g2')?.position).toBe(5);
    expect(svc.boards.find((b) => b.id === 'g1')?.tickets.map((t) => t.id)).toEqual(['n1', 'n2']);
    expect(svc.pages.get('g1')).toMatchObject([{ title: 'ideas', body: 'more' }]);
    expect(await cache.getMeta('guestMode')).toBe(false);
    expect(boardsStore.boards.map((b) => b.id)).toEqual(['acc1', 'acc2', 'acc3', 'g1', 'g2']);
  });

  it('into an empty account nothing is asked and the local positions are kept', async () => {
    await guestWithChanges();
    await boardsStore.load();
    expect(confirmStore.open).toBe(false);
    expect(svc.boards.map((b) => [b.id, b.position])).toEqual([['g1', 1], ['g2', 2]]);
  });

  it.each([
    ['the "Discard" button wipes the guest data', () => confirmStore.decline(), false],
    ['Escape or a click beside the dialog keeps it for the next load', () => confirmStore.cancel(), true],
  ])('%s', async (_name, answer, kept) => {
    await guestWithChanges();
    accountWith(1);
    const loading = boardsStore.load();
    await vi.waitFor(() => expect(confirmStore.open).toBe(true));
    answer();
    await loading;
    expect(boardsStore.boards.map((b) => b.id)).toEqual(['acc1']);
    expect(svc.writes()).toEqual([]);
    expect(await cache.getMeta('guestMode')).toBe(kept ? true : undefined);
    expect((await cache.getAllBoards()).map((b) => b.id)).toEqual(kept ? ['g1', 'g2'] : ['acc1']);
    expect(await cache.getNotebook('g1')).toHaveLength(kept ? 1 : 0);
    if (kept) {
      session.end();
      void boardsStore.load();
      await vi.waitFor(() => expect(confirmStore.open).toBe(true));
    }
  });

  it('a board that failed keeps its notes local and the next load moves them once', async () => {
    await guestWithChanges();
    svc.fail('POST /boards', 500, 1); // the first board fails once
    svc.fail('POST /boards/g1/notebook', 500, 0);
    await boardsStore.load();
    await vi.waitFor(() => expect(confirmStore.open).toBe(true));
    expect(confirmStore.options?.message).toBe("1 item couldn't be moved into your account — they're still in this browser.");
    confirmStore.confirm();
    expect(svc.boards.map((b) => b.id)).toEqual(['g2']);
    expect(await cache.getMeta('guestMode')).toBe(true);
    expect((await cache.getAllBoards()).map((b) => b.id).sort()).toEqual(['g1', 'g2']);

    session.end();
    await boardsStore.load();
    expect(confirmStore.open).toBe(false);
    expect(svc.boards.map((b) => b.id).sort()).toEqual(['g1', 'g2']);
    const created = svc.calls.filter((c) => c.method === 'POST' && c.path === '/tickets').map((c) => (c.body as Ticket).id);
    expect(created.sort()).toEqual(['n1', 'n2', 'n3']);
    expect(svc.pages.get('g1')).toHaveLength(1);
    expect(await cache.getMeta('guestMode')).toBe(false);
    expect((await cache.getAllBoards()).map((b) => b.id).sort()).toEqual(['g1', 'g2']);
  });

  it('a note that failed is retried alone, and the local copy survives refreshes meanwhile', async () => {
    await guestWithChanges();
    svc.fail('POST /tickets', 500, 1);
    await boardsStore.load();
    expect(await cache.getMeta('guestMode')).toBe(true);
    confirmStore.confirm();
    await boardsStore.refresh();
    expect((await cache.getAllBoards()).find((b) => b.id === 'g1')?.tickets).toHaveLength(2);

    session.end();
    await boardsStore.load();
    const created = svc.calls.filter((c) => c.method === 'POST' && c.path === '/tickets').map((c) => (c.body as Ticket).id);
    expect(created).toEqual(['n1', 'n2', 'n3', 'n1']);
    expect(svc.calls.filter((c) => c.method === 'POST' && c.path === '/boards')).toHaveLength(2);
    expect(svc.pages.get('g1')).toHaveLength(1);
  });

  it("an account's cached boards under the mark are not moved: nothing is asked, created or posted twice", async () => {
    await cache.putBoard(board('acc', 1, [ticket('a', 'acc', 'done', 1)], { user_id: 'u1' }));
    await cache.putNotebook('acc', [{ id: 'p1', board_id: 'acc', title: 'route', body: '', position: 1, created_at: 't', updated_at: 't' }]);
    await cache.setMeta('guestMode', true);
    signIn();
    svc.boards = [board('acc', 1, [ticket('a', 'acc', 'todo', 1)], { user_id: 'u1' })];
    await boardsStore.load();
    expect(confirmStore.open).toBe(false);
    expect(svc.writes()).toEqual([]);
    expect(await cache.getMeta('guestMode')).toBe(false);
    expect(columns(boardsStore.activeBoard)).toEqual(['todo 1 a']);
  });

  it("a move that ends after another tab's sign-out kept its unmoved notes leaves them marked, before this tab hears of it", async () => {
    await guestWithChanges();
    const last = deferred<void>();
    svc.on((c) => (c.method === 'POST' && (c.body as Ticket | undefined)?.id === 'n3' ? last.promise.then(() => json(201, c.body)) : undefined));
    const loading = boardsStore.load();
    await vi.waitFor(() => expect(svc.calls.some((c) => (c.body as Ticket | undefined)?.id === 'n3')).toBe(true));
    // The other tab's wipe: the token goes, and the notes it did not know the account holds stay, marked.
    localStorage.removeItem('marblequill.token');
    await cache.keepUnmovedGuestData(new Set(['g1', 'n1', 'n2']));
    last.resolve();
    await loading;
    expect(session.isAuthenticated).toBe(true);
    expect(await cache.getMeta('guestMode')).toBe(true);
    expect((await cache.getAllBoards()).map((b) => [b.id, b.tickets.map((t) => t.id)])).toEqual([['g2', ['n3']]]);
  });

  it('with the service unreachable nothing is asked and the guest data waits', async () => {
    await guestWithChanges();
    svc.on(() => Promise.reject(new TypeError('offline')));
    await boardsStore.load();
    expect(confirmStore.open).toBe(false);
    expect(await cache.getMeta('guestMode')).toBe(true);
    expect(boardsStore.boards.map((b) => b.id)).toEqual(['g1', 'g2']);
  });
});
