// How a change the boards store has already made in memory is written, chosen once per session:
// a guest's goes to the local database (the only copy), an account's to the service and, once
// answered, to the cache. A change that cannot be written fails, and the store rolls it back.
import { writeForAccount } from './accountCache';
import { api, tokenStore, type NewBoardBody, type NewTicketBody } from './api';
import { browserStorage } from './browserStorage.svelte';
import { cache, plainCopy, type BoardChange, type WriteFailure } from './cache';
import { keepLateNoteEdit } from './lateNoteEdits';
import { normalizeTicket } from './normalize';
import { session } from './session.svelte';
import { syncChannel } from './sync';
import { pageLeaving } from './unsavedWork';
import type { Board, BoardPatch, Ticket, TicketPatch } from './types';

/** A change still waiting for the service, laid over every list that arrives meanwhile. */
export type Overlay = (list: Board[]) => void;

export interface BoardWriter {
  /** Changes written here are a guest's: they carry the guest mark and stamp their own times. */
  readonly guest: boolean;
  /** Lays a change over lists that arrive before it is answered; call the result once it is. */
  hold(overlay: Overlay): () => void;
  /** Lists from the service, with every change still waiting laid over them. */
  overlay(list: Board[]): void;
  /** A new board; gives the record to show. */
  addBoard(board: Board, body: NewBoardBody): Promise<Board>;
  updateBoard(board: Board, fields: BoardPatch): Promise<void>;
  deleteBoard(id: string): Promise<void>;
  /** A new note; gives the record to show. */
  addTicket(board: Board, ticket: Ticket, body: NewTicketBody): Promise<Ticket>;
  /** Gives the note as the writer now holds it, or null when it has nothing better than memory. */
  updateTicket(board: Board, id: string, patch: TicketPatch): Promise<Ticket | null>;
  /** `board` is the board that held the note, when one still does. */
  deleteTicket(id: string, board: Board | undefined): Promise<void>;
  /** Takes the binned notes away; gives those that stay. */
  emptyBin(board: Board, binned: Ticket[]): Promise<Ticket[]>;
  /** A note's count of focus sessions changed in memory. */
  countFocus(board: Board, ticket: Ticket): void;
  /** The board as it now stands in memory is what the cache keeps (an account's; a guest's is stored already). */
  keep(boardId: string): void;
}

/** What a writer needs of the store: its boards, and what to do with a guest's stored board. */
export interface WriterHost {
  boardById(id: string): Board | undefined;
  /** The guest mark: the local data now holds a guest change. */
  setGuestMark(): void;
  /** The first board and its starter notes are being made. */
  readonly seeding: boolean;
  /** The board as the database stored it, which brings in what another tab changed meanwhile. */
  takeStoredBoard(board: Board): void;
  /** Another tab deleted the board from the database. */
  boardGone(id: string): void;
}

/** A change to a board another tab of this browser deleted: it is not kept, and the deletion stands. */
export class BoardGoneError extends Error {
  constructor(readonly boardId: string) {
    super(`board ${boardId} was deleted in another window`);
  }
}

const SYNC_NOTICE = { type: 'boards-changed' } as const;

/** A guest's change the browser did not store: it is rolled back, so what shows is what is kept. */
export class NotKeptError extends Error {
  constructor(readonly reason: WriteFailure) {
    super(`not stored: ${reason}`);
  }
}

function ignoreGone(error: unknown): null {
  if (error instanceof BoardGoneError) return null;
  throw error;
}

/** A guest's changes, written into the local database and told to the page's other windows. */
export class GuestWriter implements BoardWriter {
  readonly guest = true;
  readonly #generation = session.generation;
  /** Writes per board still in the database; memory takes the stored board after the last. */
  readonly #writing = new Map<string, number>();
  /** Boards shown though never stored (the first board, kept in memory): their next write makes them. */
  readonly #unstored = new Set<string>();

  constructor(private readonly host: WriterHost) {}

  hold(): () => void {
    return () => undefined;
  }

  overlay(): void {}

  /**
   * Only what the change names (or, for a `fresh` board, the board as a new record) is applied to the
   * board as stored, so another tab's changes to the same board survive. A board gone from the
   * database stays gone: the change fails with `BoardGoneError`.
   */
  async persist(board: Board, change: Omit<BoardChange, 'board'> = {}): Promise<Board | null> {
    this.host.setGuestMark();
    const id = board.id;
    this.#writing.set(id, (this.#writing.get(id) ?? 0) + 1);
    let stored: Board | 'gone' | WriteFailure = 'failed';
    try {
      stored = await cache.applyBoardChange({ ...change, board, fresh: change.fresh || this.#unstored.has(id) });
    } finally {
      const left = (this.#writing.get(id) ?? 1) - 1;
      if (left > 0) this.#writing.set(id, left);
      else this.#writing.delete(id);
    }
    if (stored === 'gone') {
      if (session.isCurrent(this.#generation) && !session.isAuthenticated) this.host.boardGone(id);
      throw new BoardGoneError(id);
    }
    if (typeof stored === 'string') return this.#notKept(id, stored, change.fresh);
    this.#unstored.delete(id);
    browserStorage.kept();
    // A later write of this board is on its way and will bring a fuller result.
    if (stored && session.isCurrent(this.#generation) && !this.#writing.has(id) && !session.isAuthenticated) {
      this.host.takeStoredBoard(stored);
    }
    syncChannel.notify(SYNC_NOTICE);
    return stored;
  }

  /**
   * Without a usable database the page works from memory, as the guest was told; a write refused by a
   * working one fails, and the store rolls it back. The first board stays: it is all the guest has.
   */
  #notKept(id: string, reason: WriteFailure, fresh?: boolean): null {
    if (session.isCurrent(this.#generation) && !session.isAuthenticated) browserStorage.notKept(reason);
    if (reason === 'unusable' || (fresh && this.host.seeding)) {
      if (fresh) this.#unstored.add(id);
      return null;
    }
    throw new NotKeptError(reason);
  }

  async addBoard(board: Board): Promise<Board> {
    return (await this.persist(board, { fresh: true })) ?? board;
  }

  async updateBoard(board: Board, fields: BoardPatch): Promise<void> {
    await this.persist(board, { fields });
  }

  async deleteBoard(id: string): Promise<void> {
    this.host.setGuestMark();
    const failure = await cache.deleteBoard(id);
    if (failure) this.#notKept(id, failure);
    syncChannel.notify(SYNC_NOTICE);
  }

  async addTicket(board: Board, ticket: Ticket): Promise<Ticket> {
    await this.persist(board, { put: [ticket] });
    return this.host.boardById(board.id)?.tickets.find((t) => t.id === ticket.id) ?? ticket;
  }

  async updateTicket(board: Board, id: string, patch: TicketPatch): Promise<Ticket | null> {
    // The database takes no writes from a page that is going away: the next load makes this one.
    if (pageLeaving()) keepLateNoteEdit(id, patch);
    // A guest's note keeps its own times, as the service would for an account's.
    const ticket = board.tickets.find((t) => t.id === id);
    const fields: Partial<Ticket> = { ...plainCopy(patch), updated_at: new Date().toISOString() };
    if (ticket && patch.status === 'done' && ticket.done_at === null) fields.done_at = fields.updated_at;
    else if (patch.status !== undefined && patch.status !== 'done') fields.done_at = null;
    if (ticket) Object.assign(ticket, fields);
    await this.persist(board, { patch: [{ id, fields }] });
    return null;
  }

  async deleteTicket(id: string, board: Board | undefined): Promise<void> {
    // Notes of a board deleted elsewhere are gone with it.
    if (board) await this.persist(board, { remove: [id] }).catch(ignoreGone);
  }

  async emptyBin(board: Board, binned: Ticket[]): Promise<Ticket[]> {
    await this.persist(board, { remove: binned.map((t) => t.id) }).catch(ignoreGone);
    return [];
  }

  countFocus(board: Board, ticket: Ticket): void {
    // A count the browser refused is one session less; the guest has been told.
    void this.persist(board, { patch: [{ id: ticket.id, fields: { focus_count: ticket.focus_count } }] }).catch(() => null);
  }

  keep(): void {}
}

/**
 * An account's changes, sent to the service; its answers are outside input and are normalised.
 * Built over a service that cannot be reached, it is the writer of an account's cached boards
 * while no session could be confirmed: every change then fails as an offline one does.
 */
export class AccountWriter implements BoardWriter {
  readonly guest = false;
  readonly #generation = session.generation;
  /** The stored token of the session this writer was made for. */
  readonly #token = tokenStore.get();
  readonly #overlays = new Map<number, Overlay>();
  #overlaySeq = 0;

  constructor(
    private readonly host: WriterHost,
    private readonly service: typeof api = api,
  ) {}

  hold(overlay: Overlay): () => void {
    const key = ++this.#overlaySeq;
    this.#overlays.set(key, overlay);
    return () => this.#overlays.delete(key);
  }

  overlay(list: Board[]): void {
    for (const overlay of this.#overlays.values()) overlay(list);
  }

  /**
   * Whether an answer may still be written to the cache. Sign-out and expiry drop the user at
   * once but end the session only after the cache is wiped; an answer landing in between must
   * not put the account's boards back for the next guest to see. Nor may it overwrite guest data
   * still waiting to be moved.
   */
  get mayCache(): boolean {
    return session.isCurrent(this.#generation) && session.isAuthenticated && !session.guestMarked;
  }

  /**
   * Writes to the cache while `mayCache` holds and, checked under the wipe's lock, this session's token is
   * still the stored one: another tab's sign-out may already have wiped the cache before this tab hears of it.
   */
  cacheWrite(write: () => Promise<unknown>): Promise<boolean> {
    return writeForAccount(this.#generation, this.#token, async () => {
      if (this.mayCache) await write();
    });
  }

  async addBoard(_board: Board, body: NewBoardBody): Promise<Board> {
    const saved = await this.service.createBoard(body);
    session.idsLearned([body.id]);
    return saved;
  }

  async updateBoard(board: Board, fields: BoardPatch): Promise<void> {
    await this.service.updateBoard(board.id, fields);
  }

  async deleteBoard(id: string): Promise<void> {
    await this.service.deleteBoard(id);
    await this.cacheWrite(() => cache.deleteBoard(id));
  }

  async addTicket(_board: Board, _ticket: Ticket, body: NewTicketBody): Promise<Ticket> {
    const saved = await this.service.createTicket(body);
    session.idsLearned([body.id]);
    return saved;
  }

  async updateTicket(_board: Board, id: string, patch: TicketPatch): Promise<Ticket | null> {
    // An answer that holds no note leaves the local one standing; a save as the page goes outlives it.
    return normalizeTicket(await this.service.updateTicket(id, patch, { keepalive: pageLeaving() }));
  }

  async deleteTicket(id: string): Promise<void> {
    await this.service.deleteTicket(id);
  }

  async emptyBin(_board: Board, binned: Ticket[]): Promise<Ticket[]> {
    const kept: Ticket[] = [];
    for (const t of binned) {
      try {
        await this.service.deleteTicket(t.id);
      } catch {
        kept.push(t);
      }
      if (!session.isCurrent(this.#generation)) break;
    }
    return kept;
  }

  countFocus(board: Board): void {
    this.keep(board.id);
  }

  keep(boardId: string): void {
    if (!this.mayCache) return;
    const board = this.host.boardById(boardId);
    if (!board) return;
    // The board as it stands now, not as it may stand once the lock is granted.
    let copy: Board;
    try {
      copy = plainCopy(board);
    } catch {
      return;
    }
    void this.cacheWrite(() => cache.putBoard(copy));
  }
}
