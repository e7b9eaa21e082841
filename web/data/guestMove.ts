// Moving a guest's marked boards, notes and notebook pages into the account that just signed in.
// What could not be moved stays local with the mark set and is tried again at the next load; what
// the account already holds (by id) is skipped, so nothing moves twice.
import { writeForAccount } from './accountCache';
import { api, tokenStore } from './api';
import { byPosition, recordIds } from './boardRecords';
import { cache } from './cache';
import { confirmStore } from './confirm.svelte';
import { applyLateEdits } from './lateNotebookEdits';
import { GUEST_MOVE_LOCK, withLock } from './locks';
import { session } from './session.svelte';
import type { Board, NotebookPage } from './types';

/** Moves the guest data when the mark is set; `moved` runs once the mark is down (moved or discarded). */
export async function moveGuestDataIfMarked(moved: () => void): Promise<void> {
  const gen = session.generation;
  const token = tokenStore.get();
  session.guestDataMoved();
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
  session.guestDataWaiting();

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
      session.guestDataMoved();
      return;
    }
    // Closed without choosing: keep the guest's notes and ask again next time.
    if (answer !== 'confirm') return;
  }

  const failed = await moveBoards(gen, local, held, account.length, writeLocal);
  if (failed === null) return;
  moved();
  if (failed === 0) {
    await writeLocal(() => cache.setMeta('guestMode', false));
    session.guestDataMoved();
  } else {
    void confirmStore.alert(
      `${failed} item${failed === 1 ? " couldn't" : "s couldn't"} be moved into your account — they're still in this browser.`,
    );
  }
}

/** Creates what the account does not hold yet; gives the count of items that failed, or null once the session ended. */
async function moveBoards(
  gen: number,
  local: Board[],
  held: Map<string, Set<string>>,
  accountCount: number,
  writeLocal: WriteLocal,
): Promise<number | null> {
  let failed = 0;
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
      } catch {
        if (!session.isCurrent(gen)) return null;
        failed++;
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
      } catch {
        failed++;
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
      } catch {
        failed++;
        left.push(page);
      }
      if (!session.isCurrent(gen)) return null;
    }
    // Pages get new ids on the service, so moved ones leave the local list.
    if (left.length !== pages.length) await writeLocal(() => cache.putNotebook(board.id, left));
  }
  return session.isCurrent(gen) ? failed : null;
}
