import { beforeEach, expect, it } from 'vitest';
import { cache } from './cache';
import { freshBrowser } from './testSupport';
import { makeBoard, makeTicket } from './testRecords';

beforeEach(freshBrowser);

it.each([
  ['pages still waiting keep their moved board', [{ id: 'p1', title: 'essay' }], ['g1']],
  ['a moved board with nothing left waiting goes', [], []],
])('signing out with guest data waiting: %s', async (_name, pages, kept) => {
  const page = (p: { id: string; title: string }) => ({ ...p, board_id: 'g1', body: '', position: 1, created_at: 't', updated_at: 't' });
  await cache.putBoard(makeBoard({ id: 'g1', name: 'g1', created_at: 't', tickets: [makeTicket({ id: 'n1', board_id: 'g1' })] }));
  await cache.putNotebook('g1', pages.map(page));
  expect(await cache.keepUnmovedGuestData(new Set(['g1', 'n1']))).toBe(kept.length > 0);
  expect((await cache.getAllBoards()).map((b) => [b.id, b.tickets.length])).toEqual(kept.map((id) => [id, 0]));
  expect((await cache.getNotebook('g1')).map((p) => p.title)).toEqual(pages.map((p) => p.title));
});
