// Wire records for tests: a guest board with the default colours and a plain note, changed by the given fields.
import type { Board, Ticket } from './types';

export function makeBoard(over: Partial<Board> = {}): Board {
  return {
    id: 'b1',
    user_id: null,
    name: 'b1',
    color: '#fdf07c',
    background_color: '#b6884f',
    position: 1,
    created_at: '2026-01-01T00:00:00.000Z',
    tickets: [],
    ...over,
  };
}

/** A note in "todo" of board b1, named by its id, changed by the given fields. */
export function makeTicket(over: Partial<Ticket> = {}): Ticket {
  const id = over.id ?? 't1';
  return {
    id,
    board_id: 'b1',
    status: 'todo',
    name: id,
    description: null,
    assignee: null,
    color: null,
    drawing: null,
    checklist: null,
    focus_count: 0,
    position: 1,
    rotation: 1,
    created_at: '2026-01-01T00:00:00.000Z',
    updated_at: '2026-01-01T00:00:00.000Z',
    done_at: null,
    ...over,
  };
}
