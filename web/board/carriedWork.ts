// Typed work a note editor held when its session ended under it. A guest's goes along into the session
// that follows (a sign-in moves the guest's notes into the account): once that session's boards have
// loaded, the editor opens again with it. Where its note or board is not there, or an account's session
// ended, the user is told what could not be kept.
import { quoted } from '../data/boardRecords';
import { boardsStore } from '../data/boards.svelte';
import { confirmStore } from '../data/confirm.svelte';
import { carryDraft, newNoteKey, type RefusedDraft } from '../data/refusedEdits';
import type { TicketStatus } from '../data/types';

export interface EndedWork {
  /** The session the editor opened in was an account's. */
  signedIn: boolean;
  /** The note open in edit mode; absent for a note being made. */
  noteId?: string;
  /** The board of the note, or the one a new note is for. */
  boardId: string;
  /** The column a new note is for. */
  status: TicketStatus;
  /** The name the notice gives it. */
  name: string;
  draft: RefusedDraft;
}

let carried: EndedWork | null = null;

function tell(work: EndedWork, how: string): void {
  const name = quoted(work.name);
  void confirmStore.alert(work.noteId ? `couldn't save your changes to ${name} — ${how}.` : `couldn't save the new note ${name} — ${how}.`);
}

/** The session ended while an editor held unsaved typing. */
export function workEnded(work: EndedWork): void {
  if (work.signedIn) tell(work, 'you were signed out');
  else carried = work;
}

/** After a load: the carried editor opens again with its typing, or the user hears it could not be kept. */
export function reopenCarriedWork(): void {
  const work = carried;
  if (!work || boardsStore.noteInWork) return;
  carried = null;
  if (work.noteId && boardsStore.findTicket(work.noteId)) {
    carryDraft(work.noteId, work.draft);
    boardsStore.select(work.noteId);
  } else if (!work.noteId && boardsStore.boardById(work.boardId)) {
    carryDraft(newNoteKey(work.boardId), work.draft);
    boardsStore.startCreating(work.boardId, work.status);
  } else {
    tell(work, 'you were signed in');
  }
}
