// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { authStore } from '../data/auth.svelte';
import { boardsStore } from '../data/boards.svelte';
import { confirmStore } from '../data/confirm.svelte';
import { BOARD_NAME_MAX } from '../data/limits';
import { makeBoard } from '../data/testRecords';
import type { Board } from '../data/types';
import BoardTabs from './BoardTabs.svelte';
import { session } from '../data/session.svelte';
import { seedBoards } from '../data/testSeeds';

const board = (id: string, name: string, over: Partial<Board> = {}): Board => makeBoard({ id, name, ...over });

const updateBoardName = vi.spyOn(boardsStore, 'updateBoardName');
const addBoard = vi.spyOn(boardsStore, 'addBoard');
const openLogin = vi.spyOn(authStore, 'openLogin');
let now = 0;

const tab = (name: string) => screen.getByText(name).closest<HTMLElement>('.tab')!;
const field = () => screen.getByPlaceholderText('board name') as HTMLInputElement;
const frame = () => new Promise((r) => requestAnimationFrame(() => r(null)));

beforeEach(() => {
  updateBoardName.mockReset().mockResolvedValue(undefined);
  addBoard.mockReset().mockResolvedValue(null);
  openLogin.mockReset();
  session.signedOut();
  seedBoards({ boards: [board('b1', 'Home'), board('b2', 'untitled', { position: 2 })], activeBoardId: 'b1', pendingEditBoardId: null });
  now = 1000;
  vi.spyOn(performance, 'now').mockImplementation(() => now);
});
afterEach(() => {
  cleanup();
  confirmStore.cleanup();
  vi.mocked(performance.now).mockRestore();
});

describe('tabs', () => {
  test('one tab per board; click, Enter and Space switch; options only on the active tab', async () => {
    render(BoardTabs);
    expect(document.querySelectorAll('.tab-wrap[data-board-id]')).toHaveLength(2);
    expect(screen.getAllByRole('button', { name: 'Board options' })).toHaveLength(1);
    await fireEvent.click(tab('untitled'));
    expect(boardsStore.activeBoardId).toBe('b2');
    await fireEvent.keyDown(tab('Home'), { key: 'Enter' });
    expect(boardsStore.activeBoardId).toBe('b1');
    seedBoards({ activeBoardId: 'b2' });
    await fireEvent.keyDown(tab('Home'), { key: ' ' });
    expect(boardsStore.activeBoardId).toBe('b1');
    expect(tab('Home').classList.contains('active')).toBe(true);
  });

  test('"+" makes an "untitled" board', async () => {
    render(BoardTabs);
    await fireEvent.click(screen.getByRole('button', { name: 'Create new board' }));
    expect(addBoard.mock.calls).toEqual([['untitled']]);
  });

  test('the shared dot shows only on a signed-in member\'s boards', () => {
    session.signedIn({ id: 'u2', email: 'me@example.com', created_at: '' });
    seedBoards({ boards: [board('b1', 'Home', { user_id: 'u2' }), board('b2', 'Team', { user_id: 'u1' })] });
    render(BoardTabs);
    const dots = screen.getAllByLabelText('Shared with you');
    expect(dots).toHaveLength(1);
    expect(tab('Team').contains(dots[0])).toBe(true);
  });
});

describe('rename', () => {
  test('a double click opens the field; "untitled" starts empty; Enter commits the text as typed', async () => {
    render(BoardTabs);
    await fireEvent.dblClick(tab('untitled'));
    expect(field().value).toBe('');
    await fireEvent.input(field(), { target: { value: ' Ideas ' } });
    await fireEvent.keyDown(field(), { key: 'Enter' });
    expect(updateBoardName.mock.calls).toEqual([['b2', ' Ideas ']]);
    expect(screen.queryByPlaceholderText('board name')).toBeNull();
  });

  test('Escape leaves the name and calls nothing; keys in the field reach no other handler', async () => {
    const pageKeys = vi.fn();
    window.addEventListener('keydown', pageKeys);
    render(BoardTabs);
    await fireEvent.dblClick(tab('Home'));
    expect(field().value).toBe('Home');
    await fireEvent.keyDown(field(), { key: 'b' });
    await fireEvent.keyDown(field(), { key: 'Escape' });
    window.removeEventListener('keydown', pageKeys);
    expect(pageKeys).not.toHaveBeenCalled();
    expect(updateBoardName).not.toHaveBeenCalled();
    expect(screen.getByText('Home')).toBeTruthy();
  });

  test(`the field takes at most ${BOARD_NAME_MAX} and says so once full`, async () => {
    const word = "that's the most a board name can hold";
    render(BoardTabs);
    await fireEvent.dblClick(tab('Home'));
    expect(field().maxLength).toBe(BOARD_NAME_MAX);
    await fireEvent.input(field(), { target: { value: 'x'.repeat(BOARD_NAME_MAX - 1) } });
    expect(screen.queryByText(word)).toBeNull();
    await fireEvent.input(field(), { target: { value: 'x'.repeat(BOARD_NAME_MAX) } });
    expect(screen.getByRole('status').textContent).toBe(word);
    await fireEvent.keyDown(field(), { key: 'Escape' });
    expect(screen.queryByText(word)).toBeNull();
  });

  test('Enter while an input method is composing commits nothing', async () => {
    render(BoardTabs);
    await fireEvent.dblClick(tab('Home'));
    await fireEvent.keyDown(field(), { key: 'Enter', isComposing: true });
    expect(updateBoardName).not.toHaveBeenCalled();
    expect(field()).toBeTruthy();
  });

  test('the name comes selected, and keys typed before the next frames or a stolen focus are kept', async () => {
    render(BoardTabs);
    await fireEvent.dblClick(tab('Home'));
    expect([field().selectionStart, field().selectionEnd]).toEqual([0, 4]);
    // "G" typed over the selection before the next frame, then the focus stolen and given back.
    await fireEvent.input(field(), { target: { value: 'G' } });
    field().setSelectionRange(1, 1);
    await frame();
    field().blur();
    await frame();
    expect(document.activeElement).toBe(field());
    expect([field().value, field().selectionStart, field().selectionEnd]).toEqual(['G', 1, 1]);
  });

  test('a blur in the first 300 ms keeps the field open and focused; a later blur commits', async () => {
    render(BoardTabs);
    await fireEvent.dblClick(tab('Home'));
    now += 299;
    field().blur();
    await frame();
    expect(document.activeElement).toBe(field());
    expect(updateBoardName).not.toHaveBeenCalled();
    now += 1;
    await fireEvent.input(field(), { target: { value: 'Home 2' } });
    field().blur();
    expect(updateBoardName.mock.calls).toEqual([['b1', 'Home 2']]);
  });

  test('a new board\'s pending rename is taken up and cleared, without switching boards', async () => {
    render(BoardTabs);
    seedBoards({ pendingEditBoardId: 'b2' });
    flushSync();
    expect(boardsStore.pendingEditBoardId).toBeNull();
    await vi.waitFor(() => expect(document.activeElement).toBe(field()));
    expect(field().closest('.tab-wrap')?.getAttribute('data-board-id')).toBe('b2');
    expect(boardsStore.activeBoardId).toBe('b1');
  });

  test('a board that leaves the list mid-rename commits nothing and does not come back renaming', async () => {
    render(BoardTabs);
    await fireEvent.dblClick(tab('Home'));
    await fireEvent.input(field(), { target: { value: 'typed' } });
    now += 1000;
    const [home, other] = boardsStore.boards;
    seedBoards({ boards: [other] });
    flushSync();
    seedBoards({ boards: [home, other] });
    flushSync();
    expect(screen.queryByPlaceholderText('board name')).toBeNull();
    expect(updateBoardName).not.toHaveBeenCalled();
  });

  test('the menu\'s "rename" opens the field on that board', async () => {
    render(BoardTabs);
    await fireEvent.click(screen.getByRole('button', { name: 'Board options' }));
    await fireEvent.click(screen.getByRole('menuitem', { name: 'rename' }));
    expect(field().value).toBe('Home');
    expect(screen.queryByRole('menu')).toBeNull();
  });
});

describe('options button and sharing', () => {
  test('the options button toggles the menu without switching or renaming', async () => {
    seedBoards({ activeBoardId: 'b2' });
    render(BoardTabs);
    const options = screen.getByRole('button', { name: 'Board options' });
    await fireEvent.click(options);
    expect(options.getAttribute('aria-expanded')).toBe('true');
    expect(screen.getByRole('menu')).toBeTruthy();
    await fireEvent.dblClick(options);
    expect(screen.queryByPlaceholderText('board name')).toBeNull();
    await fireEvent.mouseDown(options);
    await fireEvent.click(options);
    expect(screen.queryByRole('menu')).toBeNull();
    expect(boardsStore.activeBoardId).toBe('b2');
  });

  test('keys on the options button never act on its tab, yet reach the page\'s shortcuts', async () => {
    const setActive = vi.spyOn(boardsStore, 'setActive');
    const seen: string[] = [];
    const onKey = (e: KeyboardEvent) => seen.push(e.key);
    window.addEventListener('keydown', onKey);
    try {
      render(BoardTabs);
      const options = screen.getByRole('button', { name: 'Board options' });
      for (const key of ['Enter', ' ', 'b']) await fireEvent.keyDown(options, { key });
      expect(setActive).not.toHaveBeenCalled();
      expect(seen).toEqual(['Enter', ' ', 'b']);
    } finally {
      window.removeEventListener('keydown', onKey);
      setActive.mockRestore();
    }
  });

  test.each([
    { name: '"sign up free" opens sign-up', answer: () => confirmStore.confirm(), login: [['signup']] },
    { name: '"not now" does nothing', answer: () => confirmStore.decline(), login: [] },
  ])('a guest asking to share is asked to make an account; $name', async ({ answer, login }) => {
    render(BoardTabs);
    await fireEvent.click(screen.getByRole('button', { name: 'Board options' }));
    await fireEvent.click(screen.getByRole('menuitem', { name: 'share / manage access' }));
    expect(confirmStore.options).toEqual({
      title: 'Sharing needs an account',
      message: 'Create a free account to invite people to this board — your notes come with you.',
      confirmText: 'sign up free',
      cancelText: 'not now',
    });
    answer();
    await new Promise((r) => setTimeout(r, 0));
    expect(openLogin.mock.calls).toEqual(login);
  });
});
