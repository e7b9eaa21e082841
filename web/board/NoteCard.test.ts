// @vitest-environment jsdom
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { boardsStore } from '../data/boards.svelte';
import { makeBoard, makeTicket } from '../data/testRecords';
import type { Board, ChecklistItem, Ticket } from '../data/types';
import NoteCard from './NoteCard.svelte';
import { seedBoards } from '../data/testSeeds';

const note = (over: Partial<Ticket> = {}): Ticket =>
  makeTicket({ id: '3f2a9c1e-7b4d-4e8a-9c0f-1d2e3f4a5b6c', name: 'buy cork', description: 'the big roll', rotation: 2.5, ...over });

const board = (color: string | null): Board => makeBoard({ name: 'Home', color });

// jsdom has no Web Animations; the card's entry transition needs only a finishing animation.
Element.prototype.animate ??= function () {
  const animation = { onfinish: null as null | (() => void), cancel() {}, currentTime: 0 };
  setTimeout(() => animation.onfinish?.());
  return animation as unknown as Animation;
};

const steps = (n: number): ChecklistItem[] => Array.from({ length: n }, (_, i) => ({ id: `s${i}`, text: `step ${i}`, done: i === 0 }));
const SKETCH = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"></svg>';

function card(over: Partial<Ticket> = {}) {
  const { container } = render(NoteCard, { ticket: note(over) });
  return container.querySelector('.note') as HTMLElement;
}

beforeEach(() => {
  seedBoards({ boards: [board('#bbe09f')], selectedTicketId: null });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('what a card shows', () => {
  test.each<[string, Partial<Ticket>, boolean]>([
    ['"sketch" without a drawing', { name: 'sketch' }, true],
    ['"sketch" with a drawing', { name: 'sketch', drawing: SKETCH }, false],
    ['an empty name with a drawing', { name: '', drawing: SKETCH }, false],
    ['another name with a drawing', { name: 'floor plan', drawing: SKETCH }, true],
  ])('title for %s: %s', (_name, over, shown) => {
    expect(card(over).querySelector('.title') !== null).toBe(shown);
  });

  test('a drawing shows as an image and hides the description', () => {
    const el = card({ name: 'plan', drawing: SKETCH, description: 'hidden' });
    const img = el.querySelector('img.drawing') as HTMLImageElement;
    expect(img.getAttribute('src')).toBe('data:image/svg+xml,' + encodeURIComponent(SKETCH));
    expect(img.getAttribute('alt')).toBe('');
    expect(el.querySelector('.description')).toBeNull();
  });

  test('a hostile drawing stays an inert image: no markup of it reaches the page', () => {
    const hostile = '<svg xmlns="http://www.w3.org/2000/svg" onload="window.pwned=1"><script>window.pwned=2</script><image href="x" onerror="window.pwned=3"/>\uD800</svg>';
    const el = card({ drawing: hostile });
    expect(el.querySelectorAll('script, svg image, [onload], [onerror]')).toHaveLength(0);
    const src = (el.querySelector('img.drawing') as HTMLImageElement).getAttribute('src')!;
    expect(src.startsWith('data:image/svg+xml,%3Csvg')).toBe(true);
    expect(src).toContain('%EF%BF%BD');
    expect((window as { pwned?: number }).pwned).toBeUndefined();
  });

  test.each([
    [5, null],
    [6, '+1 more'],
    [7, '+2 more'],
  ])('a checklist of %i steps shows five and %s', (n, more) => {
    const el = card({ checklist: steps(n) });
    expect(el.querySelectorAll('.checklist li:not(.more)')).toHaveLength(5);
    expect(el.querySelector('.more')?.textContent ?? null).toBe(more);
    const first = el.querySelector('.checklist li')!;
    expect(first.classList.contains('done')).toBe(true);
    expect(first.querySelector('button')!.getAttribute('aria-label')).toBe('Mark step not done');
  });

  test.each([
    [0, null, null],
    [3, '×3', '3 focus sessions'],
  ])('focus count %i shows %s', (count, text, title) => {
    const tally = card({ focus_count: count }).querySelector('.focus-tally');
    expect(tally?.textContent?.trim() ?? null).toBe(text);
    expect(tally?.getAttribute('title') ?? null).toBe(title);
  });

  test.each<[string, string | null, string | null, string]>([
    ['its own colour', '#f9b1c5', '#bbe09f', '#f9b1c5'],
    ["the board's colour", null, '#bbe09f', '#bbe09f'],
    ['the default colour', null, null, '#fdf07c'],
    ['the board colour when its own is not a colour', 'red;background:url(//evil)', '#bbe09f', '#bbe09f'],
    ['the default when the board colour is not a colour', null, 'url(https://evil.example/x.png)', '#fdf07c'],
  ])('paper in %s', (_name, own, boardColor, expected) => {
    seedBoards({ boards: [board(boardColor)] });
    expect(card({ color: own }).style.getPropertyValue('--note-color')).toBe(expected);
  });

  test('decoration comes from the id: same id, same curl and tilts', () => {
    const a = card();
    const b = card();
    expect(a.className).toBe(b.className);
    expect(a.querySelector('.title')!.getAttribute('style')).toBe(b.querySelector('.title')!.getAttribute('style'));
    expect(a.style.getPropertyValue('--rotation')).toBe('2.5deg');
    expect(a.getAttribute('data-position')).toBe('1');
    expect(a.querySelector('.assignee')).toBeNull();
  });
});

describe('what a card does', () => {
  test('a click, Enter or Space on the card opens the note', async () => {
    const el = card();
    await fireEvent.click(el);
    expect(boardsStore.selectedTicketId).toBe(note().id);
    for (const key of ['Enter', ' ']) {
      seedBoards({ selectedTicketId: null });
      await fireEvent.keyDown(el, { key });
      expect(boardsStore.selectedTicketId).toBe(note().id);
    }
  });

  test('ticking a step flips only that step and does not open the note', async () => {
    const update = vi.spyOn(boardsStore, 'updateTicket').mockResolvedValue();
    const el = card({ checklist: steps(3) });
    const boxes = el.querySelectorAll<HTMLButtonElement>('.box');
    await fireEvent.click(boxes[1]);
    await fireEvent.keyDown(boxes[2], { key: 'Enter' });
    expect(boardsStore.selectedTicketId).toBeNull();
    expect(update).toHaveBeenCalledTimes(1);
    expect(update.mock.calls[0]).toEqual([
      note().id,
      {
        checklist: [
          { id: 's0', text: 'step 0', done: true },
          { id: 's1', text: 'step 1', done: true },
          { id: 's2', text: 'step 2', done: false },
        ],
      },
    ]);
  });
});
