// Work that would be lost by a reload (an edit waiting for its autosave, a save in flight). Whoever reloads
// the page on its own, as the worker update does, waits until nothing is held here.

/**
 * Saves held work at once; `gone` is true when the page itself is going away, not just out of sight.
 * A holder that knows when its save ends returns a promise of that.
 */
export type FlushWork = (gone: boolean) => void | Promise<unknown>;

const holders = new Map<string, FlushWork | null>();
let leaving = false;
const listeners = new Set<() => void>();
/** Told of every change of any holder, not only of the overall answer. */
const watchers = new Set<() => void>();

/**
 * Marks (or clears) unsaved work held by `owner`; listeners hear every change of the overall answer.
 * `flush`, when given, is called while the work is held and the page is hidden or left.
 */
export function setUnsavedWork(owner: string, pending: boolean, flush?: FlushWork): void {
  const before = holders.size > 0;
  if (pending) holders.set(owner, flush ?? null);
  else holders.delete(owner);
  if (before !== holders.size > 0) for (const listener of [...listeners]) listener();
  for (const watcher of [...watchers]) watcher();
}

export function hasUnsavedWork(): boolean {
  return holders.size > 0;
}

/** Calls `listener` whenever `hasUnsavedWork()` changes; returns the unsubscribe. */
export function onUnsavedWorkChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The page is going away (or the shell quits): saves made now must outlive it. */
export function pageLeaving(): boolean {
  return leaving;
}

/** Asks every holder to save now; one holder's failure does not keep the others from theirs. */
export function flushUnsavedWork(gone: boolean): void {
  if (gone) leaving = true;
  for (const flush of [...holders.values()]) {
    try {
      void Promise.resolve(flush?.(gone)).catch(() => {});
    } catch {
      // the holder's own save reports its failure
    }
  }
}

/**
 * The page is about to end without the browser's question (the desktop shell quits): every holder
 * saves as for a page going away. Resolves once each has ended its save: the promise its flush gave
 * has settled or, where it gave none, it holds nothing any more. Holders that cannot save are not
 * waited for, and the caller bounds the wait.
 */
export async function saveUnsavedWork(): Promise<void> {
  leaving = true;
  const saves: Promise<unknown>[] = [];
  const letGo = new Set<string>();
  for (const [owner, flush] of [...holders]) {
    if (!flush) continue;
    try {
      const save = flush(true);
      if (save) saves.push(save.catch(() => {}));
      else letGo.add(owner);
    } catch {
      // the holder's own save reports its failure
    }
  }
  await Promise.all(saves);
  await new Promise<void>((resolve) => {
    const check = () => {
      if ([...letGo].some((owner) => holders.has(owner))) return;
      watchers.delete(check);
      resolve();
    };
    watchers.add(check);
    check();
  });
}

/**
 * Once, where the page starts: a page that is about to go, may be closed next (hidden) or is going
 * (pagehide) saves what it can, and while work stays unsaved, leaving asks the browser's own question.
 * The save starts at the question already: after pagehide the local database takes no more writes.
 */
export function guardUnsavedWork(win: Window = window): void {
  win.addEventListener('beforeunload', (e) => {
    flushUnsavedWork(false);
    if (!hasUnsavedWork()) return;
    e.preventDefault();
    // Older engines ask only when a return value is set.
    e.returnValue = '';
  });
  win.addEventListener('pagehide', () => flushUnsavedWork(true));
  // Back from the browser's page cache: the page stays after all.
  win.addEventListener('pageshow', () => (leaving = false));
  win.document.addEventListener('visibilitychange', () => {
    if (win.document.visibilityState === 'hidden') flushUnsavedWork(false);
  });
}
