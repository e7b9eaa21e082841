import { beforeEach, describe, expect, it, vi } from 'vitest';
import { boardsStore } from './boards.svelte';
import { cache } from './cache';
import { keepLateNoteEdit, LATE_NOTE_EDITS_KEY } from './lateNoteEdits';
import { freshSignedOut } from './testStores';
import { makeBoard, makeTicket } from './testRecords';

vi.mock('./sounds', () => ({ playDoneSound: vi.fn(), playFocusChime: vi.fn() }));

const stored = async (id: string) => (await cache.getAllBoards()).flatMap((b) => b.tickets).find((t) => t.id === id);

describe("a guest's note texts kept as the page went away", () => {
  beforeEach(async () => {
    await freshSignedOut();
    await cache.putBoard(
      makeBoard({
        id: 'b1',
        tickets: [
          makeTicket({ id: 'old', board_id: 'b1', name: 'old', updated_at: '2020-01-01T00:00:00.000Z' }),
          makeTicket({ id: 'newer', board_id: 'b1', name: 'newer', updated_at: '2999-01-01T00:00:00.000Z' }),
        ],
      }),
    );
  });

  it('the next guest load puts them into their notes, the saves of one leaving as one; a note saved since keeps its own', async () => {
    keepLateNoteEdit('old', { checklist: [{ id: 's1', text: 'buy milk', done: false }] });
    keepLateNoteEdit('old', { description: 'typed, then left' });
    keepLateNoteEdit('newer', { description: 'older than the note' });
    keepLateNoteEdit('gone', { description: 'no such note' });
    await boardsStore.load();
    await vi.waitFor(async () => expect((await stored('old'))?.description).toBe('typed, then left'));
    expect((await stored('old'))?.checklist).toEqual([{ id: 's1', text: 'buy milk', done: false }]);
    expect((await stored('newer'))?.description).toBeNull();
    expect(localStorage.getItem(LATE_NOTE_EDITS_KEY)).toBeNull();
    expect(boardsStore.undoStack).toHaveLength(0);
  });
});
