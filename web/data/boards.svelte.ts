// The page's working copy of the boards: loading, guest mode, moving guest data,
// optimistic changes with silent rollback, undo and board access.
import { api, API_BASE_URL, unreachableApi, type NewBoardBody, type NewTicketBody } from './api';
import { cache, type BoardChange } from './cache';
import { confirmStore } from './confirm.svelte';
import { FIRST_BOARD_LOCK, GUEST_MOVE_LOCK, withLock } from './locks';
import { newId, normalizeTicket } from './normalize';
import { newTabPromptStore } from './newTabPrompt.svelte';
import { DEFAULT_BOARD_BACKGROUND, DEFAULT_NOTE_COLOR } from './palettes';
import { playDoneSound } from './sounds';
import { session } from './session.svelte';
import { ACTIVE_BOARD_KEY, readKey, removeKey } from './storage';
import { syncChannel } from './sync';
import type {
  Board,
  BoardAccess,
  ChecklistItem,
  InvitationAcceptResult,
  Ticket,
  TicketPatch,
  TicketStatus,
} from './types';

export const UNDO_LIMIT = 20;
export const LANDING_BG_KEY = 'marblequill.landingBg';
export const DEMO_NOTES_KEY = 'marblequill.demoNotes';

export type UndoStep = () => Promise<void> | void;

export interface DemoNote {
  title: string;
  note?: string;
  color?: string;
  col: 'todo' | 'doing' | 'done';
}

export interface BoardOptions {
  color?: string | null;
  background_color?: string | null;
}

export interface TicketOptions {
  description?: string | null;
  assignee?: string | null;
  color?: string | null;
  drawing?: string | null;
  checklist?: ChecklistItem[] | null;
}

interface StarterNote {
  status: TicketStatus;
  name: string;
  description: string | null;
  color: string | null;
}

const STARTER_NOTES: readonly StarterNote[] = [
  { status: 'todo', name: 'drag me to done →', description: 'go on, it feels great', color: null },
  { status: 'todo', name: 'click me to edit', description: 'notes hold checklists, colors, even sketches', color: null },
  { status: 'doing', name: 'press n for a new note', description: 'and b for a new board', color: null },
];

const SNAPSHOT_FIELDS = ['name', 'description', 'assignee', 'status', 'color', 'checklist', 'position'] as const;
type Snapshot = Pick<Ticket, (typeof SNAPSHOT_FIELDS)[number]>;

const SYNC_NOTICE = { type: 'boards-changed' } as const;

/** The fields whose loss in a rollback throws away what the user typed. */
const TYPED_FIELDS = ['name', 'description', 'assignee', 'checklist'] as const;

/** A guest change as the database applies it; the board is the one in memory. */
export type GuestChange = Omit<BoardChange, 'board'>;

/** A change still waiting for the service, laid over every list that arrives meanwhile. */
type Overlay = (list: Board[]) => void;

/** A note's name as a notice quotes it: a pasted page of text would swamp the dialog. */
function quoted(name: string): string {
  const flat = name.replace(/\s+/g, ' ').trim() || 'untitled';
  return `"${flat.length > 60 ? `${flat.slice(0, 59)}…` : flat}"`;
}

function ticketIn(list: Board[], id: string): Ticket | undefined {
  for (const board of list) {
    const ticket = board.tickets.find((t) => t.id === id);
    if (ticket) return ticket;
  }
  return undefined;
}

function nowIso(): string {
  return new Date().toISOString();
}

export function randomRotation(): number {
  return Math.round((Math.random() * 6 - 3) * 100) / 100;
}

function byPosition<T extends { position: number }>(list: T[]): T[] {
  return [...list].sort((a, b) => a.position - b.position);
}

function plain<T>(value: T): T {
  return value == null ? value : (JSON.parse(JSON.stringify(value)) as T);
}

function serviceOrigin(): string {
  try {
    return new URL(API_BASE_URL).origin;
  } catch {
    return API_BASE_URL.replace(/\/api\/?$/, '');
  }
}

function readDemoNotes(): StarterNote[] {
  const raw = readKey('session', DEMO_NOTES_KEY);
  if (raw === null) return [];
  removeKey('session', DEMO_NOTES_KEY);
  try {
    const parsed: unknown = JSON.parse(raw);
    if (!Array.isArray(parsed)) return [];
    const notes: StarterNote[] = [];
    for (const entry of parsed as Partial<DemoNote>[]) {
      if (!entry || typeof entry !== 'object') continue;
      const title = typeof entry.title === 'string' ? entry.title.trim() : '';
      if (!title || (entry.col !== 'todo' && entry.col !== 'doing' && entry.col !== 'done')) continue;
      const note = typeof entry.note === 'string' ? entry.note.trim() : '';
      notes.push({
        status: entry.col,
        name: title,
        description: note || null,
        color: typeof entry.color === 'string' && entry.color ? entry.color : null,
      });
    }
    return notes;
  } catch {
    return [];
  }
}

export class BoardsStore {
  boards = $state<Board[]>([]);
  error = $state<string | null>(null);
  activeBoardId = $state<string | null>(null);
  selectedTicketId = $state<string | null>(null);
  pendingEditBoardId = $state<string | null>(null);
  creatingForBoardId = $state<string | null>(null);
  creatingStatus = $state<TicketStatus>('todo');
  drawingMode = $state(false);

  /** Advanced by every `reset`, so the root view loads again even when `loaded` was already false. */
  resets = $state(0);

  undoStack: UndoStep[] = [];
  /** Undo steps now running; quick presses overlap, and none of them may record a step. */
  private undoing = 0;
  guestFlagged = false;
  seeding = false;

  /** Set while the session's end reaches `reset`, which otherwise ends the session itself first. */
  #ending = false;

  constructor() {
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

  /** A load has shown something or has ended; kept on the session, which other stores wait on. */
  get loaded(): boolean {
    return session.boardsLoaded;
  }

  set loaded(value: boolean) {
    session.boardsLoaded = value;
  }

  /** The session's generation: answers to calls started in an earlier one touch neither memory nor the cache. */
  get generation(): number {
    return session.generation;
  }

  get guestDataPending(): boolean {
    return session.guestDataPending;
  }
  private loading: Promise<void> | null = null;
  private overlays = new Map<number, Overlay>();
  private overlaySeq = 0;
  /** Guest writes per board still in the database; memory takes the stored board after the last. */
  private guestWrites = new Map<string, number>();
  private lostNoticeOpen = false;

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

  get isGuest(): boolean {
    return !session.isAuthenticated;
  }

  /**
   * Whether a change to the board is a guest's, written to the local database. A board with an
   * owner is an account's record even when nobody is signed in (the session check could not reach
   * the service): it is never guest data, and its changes fail as an unreachable service's do.
   */
  private writesLocally(board: Board): boolean {
    return this.isGuest && board.user_id === null;
  }

  /** The service an account change goes to: without a confirmed session, one that cannot be reached. */
  private get service(): typeof api {
    return this.isGuest ? unreachableApi : api;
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
      const board = this.newBoard('My board', {}, true);
      this.boards = [board];
      this.restoreActiveBoardId();
      this.error = null;
      this.pushUndo(this.guestBoardUndo(board.id));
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
    this.noteAccountIds(list);
    for (const overlay of this.overlays.values()) overlay(list);
    this.boards = list;
    if (this.mayCache(gen)) await cache.replaceAllBoards(list);
  }

  private noteAccountIds(list: Board[]): void {
    for (const board of list) {
      session.accountIds.add(board.id);
      for (const t of board.tickets) session.accountIds.add(t.id);
    }
  }

  /** What the account is known to hold: a sign-out keeps only guest notes not among these. */
  accountRecordIds(): ReadonlySet<string> {
    return new Set(session.accountIds);
  }

  /** Lays a change that waits for the service over later lists; call the result when it is answered. */
  private holdOverlay(overlay: Overlay): () => void {
    const key = ++this.overlaySeq;
    this.overlays.set(key, overlay);
    return () => this.overlays.delete(key);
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
    this.overlays.clear();
    this.guestWrites.clear();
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

  restoreActiveBoardId(): void {
    if (this.activeBoardId !== null && this.boards.some((b) => b.id === this.activeBoardId)) return;
    const saved = readKey('local', ACTIVE_BOARD_KEY);
    if (saved !== null && this.boards.some((b) => b.id === saved)) {
      this.activeBoardId = saved;
    } else if (this.boards.length > 0) {
      this.activeBoardId = this.boards[0].id;
    }
  }

  /**
   * Moves a guest's marked boards, notes and pages into the signed-in account.
   * What could not be moved stays local with the mark set and is tried again at the
   * next load; what the account already holds (by id) is skipped, so nothing moves twice.
   */
  async migrateGuestIfNeeded(): Promise<void> {
    const gen = session.generation;
    session.guestDataPending = false;
    if ((await cache.getMeta('guestMode')) !== true) return;
    // Another tab may be moving the same data; once it is done the mark is down and this tab moves nothing.
    await withLock(GUEST_MOVE_LOCK, () => this.moveGuestData(gen));
  }

  private async moveGuestData(gen: number): Promise<void> {
    if (!session.isCurrent(gen) || (await cache.getMeta('guestMode')) !== true) return;
    // Boards with an owner are an account's cached records, never guest data, whatever the mark says.
    const local = byPosition(await cache.getAllBoards()).filter((b) => b.user_id === null);
    if (!session.isCurrent(gen)) return;
    if (local.length === 0) {
      await cache.setMeta('guestMode', false);
      return;
    }
    session.guestDataPending = true;

    let account: Board[];
    try {
      account = await api.listBoards();
    } catch {
      return;
    }
    if (!session.isCurrent(gen)) return;
    this.noteAccountIds(account);

    const held = new Map(account.map((b) => [b.id, new Set((b.tickets ?? []).map((t) => t.id))]));
    const localIds = new Set(local.map((b) => b.id));
    // Boards already moved by an earlier attempt are not the account's own.
    if (account.some((b) => !localIds.has(b.id))) {
      const count = local.reduce(
        (n, b) => n + (b.tickets ?? []).filter((t) => !held.get(b.id)?.has(t.id)).length,
        0,
      );
      const answer = await confirmStore.ask({
        title: 'Bring your notes along?',
        message: `You made ${count} note${count === 1 ? '' : 's'} in this browser before signing in. Add them to your account?`,
        confirmText: 'Bring them',
        cancelText: 'Discard',
      });
      if (!session.isCurrent(gen)) return;
      if (answer === 'decline') {
        await cache.clear();
        this.guestFlagged = false;
        session.guestDataPending = false;
        return;
      }
      // Closed without choosing: keep the guest's notes and ask again next time.
      if (answer !== 'confirm') return;
    }

    const accountCount = account.length;
    let failed = 0;
    for (const board of local) {
      let heldTickets = held.get(board.id);
      if (!heldTickets) {
        try {
          await api.createBoard({
            id: board.id,
            name: board.name,
            color: board.color ?? null,
            background_color: board.background_color ?? null,
            position: accountCount + board.position,
          });
          session.accountIds.add(board.id);
          heldTickets = new Set();
        } catch {
          if (!session.isCurrent(gen)) return;
          failed++;
          continue;
        }
      }
      if (!session.isCurrent(gen)) return;
      for (const t of byPosition(board.tickets ?? [])) {
        if (heldTickets.has(t.id)) continue;
        try {
          await api.createTicket({
            id: t.id,
            board_id: t.board_id ?? board.id,
            name: t.name,
            status: t.status,
            description: t.description ?? null,
            assignee: t.assignee ?? null,
            color: t.color ?? null,
            drawing: t.drawing ?? null,
            checklist: t.checklist ?? null,
            position: t.position,
            rotation: t.rotation,
          });
          session.accountIds.add(t.id);
        } catch {
          failed++;
        }
        if (!session.isCurrent(gen)) return;
      }
      const pages = await cache.getNotebook(board.id);
      const left = [];
      for (const page of pages) {
        try {
          await api.createNotebookPage(board.id, { title: page.title, body: page.body });
        } catch {
          failed++;
          left.push(page);
        }
        if (!session.isCurrent(gen)) return;
      }
      // Pages get new ids on the service, so moved ones leave the local list.
      if (left.length !== pages.length) await cache.putNotebook(board.id, left);
    }

    if (!session.isCurrent(gen)) return;
    this.guestFlagged = false;
    if (failed === 0) {
      await cache.setMeta('guestMode', false);
      session.guestDataPending = false;
    } else {
      void confirmStore.alert(
        `${failed} item${failed === 1 ? " couldn't" : "s couldn't"} be moved into your account — they're still in this browser.`,
      );
    }
  }

  async seedStarterTickets(boardId: string): Promise<void> {
    const demo = readDemoNotes();
    const notes = demo.length > 0 ? demo : STARTER_NOTES;
    this.seeding = true;
    try {
      const board = this.boardById(boardId);
      if (!board) return;
      if (this.writesLocally(board)) {
        // All notes into memory at once, then one write of the board with them.
        const made = notes.map((note) => {
          const ticket = this.newTicket(board, note.status, note.name, { description: note.description, color: note.color });
          board.tickets.push(ticket);
          return ticket;
        });
        const gen = session.generation;
        await this.persistGuest(board, { put: made });
        if (!session.isCurrent(gen)) return;
        for (const ticket of made) this.pushUndo(this.guestTicketUndo(ticket.id, boardId));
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

  /**
   * Writes a guest change: only what it names (or, with none named, the board as a new record)
   * is applied to the board as stored, so another tab's changes to the same board survive;
   * memory then takes the stored board, which brings in that tab's changes too.
   */
  async persistGuest(board: Board, change: GuestChange = {}): Promise<void> {
    this.markGuestData();
    const gen = session.generation;
    const id = board.id;
    this.guestWrites.set(id, (this.guestWrites.get(id) ?? 0) + 1);
    let stored: Board | null = null;
    try {
      stored = await cache.applyBoardChange({ ...change, board });
    } finally {
      const left = (this.guestWrites.get(id) ?? 1) - 1;
      if (left > 0) this.guestWrites.set(id, left);
      else this.guestWrites.delete(id);
    }
    // A later write of this board is on its way and will bring a fuller result.
    if (stored && session.isCurrent(gen) && !this.guestWrites.has(id) && this.isGuest) this.takeStoredBoard(stored);
    syncChannel.notify(SYNC_NOTICE);
  }

  private takeStoredBoard(stored: Board): void {
    const index = this.boards.findIndex((b) => b.id === stored.id);
    if (index < 0) return;
    this.boards[index] = stored;
  }

  // ---- selection and modes ----

  setActive(id: string | null): void {
    this.activeBoardId = id;
  }

  startCreating(boardId: string, status: TicketStatus = 'todo'): void {
    this.creatingForBoardId = boardId;
    this.creatingStatus = status;
  }

  cancelCreating(): void {
    this.creatingForBoardId = null;
    this.creatingStatus = 'todo';
  }

  startDrawing(): void {
    this.drawingMode = true;
  }

  stopDrawing(): void {
    this.drawingMode = false;
  }

  findTicket(id: string): { ticket: Ticket; board: Board } | null {
    for (const board of this.boards) {
      const ticket = board.tickets?.find((t) => t.id === id);
      if (ticket) return { ticket, board };
    }
    return null;
  }

  isOwner(board: Board | null | undefined): boolean {
    if (!board) return false;
    if (this.isGuest) return true;
    const user = session.user;
    return user !== null && board.user_id === user.id;
  }

  // ---- undo ----

  pushUndo(step: UndoStep): void {
    if (this.isUndoing) return;
    this.undoStack.push(step);
    if (this.undoStack.length > UNDO_LIMIT) this.undoStack.shift();
  }

  async undo(): Promise<void> {
    const step = this.undoStack.pop();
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

  // ---- helpers ----

  private boardById(id: string): Board | undefined {
    return this.boards.find((b) => b.id === id);
  }

  /** Takes a board out of the list; when it was shown, the first remaining one is. */
  private dropBoard(id: string): void {
    this.boards = this.boards.filter((b) => b.id !== id);
    if (this.activeBoardId === id) this.activeBoardId = this.boards[0]?.id ?? null;
  }

  /**
   * Whether a signed-in answer may still be written to the cache. Sign-out and expiry
   * drop the user at once but `reset` only after the cache is wiped; an answer landing
   * in between must not put the account's boards back for the next guest to see.
   */
  private mayCache(gen: number): boolean {
    return session.isCurrent(gen) && !session.guestDataPending && !this.isGuest;
  }

  /** A signed-in write of the board as it now stands in the list. */
  private cacheBoard(id: string, gen: number): void {
    if (!this.mayCache(gen)) return;
    const board = this.boardById(id);
    if (board) void cache.putBoard(board);
  }

  private async cacheDeleteBoard(id: string, gen: number): Promise<void> {
    if (!this.mayCache(gen)) return;
    await cache.deleteBoard(id);
  }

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

  // ---- boards ----

  private newBoard(name: string, options: BoardOptions, guest: boolean): Board {
    return {
      id: newId(),
      user_id: guest ? null : (session.user?.id ?? null),
      name,
      color: options.color ?? DEFAULT_NOTE_COLOR,
      background_color: options.background_color ?? DEFAULT_BOARD_BACKGROUND,
      position: this.boards.length + 1,
      created_at: nowIso(),
      tickets: [],
    };
  }

  private guestBoardUndo(id: string): UndoStep {
    return async () => {
      await cache.deleteBoard(id);
      this.dropBoard(id);
      syncChannel.notify(SYNC_NOTICE);
    };
  }

  async addBoard(name: string, options: BoardOptions = {}): Promise<Board | null> {
    const gen = session.generation;
    const guest = this.isGuest;
    const local = this.newBoard(name, options, guest);
    const id = local.id;
    this.boards.push(local);
    if (this.activeBoard === null) this.activeBoardId = id;

    if (this.writesLocally(local)) {
      await this.persistGuest(this.boardById(id)!);
      if (!session.isCurrent(gen)) return null;
      if (!this.seeding) this.pendingEditBoardId = id;
      this.pushUndo(this.guestBoardUndo(id));
      return this.boardById(id) ?? local;
    }

    const body: NewBoardBody = { id, name };
    if (options.color != null) body.color = options.color;
    if (options.background_color != null) body.background_color = options.background_color;
    const release = this.holdOverlay((list) => {
      if (!list.some((b) => b.id === id)) list.push(plain(local));
    });
    try {
      const saved = await this.service.createBoard(body);
      release();
      if (!session.isCurrent(gen)) return null;
      session.accountIds.add(id);
      const index = this.boards.findIndex((b) => b.id === id);
      if (index >= 0) {
        this.boards[index] = { ...saved, tickets: this.boards[index].tickets };
        this.cacheBoard(id, gen);
      }
      if (!this.seeding) this.pendingEditBoardId = id;
      this.pushUndo(async () => {
        await this.service.deleteBoard(id);
        if (!session.isCurrent(gen)) return;
        await this.cacheDeleteBoard(id, gen);
        this.dropBoard(id);
      });
      return this.boardById(id) ?? { ...saved, tickets: [] };
    } catch {
      release();
      if (session.isCurrent(gen)) this.dropBoard(id);
      return null;
    }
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
    if (this.writesLocally(board)) {
      await this.persistGuest(board, { fields: { [key]: value } });
      if (!session.isCurrent(gen)) return;
      if (resort) this.boards = byPosition(this.boards);
      this.pushUndo(() => again(old));
      return;
    }
    const release = this.holdOverlay((list) => {
      const b = list.find((x) => x.id === id);
      if (b) b[key] = value;
    });
    try {
      await this.service.updateBoard(id, { [key]: value } as never);
    } catch {
      release();
      if (!session.isCurrent(gen)) return;
      const current = this.boardById(id);
      if (current) current[key] = old;
      if (resort) this.boards = byPosition(this.boards);
      this.cacheBoard(id, gen);
      return;
    }
    release();
    if (!session.isCurrent(gen)) return;
    this.cacheBoard(id, gen);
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
    this.dropBoard(id);

    if (this.writesLocally(board)) {
      this.markGuestData();
      await cache.deleteBoard(id);
      syncChannel.notify(SYNC_NOTICE);
      return;
    }
    const gen = session.generation;
    const release = this.holdOverlay((list) => {
      const i = list.findIndex((b) => b.id === id);
      if (i >= 0) list.splice(i, 1);
    });
    try {
      await this.service.deleteBoard(id);
    } catch {
      release();
      if (!session.isCurrent(gen)) return;
      if (!this.boardById(id)) {
        // Back into its old place in the list as it now stands.
        const index = previous.findIndex((b) => b.id === id);
        this.boards.splice(Math.min(index, this.boards.length), 0, previous[index]);
      }
      if (wasActive) this.activeBoardId = id;
      return;
    }
    release();
    await this.cacheDeleteBoard(id, gen);
  }

  // ---- notes ----

  private nextPosition(board: Board, status: TicketStatus): number {
    let top = 0;
    for (const t of board.tickets) if (t.status === status && t.position > top) top = t.position;
    return top + 1;
  }

  private newTicket(board: Board, status: TicketStatus, name: string, options: TicketOptions): Ticket {
    const time = nowIso();
    return {
      id: newId(),
      board_id: board.id,
      status,
      name,
      description: options.description ?? null,
      assignee: options.assignee ?? null,
      color: options.color ?? null,
      drawing: options.drawing ?? null,
      checklist: options.checklist ?? null,
      focus_count: 0,
      position: this.nextPosition(board, status),
      rotation: randomRotation(),
      created_at: time,
      updated_at: time,
      done_at: status === 'done' ? time : null,
    };
  }

  /** Takes a note out of whichever board now holds its board id. */
  private dropTicket(id: string, boardId: string): Board | undefined {
    const board = this.boardById(boardId);
    if (board) board.tickets = board.tickets.filter((t) => t.id !== id);
    return board;
  }

  private guestTicketUndo(id: string, boardId: string): UndoStep {
    return async () => {
      const holder = this.dropTicket(id, boardId);
      if (holder) await this.persistGuest(holder, { remove: [id] });
    };
  }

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
    const local = this.newTicket(board, status, name, options);
    const id = local.id;
    board.tickets.push(local);

    if (this.writesLocally(board)) {
      await this.persistGuest(board, { put: [local] });
      if (!session.isCurrent(gen)) return null;
      this.pushUndo(this.guestTicketUndo(id, boardId));
      return this.findTicket(id)?.ticket ?? local;
    }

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
    const release = this.holdOverlay((list) => {
      const holder = list.find((b) => b.id === boardId);
      if (holder && !holder.tickets.some((t) => t.id === id)) holder.tickets.push(plain(local));
    });
    try {
      const saved = await this.service.createTicket(body);
      release();
      if (!session.isCurrent(gen)) return null;
      session.accountIds.add(id);
      const holder = this.boardById(boardId);
      const index = holder?.tickets.findIndex((t) => t.id === id) ?? -1;
      if (holder && index >= 0) holder.tickets[index] = saved;
      this.cacheBoard(boardId, gen);
      this.pushUndo(async () => {
        await this.service.deleteTicket(id);
        if (!session.isCurrent(gen)) return;
        if (this.dropTicket(id, boardId)) this.cacheBoard(boardId, gen);
      });
      return (holder && index >= 0 ? holder.tickets[index] : null) ?? saved;
    } catch (error) {
      release();
      if (!session.isCurrent(gen)) return null;
      if (this.dropTicket(id, boardId)) this.cacheBoard(boardId, gen);
      if (onFailure) onFailure(error);
      else if (!this.seeding) this.tellLost(`couldn't save the new note ${quoted(name)} — it is gone.`);
      return null;
    }
  }

  async updateTicket(id: string, patch: TicketPatch, { skipUndo = false }: { skipUndo?: boolean } = {}): Promise<void> {
    const found = this.findTicket(id);
    if (!found) return;
    if ('position' in patch && !Number.isFinite(patch.position)) return;
    const { ticket, board } = found;
    const snapshot = plain(Object.fromEntries(SNAPSHOT_FIELDS.map((k) => [k, ticket[k]]))) as Snapshot;
    const wasDone = ticket.status === 'done';
    Object.assign(ticket, plain(patch));

    const entersDone = patch.status === 'done' && !wasDone;
    if (entersDone) {
      playDoneSound();
      newTabPromptStore.maybeShowNewTabPrompt();
    }
    const reverse: TicketPatch = {};
    for (const key of Object.keys(patch) as (keyof TicketPatch)[]) {
      (reverse as Record<string, unknown>)[key] = snapshot[key];
    }

    const gen = session.generation;
    if (this.writesLocally(board)) {
      const time = nowIso();
      const fields: Partial<Ticket> = { ...plain(patch), updated_at: time };
      if (entersDone) fields.done_at = time;
      else if (patch.status !== undefined && patch.status !== 'done' && wasDone) fields.done_at = null;
      Object.assign(ticket, fields);
      await this.persistGuest(board, { patch: [{ id, fields }] });
      if (!session.isCurrent(gen)) return;
    } else {
      const release = this.holdOverlay((list) => {
        const t = ticketIn(list, id);
        if (t) Object.assign(t, plain(patch));
      });
      let saved: Ticket | null;
      try {
        // The answer is outside input like a list; one that holds no note leaves the local one standing.
        saved = normalizeTicket(await this.service.updateTicket(id, patch));
      } catch {
        release();
        if (!session.isCurrent(gen)) return;
        // The record shown now may be a newer list's: it gets back only what this change touched.
        const current = this.findTicket(id);
        if (current) {
          Object.assign(current.ticket, plain(current.ticket === ticket ? snapshot : reverse));
          this.cacheBoard(current.board.id, gen);
        }
        if (!skipUndo && TYPED_FIELDS.some((k) => k in patch)) {
          this.tellLost(`couldn't save your changes to ${quoted(patch.name ?? snapshot.name)} — they are gone.`);
        }
        return;
      }
      release();
      if (!session.isCurrent(gen)) return;
      const current = this.findTicket(id);
      if (current) {
        if (saved) Object.assign(current.ticket, saved);
        this.cacheBoard(current.board.id, gen);
      }
    }
    if (!skipUndo) this.pushUndo(() => this.updateTicket(id, reverse, { skipUndo: true }));
  }

  moveTicket(id: string, status: TicketStatus, position: number): Promise<void> {
    return this.updateTicket(id, { status, position });
  }

  applyFocusCount(id: string, count: number): void {
    const found = this.findTicket(id);
    if (!found) return;
    found.ticket.focus_count = count;
    this.cacheBoard(found.board.id, session.generation);
  }

  bumpFocusCount(id: string): void {
    const found = this.findTicket(id);
    // An account's note counts its sessions on the service, which cannot be reached now.
    if (!found || !this.writesLocally(found.board)) return;
    found.ticket.focus_count += 1;
    void this.persistGuest(found.board, { patch: [{ id, fields: { focus_count: found.ticket.focus_count } }] });
  }

  async emptyBin(boardId: string): Promise<void> {
    const board = this.boardById(boardId);
    if (!board) return;
    const binned = plain(board.tickets.filter((t) => t.status === 'bin'));
    board.tickets = board.tickets.filter((t) => t.status !== 'bin');
    const ids = new Set(binned.map((t) => t.id));

    if (this.writesLocally(board)) {
      await this.persistGuest(board, { remove: [...ids] });
      return;
    }
    const gen = session.generation;
    const release = this.holdOverlay((list) => {
      const holder = list.find((b) => b.id === boardId);
      if (holder) holder.tickets = holder.tickets.filter((t) => !ids.has(t.id));
    });
    const kept: Ticket[] = [];
    try {
      for (const t of binned) {
        try {
          await this.service.deleteTicket(t.id);
        } catch {
          kept.push(t);
        }
        if (!session.isCurrent(gen)) return;
      }
    } finally {
      release();
    }
    const current = this.boardById(boardId);
    if (current && kept.length > 0) {
      const shown = new Set(current.tickets.map((t) => t.id));
      current.tickets = byPosition([...current.tickets, ...kept.filter((t) => !shown.has(t.id))]);
    }
    this.cacheBoard(boardId, gen);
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
