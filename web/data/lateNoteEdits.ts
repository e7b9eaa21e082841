// A guest's note texts caught as the page went away with the editor open. The local database takes no
// writes from a page that is unloading, so the texts wait in localStorage and go into the note at the
// next guest load, unless the note was saved after they were kept.
import { readList, removeKey, writeKey } from './storage';
import type { TicketPatch } from './types';

export const LATE_NOTE_EDITS_KEY = 'marblequill.noteLateEdits';

export interface LateNoteEdit {
  id: string;
  patch: TicketPatch;
  /** when it was kept, ISO 8601 as the note's `updated_at` */
  keptAt: string;
}

const isLateNoteEdit = (v: unknown): v is LateNoteEdit => {
  const e = v as Record<string, unknown> | null;
  return typeof e === 'object' && e !== null && typeof e.id === 'string' && typeof e.keptAt === 'string' && typeof e.patch === 'object' && e.patch !== null;
};

const read = (): LateNoteEdit[] => readList(LATE_NOTE_EDITS_KEY, isLateNoteEdit);

/** Keeps the patch synchronously; the saves of one leaving come together into one patch per note. */
export function keepLateNoteEdit(id: string, patch: TicketPatch): void {
  const list = read();
  const before = list.find((e) => e.id === id)?.patch;
  const edit = { id, patch: { ...before, ...patch }, keptAt: new Date().toISOString() };
  writeKey('local', LATE_NOTE_EDITS_KEY, JSON.stringify([...list.filter((e) => e.id !== id), edit]));
}

/** Every kept edit, once: they leave the storage as they are taken. */
export function takeLateNoteEdits(): LateNoteEdit[] {
  const list = read();
  if (list.length > 0) removeKey('local', LATE_NOTE_EDITS_KEY);
  return list;
}
