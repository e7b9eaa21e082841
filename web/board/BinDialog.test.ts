// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, test, vi, type Mock } from 'vitest';
import { boardsStore } from '../data/boards.svelte';
import { confirmStore } from '../data/confirm.svelte';
import { makeBoard, makeTicket } from '../data/testRecords';
import type { Board, Ticket } from '../data/types';
import BinButton from './BinButton.svelte';
import BinDialog from './BinDialog.svelte';
import { seedBoards } from '../data/testSeeds';

const binned = (id: string, name: string, over: Partial<Ticket> = {}): Ticket =>
  makeTicket({ id, name, status: 'bin', rotation: 0, ...over });

const BOARD: Board = makeBoard({ name: 'Home', color: '#bbe09f' });

const moveTicket = vi.spyOn(boardsStore, 'moveTicket');
const emptyBin = vi.spyOn(boardsStore, 'emptyBin');
let onClose: Mock<() => void>;

beforeEach(() => {
  moveTicket.mockReset().mockResolvedValue(undefined);
  // Never settles: the dialog must close without waiting for the service.
  emptyBin.mockReset().mockReturnValue(new Promise(() => {}));
  seedBoards({ boards: [BOARD], activeBoardId: 'b1', selectedTicketId: null, creatingForBoardId: null, drawingMode: false });
  onClose = vi.fn<() => void>();
});
afterEach(() => {
  cleanup();
  confirmStore.cleanup();
});

describe('bin button', () => {
  test.each([
    { tickets: [], label: 'Bin (empty)', bottoms: [] },
    {
      tickets: [binned('a', 'a'), binned('b', 'b', { color: '#f37070' }), binned('c', 'c')],
      label: 'Open bin (3)',
      bottoms: ['2px', '6px', '10px'],
    },
  ])('$label', async ({ tickets, label, bottoms }) => {
    const onOpen = vi.fn();
    render(BinButton, { tickets, onOpen });
    const button = screen.getByRole('button', { name: label });
    expect(button.dataset.dropTarget).toBe('bin');
    const strips = [...button.querySelectorAll<HTMLElement>('.strip')];
    expect(strips.map((s) => s.style.bottom)).toEqual(bottoms);
    if (strips.length) {
      // Own colour wins; otherwise the board's colour.
      expect(strips.map((s) => s.style.background)).toEqual(['rgb(187, 224, 159)', 'rgb(243, 112, 112)', 'rgb(187, 224, 159)']);
    }
    await fireEvent.click(button);
    expect(onOpen).toHaveBeenCalledTimes(1);
  });
});

describe('bin dialog', () => {
  test('an empty bin says so and offers no "empty bin"', () => {
    render(BinDialog, { tickets: [], onClose });
    expect(screen.getByText('empty')).toBeTruthy();
    expect(screen.getByText('drop notes here to bin them')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'empty bin' })).toBeNull();
  });

  test('a click on a paper restores it to the top of "To do" and keeps the dialog open', async () => {
    render(BinDialog, { tickets: [binned('a', 'first', { assignee: 'sam', description: 'd' }), binned('b', 'second')], onClose });
    const paper = screen.getByRole('button', { name: /first/ });
    expect(paper.title).toBe('Click to restore to To do');
    expect(paper.textContent).toContain('— sam');
    await fireEvent.click(paper);
    expect(moveTicket.mock.calls).toEqual([['a', 'todo', 1]]);
    expect(onClose).not.toHaveBeenCalled();
  });

  test('"empty bin" empties the active board and closes before the service answers', async () => {
    render(BinDialog, { tickets: [binned('a', 'first')], onClose });
    await fireEvent.click(screen.getByRole('button', { name: 'empty bin' }));
    expect(emptyBin.mock.calls).toEqual([['b1']]);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  test.each([
    { name: 'on the close button', target: () => screen.getByRole('button', { name: 'Close' }), closes: true },
    { name: 'outside the dialog', target: () => window, closes: true },
  ])('Escape with the focus $name closes', async ({ target, closes }) => {
    render(BinDialog, { tickets: [], onClose });
    await fireEvent.keyDown(target(), { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(closes ? 1 : 0);
  });

  test.each([
    { name: 'the note editor (create)', setup: () => seedBoards({ creatingForBoardId: 'b1' }) },
    { name: 'the note editor (edit)', setup: () => (boardsStore.boards[0].tickets = [binned('x', 'x', { status: 'todo' })], seedBoards({ selectedTicketId: 'x' })) },
    { name: 'the sketch pad', setup: () => seedBoards({ drawingMode: true }) },
    { name: 'a question', setup: () => void confirmStore.show({ message: 'sure?', cancelText: 'no' }) },
  ])('Escape is left to $name open above it', async ({ setup }) => {
    render(BinDialog, { tickets: [], onClose });
    setup();
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
  });

  test('keys pressed inside the dialog reach no page shortcut; a click on the overlay closes', async () => {
    const pageKeys = vi.fn();
    window.addEventListener('keydown', pageKeys);
    render(BinDialog, { tickets: [binned('a', 'first')], onClose });
    await fireEvent.keyDown(screen.getByRole('button', { name: 'Close' }), { key: 'b' });
    window.removeEventListener('keydown', pageKeys);
    expect(pageKeys).not.toHaveBeenCalled();
    await fireEvent.click(screen.getByRole('dialog'));
    expect(onClose).not.toHaveBeenCalled();
    await fireEvent.click(document.querySelector('.overlay')!);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
