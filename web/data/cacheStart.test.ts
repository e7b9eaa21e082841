// The page's head opens the database and reads the boards before the page's script arrives; the
// cache takes both over, and the read serves only while nothing can have changed the boards since.
import { readFileSync } from 'node:fs';
import { openDB } from 'idb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BoardsStore } from './boards.svelte';
import { cache } from './cache';
import { SyncChannel } from './sync';
import { freshBrowser, installLocks } from './testSupport';
import { makeBoard } from './testRecords';

const headScript = readFileSync(new URL('../public/cache-start.js', import.meta.url), 'utf8');
const runHead = () => new Function(headScript)();
const board = (id: string) => makeBoard({ id, name: id, created_at: 't' });

/** A board written by another window of the page, behind this one's back. */
async function writeElsewhere(id: string): Promise<void> {
  const db = await openDB('marblequill', 2, {
    upgrade(db) {
      for (const name of ['notebook', 'meta']) db.createObjectStore(name);
      db.createObjectStore('boards', { keyPath: 'id' });
    },
  });
  await db.put('boards', board(id));
  db.close();
}

/** What the head left for the cache; `firstBoardLock` ends once its read (and any lock it takes) has. */
const head = () => (window as unknown as { __marblequillCache: { firstBoardLock: Promise<unknown>; changed: boolean } }).__marblequillCache;

beforeEach(freshBrowser);

describe('the database opened from the page head', () => {
  it('on a new profile makes the stores the cache works with', async () => {
    runHead();
    expect(await cache.getAllBoards()).toEqual([]);
    await cache.putBoard(board('a'));
    await cache.setMeta('guestMode', true);
    await cache.putNotebook('a', []);
    expect((await cache.getAllBoards()).map((b) => b.id)).toEqual(['a']);
    expect(await cache.getMeta('guestMode')).toBe(true);
    expect(await cache.getNotebook('a')).toEqual([]);
  });

  it('upgrades a version-1 database and keeps its boards', async () => {
    const v1 = await openDB('marblequill', 1, { upgrade: (db) => void db.createObjectStore('boards', { keyPath: 'id' }) });
    await v1.put('boards', board('old'));
    v1.close();
    runHead();
    expect((await cache.getAllBoards()).map((b) => b.id)).toEqual(['old']);
    await cache.setMeta('guestMode', false);
    expect(await cache.getMeta('guestMode')).toBe(false);
  });

  it('without IndexedDB every read is empty and every write is ignored', async () => {
    vi.stubGlobal('indexedDB', undefined);
    runHead();
    await cache.putBoard(board('a'));
    expect(await cache.getAllBoards()).toEqual([]);
    expect(await cache.getMeta('guestMode')).toBeUndefined();
  });

  it.each([
    { why: 'nothing happened since', then: async () => {}, sees: ['a'] },
    { why: 'this page wrote a board', then: () => cache.putBoard(board('c')), sees: ['a', 'b', 'c'] },
    {
      why: 'another window announced a change',
      then: async () => {
        const other = new SyncChannel();
        other.init();
        other.notify({ type: 'boards-changed' });
        await vi.waitFor(() => expect(head().changed).toBe(true));
        other.destroy();
      },
      sees: ['a', 'b'],
    },
    { why: 'another window changed the stored session', then: async () => void window.dispatchEvent(new Event('storage')), sees: ['a', 'b'] },
  ])('the first read is the head’s own unless something may have changed it: $why', async ({ then, sees }) => {
    await writeElsewhere('a');
    runHead();
    await head().firstBoardLock;
    await writeElsewhere('b');
    await then();
    expect((await cache.getAllBoards()).map((b) => b.id)).toEqual(sees);
    // Only the first read is taken from the head.
    expect((await cache.getAllBoards()).map((b) => b.id)).toEqual(sees.includes('c') ? sees : ['a', 'b']);
  });
});

describe("a new guest's first-board lock, taken in the head", () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    { why: 'nothing happened since', then: async () => {}, sees: ['My board'] },
    {
      why: 'another window stored a board and said so',
      then: async () => {
        await writeElsewhere('b');
        window.dispatchEvent(new Event('storage'));
      },
      sees: ['b'],
    },
  ])('the page seeds under the held lock, with its read unless a change may have come: $why', async ({ then, sees }) => {
    const granted = installLocks();
    runHead();
    await head().firstBoardLock;
    expect(granted).toEqual(['marblequill.first-board']);
    await then();
    const store = new BoardsStore();
    await store.load();
    expect(store.boards.map((b) => b.name)).toEqual(sees);
    expect((await cache.getAllBoards()).map((b) => b.name)).toEqual(sees);
    // The page asked for no lock of its own, and let the head's go.
    expect(granted).toEqual(['marblequill.first-board']);
    await navigator.locks.request('marblequill.first-board', { mode: 'exclusive' }, async () => {});
    expect(granted).toHaveLength(2);
  });
});
