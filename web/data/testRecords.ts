// Wire records for tests: a guest board with the default colours, changed by the given fields.
import type { Board } from './types';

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
