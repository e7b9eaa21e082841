// Moving a guest's marked boards, notes and notebook pages into the account that just signed in.
// What could not be moved stays local with the mark set and is tried again at the next load; what
// the account already holds (by id) is skipped, so nothing moves twice.
import { writeForAccount } from './accountCache';
import { api, ApiError, tokenStore } from './api';
import { byPosition, quoted, recordIds } from './boardRecords';
import { cache } from './cache';
import { confirmStore } from './confirm.svelte';
import { applyLateEdits } from './lateNotebookEdits';
import { GUEST_MOVE_LOCK, withLock } from './locks';
import { session } from './session.svelte';
import type { Board, NotebookPage, Ticket } from './types';

/** One board, note or page that could not be moved: what it is, why, and all its text. */
interface Unmoved {
  id: string;
  label: string;
  /** the service refused it as it stands (too long, say), so trying again will not move it */
  refused: boolean;
  why: string;
  text: string;
}

/** The items named in the alert; the rest are counted. */
const NAMED_MAX = 3;
/** The unmoved items last shown, so that the same ones, unchanged, are not shown again at every load. */
const UNMOVED_SHOWN_KEY = 'unmovedShown';

/** Moves the guest data when the mark is set; `moved` runs once the mark is down (moved or discarded). */
export async function moveGuestDataIfMarked(moved: () => void): Promise<void> {
  const gen = session.generation;
  const token = tokenStore.get();
  session.guestMarkCleared();
  if ((await cache.getMeta('guestMode')) !== true) return;
  // Another tab may be moving the same data; once it is done the mark is down and this tab moves nothing.
  await withLock(GUEST_MOVE_LOCK, () => move(gen, moved, (write) => writeForAccount(gen, token, write)));
}

/** Writes into the local database only while the signed-in session the move runs in is the stored one. */
type WriteLocal = (write: () => Promise<unknown>) => Promise<boolean>;

async function move(gen: number, moved: () => void, writeLocal: WriteLocal): Promise<void> {
  if (!session.isCurrent(gen) || (await cache.getMeta('guestMode')) !== true) return;
  // Boards with an owner are an account's cached records, never guest data, whatever the mark says.
  const local = byPosition(await cache.getAllBoards()).filter((b) => b.user_id === null);
  if (!session.isCurrent(gen)) return;
  if (local.length === 0) {
    await writeLocal(() => cache.setMeta('guestMode', false));
    return;
  }
  session.guestMarkFound();

  let account: Board[];
  try {
    account = await api.listBoards();
  } catch {
    return;
  }
  if (!session.isCurrent(gen)) return;
  session.idsLearned(recordIds(account));

  const held = new Map(account.map((b) => [b.id, new Set((b.tickets ?? []).map((t) => t.id))]));
  const localIds = new Set(local.map((b) => b.id));
  // Boards already moved by an earlier attempt are not the account's own.
  if (account.some((b) => !localIds.has(b.id))) {
    const count = local.reduce((n, b) => n + (b.tickets ?? []).filter((t) => !held.get(b.id)?.has(t.id)).length, 0);
    const answer = await confirmStore.ask({
      title: 'Bring your notes along?',
      message: `You made ${count} note${count === 1 ? '' : 's'} in this browser before signing in. Add them to your account?`,
      confirmText: 'Bring them',
      cancelText: 'Discard',
    });
    if (!session.isCurrent(gen)) return;
    if (answer === 'decline') {
      await cache.clear();
      moved();
      session.guestMarkCleared();
      return;
    }
    // Closed without choosing: keep the guest's notes and ask again next time.
    if (answer !== 'confirm') return;
  }

  const unmoved = await moveBoards(gen, local, held, account.length, writeLocal);
  if (unmoved === null) return;
  moved();
  if (unmoved.length === 0) {
    await writeLocal(() => cache.setMeta('guestMode', false));
    session.guestMarkCleared();
  } else if (unmoved.some((u) => u.refused)) {
    await showUnmoved(unmoved, writeLocal);
  } else {
    const n = unmoved.length;
    void confirmStore.alert(`${n} item${n === 1 ? " couldn't" : "s couldn't"} be moved into your account — they're still in this browser.`);
  }
}

/**
 * What could not move stays in this browser and is tried again at the next load. The user is told which
 * items and why, and is shown their text to copy (and shorten, where it was too long); the same items,
 * unchanged, are not shown again.
 */
async function showUnmoved(unmoved: Unmoved[], writeLocal: WriteLocal): Promise<void> {
  const seen = JSON.stringify(unmoved.map(({ id, text }) => [id, text.length, hashText(text)]));
  if ((await cache.getMeta(UNMOVED_SHOWN_KEY)) === seen) return;
  await writeLocal(() => cache.setMeta(UNMOVED_SHOWN_KEY, seen));
  const n = unmoved.length;
  const named = unmoved.slice(0, NAMED_MAX).map((u) => `${u.label}: ${u.why}`);
  if (n > NAMED_MAX) named.push(`and ${n - NAMED_MAX} more`);
  const details = unmoved.map((u) => `${u.label}\n\n${u.text}`).join('\n\n———\n\n');
  // Asked without waiting for the answer: the account's boards load meanwhile.
  void confirmStore
    .ask({
      message: `${n} item${n === 1 ? " couldn't" : "s couldn't"} be moved into your account — they're still in this browser. ${named.join('; ')}.`,
      details,
      confirmText: 'copy them',
      cancelText: 'OK',
    })
    .then((answer) => (answer === 'confirm' ? navigator.clipboard?.writeText(details) : undefined))
    .catch(() => undefined);
}

/** A short fingerprint of a text, so that a change of the same length shows again. */
function hashText(text: string): number {
  let hash = 0;
  for (let i = 0; i < text.length; i++) hash = (Math.imul(hash, 31) + text.charCodeAt(i)) | 0;
  return hash;
}

/** An item that could not be moved: refused as it stands, with the service's reason, or to be tried again. */
function unmovedItem(id: string, label: string, text: string, error: unknown): Unmoved {
  const refused = error instanceof ApiError && (error.status === 413 || error.status === 422);
  return { id, label, text, refused, why: refused ? (error as ApiError).message : 'no answer from the service' };
}

function noteText(t: Ticket): string {
  const steps = (t.checklist ?? []).map((s) => `${s.done ? '[x]' : '[ ]'} ${s.text}`);
  return [t.name, t.description ?? '', ...steps].filter((line) => line !== '').join('\n');
}

/** Creates what the account does not hold yet; gives the items that failed, or null once the session ended. */
async function moveBoards(
  gen: number,
  local: Board[],
  held: Map<string, Set<string>>,
  accountCount: number,
  writeLocal: WriteLocal,
): Promise<Unmoved[] | null> {
  const failed: Unmoved[] = [];
  for (const board of local) {
    let heldTickets = held.get(board.id);
    if (!heldTickets) {
      try {
        await api.createBoard({
          id: board.id,
          name: board.name,
          color: board.color ?? null,
          background_color: board.background_color ?? null,
          position: accountCount + board.position,
        });
        session.idsLearned([board.id]);
        heldTickets = new Set();
      } catch (error) {
        if (!session.isCurrent(gen)) return null;
        const notes = (board.tickets ?? []).map(noteText);
        failed.push(unmovedItem(board.id, `the board ${quoted(board.name)}`, [board.name, ...notes].join('\n\n'), error));
        continue;
      }
    }
    if (!session.isCurrent(gen)) return null;
    for (const t of byPosition(board.tickets ?? [])) {
      if (heldTickets.has(t.id)) continue;
      try {
        await api.createTicket({
          id: t.id,
          board_id: t.board_id ?? board.id,
          name: t.name,
          status: t.status,
          description: t.description ?? null,
          assignee: t.assignee ?? null,
          color: t.color ?? null,
          drawing: t.drawing ?? null,
          checklist: t.checklist ?? null,
          position: t.position,
          rotation: t.rotation,
        });
        session.idsLearned([t.id]);
      } catch (error) {
        failed.push(unmovedItem(t.id, `the note ${quoted(t.name)}`, noteText(t), error));
      }
      if (!session.isCurrent(gen)) return null;
    }
    // Text typed in another tab's notebook as the session changed waits as a late edit; it moves too.
    await applyLateEdits();
    const pages = await cache.getNotebook(board.id);
    const left: NotebookPage[] = [];
    for (const page of pages) {
      try {
        await api.createNotebookPage(board.id, { title: page.title, body: page.body });
      } catch (error) {
        failed.push(unmovedItem(page.id, `the notebook page ${quoted(page.title)}`, `${page.title}\n${page.body}`, error));
        left.push(page);
      }
      if (!session.isCurrent(gen)) return null;
    }
    // Pages get new ids on the service, so moved ones leave the local list.
    if (left.length !== pages.length) await writeLocal(() => cache.putNotebook(board.id, left));
  }
  return session.isCurrent(gen) ? failed : null;
}
