// Browser-test helpers: a guest's board filled with notes of our choosing, and touch drags.
import type { Page } from 'playwright-core';
import { readStoredBoardsOnceMade, writeStoredBoard } from './harness';

export interface NoteSeed {
  name: string;
  status?: string;
  description?: string | null;
  drawing?: string | null;
  checklist?: { id: string; text: string; done: boolean }[] | null;
}

let counter = 0;
const uuid = () => `00000000-0000-4000-8000-${String(++counter).padStart(12, '0')}`;

/**
 * Replaces the notes of the guest's first board (and optionally adds more boards), then reloads
 * and waits for the board. Needs the page open on the board once, so the starter board exists.
 */
export async function seedBoard(
  page: Page,
  notes: NoteSeed[],
  { boardPatch = {}, extraBoards = [] as string[] }: { boardPatch?: Record<string, unknown>; extraBoards?: string[] } = {},
): Promise<void> {
  const [board] = await readStoredBoardsOnceMade(page);
  Object.assign(board, boardPatch);
  board.tickets = notes.map((n, i) => ({
    id: uuid(),
    board_id: board.id,
    status: n.status ?? 'todo',
    name: n.name,
    description: n.description ?? null,
    assignee: null,
    color: null,
    drawing: n.drawing ?? null,
    checklist: n.checklist ?? null,
    focus_count: 0,
    position: i + 1,
    rotation: 0,
    created_at: '2026-01-01T00:00:00.000Z',
    updated_at: '2026-01-01T00:00:00.000Z',
    done_at: null,
  }));
  await writeStoredBoard(page, board);
  for (const [i, name] of extraBoards.entries()) {
    await writeStoredBoard(page, {
      id: uuid(),
      user_id: null,
      name,
      color: '#fdf07c',
      background_color: '#b6884f',
      position: board.position + i + 1,
      created_at: '2026-01-01T00:00:00.000Z',
      tickets: [],
    });
  }
  await page.reload();
  await page.locator('[data-drop-target="todo"]').waitFor();
}

/** The column ("todo", "doing", "done") that holds the card of the note with that name. */
export const columnOf = (page: Page, name: string) =>
  page
    .getByRole('button', { name: `Open note: ${name}`, exact: true })
    .evaluate((el) => el.closest('[data-drop-target]')?.getAttribute('data-drop-target') ?? null);

/** Touch input through the browser's own touch emulation (the context needs hasTouch). */
export async function touchscreen(page: Page) {
  const cdp = await page.context().newCDPSession(page);
  const send = (type: 'touchStart' | 'touchMove' | 'touchEnd', x: number, y: number) =>
    cdp.send('Input.dispatchTouchEvent', { type, touchPoints: type === 'touchEnd' ? [] : [{ x, y, id: 1 }] });
  return {
    start: (x: number, y: number) => send('touchStart', x, y),
    move: (x: number, y: number) => send('touchMove', x, y),
    end: () => send('touchEnd', 0, 0),
    detach: () => cdp.detach(),
  };
}
