// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, test, vi, type Mock } from 'vitest';
import { authStore } from '../data/auth.svelte';
import { boardsStore } from '../data/boards.svelte';
import { confirmStore } from '../data/confirm.svelte';
import { makeBoard } from '../data/testRecords';
import type { Board, User } from '../data/types';
import BoardMenu from './BoardMenu.svelte';
import { leaveBoardQuestion } from './testQuestions';
import { session } from '../data/session.svelte';
import { seedBoards } from '../data/testSeeds';

const board = (id: string, name: string, over: Partial<Board> = {}): Board => makeBoard({ id, name, ...over });

const anchorRect = { top: 740, bottom: 758, right: 300, left: 282, width: 18, height: 18, x: 282, y: 740 } as DOMRect;
let onClose: Mock<() => void>;
let onRename: Mock<() => void>;
let onShare: Mock<() => void>;

function open(b: Board) {
  return render(BoardMenu, { board: b, anchorRect, onClose, onRename, onShare });
}

const spies = {
  deleteBoard: vi.spyOn(boardsStore, 'deleteBoard'),
  leaveBoard: vi.spyOn(boardsStore, 'leaveBoard'),
  updateBoardColor: vi.spyOn(boardsStore, 'updateBoardColor'),
  updateBoardBackground: vi.spyOn(boardsStore, 'updateBoardBackground'),
};

beforeEach(() => {
  for (const s of Object.values(spies)) s.mockReset().mockResolvedValue(undefined);
  session.signedOut();
  seedBoards({ boards: [board('b1', 'Home'), board('b2', 'Work', { position: 2 })], selectedTicketId: null, creatingForBoardId: null, drawingMode: false });
  onClose = vi.fn<() => void>();
  onRename = vi.fn<() => void>();
  onShare = vi.fn<() => void>();
});
afterEach(() => {
  cleanup();
  confirmStore.cleanup();
});

describe('owner menu', () => {
  // Which swatches the rows hold is checked once, for every row, in swatches.test.ts.
  test('the board\'s colour is marked; a swatch saves and leaves the menu open', async () => {
    open(boardsStore.boards[0]);
    const notes = screen.getAllByRole('button', { name: /^Set note color / });
    expect(notes.filter((b) => b.classList.contains('active')).map((b) => b.getAttribute('aria-label'))).toEqual([
      'Set note color #fdf07c',
    ]);
    await fireEvent.click(screen.getByRole('button', { name: 'Set note color #9bd0e8' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Set background #3a3530' }));
    expect(spies.updateBoardColor).toHaveBeenCalledWith('b1', '#9bd0e8');
    expect(spies.updateBoardBackground).toHaveBeenCalledWith('b1', '#3a3530');
    expect(onClose).not.toHaveBeenCalled();
  });

  test('"rename" and "share / manage access" hand over, then close', async () => {
    open(boardsStore.boards[0]);
    await fireEvent.click(screen.getByRole('menuitem', { name: 'rename' }));
    await fireEvent.click(screen.getByRole('menuitem', { name: 'share / manage access' }));
    expect(onRename).toHaveBeenCalledTimes(1);
    expect(onShare).toHaveBeenCalledTimes(1);
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  test.each([
    { name: 'confirmed', answer: () => confirmStore.confirm(), deleted: true },
    { name: 'declined', answer: () => confirmStore.decline(), deleted: false },
  ])('"delete board" asks first; $name', async ({ answer, deleted }) => {
    open(boardsStore.boards[1]);
    await fireEvent.click(screen.getByRole('menuitem', { name: 'delete board' }));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(confirmStore.options).toEqual({
      title: 'Delete board?',
      message: '"Work" and all of its notes will be permanently deleted.',
      confirmText: 'Delete',
      cancelText: 'Cancel',
      danger: true,
    });
    answer();
    await new Promise((r) => setTimeout(r, 0));
    expect(spies.deleteBoard.mock.calls).toEqual(deleted ? [['b2']] : []);
  });

  test('the last board cannot be deleted: a "Heads up" alert instead', async () => {
    seedBoards({ boards: [board('b1', 'Home')] });
    open(boardsStore.boards[0]);
    await fireEvent.click(screen.getByRole('menuitem', { name: 'delete board' }));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(confirmStore.options).toMatchObject({ title: 'Heads up', message: 'You need at least one board.' });
    expect(confirmStore.options?.cancelText).toBeUndefined();
    confirmStore.confirm();
    await new Promise((r) => setTimeout(r, 0));
    expect(spies.deleteBoard).not.toHaveBeenCalled();
  });
});

describe('member menu', () => {
  const me: User = { id: 'u2', email: 'me@example.com', created_at: '2026-01-01T00:00:00.000Z' };

  test('offers access and leaving only; a refused leave is swallowed', async () => {
    session.signedIn(me);
    const shared = board('b9', 'Team', { user_id: 'u1' });
    seedBoards({ boards: [board('b1', 'Mine', { user_id: 'u2' }), shared] });
    spies.leaveBoard.mockRejectedValue(new Error('refused'));
    open(shared);
    expect(screen.queryByRole('menuitem', { name: 'rename' })).toBeNull();
    expect(screen.queryAllByRole('button', { name: /^Set / })).toHaveLength(0);
    expect(screen.getByRole('menuitem', { name: 'see who has access' })).toBeTruthy();
    await fireEvent.click(screen.getByRole('menuitem', { name: 'leave board' }));
    expect(confirmStore.options).toEqual(leaveBoardQuestion('Team'));
    confirmStore.confirm();
    await vi.waitFor(() => expect(spies.leaveBoard).toHaveBeenCalledWith('b9'));
  });
});

describe('closing', () => {
  test('a press outside closes, a press inside does not', async () => {
    open(boardsStore.boards[0]);
    await fireEvent.mouseDown(screen.getByRole('menu'));
    expect(onClose).not.toHaveBeenCalled();
    await fireEvent.mouseDown(document.body);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  test.each([
    { name: 'nothing above it', setup: () => {}, closes: true },
    { name: 'the editor is open', setup: () => seedBoards({ creatingForBoardId: 'b1' }), closes: false },
    { name: 'the sketch pad is open', setup: () => seedBoards({ drawingMode: true }), closes: false },
    { name: 'a question is open', setup: () => void confirmStore.show({ message: 'sure?', cancelText: 'no' }), closes: false },
  ])('Escape with $name', async ({ setup, closes }) => {
    open(boardsStore.boards[0]);
    setup();
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(closes ? 1 : 0);
  });
});
