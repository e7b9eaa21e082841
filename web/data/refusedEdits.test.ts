import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { tokenStore } from './api';
import { authStore } from './auth.svelte';
import { boardsStore } from './boards.svelte';
import { confirmStore } from './confirm.svelte';
import { newNoteKey, takeRefused } from './refusedEdits';
import { session } from './session.svelte';
import type { FakeService } from './testSupport';
import { freshSignedOut } from './testStores';
import { makeBoard, makeTicket } from './testRecords';
import { seedBoards } from './testSeeds';

vi.mock('./sounds', () => ({ playDoneSound: vi.fn(), playFocusChime: vi.fn() }));

let svc: FakeService;
const GONE = `couldn't save your changes to "essay" — they are gone.`;

beforeEach(async () => {
  svc = await freshSignedOut();
  tokenStore.set('tok');
  session.signedIn({ id: 'u1', email: 'a@b.c', created_at: '2026-01-01T00:00:00.000Z' });
  svc.boards = [
    makeBoard({ id: 'b1', user_id: 'u1', tickets: [makeTicket({ id: 't1', board_id: 'b1', name: 'essay', description: 'short' })] }),
  ];
  await boardsStore.load();
});
afterEach(() => {
  // Settled, so that the next test's notice is not taken for this one still open.
  confirmStore.confirm();
  takeRefused('t1');
  takeRefused(newNoteKey('b1'));
  vi.unstubAllGlobals();
});

const shownDescription = () => boardsStore.boards[0].tickets.find((t) => t.id === 't1')?.description;

describe('typed text whose save fails (refused as it stands, or the service failing)', () => {
  it.each([422, 500])('%s: opens the note again with the text instead of saying it is gone; the note shows what is stored', async (status) => {
    svc.fail('PATCH /tickets/t1', status);
    // Text of its own per row: the same text failing again once the editor showed it is let go.
    const typed = `short and long (${status})`;
    await boardsStore.updateTicket('t1', { description: typed });
    expect(shownDescription()).toBe('short');
    expect(boardsStore.selectedTicketId).toBe('t1');
    expect(confirmStore.open).toBe(false);
    expect(takeRefused('t1')).toEqual({ description: typed });
    expect(boardsStore.undoStack).toHaveLength(0);
  });

  it.each([
    { name: 'the note gone on the service', status: 404, open: () => {} },
    { name: 'another note open', status: 422, open: () => seedBoards({ selectedTicketId: 'other' }) },
    { name: 'the new-note editor open', status: 422, open: () => boardsStore.startCreating('b1') },
    { name: 'the sketch pad open', status: 422, open: () => boardsStore.startDrawing() },
  ])('$name: rolled back with the notice, as before', async ({ status, open }) => {
    svc.fail('PATCH /tickets/t1', status);
    open();
    await boardsStore.updateTicket('t1', { description: 'short and long' });
    expect(shownDescription()).toBe('short');
    expect(boardsStore.selectedTicketId).not.toBe('t1');
    expect(confirmStore.options?.message).toBe(GONE);
    expect(takeRefused('t1')).toBeNull();
  });

  it('the same text refused again after the editor showed it lets it go with the notice', async () => {
    svc.fail('PATCH /tickets/t1', 422);
    await boardsStore.updateTicket('t1', { description: 'too long' });
    expect(takeRefused('t1')).toEqual({ description: 'too long' });
    seedBoards({ selectedTicketId: null });
    // Changed in the editor opened again: offered again.
    await boardsStore.updateTicket('t1', { description: 'still too long' });
    expect(boardsStore.selectedTicketId).toBe('t1');
    expect(takeRefused('t1')).toEqual({ description: 'still too long' });
    seedBoards({ selectedTicketId: null });
    await boardsStore.updateTicket('t1', { description: 'still too long' });
    expect(boardsStore.selectedTicketId).toBeNull();
    expect(confirmStore.options?.message).toBe(GONE);
    expect(takeRefused('t1')).toBeNull();
  });

  it('a new note opens the new-note editor again for its board and column, with what it was made of', async () => {
    svc.fail('POST /tickets', 422);
    const options = { description: 'all of it', assignee: null, color: '#f37070', checklist: [{ id: 's1', text: 'one', done: false }] };
    expect(await boardsStore.addTicket('b1', 'doing', 'plan', options)).toBeNull();
    expect(boardsStore.boards[0].tickets.map((t) => t.name)).toEqual(['essay']);
    expect([boardsStore.creatingForBoardId, boardsStore.creatingStatus]).toEqual(['b1', 'doing']);
    expect(confirmStore.open).toBe(false);
    expect(takeRefused(newNoteKey('b1'))).toEqual({ name: 'plan', ...options });
  });
});
