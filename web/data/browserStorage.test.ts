import { IDBObjectStore as FakeObjectStore } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { tokenStore } from './api';
import { boardsStore } from './boards.svelte';
import { browserStorage } from './browserStorage.svelte';
import { confirmStore } from './confirm.svelte';
import { newNoteKey, takeRefused } from './refusedEdits';
import { session } from './session.svelte';
import { FakeService } from './testSupport';
import { freshSignedOut } from './testStores';
import { makeBoard } from './testRecords';

vi.mock('./sounds', () => ({ playDoneSound: vi.fn(), playFocusChime: vi.fn() }));

const FULL = "your changes can't be kept in this browser — its storage is full.";

let svc: FakeService;
const refuseWrites = () =>
  vi.spyOn(FakeObjectStore.prototype, 'put').mockImplementation(() => {
    throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
  });
const names = () => boardsStore.activeBoard!.tickets.map((t) => t.name).sort();

beforeEach(async () => {
  svc = await freshSignedOut();
});
afterEach(() => {
  vi.restoreAllMocks();
  confirmStore.cleanup();
});

// One page life: the account's case runs first, before the guest has been told anything.
describe('a browser that refuses every write', () => {
  it("an account's cache fails silently: the service holds the change", async () => {
    tokenStore.set('tok');
    session.signedIn({ id: 'u1', email: 'a@b.c', created_at: '2026-01-01T00:00:00.000Z' });
    svc.boards = [makeBoard({ id: 'acc', name: 'acc', position: 1, user_id: 'u1', tickets: [] })];
    await boardsStore.load();
    refuseWrites();
    expect(await boardsStore.addTicket('acc', 'todo', 'milk')).not.toBeNull();
    expect(names()).toEqual(['milk']);
    expect(confirmStore.open).toBe(false);
    expect(browserStorage.trouble).toBeNull();
  });

  it("a guest's changes are rolled back, and the reason is told once", async () => {
    await boardsStore.load();
    const before = names();
    const moved = boardsStore.activeBoard!.tickets[0];
    refuseWrites();
    const boardId = boardsStore.activeBoardId!;
    expect(await boardsStore.addTicket(boardId, 'todo', 'milk')).toBeNull();
    expect(confirmStore.options?.message).toBe(FULL);
    // What was typed comes back in its editor, to try again or copy, rather than away.
    expect(boardsStore.creatingForBoardId).toBe(boardId);
    expect(takeRefused(newNoteKey(boardId))).toMatchObject({ name: 'milk' });
    boardsStore.cancelCreating();
    await boardsStore.moveTicket(moved.id, 'done', 9);
    await boardsStore.updateTicket(moved.id, { name: 'renamed' });
    expect(boardsStore.selectedTicketId).toBe(moved.id);
    expect(takeRefused(moved.id)).toEqual({ name: 'renamed' });
    expect(names()).toEqual(before);
    expect(boardsStore.activeBoard!.tickets[0].status).toBe(moved.status);
    // Still the one notice, not replaced by each change's own.
    expect(confirmStore.options?.message).toBe(FULL);
    expect(browserStorage.trouble).toBe('full');
  });
});
