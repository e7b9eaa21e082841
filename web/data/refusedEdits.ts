// Typed text whose save failed (the service refused it as it stands, or could not be reached), held for
// the note editor that opens again with it, so that the user can shorten, retry or copy it instead of losing it.
import type { ChecklistItem } from './types';

export interface RefusedDraft {
  name?: string;
  description?: string | null;
  assignee?: string | null;
  color?: string | null;
  checklist?: ChecklistItem[] | null;
}

/** The key of a note not made yet: there is one new-note editor per board. */
export const newNoteKey = (boardId: string): string => `new:${boardId}`;

const pending = new Map<string, RefusedDraft>();
/** What an editor last opened with, per key: closing it again unchanged lets it go. */
const shown = new Map<string, string>();

/**
 * Keeps a refused draft for the next editor of `key` (a note's id or `newNoteKey`); refusals of one
 * close come together. False when it is what the editor already showed and the user closed unchanged.
 */
export function offerRefused(key: string, draft: RefusedDraft): boolean {
  const merged = { ...pending.get(key), ...draft };
  if (JSON.stringify(merged) === shown.get(key)) {
    pending.delete(key);
    shown.delete(key);
    return false;
  }
  pending.set(key, merged);
  return true;
}

/** Typed text an editor held when its session ended, for the editor of `key` opening in the next one. */
const carried = new Map<string, RefusedDraft>();

export function carryDraft(key: string, draft: RefusedDraft): void {
  carried.set(key, draft);
}

/** The carried draft for an editor opening on `key`, once; unlike a refused one it says nothing. */
export function takeCarried(key: string): RefusedDraft | null {
  const draft = carried.get(key) ?? null;
  carried.delete(key);
  return draft;
}

/** The refused draft for an editor opening on `key`, once. */
export function takeRefused(key: string): RefusedDraft | null {
  const draft = pending.get(key);
  if (!draft) return null;
  pending.delete(key);
  shown.set(key, JSON.stringify(draft));
  return draft;
}
