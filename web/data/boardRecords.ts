// New boards and notes as the page makes them, the starter notes, and the small record helpers
// the boards store, its writers and the guest move share.
import { API_BASE_URL } from './api';
import { newId } from './normalize';
import { DEFAULT_BOARD_BACKGROUND, DEFAULT_NOTE_COLOR } from './palettes';
import { readKey, removeKey } from './storage';
import type { Board, ChecklistItem, Ticket, TicketStatus } from './types';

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

export interface StarterNote {
  status: TicketStatus;
  name: string;
  description: string | null;
  color: string | null;
}

export const STARTER_NOTES: readonly StarterNote[] = [
  { status: 'todo', name: 'drag me to done →', description: 'go on, it feels great', color: null },
  { status: 'todo', name: 'click me to edit', description: 'notes hold checklists, colors, even sketches', color: null },
  { status: 'doing', name: 'press n for a new note', description: 'and b for a new board', color: null },
];

export const SNAPSHOT_FIELDS = ['name', 'description', 'assignee', 'status', 'color', 'checklist', 'position'] as const;
export type Snapshot = Pick<Ticket, (typeof SNAPSHOT_FIELDS)[number]>;

/** The fields whose loss in a rollback throws away what the user typed. */
export const TYPED_FIELDS = ['name', 'description', 'assignee', 'checklist'] as const;

/** A note's name as a notice quotes it: a pasted page of text would swamp the dialog. */
export function quoted(name: string): string {
  const flat = name.replace(/\s+/g, ' ').trim() || 'untitled';
  return `"${flat.length > 60 ? `${flat.slice(0, 59)}…` : flat}"`;
}

/** The note with this id in a list of boards, with the board that holds it. */
export function findTicketIn(list: Board[], id: string): { ticket: Ticket; board: Board } | null {
  for (const board of list) {
    const ticket = board.tickets?.find((t) => t.id === id);
    if (ticket) return { ticket, board };
  }
  return null;
}

/** Every board and note id a list holds. */
export function recordIds(list: Board[]): string[] {
  return list.flatMap((board) => [board.id, ...(board.tickets ?? []).map((t) => t.id)]);
}

export function nowIso(): string {
  return new Date().toISOString();
}

export function randomRotation(): number {
  return Math.round((Math.random() * 6 - 3) * 100) / 100;
}

export function byPosition<T extends { position: number }>(list: T[]): T[] {
  return [...list].sort((a, b) => a.position - b.position);
}

export function serviceOrigin(): string {
  try {
    return new URL(API_BASE_URL).origin;
  } catch {
    return API_BASE_URL.replace(/\/api\/?$/, '');
  }
}

/** A board as `addBoard` makes it, before any answer. */
export function newBoard(name: string, options: BoardOptions, owner: string | null, position: number): Board {
  return {
    id: newId(),
    user_id: owner,
    name,
    color: options.color ?? DEFAULT_NOTE_COLOR,
    background_color: options.background_color ?? DEFAULT_BOARD_BACKGROUND,
    position,
    created_at: nowIso(),
    tickets: [],
  };
}

function nextPosition(board: Board, status: TicketStatus): number {
  let top = 0;
  for (const t of board.tickets) if (t.status === status && t.position > top) top = t.position;
  return top + 1;
}

/** A note as `addTicket` makes it: last in its column, tilted at random. */
export function newTicket(board: Board, status: TicketStatus, name: string, options: TicketOptions): Ticket {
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
    position: nextPosition(board, status),
    rotation: randomRotation(),
    created_at: time,
    updated_at: time,
    done_at: status === 'done' ? time : null,
  };
}

/** The landing's demo notes, taken once: the key goes before its value is read. */
export function readDemoNotes(): StarterNote[] {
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
