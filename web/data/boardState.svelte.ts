// What the board views read, and change through its verbs: the working copy of the boards, which
// board and note are shown, the screen modes and the undo stack. The boards store builds its loading
// and writers (sessionBoards.ts) and its changes (boards.svelte.ts) on it.
import { findTicketIn, UNDO_LIMIT, type UndoStep } from './boardRecords';
import type { BoardWriter } from './boardWriter';
import { session } from './session.svelte';
import { ACTIVE_BOARD_KEY, readKey } from './storage';
import type { Board, Ticket, TicketStatus } from './types';

/** What tells whether a note is being worked on: the note open in the editor, one being made, the pad. */
export type NoteWork = Pick<BoardState, 'selectedTicketId' | 'creatingForBoardId' | 'drawingMode'>;

/** A note is open in the editor, being made, or being drawn (also while its piece is still loading). */
export function isNoteInWork(s: NoteWork): boolean {
  return s.selectedTicketId !== null || s.creatingForBoardId !== null || s.drawingMode;
}

/** What a test sets up that no verb sets from outside: the boards, and the tab open for a new board's name. */
export interface BoardSeed {
  boards?: Board[];
  pendingEditBoardId?: string | null;
}

export class BoardState {
  #boards = $state<Board[]>([]);
  #error = $state<string | null>(null);
  #activeBoardId = $state<string | null>(null);
  #selectedTicketId = $state<string | null>(null);
  #pendingEditBoardId = $state<string | null>(null);
  #creatingForBoardId = $state<string | null>(null);
  #creatingStatus = $state<TicketStatus>('todo');
  #drawingMode = $state(false);

  #undoStack: UndoStep[] = [];
  /** Undo steps now running; quick presses overlap, and none of them may record a step. */
  protected undoing = 0;

  get boards(): Board[] {
    return this.#boards;
  }
  /** Why no boards could be shown, or null. */
  get error(): string | null {
    return this.#error;
  }
  get activeBoardId(): string | null {
    return this.#activeBoardId;
  }
  /** The note open in the editor. */
  get selectedTicketId(): string | null {
    return this.#selectedTicketId;
  }
  /** A board just made, whose tab is to open for its name. */
  get pendingEditBoardId(): string | null {
    return this.#pendingEditBoardId;
  }
  /** The board a new note is being made in, and its column. */
  get creatingForBoardId(): string | null {
    return this.#creatingForBoardId;
  }
  get creatingStatus(): TicketStatus {
    return this.#creatingStatus;
  }
  /** The sketch pad is open. */
  get drawingMode(): boolean {
    return this.#drawingMode;
  }
  get undoStack(): readonly UndoStep[] {
    return this.#undoStack;
  }

  /** A load has shown something or has ended; kept on the session, which other stores wait on. */
  get loaded(): boolean {
    return session.boardsLoaded;
  }

  get isUndoing(): boolean {
    return this.undoing > 0;
  }

  get activeBoard(): Board | null {
    return this.boards.find((b) => b.id === this.activeBoardId) ?? null;
  }

  get selectedTicket(): Ticket | null {
    if (this.selectedTicketId === null) return null;
    return this.findTicket(this.selectedTicketId)?.ticket ?? null;
  }

  /** The user is working on a note: a refresh, a reload or a shortcut must not take it from under them. */
  get noteInWork(): boolean {
    return isNoteInWork(this);
  }

  get isGuest(): boolean {
    return !session.isAuthenticated;
  }

  restoreActiveBoardId(): void {
    if (this.activeBoardId !== null && this.boards.some((b) => b.id === this.activeBoardId)) return;
    const saved = readKey('local', ACTIVE_BOARD_KEY);
    if (saved !== null && this.boards.some((b) => b.id === saved)) {
      this.#activeBoardId = saved;
    } else if (this.boards.length > 0) {
      this.#activeBoardId = this.boards[0].id;
    }
  }

  takeStoredBoard(stored: Board): void {
    const index = this.boards.findIndex((b) => b.id === stored.id);
    if (index < 0) return;
    this.boards[index] = stored;
    // The open note was deleted in another tab: its editor is gone, and so is the selection, or it
    // would hold refreshes, the reload gate and shortcuts still with nothing open.
    if (this.selectedTicketId !== null && !this.findTicket(this.selectedTicketId)) this.#selectedTicketId = null;
  }

  /**
   * Another window deleted the board: it leaves the list. A board whose note is open in the editor
   * stays until the editor closes, so nothing typed vanishes; its next change or refresh takes it away.
   */
  boardGone(id: string): void {
    if (this.creatingForBoardId === id || this.selectedTicket?.board_id === id) return;
    this.dropBoard(id);
  }

  // ---- selection and modes ----

  setActive(id: string | null): void {
    this.#activeBoardId = id;
  }

  /** Opens a note in the editor. */
  select(ticketId: string): void {
    this.#selectedTicketId = ticketId;
  }

  clearSelection(): void {
    this.#selectedTicketId = null;
  }

  /** The tab of a board just made has opened for its name. */
  clearPendingEdit(): void {
    this.#pendingEditBoardId = null;
  }

  startCreating(boardId: string, status: TicketStatus = 'todo'): void {
    this.#creatingForBoardId = boardId;
    this.#creatingStatus = status;
  }

  cancelCreating(): void {
    this.#creatingForBoardId = null;
    this.#creatingStatus = 'todo';
  }

  startDrawing(): void {
    this.#drawingMode = true;
  }

  stopDrawing(): void {
    this.#drawingMode = false;
  }

  findTicket(id: string): { ticket: Ticket; board: Board } | null {
    return findTicketIn(this.boards, id);
  }

  isOwner(board: Board | null | undefined): boolean {
    if (!board) return false;
    if (this.isGuest) return true;
    const user = session.user;
    return user !== null && board.user_id === user.id;
  }

  // ---- for the loading and the changes built on this ----

  /** The boards as a load, a refresh or a change now holds them. */
  protected setBoards(list: Board[]): void {
    this.#boards = list;
  }

  protected setError(message: string | null): void {
    this.#error = message;
  }

  /** A board was just made by the user: its tab opens for its name. */
  protected editNameOf(boardId: string): void {
    this.#pendingEditBoardId = boardId;
  }

  /** Everything the views showed goes: the session ended. */
  protected clearAll(): void {
    this.#boards = [];
    this.#error = null;
    this.#activeBoardId = null;
    this.#selectedTicketId = null;
    this.#pendingEditBoardId = null;
    this.#creatingForBoardId = null;
    this.#drawingMode = false;
    this.#undoStack = [];
  }

  /** For tests: what no verb sets from outside (the rest is set up through the verbs). */
  seed({ boards, pendingEditBoardId }: BoardSeed): void {
    if (boards !== undefined) this.#boards = boards;
    if (pendingEditBoardId !== undefined) this.#pendingEditBoardId = pendingEditBoardId;
  }

  // ---- undo ----

  pushUndo(step: UndoStep): void {
    if (this.isUndoing) return;
    this.#undoStack.push(step);
    if (this.#undoStack.length > UNDO_LIMIT) this.#undoStack.shift();
  }

  async undo(): Promise<void> {
    const step = this.#undoStack.pop();
    if (!step) return;
    this.undoing++;
    try {
      await step();
    } catch {
      // a refused undo changes nothing
    } finally {
      this.undoing--;
    }
  }

  /** Undoing an added board: gone where it was written, then from the list. */
  protected boardUndo(writer: BoardWriter, id: string): UndoStep {
    const gen = session.generation;
    return async () => {
      await writer.deleteBoard(id);
      if (session.isCurrent(gen)) this.dropBoard(id);
    };
  }

  /** Undoing an added note: gone where it was written, then from whichever board holds it now. */
  protected ticketUndo(writer: BoardWriter, id: string, boardId: string): UndoStep {
    const gen = session.generation;
    return async () => {
      await writer.deleteTicket(id, this.boardById(boardId));
      if (session.isCurrent(gen) && this.dropTicket(id, boardId)) writer.keep(boardId);
    };
  }

  boardById(id: string): Board | undefined {
    return this.boards.find((b) => b.id === id);
  }

  /** Takes a board out of the list; when it was shown, the first remaining one is. */
  protected dropBoard(id: string): void {
    this.#boards = this.#boards.filter((b) => b.id !== id);
    if (this.#activeBoardId === id) this.#activeBoardId = this.#boards[0]?.id ?? null;
  }

  /** Takes a note out of whichever board now holds its board id. */
  protected dropTicket(id: string, boardId: string): Board | undefined {
    const board = this.boardById(boardId);
    if (board) board.tickets = board.tickets.filter((t) => t.id !== id);
    return board;
  }
}
