// The changes to the boards: each is made in memory at once and written through the session's
// writer (a guest's database or the account's service); a failed write is rolled back. Loading and
// first boards are sessionBoards.ts's; the selection, the screen modes and undo are boardState's.
import { api, ApiError, type NewBoardBody, type NewTicketBody } from './api';
import {
  byPosition,
  findTicketIn,
  newBoard,
  newTicket,
  quoted,
  SNAPSHOT_FIELDS,
  TYPED_FIELDS,
  type BoardOptions,
  type Snapshot,
  type TicketOptions,
  type UndoStep,
} from './boardRecords';
import { SessionBoards } from './sessionBoards';
import { browserStorage } from './browserStorage.svelte';
import { plainCopy } from './cache';
import { NotKeptError, type BoardWriter, type Overlay } from './boardWriter';
import { confirmStore } from './confirm.svelte';
import { newTabPromptStore } from './newTabPrompt.svelte';
import { newNoteKey, offerRefused, type RefusedDraft } from './refusedEdits';
import { playDoneSound } from './sounds';
import { session } from './session.svelte';
import { setUnsavedWork } from './unsavedWork';
import type { Board, InvitationAcceptResult, Ticket, TicketPatch, TicketStatus } from './types';

export { DEMO_NOTES_KEY, LANDING_BG_KEY, randomRotation, UNDO_LIMIT } from './boardRecords';
export type { BoardOptions, DemoNote, TicketOptions, UndoStep } from './boardRecords';

/** One change, already made in memory, as its writer is to write it. */
interface Change<T> {
  writer: BoardWriter;
  /** The change laid over every list that arrives while its write is out. */
  overlay: Overlay;
  write(): Promise<T>;
  /** Puts memory back after a failed write; without it the failure goes on to the caller. */
  restore?(error: unknown): BoardToKeep;
  /** Takes the writer's answer into memory. */
  take?(answer: T): BoardToKeep;
  /** Recorded once the change is written. */
  undo?: UndoStep;
  /** A note's save: until it is answered, leaving the page asks first. */
  note?: true;
}

let noteSaves = 0;

/** The board whose memory the cache keeps after a restore or take, if any. */
type BoardToKeep = string | undefined | void;

export class BoardsStore extends SessionBoards {
  private lostNoticeOpen = false;

  constructor() {
    super();
    session.on('focus-counted', ({ ticketId, count }) => {
      if (count === null) this.bumpFocusCount(ticketId);
      else this.applyFocusCount(ticketId, count);
    });
  }

  /**
   * Writes a change already made in memory, and afterwards keeps the board it names in the cache
   * and records the undo step. Nothing of it runs once the session it started in has ended: the
   * answer belongs to a session that is gone. Gives the writer's answer, or null when the write
   * failed or the session ended.
   */
  private async write<T>(change: Change<T>): Promise<{ answer: T } | null> {
    const { writer } = change;
    const gen = session.generation;
    const release = writer.hold(change.overlay);
    const owner = `note-save-${++noteSaves}`;
    if (change.note) setUnsavedWork(owner, true);
    let answer: T;
    try {
      answer = await change.write();
    } catch (error) {
      if (!change.restore) throw error;
      if (session.isCurrent(gen)) keep(writer, change.restore(error));
      return null;
    } finally {
      release();
      if (change.note) setUnsavedWork(owner, false);
    }
    if (!session.isCurrent(gen)) return null;
    keep(writer, change.take?.(answer));
    if (change.undo) this.pushUndo(change.undo);
    return { answer };
  }

  /**
   * A rollback that throws away what the user typed says so, once however many changes
   * fail together; other rollbacks stay silent.
   */
  private tellLost(message: string): void {
    // The browser's refusal is being told: that says it.
    if (this.lostNoticeOpen || browserStorage.telling) return;
    this.lostNoticeOpen = true;
    void confirmStore.alert(message).finally(() => {
      this.lostNoticeOpen = false;
    });
  }

  /**
   * Typed text of a save that failed (an account's refused as it stands, offline, the service down or
   * failing; a guest's that the browser would not store) goes back into a note editor, opened again by
   * `open`, rather than away; not when the note is gone on the service or the session is, nor while
   * another editor or the sketch pad is open.
   */
  private reopenUnsaved(error: unknown, writer: BoardWriter, key: string, draft: RefusedDraft, open: () => void): boolean {
    const ownSession = writer.guest ? !session.isAuthenticated : session.isAuthenticated;
    if (!ownSession || (writer.guest && !(error instanceof NotKeptError))) return false;
    if (error instanceof ApiError && error.status === 404) return false;
    if (this.noteInWork) return false;
    if (!offerRefused(key, plainCopy(draft))) return false;
    open();
    return true;
  }

  // ---- boards ----

  async addBoard(name: string, options: BoardOptions = {}): Promise<Board | null> {
    const local = newBoard(name, options, session.user?.id ?? null, this.boards.length + 1);
    const id = local.id;
    const writer = this.writerFor(local);
    this.boards.push(local);
    if (this.activeBoard === null) this.setActive(id);

    const body: NewBoardBody = { id, name };
    if (options.color != null) body.color = options.color;
    if (options.background_color != null) body.background_color = options.background_color;
    const written = await this.write({
      writer,
      overlay: (list) => {
        if (!list.some((b) => b.id === id)) list.push(plainCopy(local));
      },
      write: () => writer.addBoard(this.boardById(id) ?? local, body),
      restore: () => this.dropBoard(id),
      take: (saved) => {
        const index = this.boards.findIndex((b) => b.id === id);
        if (index < 0) return;
        this.boards[index] = { ...saved, tickets: this.boards[index].tickets };
        return id;
      },
      undo: this.boardUndo(writer, id),
    });
    if (!written) return null;
    if (!this.seeding) this.editNameOf(id);
    return this.boardById(id) ?? { ...written.answer, tickets: [] };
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
    if (resort) this.setBoards(byPosition(this.boards));

    const writer = this.writerFor(board);
    await this.write({
      writer,
      overlay: (list) => {
        const b = list.find((x) => x.id === id);
        if (b) b[key] = value;
      },
      write: () => writer.updateBoard(board, { [key]: value }),
      restore: () => {
        const current = this.boardById(id);
        if (current) current[key] = old;
        if (resort) this.setBoards(byPosition(this.boards));
        return id;
      },
      take: () => id,
      undo: () => again(old),
    });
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

    await this.write({
      writer,
      overlay: (list) => {
        const i = list.findIndex((b) => b.id === id);
        if (i >= 0) list.splice(i, 1);
      },
      write: () => writer.deleteBoard(id),
      restore: () => {
        if (!this.boardById(id)) {
          // Back into its old place in the list as it now stands.
          const index = previous.findIndex((b) => b.id === id);
          this.boards.splice(Math.min(index, this.boards.length), 0, previous[index]);
        }
        if (wasActive) this.setActive(id);
      },
    });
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
      if (local[key] !== null) (body as Record<string, unknown>)[key] = plainCopy(local[key]);
    }
    let shown: Ticket | null = null;
    const written = await this.write({
      writer,
      overlay: (list) => {
        const holder = list.find((b) => b.id === boardId);
        if (holder && !holder.tickets.some((t) => t.id === id)) holder.tickets.push(plainCopy(local));
      },
      write: () => writer.addTicket(board, local, body),
      note: true,
      restore: (error) => {
        const holder = this.dropTicket(id, boardId);
        if (onFailure) onFailure(error);
        else if (this.seeding) return holder?.id;
        else if (!this.reopenUnsaved(error, writer, newNoteKey(boardId), { name, ...options }, () => this.startCreating(boardId, status)))
          this.tellLost(`couldn't save the new note ${quoted(name)} — it is gone.`);
        return holder?.id;
      },
      take: (saved) => {
        const holder = this.boardById(boardId);
        const index = holder?.tickets.findIndex((t) => t.id === id) ?? -1;
        if (holder && index >= 0) {
          holder.tickets[index] = saved;
          shown = holder.tickets[index];
        }
        return boardId;
      },
      undo: this.ticketUndo(writer, id, boardId),
    });
    return written ? (shown ?? written.answer) : null;
  }

  async updateTicket(id: string, patch: TicketPatch, { skipUndo = false }: { skipUndo?: boolean } = {}): Promise<void> {
    const found = this.findTicket(id);
    if (!found) return;
    if ('position' in patch && !Number.isFinite(patch.position)) return;
    const { ticket, board } = found;
    const snapshot = plainCopy(Object.fromEntries(SNAPSHOT_FIELDS.map((k) => [k, ticket[k]]))) as Snapshot;
    const wasDone = ticket.status === 'done';
    Object.assign(ticket, plainCopy(patch));

    if (patch.status === 'done' && !wasDone) {
      playDoneSound();
      newTabPromptStore.maybeShowNewTabPrompt();
    }
    const reverse: TicketPatch = {};
    for (const key of Object.keys(patch) as (keyof TicketPatch)[]) {
      (reverse as Record<string, unknown>)[key] = snapshot[key];
    }

    const writer = this.writerFor(board);
    await this.write({
      writer,
      overlay: (list) => {
        const t = findTicketIn(list, id)?.ticket;
        if (t) Object.assign(t, plainCopy(patch));
      },
      write: () => writer.updateTicket(board, id, patch),
      note: true,
      restore: (error) => {
        // The record shown now may be a newer list's: it gets back only what this change touched.
        const current = this.findTicket(id);
        if (current) Object.assign(current.ticket, plainCopy(current.ticket === ticket ? snapshot : reverse));
        const typed = Object.fromEntries(TYPED_FIELDS.filter((k) => k in patch).map((k) => [k, patch[k]]));
        if (!skipUndo && Object.keys(typed).length > 0) {
          const reopened = current !== null && this.reopenUnsaved(error, writer, id, typed, () => this.select(id));
          if (!reopened) this.tellLost(`couldn't save your changes to ${quoted(patch.name ?? snapshot.name)} — they are gone.`);
        }
        return current?.board.id;
      },
      take: (saved) => {
        const current = this.findTicket(id);
        if (current && saved) Object.assign(current.ticket, saved);
        return current?.board.id;
      },
      undo: skipUndo ? undefined : () => this.updateTicket(id, reverse, { skipUndo: true }),
    });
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

  /** What the writer could not take away comes back. */
  async emptyBin(boardId: string): Promise<void> {
    const board = this.boardById(boardId);
    if (!board) return;
    const binned = plainCopy(board.tickets.filter((t) => t.status === 'bin'));
    board.tickets = board.tickets.filter((t) => t.status !== 'bin');
    const ids = new Set(binned.map((t) => t.id));

    const writer = this.writerFor(board);
    await this.write({
      writer,
      overlay: (list) => {
        const holder = list.find((b) => b.id === boardId);
        if (holder) holder.tickets = holder.tickets.filter((t) => !ids.has(t.id));
      },
      write: () => writer.emptyBin(board, binned),
      // Not taken away at all (a guest's browser refused the write): the bin holds them all again.
      restore: () => this.putBack(boardId, binned),
      take: (kept) => this.putBack(boardId, kept),
    });
  }

  /** Notes a change could not take away are shown in their board again. */
  private putBack(boardId: string, notes: Ticket[]): BoardToKeep {
    const current = this.boardById(boardId);
    if (current && notes.length > 0) {
      const shown = new Set(current.tickets.map((t) => t.id));
      current.tickets = byPosition([...current.tickets, ...notes.filter((t) => !shown.has(t.id))]);
    }
    return boardId;
  }

  // ---- membership ----

  /** Removing oneself leaves the board: it goes from the list, and an account left without boards gets a first one. */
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
    await this.loadEnded();
    await this.refresh();
    if (session.isCurrent(gen) && result?.board_id) this.setActive(result.board_id);
    return result;
  }
}

function keep(writer: BoardWriter, boardId: BoardToKeep): void {
  if (boardId) writer.keep(boardId);
}

export const boardsStore = new BoardsStore();
