// Work that would be lost by a reload (an edit waiting for its autosave, a save in flight). Whoever reloads
// the page on its own, as the worker update does, waits until nothing is held here.

const holders = new Set<string>();
const listeners = new Set<() => void>();

/** Marks (or clears) unsaved work held by `owner`; listeners hear every change of the overall answer. */
export function setUnsavedWork(owner: string, pending: boolean): void {
  const before = holders.size > 0;
  if (pending) holders.add(owner);
  else holders.delete(owner);
  if (before !== holders.size > 0) for (const listener of [...listeners]) listener();
}

export function hasUnsavedWork(): boolean {
  return holders.size > 0;
}

/** Calls `listener` whenever `hasUnsavedWork()` changes; returns the unsubscribe. */
export function onUnsavedWorkChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
