// A guest's notebook text caught as the page went away. The local database takes no writes from a
// page that is unloading, so the text waits in localStorage and goes into the database at the next
// start (or the next drawer), unless some window saved that page after the text was typed.
import { cache } from './cache';
import { readList, writeKey } from './storage';

export const LATE_EDITS_KEY = 'marblequill.notebookLateEdits';

export interface LateEdit {
  boardId: string;
  id: string;
  title: string;
  body: string;
  /** when it was typed, epoch ms */
  typedAt: number;
}

const isLateEdit = (v: unknown): v is LateEdit => {
  const e = v as Record<string, unknown> | null;
  return (
    typeof e === 'object' && e !== null &&
    typeof e.boardId === 'string' && typeof e.id === 'string' &&
    typeof e.title === 'string' && typeof e.body === 'string' &&
    typeof e.typedAt === 'number' && Number.isFinite(e.typedAt)
  );
};

const read = (): LateEdit[] => readList(LATE_EDITS_KEY, isLateEdit);

const same = (a: LateEdit, b: { boardId: string; id: string }) => a.boardId === b.boardId && a.id === b.id;

/** Keeps the text synchronously; a newer one for the same page takes the older one's place. */
export function keepLateEdit(edit: LateEdit): void {
  const list = read();
  if (list.some((e) => same(e, edit) && e.typedAt > edit.typedAt)) return;
  writeKey('local', LATE_EDITS_KEY, JSON.stringify([...list.filter((e) => !same(e, edit)), edit]));
}

/** The page's save reached the database: text kept for it up to `typedAt` is no longer needed. */
export function dropLateEdit(boardId: string, id: string, typedAt: number): void {
  const list = read();
  const left = list.filter((e) => !(same(e, { boardId, id }) && e.typedAt <= typedAt));
  if (left.length !== list.length) writeKey('local', LATE_EDITS_KEY, JSON.stringify(left));
}

/** Puts every kept text into the database; a page torn out or saved since drops its text. */
export async function applyLateEdits(): Promise<void> {
  const list = read();
  for (const { boardId, id, title, body, typedAt } of list) {
    await cache.changeNotebookPage(boardId, { op: 'late', id, title, body, typedAt });
    dropLateEdit(boardId, id, typedAt);
  }
}
