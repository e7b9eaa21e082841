// The page's working copy of the boards: loading, the selection and screen modes, optimistic
// changes with rollback, undo and board access. How a change is written (a guest's database or
// the account's service) is the writer's business; moving guest data into an account is guestMove's.
import { api, ApiError, unreachableApi, type NewBoardBody, type NewTicketBody } from './api';
import {
  byPosition,
  LANDING_BG_KEY,
  newBoard,
  newTicket,
  plain,
  quoted,
  readDemoNotes,
  serviceOrigin,
  SNAPSHOT_FIELDS,
  STARTER_NOTES,
  ticketIn,
  TYPED_FIELDS,
  UNDO_LIMIT,
  type BoardOptions,
  type Snapshot,
  type TicketOptions,
  type UndoStep,
} from './boardRecords';
import { BoardState } from './boardState.svelte';
import { AccountWriter, GuestWriter, type BoardWriter, type WriterHost } from './boardWriter';
import { cache } from './cache';
import { confirmStore } from './confirm.svelte';
import { moveGuestDataIfMarked } from './guestMove';
import { FIRST_BOARD_LOCK, withLock } from './locks';
import { newTabPromptStore } from './newTabPrompt.svelte';
import { newNoteKey, offerRefused, type RefusedDraft } from './refusedEdits';
import { playDoneSound } from './sounds';
import { session } from './session.svelte';
import { ACTIVE_BOARD_KEY, readKey, removeKey } from './storage';
import type { Board, BoardAccess, InvitationAcceptResult, Ticket, TicketPatch, TicketStatus } from './types';

export { DEMO_NOTES_KEY, LANDING_BG_KEY, randomRotation, UNDO_LIMIT } from './boardRecords';
export type { BoardOptions, DemoNote, TicketOptions, UndoStep } from './boardRecords';

/** The writers of one session: a guest's, and an account's (over a service that cannot be reached when none is signed in). */
interface Writers {
  key: string;
  guest: GuestWriter;
  account: AccountWriter;
}

export class BoardsStore extends BoardState implements WriterHost {
  guestFlagged = false;
  seeding = false;
  /** Advanced by every `reset`, so the root view loads again even when `loaded` was already false. */
  resets = $state(0);

  private loading: Promise<void> | null = null;
  private lostNoticeOpen = false;
  #writers: Writers | null = null;
  /** Set while the session's end reaches `reset`, which otherwise ends the session itself first. */
  #ending = false;

  constructor() {
    super();
    // Through the method's name, so that whatever stands in for `reset` is what the end reaches.
    session.on('ended', () => {
      this.#ending = true;
      try {
        this.reset();
      } finally {
        this.#ending = false;
      }
    });
    session.on('guest-change', () => this.markGuestData());
    session.on('focus-counted', ({ ticketId, count }) => {
      if (count === null) this.bumpFocusCount(ticketId);
      else this.applyFocusCount(ticketId, count);
    });
  }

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
  private writerFor(board: Board): BoardWriter {
    const { guest, account } = this.writers;
    return session.isAuthenticated || board.user_id !== null ? account : guest;
  }

  // ---- loading ----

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

  private async loadGuest(gen: number): Promise<void> {
    let stored: Board[] = [];
    let seeded = false;
    let firstReadFoundNone!: (none: boolean) => void;
    const firstRead = new Promise<boolean>((ok) => (firstReadFoundNone = ok));
    // Asked for beside the first read, so that a new guest does not wait for the lock after it;
    // a tab whose read finds boards lets the lock go at once.
    const seeding = withLock(FIRST_BOARD_LOCK, async () => {
      if (!(await firstRead)) return;
      // A tab that waited here finds the first board the winner stored.
      stored = byPosition(await cache.getAllBoards());
      if (!session.isCurrent(gen) || stored.length > 0) return;
      seeded = true;
      await this.seedGuestBoard(gen);
    });
    try {
      stored = byPosition(await cache.getAllBoards());
    } finally {
      firstReadFoundNone(stored.length === 0 && session.isCurrent(gen));
    }
    if (!session.isCurrent(gen)) return;
    if (stored.length === 0) {
      await seeding;
      if (seeded || !session.isCurrent(gen)) return;
    }
    this.boards = stored;
    this.restoreActiveBoardId();
    this.error = null;
    this.loaded = true;
  }

  /** A new guest's "My board": shown as soon as its notes are in memory, stored in one write. */
  private async seedGuestBoard(gen: number): Promise<void> {
    this.seeding = true;
    try {
      const board = newBoard('My board', {}, null, 1);
      this.boards = [board];
      this.restoreActiveBoardId();
      this.error = null;
      this.pushUndo(this.boardUndo(this.writerFor(board), board.id));
      // Everything before the first wait of `seedStarterTickets` puts the notes into memory.
      const writing = this.seedStarterTickets(board.id);
      this.loaded = true;
      await writing;
    } finally {
      this.seeding = false;
    }
    if (session.isCurrent(gen)) this.restoreActiveBoardId();
  }

  private async loadSignedIn(gen: number): Promise<void> {
    await this.migrateGuestIfNeeded();
    if (!session.isCurrent(gen)) return;

    const cached = byPosition(await cache.getAllBoards());
    if (!session.isCurrent(gen)) return;
    if (cached.length > 0) {
      this.boards = cached;
      this.restoreActiveBoardId();
      this.loaded = true;
    }

    let list: Board[] | null = null;
    try {
      list = await api.listBoards();
    } catch {
      list = null;
    }
    // A session that ended meanwhile is being wiped; `reset` follows and loads again.
    if (!session.isCurrent(gen) || this.isGuest) return;

    if (list) {
      await this.takeList(list, gen);
      if (!session.isCurrent(gen)) return;
      if (list.length === 0) await this.makeFirstBoard(gen);
      if (!session.isCurrent(gen)) return;
    }

    this.restoreActiveBoardId();
    this.error = null;
    if (!list && this.boards.length === 0) {
      this.error = `Backend unreachable — is the API running on ${serviceOrigin()}?`;
    }
    this.loaded = true;
  }

  /** An account left without boards gets its first one, as a new account does, and it is shown. */
  private async makeFirstBoard(gen: number): Promise<void> {
    await withLock(FIRST_BOARD_LOCK, () => this.seedAccount(gen));
    if (session.isCurrent(gen)) this.restoreActiveBoardId();
  }

  /** A new account's first board; another tab of this browser may have made it while this one waited. */
  private async seedAccount(gen: number): Promise<void> {
    let again: Board[] | null = null;
    try {
      again = await api.listBoards();
    } catch {
      again = null;
    }
    if (!session.isCurrent(gen) || this.isGuest) return;
    if (again && again.length > 0) {
      await this.takeList(again, gen);
      return;
    }
    const background = readKey('session', LANDING_BG_KEY);
    removeKey('session', LANDING_BG_KEY);
    this.seeding = true;
    try {
      const board = await this.addBoard('My board', background ? { background_color: background } : {});
      if (board && session.isCurrent(gen)) await this.seedStarterTickets(board.id);
    } finally {
      this.seeding = false;
    }
  }

  /**
   * A list from the service becomes memory and the cache. Changes still waiting for their
   * answers are laid over it, so a refresh never shows a note where it was before its move.
   */
  private async takeList(list: Board[], gen: number): Promise<void> {
    for (const board of list) {
      session.accountIds.add(board.id);
      for (const t of board.tickets) session.accountIds.add(t.id);
    }
    const { account } = this.writers;
    account.overlay(list);
    this.boards = list;
    if (session.isCurrent(gen) && account.mayCache) await cache.replaceAllBoards(list);
  }

  /** What the account is known to hold: a sign-out keeps only guest notes not among these. */
  accountRecordIds(): ReadonlySet<string> {
    return new Set(session.accountIds);
  }

  async refresh(): Promise<void> {
    const gen = session.generation;
    if (this.isGuest) {
      const stored = byPosition(await cache.getAllBoards());
      if (!session.isCurrent(gen)) return;
      this.boards = stored;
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

  /** Starts over, for a new session: every answer still on its way belongs to the one that ended. */
  reset(): void {
    if (!this.#ending) {
      session.end();
      return;
    }
    this.resets++;
    this.loading = null;
    this.#writers = null;
    this.boards = [];
    this.loaded = false;
    this.error = null;
    this.activeBoardId = null;
    this.selectedTicketId = null;
    this.pendingEditBoardId = null;
    this.creatingForBoardId = null;
    this.drawingMode = false;
    this.undoStack = [];
    this.guestFlagged = false;
  }

  /** Moves a guest's marked boards, notes and pages into the signed-in account. */
  migrateGuestIfNeeded(): Promise<void> {
    return moveGuestDataIfMarked(() => {
      this.guestFlagged = false;
    });
  }

  async seedStarterTickets(boardId: string): Promise<void> {
    const demo = readDemoNotes();
    const notes = demo.length > 0 ? demo : STARTER_NOTES;
    this.seeding = true;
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
      this.seeding = false;
    }
  }

  markGuestData(): void {
    if (this.seeding || this.guestFlagged || !this.isGuest) return;
    this.guestFlagged = true;
    void cache.setMeta('guestMode', true);
  }

  // ---- helpers ----

  /**
   * A rollback that throws away what the user typed says so, once however many changes
   * fail together; other rollbacks stay silent.
   */
  private tellLost(message: string): void {
    if (this.lostNoticeOpen) return;
    this.lostNoticeOpen = true;
    void confirmStore.alert(message).finally(() => {
      this.lostNoticeOpen = false;
    });
  }

  /**
   * Typed text the service refuses as it stands (422) goes back into a note editor, opened again by
   * `open`, rather than away; not while another editor or the sketch pad is open.
   */
  private reopenRefused(error: unknown, key: string, draft: RefusedDraft, open: () => void): boolean {
    if (!(error instanceof ApiError) || error.status !== 422) return false;
    if (this.selectedTicketId !== null || this.creatingForBoardId !== null || this.drawingMode) return false;
    if (!offerRefused(key, plain(draft))) return false;
    open();
    return true;
  }

  /** Undoing an added board: gone where it was written, then from the list. */
  private boardUndo(writer: BoardWriter, id: string): UndoStep {
    const gen = session.generation;
    return async () => {
      await writer.deleteBoard(id);
      if (session.isCurrent(gen)) this.dropBoard(id);
    };
  }

  /** Undoing an added note: gone where it was written, then from whichever board holds it now. */
  private ticketUndo(writer: BoardWriter, id: string, boardId: string): UndoStep {
    const gen = session.generation;
    return async () => {
      await writer.deleteTicket(id, this.boardById(boardId));
      if (session.isCurrent(gen) && this.dropTicket(id, boardId)) writer.keep(boardId);
    };
  }

  // ---- boards ----

  async addBoard(name: string, options: BoardOptions = {}): Promise<Board | null> {
    const gen = session.generation;
    const local = newBoard(name, options, session.user?.id ?? null, this.boards.length + 1);
    const id = local.id;
    const writer = this.writerFor(local);
    this.boards.push(local);
    if (this.activeBoard === null) this.activeBoardId = id;

    const body: NewBoardBody = { id, name };
    if (options.color != null) body.color = options.color;
    if (options.background_color != null) body.background_color = options.background_color;
    const release = writer.hold((list) => {
      if (!list.some((b) => b.id === id)) list.push(plain(local));
    });
    let saved: Board;
    try {
      saved = await writer.addBoard(this.boardById(id) ?? local, body);
    } catch {
      if (session.isCurrent(gen)) this.dropBoard(id);
      return null;
    } finally {
      release();
    }
    if (!session.isCurrent(gen)) return null;
    const index = this.boards.findIndex((b) => b.id === id);
    if (index >= 0) {
      this.boards[index] = { ...saved, tickets: this.boards[index].tickets };
      writer.keep(id);
    }
    if (!this.seeding) this.pendingEditBoardId = id;
    this.pushUndo(this.boardUndo(writer, id));
    return this.boardById(id) ?? { ...saved, tickets: [] };
  }

  private async updateBoardField<K extends 'name' | 'color' | 'background_color' | 'position'>(
    id: string,
    key: K,
    value: Board[K],
    again: (old: Board[K]) => Promise<void>,
  ): Promise<void> {
    const board = this.boardById(id);
    if (!board) return;
    const old = board[key];
    if (old === value) return;
    const resort = key === 'position';
    // A NaN or infinite position would break every later ordering and is refused by the service.
    if (resort && !Number.isFinite(value)) return;
    board[key] = value;
    if (resort) this.boards = byPosition(this.boards);

    const gen = session.generation;
    const writer = this.writerFor(board);
    const release = writer.hold((list) => {
      const b = list.find((x) => x.id === id);
      if (b) b[key] = value;
    });
    try {
      await writer.updateBoard(board, { [key]: value });
    } catch {
      if (!session.isCurrent(gen)) return;
      const current = this.boardById(id);
      if (current) current[key] = old;
      if (resort) this.boards = byPosition(this.boards);
      writer.keep(id);
      return;
    } finally {
      release();
    }
    if (!session.isCurrent(gen)) return;
    writer.keep(id);
    this.pushUndo(() => again(old));
  }

  updateBoardName(id: string, name: string): Promise<void> {
    const next = name.trim() || 'untitled';
    return this.updateBoardField(id, 'name', next, (old) => this.updateBoardName(id, old));
  }

  updateBoardColor(id: string, color: string | null): Promise<void> {
    return this.updateBoardField(id, 'color', color, (old) => this.updateBoardColor(id, old));
  }

  updateBoardBackground(id: string, color: string | null): Promise<void> {
    return this.updateBoardField(id, 'background_color', color, (old) => this.updateBoardBackground(id, old));
  }

  updateBoardPosition(id: string, position: number): Promise<void> {
    return this.updateBoardField(id, 'position', position, (old) => this.updateBoardPosition(id, old));
  }

  async deleteBoard(id: string): Promise<void> {
    const board = this.boardById(id);
    if (!board) return;
    const previous = [...this.boards];
    const wasActive = this.activeBoardId === id;
    const writer = this.writerFor(board);
    this.dropBoard(id);

    const gen = session.generation;
    const release = writer.hold((list) => {
      const i = list.findIndex((b) => b.id === id);
      if (i >= 0) list.splice(i, 1);
    });
    try {
      await writer.deleteBoard(id);
    } catch {
      if (!session.isCurrent(gen)) return;
      if (!this.boardById(id)) {
        // Back into its old place in the list as it now stands.
        const index = previous.findIndex((b) => b.id === id);
        this.boards.splice(Math.min(index, this.boards.length), 0, previous[index]);
      }
      if (wasActive) this.activeBoardId = id;
    } finally {
      release();
    }
  }

  // ---- notes ----

  /**
   * `onFailure` is for a caller that still holds what the note was made from (the sketch pad):
   * it hears why the service refused, and no notice says the note is gone.
   */
  async addTicket(
    boardId: string,
    status: TicketStatus,
    name: string,
    options: TicketOptions = {},
    { onFailure }: { onFailure?: (error: unknown) => void } = {},
  ): Promise<Ticket | null> {
    const board = this.boardById(boardId);
    if (!board) return null;
    const gen = session.generation;
    const writer = this.writerFor(board);
    const local = newTicket(board, status, name, options);
    const id = local.id;
    board.tickets.push(local);

    const body: NewTicketBody = {
      id,
      board_id: boardId,
      name,
      status,
      position: local.position,
      rotation: local.rotation,
    };
    for (const key of ['description', 'assignee', 'color', 'drawing', 'checklist'] as const) {
      if (local[key] !== null) (body as Record<string, unknown>)[key] = plain(local[key]);
    }
    const release = writer.hold((list) => {
      const holder = list.find((b) => b.id === boardId);
      if (holder && !holder.tickets.some((t) => t.id === id)) holder.tickets.push(plain(local));
    });
    let saved: Ticket;
    try {
      saved = await writer.addTicket(board, local, body);
    } catch (error) {
      if (!session.isCurrent(gen)) return null;
      if (this.dropTicket(id, boardId)) writer.keep(boardId);
      if (onFailure) onFailure(error);
      else if (this.seeding) return null;
      else if (!this.reopenRefused(error, newNoteKey(boardId), { name, ...options }, () => this.startCreating(boardId, status)))
        this.tellLost(`couldn't save the new note ${quoted(name)} — it is gone.`);
      return null;
    } finally {
      release();
    }
    if (!session.isCurrent(gen)) return null;
    const holder = this.boardById(boardId);
    const index = holder?.tickets.findIndex((t) => t.id === id) ?? -1;
    if (holder && index >= 0) holder.tickets[index] = saved;
    writer.keep(boardId);
    this.pushUndo(this.ticketUndo(writer, id, boardId));
    return (holder && index >= 0 ? holder.tickets[index] : null) ?? saved;
  }

  async updateTicket(id: string, patch: TicketPatch, { skipUndo = false }: { skipUndo?: boolean } = {}): Promise<void> {
    const found = this.findTicket(id);
    if (!found) return;
    if ('position' in patch && !Number.isFinite(patch.position)) return;
    const { ticket, board } = found;
    const snapshot = plain(Object.fromEntries(SNAPSHOT_FIELDS.map((k) => [k, ticket[k]]))) as Snapshot;
    const wasDone = ticket.status === 'done';
    Object.assign(ticket, plain(patch));

    if (patch.status === 'done' && !wasDone) {
      playDoneSound();
      newTabPromptStore.maybeShowNewTabPrompt();
    }
    const reverse: TicketPatch = {};
    for (const key of Object.keys(patch) as (keyof TicketPatch)[]) {
      (reverse as Record<string, unknown>)[key] = snapshot[key];
    }

    const gen = session.generation;
    const writer = this.writerFor(board);
    const release = writer.hold((list) => {
      const t = ticketIn(list, id);
      if (t) Object.assign(t, plain(patch));
    });
    let saved: Ticket | null;
    try {
      saved = await writer.updateTicket(board, id, patch);
    } catch (error) {
      if (!session.isCurrent(gen)) return;
      // The record shown now may be a newer list's: it gets back only what this change touched.
      const current = this.findTicket(id);
      if (current) {
        Object.assign(current.ticket, plain(current.ticket === ticket ? snapshot : reverse));
        writer.keep(current.board.id);
      }
      const typed = Object.fromEntries(TYPED_FIELDS.filter((k) => k in patch).map((k) => [k, patch[k]]));
      if (!skipUndo && Object.keys(typed).length > 0) {
        const reopened = current !== null && this.reopenRefused(error, id, typed, () => (this.selectedTicketId = id));
        if (!reopened) this.tellLost(`couldn't save your changes to ${quoted(patch.name ?? snapshot.name)} — they are gone.`);
      }
      return;
    } finally {
      release();
    }
    if (!session.isCurrent(gen)) return;
    const current = this.findTicket(id);
    if (current) {
      if (saved) Object.assign(current.ticket, saved);
      writer.keep(current.board.id);
    }
    if (!skipUndo) this.pushUndo(() => this.updateTicket(id, reverse, { skipUndo: true }));
  }

  moveTicket(id: string, status: TicketStatus, position: number): Promise<void> {
    return this.updateTicket(id, { status, position });
  }

  /** The service's count after a focus session was recorded; no call, no undo step. */
  applyFocusCount(id: string, count: number): void {
    const found = this.findTicket(id);
    if (!found) return;
    found.ticket.focus_count = count;
    this.writerFor(found.board).countFocus(found.board, found.ticket);
  }

  /** A guest's focus session, counted locally. An account's note counts on the service, out of reach now. */
  bumpFocusCount(id: string): void {
    const found = this.findTicket(id);
    if (!found || !this.writerFor(found.board).guest) return;
    found.ticket.focus_count += 1;
    this.writerFor(found.board).countFocus(found.board, found.ticket);
  }

  async emptyBin(boardId: string): Promise<void> {
    const board = this.boardById(boardId);
    if (!board) return;
    const binned = plain(board.tickets.filter((t) => t.status === 'bin'));
    board.tickets = board.tickets.filter((t) => t.status !== 'bin');
    const ids = new Set(binned.map((t) => t.id));

    const gen = session.generation;
    const writer = this.writerFor(board);
    const release = writer.hold((list) => {
      const holder = list.find((b) => b.id === boardId);
      if (holder) holder.tickets = holder.tickets.filter((t) => !ids.has(t.id));
    });
    let kept: Ticket[];
    try {
      kept = await writer.emptyBin(board, binned);
    } finally {
      release();
    }
    if (!session.isCurrent(gen)) return;
    const current = this.boardById(boardId);
    if (current && kept.length > 0) {
      const shown = new Set(current.tickets.map((t) => t.id));
      current.tickets = byPosition([...current.tickets, ...kept.filter((t) => !shown.has(t.id))]);
    }
    writer.keep(boardId);
  }

  // ---- access ----

  loadAccess(boardId: string): Promise<BoardAccess> {
    return api.getAccess(boardId);
  }

  async inviteMember(boardId: string, email: string): Promise<void> {
    await api.inviteMember(boardId, email.trim().toLowerCase());
  }

  async revokeInvitation(boardId: string, invitationId: string): Promise<void> {
    await api.revokeInvitation(boardId, invitationId);
  }

  async removeMember(boardId: string, userId: string): Promise<void> {
    const gen = session.generation;
    await api.removeMember(boardId, userId);
    if (!session.isCurrent(gen)) return;
    if (!session.user || userId !== session.user.id) return;
    this.dropBoard(boardId);
    if (this.boards.length === 0) await this.makeFirstBoard(gen);
  }

  async leaveBoard(boardId: string): Promise<void> {
    const user = session.user;
    if (!user) return;
    await this.removeMember(boardId, user.id);
  }

  async acceptInvitation(token: string): Promise<InvitationAcceptResult> {
    const gen = session.generation;
    const result = await api.acceptInvitation(token);
    // Right after sign-in the account's first load may still run with a list fetched before the
    // joining; refreshing after it keeps that older list from replacing the one with the board.
    if (this.loading) await this.loading.catch(() => undefined);
    await this.refresh();
    if (session.isCurrent(gen) && result?.board_id) this.activeBoardId = result.board_id;
    return result;
  }
}

export const boardsStore = new BoardsStore();
