// Guarded browser storage: a failure reads as no value and a write that fails is dropped.

type Area = 'local' | 'session';

/** The board shown last, read when a load picks the board to show. */
export const ACTIVE_BOARD_KEY = 'marblequill.activeBoardId';

function area(which: Area): Storage | undefined {
  return which === 'local' ? globalThis.localStorage : globalThis.sessionStorage;
}

export function readKey(which: Area, key: string): string | null {
  try {
    return area(which)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeKey(which: Area, key: string, value: string): void {
  try {
    area(which)?.setItem(key, value);
  } catch {
    // storage full or blocked
  }
}

export function removeKey(which: Area, key: string): void {
  try {
    area(which)?.removeItem(key);
  } catch {
    // storage blocked
  }
}

/** The entries of a JSON list kept in local storage that pass `valid`; none when absent or unreadable. */
export function readList<T>(key: string, valid: (v: unknown) => v is T): T[] {
  try {
    const list: unknown = JSON.parse(readKey('local', key) ?? '[]');
    return Array.isArray(list) ? list.filter(valid) : [];
  } catch {
    return [];
  }
}
