// A session's boards: its writers, the first load (and a new guest's or account's first board),
// refreshes, the guest mark, and starting over when the session ends. The changes themselves are
// the boards store's (boards.svelte.ts); moving guest data into an account is guestMove's.
import { api, unreachableApi } from './api';
import {
  byPosition,
  LANDING_BG_KEY,
  newBoard,
  newTicket,
  readDemoNotes,
  recordIds,
  serviceOrigin,
  STARTER_NOTES,
  type BoardOptions,
  type TicketOptions,
} from './boardRecords';
import { BoardState } from './boardState.svelte';
import { browserStorage } from './browserStorage.svelte';
import { AccountWriter, GuestWriter, type BoardWriter, type WriterHost } from './boardWriter';
import { cache, plainCopy, takeHeldFirstBoardLock } from './cache';
import { moveGuestDataIfMarked } from './guestMove';
import { takeLateNoteEdits } from './lateNoteEdits';
import { FIRST_BOARD_LOCK, withLock } from './locks';
import { session } from './session.svelte';
import { readKey, removeKey } from './storage';
import type { Board, Ticket, TicketPatch, TicketStatus } from './types';

/** The writers of one session: a guest's, and an account's (over a service that cannot be reached when none is signed in). */
interface Writers {
  key: string;
  guest: GuestWriter;
  account: AccountWriter;
}

export abstract class SessionBoards extends BoardState implements WriterHost {
  /** The guest mark is set in the local data (as this session set it), so it is not written again. */
  #guestMarked = false;
  #seeding = false;

  private loading: Promise<void> | null = null;
  #writers: Writers | null = null;

  constructor() {
    super();
    session.on('ended', () => this.#startOver());
    session.on('guest-change', () => this.setGuestMark());
  }

  /** The first board and its starter notes are being made. */
  get seeding(): boolean {
    return this.#seeding;
  }

  /** The first boards are made through the store's own changes, as the user's would be. */
  abstract addBoard(name: string, options?: BoardOptions): Promise<Board | null>;
  abstract addTicket(boardId: string, status: TicketStatus, name: string, options?: TicketOptions): Promise<Ticket | null>;
  abstract updateTicket(id: string, patch: TicketPatch, options?: { skipUndo?: boolean }): Promise<void>;

  /** Made once per session (and signed-in user), so nothing of an ended session writes on. */
  private get writers(): Writers {
    const key = `${session.generation}:${session.user?.id ?? ''}`;
    if (this.#writers?.key !== key) {
      this.#writers = {
        key,
        guest: new GuestWriter(this),
        account: new AccountWriter(this, session.isAuthenticated ? api : unreachableApi),
      };
    }
    return this.#writers;
  }

  /**
   * A board with an owner is an account's record even when nobody is signed in (the session check
   * could not reach the service): it is never guest data, and its changes fail as offline ones do.
   */
  protected writerFor(board: Board): BoardWriter {
    const { guest, account } = this.writers;
    return session.isAuthenticated || board.user_id !== null ? account : guest;
  }

  /** Concurrent calls share one load, so an empty start makes one first board. */
  load(): Promise<void> {
    if (this.loading) return this.loading;
    const gen = session.generation;
    const run = (this.isGuest ? this.loadGuest(gen) : this.loadSignedIn(gen)).finally(() => {
      if (this.loading === run) this.loading = null;
    });
    this.loading = run;
    return run;
  }

  /** Once the load now running (if any) has ended, however it ended. */
  protected async loadEnded(): Promise<void> {
    if (this.loading) await this.loading.catch(() => undefined);
  }

  private async loadGuest(gen: number): Promise<void> {
    let stored: Board[] = [];
    let seeded = false;
    let firstReadFoundNone!: (none: boolean) => void;
    const firstRead = new Promise<boolean>((ok) => (firstReadFoundNone = ok));
    // Asked for beside the first read, so that a new guest does not wait for the lock after it;
    // a tab whose read finds boards lets the lock go at once. The page's head may hold it already,
    // with the boards read under it.
    const seed = async (underLock: Board[] | null) => {
      if (!(await firstRead)) return;
      // A tab that waited here finds the first board the winner stored.
      stored = byPosition(underLock ?? (await cache.getAllBoards()));
      if (!session.isCurrent(gen) || stored.length > 0) return;
      seeded = true;
      await this.seedGuestBoard(gen);
    };
    const seeding = takeHeldFirstBoardLock().then(async (held) => {
      if (!held) return withLock(FIRST_BOARD_LOCK, () => seed(null));
      try {
        await seed(held.boards);
      } finally {
        held.release();
      }
    });
    try {
      stored = byPosition(await cache.getAllBoards());
    } finally {
      firstReadFoundNone(stored.length === 0 && session.isCurrent(gen));
    }
    if (!session.isCurrent(gen)) return;
    // Nothing will be kept: the guest hears so before making anything.
    if (!(await cache.usable()) && session.isCurrent(gen) && this.isGuest) browserStorage.notKept('unusable');
    if (stored.length === 0) {
      await seeding;
      if (seeded || !session.isCurrent(gen)) return;
    }
    this.setBoards(stored);
    this.restoreActiveBoardId();
    this.setError(null);
    session.boardsShown();
    this.applyLateNoteEdits();
  }

  /** What a guest's editor held as its page went away goes into its note, unless the note was saved since. */
  private applyLateNoteEdits(): void {
    for (const { id, patch, keptAt } of takeLateNoteEdits()) {
      const found = this.findTicket(id);
      if (found && found.board.user_id === null && found.ticket.updated_at < keptAt) void this.updateTicket(id, patch, { skipUndo: true });
    }
  }

  /** A new guest's "My board": shown as soon as its notes are in memory, stored in one write. */
  private async seedGuestBoard(gen: number): Promise<void> {
    this.#seeding = true;
    try {
      const board = newBoard('My board', {}, null, 1);
      this.setBoards([board]);
      this.restoreActiveBoardId();
      this.setError(null);
      this.pushUndo(this.boardUndo(this.writerFor(board), board.id));
      // Everything before the first wait of `seedStarterTickets` puts the notes into memory.
      const writing = this.seedStarterTickets(board.id);
      session.boardsShown();
      await writing;
    } finally {
      this.#seeding = false;
    }
    if (session.isCurrent(gen)) this.restoreActiveBoardId();
  }

  private async loadSignedIn(gen: number): Promise<void> {
    // A lock the head took for a guest's first board (someone signed in meanwhile) is not this session's.
    void takeHeldFirstBoardLock().then((held) => held?.release());
    await this.migrateGuestIfNeeded();
    if (!session.isCurrent(gen)) return;

    const cached = byPosition(await cache.getAllBoards());
    if (!session.isCurrent(gen)) return;
    if (cached.length > 0) {
      this.setBoards(cached);
      this.restoreActiveBoardId();
      session.boardsShown();
    }

    const list = await api.listBoards().catch(() => null);
    // A session that ended meanwhile is being wiped; the next session's load follows.
    if (!session.isCurrent(gen) || this.isGuest) return;

    if (list) {
      await this.takeList(list, gen);
      if (!session.isCurrent(gen)) return;
      if (list.length === 0) await this.makeFirstBoard(gen);
      if (!session.isCurrent(gen)) return;
    }

    this.restoreActiveBoardId();
    this.setError(null);
    if (!list && this.boards.length === 0) {
      this.setError(`Backend unreachable — is the API running on ${serviceOrigin()}?`);
    }
    session.boardsShown();
  }

  /** An account left without boards gets its first one, as a new account does, and it is shown. */
  protected async makeFirstBoard(gen: number): Promise<void> {
    await withLock(FIRST_BOARD_LOCK, () => this.seedAccount(gen));
    if (session.isCurrent(gen)) this.restoreActiveBoardId();
  }

  /** A new account's first board; another tab of this browser may have made it while this one waited. */
  private async seedAccount(gen: number): Promise<void> {
    const again = await api.listBoards().catch(() => null);
    if (!session.isCurrent(gen) || this.isGuest) return;
    if (again && again.length > 0) {
      await this.takeList(again, gen);
      return;
    }
    const background = readKey('session', LANDING_BG_KEY);
    removeKey('session', LANDING_BG_KEY);
    this.#seeding = true;
    try {
      const board = await this.addBoard('My board', background ? { background_color: background } : {});
      if (board && session.isCurrent(gen)) await this.seedStarterTickets(board.id);
    } finally {
      this.#seeding = false;
    }
  }

  /**
   * A list from the service becomes memory and the cache. Changes still waiting for their
   * answers are laid over it, so a refresh never shows a note where it was before its move.
   */
  private async takeList(list: Board[], gen: number): Promise<void> {
    session.idsLearned(recordIds(list));
    const { account } = this.writers;
    account.overlay(list);
    // The list as it came, overlays laid over it, whatever memory does while the write waits for its lock.
    const copy = plainCopy(list);
    this.setBoards(list);
    if (session.isCurrent(gen)) await account.cacheWrite(() => cache.replaceAllBoards(copy));
  }

  /** What the account is known to hold: a sign-out keeps only guest notes not among these. */
  accountRecordIds(): ReadonlySet<string> {
    return new Set(session.accountIds);
  }

  async refresh(): Promise<void> {
    const gen = session.generation;
    if (this.isGuest) {
      const stored = byPosition(await cache.getAllBoards());
      // Without a usable database memory is all the guest has: an empty read must not replace it.
      if (!(await cache.usable()) || !session.isCurrent(gen)) return;
      this.setBoards(stored);
      this.restoreActiveBoardId();
      return;
    }
    try {
      const list = await api.listBoards();
      if (!session.isCurrent(gen) || this.isGuest) return;
      await this.takeList(list, gen);
      if (!session.isCurrent(gen)) return;
      if (list.length === 0) await this.makeFirstBoard(gen);
      this.restoreActiveBoardId();
    } catch {
      // the shown boards stay; the next refresh tries again
    }
  }

  /** The session ended: every answer still on its way belongs to it, and the next one starts empty. */
  #startOver(): void {
    this.loading = null;
    this.#writers = null;
    this.clearAll();
    this.#guestMarked = false;
  }

  /** Moves a guest's marked boards, notes and pages into the signed-in account. */
  migrateGuestIfNeeded(): Promise<void> {
    return moveGuestDataIfMarked(() => {
      this.#guestMarked = false;
    });
  }

  async seedStarterTickets(boardId: string): Promise<void> {
    const demo = readDemoNotes();
    const notes = demo.length > 0 ? demo : STARTER_NOTES;
    this.#seeding = true;
    try {
      const board = this.boardById(boardId);
      if (!board) return;
      const writer = this.writerFor(board);
      if (writer instanceof GuestWriter) {
        // All notes into memory at once, then one write of the board with them.
        const made = notes.map((note) => {
          const ticket = newTicket(board, note.status, note.name, { description: note.description, color: note.color });
          board.tickets.push(ticket);
          return ticket;
        });
        const gen = session.generation;
        await writer.persist(board, { put: made, fresh: true });
        if (!session.isCurrent(gen)) return;
        for (const ticket of made) this.pushUndo(this.ticketUndo(writer, ticket.id, boardId));
        return;
      }
      for (const note of notes) {
        await this.addTicket(boardId, note.status, note.name, { description: note.description, color: note.color });
      }
    } finally {
      this.#seeding = false;
    }
  }

  /** Sets the guest mark (stored as 'guestMode'): the local data now holds a guest change. */
  setGuestMark(): void {
    if (this.#seeding || this.#guestMarked || !this.isGuest) return;
    this.#guestMarked = true;
    void cache.setMeta('guestMode', true).then((failure) => {
      // Not marked: the next change tries again.
      if (failure) this.#guestMarked = false;
    });
  }
}
