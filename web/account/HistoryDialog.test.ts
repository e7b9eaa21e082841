// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { api, ApiError } from '../data/api';
import { boardsStore } from '../data/boards.svelte';
import { deferred } from '../data/testSupport';
import { makeBoard, makeTicket } from '../data/testRecords';
import type { Ticket } from '../data/types';
import HistoryDialog from './HistoryDialog.svelte';
import { dayLabel, groupByDay, rangePeriod } from './history';
import { seedBoards } from '../data/testSeeds';

// Local wall-clock times, so the cases hold in any time zone.
const NOW = new Date(2026, 5, 10, 12, 0); // Wednesday 10 June 2026, noon
const at = (...parts: [number, number, number, number?, number?]) => new Date(parts[0], parts[1], parts[2], parts[3] ?? 0, parts[4] ?? 0);
const done = (id: string, when: Date, over: Partial<Ticket> = {}) =>
  makeTicket({ id, board_id: 'b1', name: id, status: 'done', done_at: when.toISOString(), ...over });

describe('periods, groups and labels', () => {
  test.each([
    { range: 'last7', now: NOW, ms: 604_800_000 },
    { range: 'last30', now: NOW, ms: 2_592_000_000 },
    { range: 'last90', now: NOW, ms: 7_776_000_000 },
    { range: 'thisMonth', now: at(2026, 6, 1, 0, 5), ms: 5 * 60_000 },
  ] as const)('$range ends now and reaches back $ms ms', ({ range, now, ms }) => {
    const { from, to } = rangePeriod(range, now);
    expect(to).toEqual(now);
    expect(to.getTime() - from.getTime()).toBe(ms);
  });

  test.each([
    { when: at(2026, 5, 10, 0, 1), label: 'today' },
    { when: at(2026, 5, 9, 23, 59), label: 'yesterday' },
    { when: new Date(NOW.getTime() - (6 * 24 + 23) * 3_600_000), label: 'wednesday' },
    { when: new Date(NOW.getTime() - 7 * 86_400_000), label: 'wed, jun 3' },
    { when: at(2025, 11, 31, 18), label: 'wed, dec 31, 2025' },
  ])('finished $when reads "$label"', ({ when, label }) => {
    expect(dayLabel(when, NOW, 'en-US')).toBe(label);
  });

  test('only neighbouring entries of one day share a group; entries without a finish time are left out', () => {
    const groups = groupByDay([
      done('a', at(2026, 5, 10, 9)),
      done('b', at(2026, 5, 10, 8)),
      makeTicket({ id: 'x', status: 'done', done_at: null }),
      done('c', at(2026, 5, 8, 8)),
      done('d', at(2026, 5, 10, 7)),
    ]);
    expect(groups.map((g) => g.tickets.map((t) => t.id))).toEqual([['a', 'b'], ['c'], ['d']]);
    expect(groups[0].date).toEqual(at(2026, 5, 10, 9));
  });
});

describe('the dialog', () => {
  const fetchHistory = vi.spyOn(api, 'fetchHistory');
  const restoreTicket = vi.spyOn(api, 'restoreTicket');
  const refresh = vi.spyOn(boardsStore, 'refresh');

  beforeEach(() => {
    vi.useFakeTimers({ now: NOW, toFake: ['Date'] });
    fetchHistory.mockReset().mockResolvedValue([]);
    restoreTicket.mockReset().mockResolvedValue(undefined);
    refresh.mockReset().mockResolvedValue(undefined);
    seedBoards({ boards: [makeBoard({ id: 'b1', name: 'Home', color: '#9bd0e8' }), makeBoard({ id: 'b2', name: 'Work', position: 2 })], activeBoardId: 'b1' });
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  const settle = () => new Promise((r) => setTimeout(r, 0));
  const body = () => document.querySelector('.body')!.textContent!.replace(/\s+/g, ' ').trim();
  const dayHeaders = () => [...document.querySelectorAll('.day')].map((d) => d.textContent!.replace(/\s+/g, ' ').trim());

  test('opens on "last 30 days" of the active board and asks again per range and board', async () => {
    render(HistoryDialog, { onClose: vi.fn() });
    await settle();
    expect(fetchHistory).toHaveBeenLastCalledWith({
      board_id: 'b1',
      from: new Date(NOW.getTime() - 2_592_000_000).toISOString(),
      to: NOW.toISOString(),
    });
    expect(screen.getByText('everything you finished on "Home"')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'this month' }));
    await fireEvent.click(screen.getByRole('button', { name: 'this month' }));
    await settle();
    expect(fetchHistory).toHaveBeenCalledTimes(2);
    expect(fetchHistory).toHaveBeenLastCalledWith({ board_id: 'b1', from: at(2026, 5, 1).toISOString(), to: NOW.toISOString() });
    seedBoards({ activeBoardId: 'b2' });
    await settle();
    expect(fetchHistory).toHaveBeenLastCalledWith(expect.objectContaining({ board_id: 'b2' }));
    expect(body()).toBe("nothing finished in this range yet. move a note to done and it'll show up here.");
  });

  test('without an active board nothing is asked', async () => {
    seedBoards({ activeBoardId: null });
    render(HistoryDialog, { onClose: vi.fn() });
    await settle();
    expect(fetchHistory).not.toHaveBeenCalled();
    expect(body()).toMatch(/^nothing finished in this range yet/);
  });

  test('entries stand in day groups with counts, in their note colour, and open one at a time', async () => {
    fetchHistory.mockResolvedValue([
      done('wash car', at(2026, 5, 10, 9), { assignee: 'sam', description: 'with soap' }),
      done('call mum', at(2026, 5, 10, 8), { color: '#f9b1c5' }),
      done('fix bike', at(2026, 5, 9, 20)),
    ]);
    render(HistoryDialog, { onClose: vi.fn() });
    await settle();
    expect(dayHeaders()).toEqual(['today 2 finished', 'yesterday 1 finished']);
    const colours = [...document.querySelectorAll<HTMLElement>('.entry')].map((e) => e.style.getPropertyValue('--paper'));
    expect(colours).toEqual(['#9bd0e8', '#f9b1c5', '#9bd0e8']);
    const wash = screen.getByRole('button', { name: /wash car/ });
    await fireEvent.click(wash);
    expect(wash.getAttribute('aria-expanded')).toBe('true');
    expect(wash.textContent).toContain('with soap');
    expect(wash.textContent).toContain('— sam');
    await fireEvent.click(screen.getByRole('button', { name: /fix bike/ }));
    expect(wash.getAttribute('aria-expanded')).toBe('false');
  });

  test("restoring a day's only entry removes the day, then the boards refresh", async () => {
    fetchHistory.mockResolvedValue([done('wash car', at(2026, 5, 10, 9)), done('fix bike', at(2026, 5, 9, 20))]);
    render(HistoryDialog, { onClose: vi.fn() });
    await settle();
    const restore = within(screen.getByRole('button', { name: /fix bike/ }).closest('li')!).getByRole('button', { name: 'restore' });
    await fireEvent.click(restore);
    await settle();
    expect(restoreTicket).toHaveBeenCalledWith('fix bike');
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(dayHeaders()).toEqual(['today 1 finished']);
  });

  test('one restore at a time', async () => {
    const running = deferred();
    restoreTicket.mockReturnValue(running.promise);
    fetchHistory.mockResolvedValue([done('a', at(2026, 5, 10, 9)), done('b', at(2026, 5, 10, 8))]);
    render(HistoryDialog, { onClose: vi.fn() });
    await settle();
    const [first, second] = screen.getAllByRole('button', { name: 'restore' });
    await fireEvent.click(first);
    expect(first.textContent?.trim()).toBe('…');
    await fireEvent.click(second);
    expect(restoreTicket).toHaveBeenCalledTimes(1);
    running.resolve();
    await settle();
  });

  test('a failed restore hides the list until the range changes', async () => {
    restoreTicket.mockRejectedValue(new ApiError(500, 'boom'));
    fetchHistory.mockResolvedValue([done('a', at(2026, 5, 10, 9))]);
    render(HistoryDialog, { onClose: vi.fn() });
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: 'restore' }));
    await settle();
    expect(body()).toBe("couldn't restore — try again");
    await fireEvent.click(screen.getByRole('button', { name: 'last 30 days' }));
    await settle();
    expect(body()).toBe("couldn't restore — try again");
    await fireEvent.click(screen.getByRole('button', { name: 'last 7 days' }));
    await settle();
    expect(dayHeaders()).toEqual(['today 1 finished']);
  });

  test.each([
    { failure: new ApiError(500, 'boom'), shown: "couldn't load history — try again" },
    { failure: new TypeError('Failed to fetch'), shown: "couldn't load history — try again" },
    { failure: new ApiError(401, 'expired'), shown: "nothing finished in this range yet. move a note to done and it'll show up here." },
  ])('a load failing with $failure shows "$shown"', async ({ failure, shown }) => {
    fetchHistory.mockRejectedValue(failure);
    render(HistoryDialog, { onClose: vi.fn() });
    await settle();
    expect(body()).toBe(shown);
  });

  test('an older answer arriving late neither replaces the newer one nor ends its loading', async () => {
    const older = deferred<Ticket[]>();
    const newer = deferred<Ticket[]>();
    fetchHistory.mockReturnValueOnce(older.promise).mockReturnValueOnce(newer.promise);
    render(HistoryDialog, { onClose: vi.fn() });
    await fireEvent.click(screen.getByRole('button', { name: 'last 7 days' }));
    older.resolve([done('from the old range', at(2026, 5, 1))]);
    await settle();
    expect(body()).toBe('loading…');
    newer.resolve([done('from the new range', at(2026, 5, 10, 9))]);
    await settle();
    expect(body()).toContain('from the new range');
    expect(body()).not.toContain('from the old range');
  });

  test('Escape closes at once, also while loading', async () => {
    fetchHistory.mockReturnValue(new Promise(() => {}));
    const onClose = vi.fn();
    render(HistoryDialog, { onClose });
    await fireEvent.keyDown(screen.getByRole('button', { name: 'last 7 days' }), { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
