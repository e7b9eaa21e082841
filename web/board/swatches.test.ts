// @vitest-environment jsdom
// Every colour swatch row of the board, with the colours and names the product fixes, in order.
import { cleanup, render, screen, within } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { authStore } from '../data/auth.svelte';
import { boardsStore } from '../data/boards.svelte';
import { makeBoard } from '../data/testRecords';
import type { Ticket } from '../data/types';
import BoardMenu from './BoardMenu.svelte';
import NoteEditor from './NoteEditor.svelte';
import { session } from '../data/session.svelte';
import { seedBoards } from '../data/testSeeds';

const NOTE = ['#fdf07c', '#fbcf6a', '#f9b1c5', '#bbe09f', '#9bd0e8', '#fcb37a'];
const BACKGROUND = ['#b6884f', '#9a8e7a', '#7a8c6b', '#6e7d8a', '#a07a6b', '#3a3530'];

const board = makeBoard({ id: 'b1', name: 'Home' });
const anchorRect = { top: 740, bottom: 758, right: 300, left: 282, width: 18, height: 18, x: 282, y: 740 } as DOMRect;
const ticket = { id: 't1', board_id: 'b1', status: 'todo', name: 'n', description: null, assignee: null, color: null } as Ticket;
const noop = () => {};

const ROWS: { row: string; show: () => void; names: RegExp; expected: string[] }[] = [
  {
    row: 'board menu, note colour',
    show: () => render(BoardMenu, { board, anchorRect, onClose: noop, onRename: noop, onShare: noop }),
    names: /^Set note color /,
    expected: NOTE.map((c) => `Set note color ${c}`),
  },
  {
    row: 'board menu, background',
    show: () => render(BoardMenu, { board, anchorRect, onClose: noop, onRename: noop, onShare: noop }),
    names: /^Set background /,
    expected: BACKGROUND.map((c) => `Set background ${c}`),
  },
  {
    row: 'note editor',
    show: () => render(NoteEditor, { ticket, onClose: noop }),
    names: /^(Set color |Use board default$)/,
    expected: ['Use board default', ...[...NOTE, '#f37070'].map((c) => `Set color ${c}`)],
  },
];

beforeEach(() => {
  vi.spyOn(boardsStore, 'updateTicket').mockResolvedValue(undefined as never);
  session.signedOut();
  seedBoards({ boards: [board] });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('swatch rows', () => {
  test.each(ROWS)('$row', ({ show, names, expected }) => {
    show();
    const scope = screen.queryByRole('group', { name: 'Note color' }) ?? document.body;
    const swatches = within(scope).getAllByRole('button', { name: names });
    expect(swatches.map((b) => b.getAttribute('aria-label'))).toEqual(expected);
  });
});
