// Pieces of the page that are closed at start. Each is fetched on its first use, so the start
// downloads, parses and styles only what the first screen shows. (The web site's worker keeps them
// all at hand; the shell and the extension carry them.)
import { afterFirstPaint } from './board/afterFirstPaint';

/** Fetched once; a failed fetch is tried again on the next call. */
function once<T>(load: () => Promise<T>): () => Promise<T> {
  let loading: Promise<T> | null = null;
  return () =>
    (loading ??= load().catch((err: unknown) => {
      loading = null;
      throw err;
    }));
}

/** One piece: fetched once; a failed fetch is tried again on the next use. */
function piece<T>(load: () => Promise<{ default: T }>): () => Promise<T> {
  return once(() => load().then((m) => m.default));
}

export const lazyPieces = {
  noteEditor: piece(() => import('./board/NoteEditor.svelte')),
  binDialog: piece(() => import('./board/BinDialog.svelte')),
  sketchPad: piece(() => import('./sketch/SketchPad.svelte')),
  notebookDrawer: piece(() => import('./focus/NotebookDrawer.svelte')),
  loginDialog: piece(() => import('./account/LoginDialog.svelte')),
  invitationAcceptor: piece(() => import('./account/InvitationAcceptor.svelte')),
  shareDialog: once(() => import('./later').then((m) => m.ShareDialog)),
};

let shown!: () => void;
/** Settles once the frame that shows the first board, or the boards' error, is on screen. */
export const firstBoardShown = new Promise<void>((ok) => (shown = ok));

/** Called by the root view whenever the boards have loaded: the frame after settles `firstBoardShown`. */
export function markFirstBoardShown(): void {
  afterFirstPaint(shown);
}

/** The pieces of later.ts, in one fetch. */
export const laterPieces = once(() => import('./later'));
