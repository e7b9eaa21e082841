// The page's local database: a guest's only copy, a signed-in user's last list.
import { openDB, type DBSchema, type IDBPDatabase } from 'idb';
import type { Board, NotebookPage } from './types';

export const CACHE_DB_NAME = 'marblequill';
export const CACHE_DB_VERSION = 2;

interface CacheSchema extends DBSchema {
  boards: { key: string; value: Board };
  notebook: { key: string; value: NotebookPage[] };
  meta: { key: string; value: unknown };
}

type Db = IDBPDatabase<CacheSchema>;

let opening: Promise<Db | null> | null = null;

/** Opened once per page load; a failed opening stays failed. */
export function openCacheDb(): Promise<Db | null> {
  if (!opening) {
    opening = (async () => {
      try {
        if (typeof indexedDB === 'undefined') return null;
        return await openDB<CacheSchema>(CACHE_DB_NAME, CACHE_DB_VERSION, {
          upgrade(db) {
            // Create what is missing and keep whatever an older version stored.
            if (!db.objectStoreNames.contains('boards')) db.createObjectStore('boards', { keyPath: 'id' });
            if (!db.objectStoreNames.contains('notebook')) db.createObjectStore('notebook');
            if (!db.objectStoreNames.contains('meta')) db.createObjectStore('meta');
          },
        });
      } catch {
        return null;
      }
    })();
  }
  return opening;
}

/** A JSON round trip: no shared references, no reactive proxies, no undefined fields. */
export function plainCopy<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

async function guarded<T>(fallback: T, run: (db: Db) => Promise<T>): Promise<T> {
  try {
    const db = await openCacheDb();
    if (!db) return fallback;
    return await run(db);
  } catch {
    return fallback;
  }
}

export const cache = {
  getAllBoards: () => guarded<Board[]>([], (db) => db.getAll('boards')),

  replaceAllBoards: async (list: Board[]): Promise<void> => {
    let copies: Board[];
    try {
      copies = plainCopy(list);
    } catch {
      return;
    }
    await guarded(undefined, async (db) => {
      const tx = db.transaction('boards', 'readwrite');
      try {
        await tx.store.clear();
        for (const board of copies) await tx.store.put(board);
        await tx.done;
      } catch (err) {
        try {
          tx.abort();
        } catch {
          // already finished
        }
        await tx.done.catch(() => undefined);
        throw err;
      }
    });
  },

  putBoard: (board: Board) =>
    guarded(undefined, async (db) => {
      await db.put('boards', plainCopy(board));
    }),

  deleteBoard: (id: string) =>
    guarded(undefined, async (db) => {
      await db.delete('boards', id);
      await db.delete('notebook', id);
    }),

  getNotebook: (boardId: string) =>
    guarded<NotebookPage[]>([], async (db) => (await db.get('notebook', boardId)) ?? []),

  putNotebook: (boardId: string, pages: NotebookPage[]) =>
    guarded(undefined, async (db) => {
      await db.put('notebook', plainCopy(pages), boardId);
    }),

  getMeta: (name: string) => guarded<unknown>(undefined, (db) => db.get('meta', name)),

  setMeta: (name: string, value: unknown) =>
    guarded(undefined, async (db) => {
      await db.put('meta', value, name);
    }),

  clear: () =>
    guarded(undefined, async (db) => {
      const tx = db.transaction(['boards', 'notebook', 'meta'], 'readwrite');
      await tx.objectStore('boards').clear();
      await tx.objectStore('notebook').clear();
      await tx.objectStore('meta').clear();
      await tx.done;
    }),
};

/** For tests: forget the opened handle so the next operation opens afresh. */
export async function resetCacheForTests(): Promise<void> {
  const pending = opening;
  opening = null;
  (await pending)?.close();
}
