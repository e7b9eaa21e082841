import { beforeEach, describe, expect, it } from 'vitest';
import { cache } from './cache';
import { applyLateEdits, dropLateEdit, keepLateEdit, LATE_EDITS_KEY, type LateEdit } from './lateNotebookEdits';
import { freshBrowser } from './testSupport';
import type { NotebookPage } from './types';

const TYPED = Date.parse('2026-05-01T10:00:00.000Z');

function page(id: string, body: string, updatedAt: string): NotebookPage {
  return { id, board_id: 'b1', title: 'notes', body, position: 1, created_at: 't', updated_at: updatedAt };
}

const late = (over: Partial<LateEdit> = {}): LateEdit => ({ boardId: 'b1', id: 'p1', title: 'notes', body: 'typed last', typedAt: TYPED, ...over });
const kept = () => JSON.parse(localStorage.getItem(LATE_EDITS_KEY) ?? '[]');
const bodies = async () => (await cache.getNotebook('b1')).map((p) => p.body);

beforeEach(freshBrowser);

describe('late notebook edits', () => {
  it.each([
    ['saved before the text was typed: the text goes in', '2026-05-01T09:59:59.000Z', 'typed last'],
    ['with an unreadable save time: the text goes in', 'yesterday', 'typed last'],
    ['saved since, by this or another window: the later save stays', '2026-05-01T10:00:00.500Z', 'saved since'],
  ])('a page %s', async (_name, updatedAt, expected) => {
    await cache.putNotebook('b1', [page('p1', 'saved since', updatedAt)]);
    keepLateEdit(late());
    await applyLateEdits();
    expect(await bodies()).toEqual([expected]);
    expect(kept()).toEqual([]);
  });

  it('a torn-out page, another board and junk in the key write nothing and leave nothing behind', async () => {
    await cache.putNotebook('b1', [page('p2', 'other page', 't')]);
    localStorage.setItem(LATE_EDITS_KEY, JSON.stringify([late(), late({ boardId: 'gone' }), { id: 'p2' }, 'x']));
    await applyLateEdits();
    expect(await bodies()).toEqual(['other page']);
    expect(kept()).toEqual([]);
    localStorage.setItem(LATE_EDITS_KEY, '{not json');
    await expect(applyLateEdits()).resolves.toBeUndefined();
  });

  it('the newest text of a page is kept; a save that reached the database drops what it covers', () => {
    keepLateEdit(late({ body: 'second', typedAt: TYPED + 1 }));
    keepLateEdit(late({ body: 'first' }));
    keepLateEdit(late({ id: 'p2', body: 'other' }));
    expect(kept().map((e: LateEdit) => e.body)).toEqual(['second', 'other']);
    dropLateEdit('b1', 'p1', TYPED);
    expect(kept().map((e: LateEdit) => e.body)).toEqual(['second', 'other']);
    dropLateEdit('b1', 'p1', TYPED + 1);
    expect(kept().map((e: LateEdit) => e.body)).toEqual(['other']);
  });
});
