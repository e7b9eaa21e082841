// Records from the local database and the board service are outside input: another
// version of the page, a hand-edited database or a service bug may have written them.
// Each passes here once, so the views can rely on the shapes they draw.
import type { Board, ChecklistItem, Ticket, TicketStatus } from './types';

const STATUSES: readonly TicketStatus[] = ['todo', 'doing', 'done', 'bin'];

/** Every id the page makes comes from here. */
function newId(): string {
  const c = globalThis.crypto;
  if (typeof c?.randomUUID === 'function') return c.randomUUID();
  // pages outside a secure context lack randomUUID
  const b = c.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

export { newId };

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function text(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  return '';
}

function textOrNull(value: unknown): string | null {
  return value == null ? null : text(value);
}

function finite(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

/** Steps without a usable id get a fresh one; a repeated id keeps only its first step. */
export function normalizeChecklist(value: unknown): ChecklistItem[] | null {
  if (!Array.isArray(value)) return null;
  const seen = new Set<string>();
  const steps: ChecklistItem[] = [];
  for (const raw of value) {
    if (!isRecord(raw)) continue;
    const id = typeof raw.id === 'string' && raw.id.trim() !== '' ? raw.id : newId();
    if (seen.has(id)) continue;
    seen.add(id);
    steps.push({ id, text: text(raw.text), done: raw.done === true });
  }
  return steps;
}

/** Null when the record has no usable id: nothing could find, change or key it. */
export function normalizeTicket(value: unknown, boardId?: string): Ticket | null {
  if (!isRecord(value) || typeof value.id !== 'string' || value.id === '') return null;
  const status = STATUSES.includes(value.status as TicketStatus) ? (value.status as TicketStatus) : 'todo';
  return {
    ...value,
    id: value.id,
    board_id: typeof value.board_id === 'string' ? value.board_id : (boardId ?? ''),
    status,
    name: text(value.name),
    description: textOrNull(value.description),
    assignee: textOrNull(value.assignee),
    color: typeof value.color === 'string' ? value.color : null,
    drawing: typeof value.drawing === 'string' ? value.drawing : null,
    checklist: normalizeChecklist(value.checklist),
    focus_count: finite(value.focus_count, 0),
    position: finite(value.position, 0),
    rotation: finite(value.rotation, 0),
    created_at: text(value.created_at),
    updated_at: text(value.updated_at),
    done_at: typeof value.done_at === 'string' ? value.done_at : null,
  } as Ticket;
}

export function normalizeBoard(value: unknown): Board | null {
  if (!isRecord(value) || typeof value.id !== 'string' || value.id === '') return null;
  const id = value.id;
  const seen = new Set<string>();
  const tickets: Ticket[] = [];
  for (const raw of Array.isArray(value.tickets) ? value.tickets : []) {
    const ticket = normalizeTicket(raw, id);
    if (!ticket || seen.has(ticket.id)) continue;
    seen.add(ticket.id);
    tickets.push(ticket);
  }
  return {
    ...value,
    id,
    user_id: typeof value.user_id === 'string' ? value.user_id : null,
    name: text(value.name),
    color: typeof value.color === 'string' ? value.color : null,
    background_color: typeof value.background_color === 'string' ? value.background_color : null,
    position: finite(value.position, 0),
    created_at: text(value.created_at),
    tickets,
  } as Board;
}

/** A list of boards; anything that is not a list gives none, unusable and repeated boards are left out. */
export function normalizeBoards(value: unknown): Board[] {
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  const boards: Board[] = [];
  for (const raw of value) {
    const board = normalizeBoard(raw);
    if (!board || seen.has(board.id)) continue;
    seen.add(board.id);
    boards.push(board);
  }
  return boards;
}
