// Pieces of the page that are closed at start. Each is fetched on its first use, or once the board
// has been drawn, so the start downloads, parses and styles only what the first screen shows.

/** One piece: fetched once; a failed fetch is tried again on the next use. */
function piece<T>(load: () => Promise<{ default: T }>): () => Promise<T> {
  let loading: Promise<T> | null = null;
  return () =>
    (loading ??= load().then(
      (m) => m.default,
      (err: unknown) => {
        loading = null;
        throw err;
      },
    ));
}

export const lazyPieces = {
  noteEditor: piece(() => import('./board/NoteEditor.svelte')),
  binDialog: piece(() => import('./board/BinDialog.svelte')),
  sketchPad: piece(() => import('./sketch/SketchPad.svelte')),
  notebookDrawer: piece(() => import('./focus/NotebookDrawer.svelte')),
  loginDialog: piece(() => import('./account/LoginDialog.svelte')),
};

/** Fetches every piece in the background, one per idle moment, so that a first click opens its piece without a wait. */
export function prefetchPieces(): void {
  const queue = Object.values(lazyPieces);
  const idle: (job: () => void) => void =
    typeof requestIdleCallback === 'function' ? (job) => requestIdleCallback(job, { timeout: 500 }) : (job) => setTimeout(job, 0);
  const next = () => {
    const load = queue.shift();
    if (!load) return;
    load().catch(() => {});
    idle(next);
  };
  idle(next);
}
