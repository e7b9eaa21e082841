// The page's local database: a guest's only copy, a signed-in user's last list.
import { openDB, wrap, type DBSchema, type IDBPDatabase } from 'idb';
import { normalizeBoard, normalizeBoards } from './normalize';
import type { Board, NotebookPage, Ticket } from './types';

export const CACHE_DB_NAME = 'marblequill';
export const CACHE_DB_VERSION = 2;

interface CacheSchema extends DBSchema {
  boards: { key: string; value: Board };
  notebook: { key: string; value: NotebookPage[] };
  meta: { key: string; value: unknown };
}

type Db = IDBPDatabase<CacheSchema>;

export type NotebookPageChange =
  | { op: 'add'; page: NotebookPage }
  | { op: 'save'; page: NotebookPage }
  | { op: 'remove'; id: string }
  | { op: 'late'; id: string; title: string; body: string; typedAt: number };

/**
 * Why a write was not kept: the browser's storage is full, the database cannot be used at all (it did
 * not open, or was let go for a newer tab), or the write failed otherwise.
 */
export type WriteFailure = 'full' | 'unusable' | 'failed';

/** How the opening stands: waiting for an older tab to let the database go, open, or let go for a newer tab. */
export type OpeningNotice = 'blocked' | 'open' | 'closed';

/** Epoch ms of a stored ISO time; an unreadable one counts as older than anything. */
const storedTime = (value: unknown): number => {
  const ms = typeof value === 'string' ? Date.parse(value) : NaN;
  return Number.isNaN(ms) ? -Infinity : ms;
};

/** What the page's head began before this script arrived (public/cache-start.js). */
interface EarlyStart {
  db: Promise<IDBDatabase | null>;
  boards: Promise<unknown[] | null>;
  /** another window announced a change before this page listened */
  changed: boolean;
  stopListening?: () => void;
  /** a new guest's: the first-board lock, held, with the boards read once it was */
  firstBoardLock?: Promise<EarlyLock | null>;
  /** the opening waits for another tab; `onBlocked` hears of it once set */
  blocked?: boolean;
  onBlocked?: () => void;
  /** the database was let go for a newer tab; `onClosed` hears of it once set */
  closed?: boolean;
  onClosed?: () => void;
}

interface EarlyLock {
  taken: boolean;
  /** let go by the head, not taken in time */
  released: boolean;
  release: () => void;
  boards: unknown[] | null;
}

/** The first-board lock, held, and the boards read under it (null: to be read again). */
export interface HeldLock {
  boards: Board[] | null;
  release: () => void;
}

let opening: Promise<Db | null> | null = null;
let early: EarlyStart | null | undefined;
let earlyBoards: EarlyStart | null = null;
/** This page wrote to the boards since the head read them. */
let boardsWritten = false;
/** The database was let go for a newer tab: nothing more is read or written in this page's life. */
let closed = false;
let lastNotice: OpeningNotice | null = null;
const noticeListeners = new Set<(notice: OpeningNotice) => void>();

function notify(notice: OpeningNotice): void {
  // Once let go, the database stays so, and that is said once.
  if (closed) return;
  if (notice === 'closed') closed = true;
  lastNotice = notice;
  for (const listener of [...noticeListeners]) listener(notice);
}

/** Hears how the opening stands, starting with how it stands now; gives the function that stops it. */
export function onOpeningNotice(listener: (notice: OpeningNotice) => void): () => void {
  earlyStart();
  noticeListeners.add(listener);
  if (lastNotice) listener(lastNotice);
  return () => noticeListeners.delete(listener);
}

/** The head's start, taken over once; none where the page has no such head (tests). */
function earlyStart(): EarlyStart | null {
  if (early === undefined) {
    const page = (typeof window === 'undefined' ? {} : window) as { __marblequillCache?: EarlyStart };
    early = page.__marblequillCache ?? null;
    delete page.__marblequillCache;
    earlyBoards = early;
    if (early) {
      const start = early;
      start.onBlocked = () => notify('blocked');
      start.onClosed = () => notify('closed');
      if (start.closed) notify('closed');
      else if (start.blocked) notify('blocked');
      void start.db.then((db) => db && lastNotice === 'blocked' && notify('open'), () => undefined);
    }
  }
  return early;
}

function openHere(): Promise<Db | null> {
  return (async () => {
    try {
      if (typeof indexedDB === 'undefined') return null;
      const opened: Db = await openDB<CacheSchema>(CACHE_DB_NAME, CACHE_DB_VERSION, {
        upgrade(db) {
          // Create what is missing and keep whatever an older version stored.
          if (!db.objectStoreNames.contains('boards')) db.createObjectStore('boards', { keyPath: 'id' });
          if (!db.objectStoreNames.contains('notebook')) db.createObjectStore('notebook');
          if (!db.objectStoreNames.contains('meta')) db.createObjectStore('meta');
        },
        // An older tab holds the database open; the page says so while it waits.
        blocked: () => notify('blocked'),
        // A newer tab asks to upgrade: let it, and the page asks its user to reload.
        blocking: () => {
          opened.close();
          notify('closed');
        },
      });
      if (lastNotice === 'blocked') notify('open');
      return opened;
    } catch {
      return null;
    }
  })();
}

/** Opened once per page load; a failed opening stays failed. */
export function openCacheDb(): Promise<Db | null> {
  if (!opening) {
    const start = earlyStart();
    opening = start
      ? start.db.then(
          (db) => (db ? (wrap(db) as unknown as Db) : null),
          () => null,
        )
      : openHere();
  }
  return opening;
}

/** The head's read of the boards, for the first read only, unless another window changed them since. */
async function takeEarlyBoards(): Promise<unknown[] | null> {
  const start = earlyBoards;
  if (!start) return null;
  earlyBoards = null;
  const boards = await start.boards.catch(() => null);
  // A lock the head holds has its read checked against the same notices when it is taken over.
  const stop = () => start.stopListening?.();
  if (start.firstBoardLock) void start.firstBoardLock.then((lock) => (lock ? undefined : stop()), stop);
  else stop();
  return start.changed ? null : boards;
}

/** Settles once what the head began has: the read of the boards, and a new guest's lock with its read. */
export function headStartSettled(): Promise<void> {
  const start = earlyStart();
  if (!start) return Promise.resolve();
  const lock = start.firstBoardLock;
  return start.boards.then(() => lock).then(
    () => undefined,
    () => undefined,
  );
}

/**
 * The first-board lock the head took for a new guest, held, once per page load; null when it took
 * none (or let it go). Its read of the boards serves unless a change may have come since.
 */
export async function takeHeldFirstBoardLock(): Promise<HeldLock | null> {
  const start = earlyStart();
  const pending = start?.firstBoardLock;
  if (!start || !pending) return null;
  start.firstBoardLock = undefined;
  const lock = await pending.catch(() => null);
  start.stopListening?.();
  if (!lock || lock.released) return null;
  lock.taken = true;
  const stale = start.changed || boardsWritten || lock.boards === null;
  return { boards: stale ? null : normalizeBoards(lock.boards), release: lock.release };
}

/** A JSON round trip: no shared references, no reactive proxies, no undefined fields (null and undefined stay as they are). */
export function plainCopy<T>(value: T): T {
  return value == null ? value : (JSON.parse(JSON.stringify(value)) as T);
}

/** Why a write that threw was not kept. */
function failureOf(error: unknown): WriteFailure {
  if (closed) return 'unusable';
  return (error as { name?: unknown } | null)?.name === 'QuotaExceededError' ? 'full' : 'failed';
}

/** A write for a caller that tells a guest: what `run` gives once it is stored, else why it was not. Never throws. */
async function written<T>(run: (db: Db) => Promise<T>): Promise<T | WriteFailure> {
  try {
    const db = await openCacheDb();
    if (!db || closed) return 'unusable';
    return await run(db);
  } catch (error) {
    return failureOf(error);
  }
}

async function guarded<T>(fallback: T, run: (db: Db) => Promise<T>): Promise<T> {
  try {
    const db = await openCacheDb();
    if (!db) return fallback;
    return await run(db);
  } catch {
    return fallback;
  }
}

/** A write to the boards: from now on a read must see it, so the head's earlier read no longer serves. */
function changingBoards<T>(fallback: T, run: (db: Db) => Promise<T>): Promise<T> {
  boardsChanging();
  return guarded(fallback, run);
}

function boardsChanging(): void {
  earlyStart();
  earlyBoards?.stopListening?.();
  earlyBoards = null;
  boardsWritten = true;
}

/** One tab's change to one board: its own fields, notes added or replaced, fields of notes, notes removed. */
export interface BoardChange {
  /** the board as this tab holds it after the change */
  board: Board;
  /** made in this tab: written whole when the database does not hold it yet */
  fresh?: boolean;
  fields?: Partial<Omit<Board, 'id' | 'tickets'>>;
  put?: Ticket[];
  patch?: { id: string; fields: Partial<Ticket> }[];
  remove?: string[];
}

/** One tab's change laid over the board as stored, in one transaction. */
async function applyChange(db: Db, change: BoardChange): Promise<Board | 'gone'> {
  const c = plainCopy(change);
  const tx = db.transaction('boards', 'readwrite');
  const found = normalizeBoard(await tx.store.get(c.board.id));
  if (!found && !c.fresh) {
    await tx.done;
    return 'gone';
  }
  const stored = found ?? c.board;
  if (found) {
    Object.assign(stored, c.fields ?? {});
    const removed = new Set(c.remove ?? []);
    stored.tickets = stored.tickets.filter((t) => !removed.has(t.id));
    for (const ticket of c.put ?? []) {
      const i = stored.tickets.findIndex((t) => t.id === ticket.id);
      if (i >= 0) stored.tickets[i] = ticket;
      else stored.tickets.push(ticket);
    }
    for (const { id, fields } of c.patch ?? []) {
      const ticket = stored.tickets.find((t) => t.id === id);
      if (ticket) Object.assign(ticket, fields);
      else {
        // Removed elsewhere while this tab changed it: the change keeps the note.
        const mine = c.board.tickets.find((t) => t.id === id);
        if (mine) stored.tickets.push(mine);
      }
    }
  }
  await tx.store.put(stored);
  await tx.done;
  return stored;
}

/** One page's change inside a board's stored list, in one transaction. */
async function changePage(db: Db, boardId: string, change: NotebookPageChange): Promise<boolean> {
  const page = change.op === 'add' || change.op === 'save' ? plainCopy(change.page) : null;
  const id = change.op === 'add' || change.op === 'save' ? change.page.id : change.id;
  const tx = db.transaction('notebook', 'readwrite');
  const stored = await tx.store.get(boardId);
  const list = Array.isArray(stored) ? stored : [];
  const at = list.findIndex((p) => p !== null && typeof p === 'object' && p.id === id);
  let found = true;
  if (change.op === 'add') list.push(page!);
  else if (at < 0) found = false;
  else if (change.op === 'save') list[at] = page!;
  else if (change.op === 'late') {
    found = storedTime(list[at].updated_at) < change.typedAt;
    const { title, body } = change;
    if (found) list[at] = { ...list[at], title, body, updated_at: new Date(change.typedAt).toISOString() };
  } else list.splice(at, 1);
  if (found) await tx.store.put(list, boardId);
  await tx.done;
  return found;
}

export const cache = {
  getAllBoards: () =>
    guarded<Board[]>([], async (db) => normalizeBoards((await takeEarlyBoards()) ?? (await db.getAll('boards')))),

  /**
   * Applies one tab's change to the board as stored, read and written in one transaction,
   * so a change made meanwhile in another tab of this browser survives. Gives the stored
   * result; "gone" when the database no longer holds a board that is not `fresh` (another
   * tab deleted it, and the deletion stands); why not, when nothing was stored.
   */
  applyBoardChange: async (change: BoardChange): Promise<Board | 'gone' | WriteFailure> => {
    boardsChanging();
    return written((db) => applyChange(db, change));
  },

  /**
   * The sign-out wipe while guest data may still wait to be moved: keeps only guest boards
   * (no owner) and in them only the notes the account does not hold; everything else goes.
   * Gives whether anything was kept.
   */
  keepUnmovedGuestData: (accountIds: ReadonlySet<string>) =>
    changingBoards(false, async (db) => {
      const tx = db.transaction(['boards', 'notebook', 'meta'], 'readwrite');
      const boards = tx.objectStore('boards');
      const notebook = tx.objectStore('notebook');
      const kept: Board[] = [];
      const pages = new Map<string, NotebookPage[]>();
      for (const board of normalizeBoards(await boards.getAll())) {
        if (board.user_id !== null) continue;
        const waiting = board.tickets.filter((t) => !accountIds.has(t.id));
        // Moved pages leave the local list: pages still in it wait, and keep their board.
        const list = await notebook.get(board.id);
        const pagesWait = Array.isArray(list) && list.length > 0;
        if (waiting.length === 0 && accountIds.has(board.id) && !pagesWait) continue;
        kept.push({ ...board, tickets: waiting });
        if (list) pages.set(board.id, list);
      }
      await boards.clear();
      await notebook.clear();
      await tx.objectStore('meta').clear();
      for (const board of kept) await boards.put(board);
      for (const [id, list] of pages) await notebook.put(list, id);
      if (kept.length > 0) await tx.objectStore('meta').put(true, 'guestMode');
      await tx.done;
      return kept.length > 0;
    }),

  replaceAllBoards: async (list: Board[]): Promise<void> => {
    let copies: Board[];
    try {
      copies = plainCopy(list);
    } catch {
      return;
    }
    await changingBoards(undefined, async (db) => {
      const tx = db.transaction('boards', 'readwrite');
      try {
        await tx.store.clear();
        for (const board of copies) await tx.store.put(board);
        await tx.done;
      } catch (err) {
        try {
          tx.abort();
        } catch {
          // already finished
        }
        await tx.done.catch(() => undefined);
        throw err;
      }
    });
  },

  putBoard: (board: Board) =>
    changingBoards(undefined, async (db) => {
      await db.put('boards', plainCopy(board));
    }),

  /** Gives why not, when the board was not deleted. */
  deleteBoard: (id: string): Promise<WriteFailure | null> => {
    boardsChanging();
    return written(async (db) => {
      await db.delete('boards', id);
      await db.delete('notebook', id);
      return null;
    });
  },

  getNotebook: (boardId: string) =>
    guarded<NotebookPage[]>([], async (db) => (await db.get('notebook', boardId)) ?? []),

  putNotebook: (boardId: string, pages: NotebookPage[]) =>
    guarded(undefined, async (db) => {
      await db.put('notebook', plainCopy(pages), boardId);
    }),

  /**
   * One page's change inside a board's stored list, read and written in one transaction, so that pages
   * another window added or changed meanwhile stay. "add" appends, "save" replaces the page with the same
   * id (and is false when none is stored), "remove" takes it out. A stored value that is no list counts
   * as an empty one. "late" puts in text typed at `typedAt` (epoch ms) unless the page was saved since,
   * by any window: then, as for a page no longer stored, nothing is written and the answer is false.
   * A write that failed gives why.
   */
  changeNotebookPage: async (boardId: string, change: NotebookPageChange): Promise<boolean | WriteFailure> => {
    return written((db) => changePage(db, boardId, change));
  },

  getMeta: (name: string) => guarded<unknown>(undefined, (db) => db.get('meta', name)),

  /** Gives why not, when the value was not stored. */
  setMeta: (name: string, value: unknown): Promise<WriteFailure | null> =>
    written(async (db) => {
      await db.put('meta', value, name);
      return null;
    }),

  /** Whether the database can be used: it opened, and was not let go for a newer tab since. */
  usable: async (): Promise<boolean> => (await openCacheDb()) !== null && !closed,

  clear: () =>
    changingBoards(undefined, async (db) => {
      const tx = db.transaction(['boards', 'notebook', 'meta'], 'readwrite');
      await tx.objectStore('boards').clear();
      await tx.objectStore('notebook').clear();
      await tx.objectStore('meta').clear();
      await tx.done;
    }),
};

/** For tests: forget the opened handle so the next operation opens afresh. */
export async function resetCacheForTests(): Promise<void> {
  const pending = opening;
  opening = null;
  earlyBoards?.stopListening?.();
  early = undefined;
  earlyBoards = null;
  boardsWritten = false;
  closed = false;
  lastNotice = null;
  (await pending)?.close();
}
