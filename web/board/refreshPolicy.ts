// When the board re-reads its data: a few triggers all funnel into one gate that lets at most one
// refresh through per 1.5 s and none while the user is working on a note.
import { isNoteInWork, type NoteWork } from '../data/boardState.svelte';

export const REFRESH_INTERVAL_MS = 30_000;
export const REFRESH_MIN_GAP_MS = 1500;

/** What the gate looks at, read fresh at every request. */
export interface RefreshState extends NoteWork {
  sessionLoading: boolean;
  loaded: boolean;
}

export interface RefreshPolicy {
  /** Lets one refresh through or drops the request; nothing is queued. Returns whether it passed. */
  maybeRefresh(): boolean;
}

export function createRefreshPolicy(deps: {
  state: () => RefreshState;
  refresh: () => unknown;
  now?: () => number;
}): RefreshPolicy {
  const now = deps.now ?? Date.now;
  // No refresh yet: the first request after the first load always passes, whatever the clock reads.
  let lastRefreshAt: number | null = null;
  return {
    maybeRefresh() {
      const s = deps.state();
      if (s.sessionLoading || !s.loaded) return false;
      if (isNoteInWork(s)) return false;
      const t = now();
      if (lastRefreshAt !== null && t - lastRefreshAt < REFRESH_MIN_GAP_MS) return false;
      lastRefreshAt = t;
      void Promise.resolve(deps.refresh()).catch(() => {});
      return true;
    },
  };
}

export interface RefreshTriggers {
  maybeRefresh: () => void;
  /** Subscribes to change notices from the page's other windows; returns the unsubscribe. */
  subscribeChanges: (onChange: () => void) => () => void;
  /** The desktop shell's own window-focus events; absent outside the shell. */
  shellFocus?: () => Promise<(onFocus: (focused: boolean) => void) => Promise<() => void>>;
  win?: Window;
  doc?: Document;
}

/** Wires every refresh trigger; the returned function removes them all. */
export function startRefreshTriggers(t: RefreshTriggers): () => void {
  const win = t.win ?? window;
  const doc = t.doc ?? document;
  let interval: ReturnType<typeof setInterval> | null = null;
  let endShellFocus: (() => void) | null = null;
  let stopped = false;

  const startInterval = () => {
    if (interval === null) interval = setInterval(t.maybeRefresh, REFRESH_INTERVAL_MS);
  };
  const stopInterval = () => {
    if (interval !== null) clearInterval(interval);
    interval = null;
  };
  const onFocus = () => t.maybeRefresh();
  const onVisibility = () => {
    if (doc.visibilityState === 'visible') {
      t.maybeRefresh();
      startInterval();
    } else {
      stopInterval();
    }
  };

  const unsubscribe = t.subscribeChanges(() => t.maybeRefresh());
  if (doc.visibilityState === 'visible') startInterval();
  win.addEventListener('focus', onFocus);
  doc.addEventListener('visibilitychange', onVisibility);

  if (t.shellFocus) {
    // The page simply lacks this trigger when the shell's window interface fails.
    t.shellFocus()
      .then((subscribe) => subscribe((focused) => focused && t.maybeRefresh()))
      .then((end) => {
        if (stopped) end();
        else endShellFocus = end;
      })
      .catch(() => {});
  }

  return () => {
    stopped = true;
    win.removeEventListener('focus', onFocus);
    doc.removeEventListener('visibilitychange', onVisibility);
    stopInterval();
    unsubscribe();
    try {
      endShellFocus?.();
    } catch {
      // the shell window is already gone
    }
    endShellFocus = null;
  };
}
