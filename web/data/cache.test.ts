import { openDB } from 'idb';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { cache, resetCacheForTests, type NotebookPageChange } from './cache';
import { freshBrowser } from './testSupport';
import { makeBoard } from './testRecords';
import type { Board, NotebookPage } from './types';

function board(id: string, extra: Partial<Board> = {}): Board {
  return makeBoard({ id, name: id, created_at: 't', ...extra });
}

beforeEach(freshBrowser);

describe('cache', () => {
  it('a first start has empty stores', async () => {
    expect(await cache.getAllBoards()).toEqual([]);
    expect(await cache.getNotebook('b1')).toEqual([]);
    expect(await cache.getMeta('guestMode')).toBeUndefined();
  });

  it('upgrades a version-1 database and keeps its boards', async () => {
    const v1 = await openDB('marblequill', 1, {
      upgrade(db) {
        db.createObjectStore('boards', { keyPath: 'id' });
      },
    });
    await v1.put('boards', board('old'));
    v1.close();
    await cache.setMeta('guestMode', true);
    expect(await cache.getAllBoards()).toEqual([board('old')]);
    expect(await cache.getMeta('guestMode')).toBe(true);
    await cache.putNotebook('old', []);
    expect(await cache.getNotebook('old')).toEqual([]);
  });

  it('stores a plain copy: later changes and empty fields do not reach it', async () => {
    const b = board('b1', { name: 'before' }) as Board & { extra?: unknown };
    b.extra = undefined;
    await cache.putBoard(b);
    b.name = 'after';
    const [stored] = await cache.getAllBoards();
    expect(stored.name).toBe('before');
    expect('extra' in stored).toBe(false);
  });

  it('replaceAllBoards swaps the list whole and leaves pages and meta', async () => {
    await cache.putBoard(board('a'));
    await cache.putNotebook('a', [{ id: 'p', board_id: 'a', title: 't', body: '', position: 1, created_at: 'x', updated_at: 'x' }]);
    await cache.setMeta('guestMode', false);
    await cache.replaceAllBoards([board('c'), board('b')]);
    expect((await cache.getAllBoards()).map((b) => b.id)).toEqual(['b', 'c']);
    await cache.replaceAllBoards([]);
    expect(await cache.getAllBoards()).toEqual([]);
    expect(await cache.getNotebook('a')).toHaveLength(1);
    expect(await cache.getMeta('guestMode')).toBe(false);
  });

  it('replaceAllBoards that fails part way keeps what was stored', async () => {
    await cache.putBoard(board('keep'));
    const broken = { name: 'no id' } as unknown as Board;
    await expect(cache.replaceAllBoards([board('new'), broken])).resolves.toBeUndefined();
    expect((await cache.getAllBoards()).map((b) => b.id)).toEqual(['keep']);
  });

  it('deleteBoard drops the board and its pages, also for an unknown id', async () => {
    await cache.putBoard(board('a'));
    await cache.putNotebook('a', []);
    await cache.putNotebook('ghost', []);
    await cache.deleteBoard('a');
    await cache.deleteBoard('ghost');
    expect(await cache.getAllBoards()).toEqual([]);
    const db = await openDB('marblequill', 2);
    expect(await db.count('notebook')).toBe(0);
    db.close();
  });

  it('clear empties all three stores', async () => {
    await cache.putBoard(board('a'));
    await cache.putNotebook('a', []);
    await cache.setMeta('guestMode', true);
    await cache.clear();
    expect(await cache.getAllBoards()).toEqual([]);
    expect(await cache.getMeta('guestMode')).toBeUndefined();
  });

  it('never throws when the database cannot be opened', async () => {
    await resetCacheForTests();
    vi.stubGlobal('indexedDB', {
      open() {
        throw new Error('denied');
      },
    });
    await expect(cache.putBoard(board('a'))).resolves.toBeUndefined();
    await expect(cache.replaceAllBoards([board('a')])).resolves.toBeUndefined();
    await expect(cache.clear()).resolves.toBeUndefined();
    expect(await cache.getAllBoards()).toEqual([]);
    expect(await cache.getNotebook('a')).toEqual([]);
    expect(await cache.getMeta('guestMode')).toBeUndefined();
  });
});

describe('one notebook page changed in the stored list', () => {
  const page = (id: string, title = id): NotebookPage => ({
    id, board_id: 'a', title, body: '', position: 1, created_at: 'x', updated_at: 'x',
  });

  it.each([
    ['add appends after what another window stored', { op: 'add', page: page('c') }, true, ['a', 'b', 'c']],
    ['save replaces only its own page', { op: 'save', page: page('b', 'new') }, true, ['a', 'b:new']],
    ['remove takes out only its own page', { op: 'remove', id: 'a' }, true, ['b']],
    ['save of a page no longer stored changes nothing', { op: 'save', page: page('gone') }, false, ['a', 'b']],
    ['remove of a page no longer stored changes nothing', { op: 'remove', id: 'gone' }, false, ['a', 'b']],
  ] as [string, NotebookPageChange, boolean, string[]][])('%s', async (_name, change, found, expected) => {
    await cache.putNotebook('a', [page('a'), page('b')]);
    expect(await cache.changeNotebookPage('a', change)).toBe(found);
    const titles = (await cache.getNotebook('a')).map((p) => (p.title === p.id ? p.id : `${p.id}:${p.title}`));
    expect(titles).toEqual(expected);
  });

  it('a stored value that is no list counts as empty', async () => {
    await cache.putNotebook('a', []);
    await resetCacheForTests();
    const db = await openDB('marblequill', 2);
    await db.put('notebook', { not: 'a list' } as never, 'a');
    db.close();
    expect(await cache.changeNotebookPage('a', { op: 'add', page: page('c') })).toBe(true);
    expect((await cache.getNotebook('a')).map((p) => p.id)).toEqual(['c']);
  });
});
