// Jobs that only one tab of this browser may do at a time. Each job has its own lock name;
// a tab that waited finds what the winner stored and builds on it instead of doing it again.

export const FIRST_BOARD_LOCK = 'marblequill.first-board';
export const GUEST_MOVE_LOCK = 'marblequill.guest-move';
export const WIPE_LOCK = 'marblequill.wipe';

interface LockManagerLike {
  /** With `ifAvailable` the callback gets null when another tab holds the lock. */
  request<T>(name: string, options: { mode: 'exclusive' } | { ifAvailable: true }, callback: (lock: unknown) => T | Promise<T>): Promise<T>;
}

/** This browser's lock manager, or null where it has none or refuses to give it. */
export function lockManager(): LockManagerLike | null {
  try {
    const locks = (globalThis.navigator as { locks?: LockManagerLike } | undefined)?.locks;
    return locks && typeof locks.request === 'function' ? locks : null;
  } catch {
    return null;
  }
}

/** Runs the job under the named exclusive lock; without Web Locks it simply runs. */
export async function withLock<T>(name: string, job: () => Promise<T>): Promise<T> {
  const locks = lockManager();
  if (!locks) return job();
  let started = false;
  try {
    return await locks.request(name, { mode: 'exclusive' }, () => {
      started = true;
      return job();
    });
  } catch (err) {
    // A lock manager that refuses (an opaque origin, say) must not cost the job; the job's own failure passes on.
    if (started) throw err;
    return job();
  }
}
