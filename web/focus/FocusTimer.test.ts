// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { boardsStore } from '../data/boards.svelte';
import { makeBoard } from '../data/testRecords';
import type { Ticket } from '../data/types';
import { anyLayerOpen } from '../ui/layers';
import { pomodoroStore, type PomodoroState } from './pomodoro.svelte';
import FocusTimer from './FocusTimer.svelte';
import { seedBoards } from '../data/testSeeds';

// jsdom has no Web Animations; the notice's transition needs only a finishing animation.
Element.prototype.animate ??= function () {
  const animation = { onfinish: null as null | (() => void), cancel() {}, currentTime: 0 };
  setTimeout(() => animation.onfinish?.());
  return animation as unknown as Animation;
};

const spies = {
  init: vi.spyOn(pomodoroStore, 'init'),
  start: vi.spyOn(pomodoroStore, 'start'),
  pause: vi.spyOn(pomodoroStore, 'pause'),
  resume: vi.spyOn(pomodoroStore, 'resume'),
  skip: vi.spyOn(pomodoroStore, 'skip'),
  stop: vi.spyOn(pomodoroStore, 'stop'),
};

type Shown = Pick<PomodoroState, 'phase' | 'status' | 'endsAt' | 'round' | 'ticketName'> & { remainingMs: number };
const idle: Shown = { phase: 'idle', status: 'idle', endsAt: 0, round: 0, ticketName: null, remainingMs: 0 };

function show(state: Partial<Shown>): void {
  pomodoroStore.seed({ ...idle, workMin: 25, ...state });
  flushSync();
}

const note = (id: string, name: string, status: Ticket['status']): Ticket => ({
  id, board_id: 'b1', status, name, description: null, assignee: null, color: null, drawing: null,
  checklist: null, focus_count: 0, position: 1, rotation: 0, created_at: 't', updated_at: 't', done_at: null,
});

const trigger = () => screen.getByRole('button', { name: /focus timer/i });
const popover = () => screen.queryByRole('dialog', { name: 'Focus timer' });

beforeEach(() => {
  for (const s of Object.values(spies)) s.mockReset();
  show(idle);
  pomodoroStore.dismissFlash();
  seedBoards({
    boards: [
      makeBoard({
        id: 'b1',
        tickets: [
          note('t1', 'write intro', 'todo'),
          note('t2', 'shipped', 'done'),
          note('t3', 'review', 'doing'),
          note('t4', 'old', 'bin'),
        ],
      }),
    ],
    activeBoardId: 'b1',
  });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('trigger', () => {
  test.each([
    { name: 'idle', state: idle, label: 'Start a focus timer', classes: [] },
    { name: 'running work', state: { phase: 'work', status: 'running', endsAt: 1, remainingMs: 299_000 }, label: 'Focus timer 4:59', classes: ['active'] },
    { name: 'queued break', state: { phase: 'short_break', status: 'paused', remainingMs: 300_000 }, label: 'Focus timer 5:00', classes: ['active', 'break', 'paused'] },
    { name: 'paused work', state: { phase: 'work', status: 'paused', endsAt: 5, remainingMs: 7000 }, label: 'Focus timer 0:07', classes: ['active', 'paused'] },
  ] as { name: string; state: Partial<Shown>; label: string; classes: string[] }[])('$name', ({ state, label, classes }) => {
    show(state);
    render(FocusTimer);
    const button = trigger();
    expect(button.getAttribute('aria-label')).toBe(label);
    expect([...button.classList].filter((c) => ['active', 'break', 'paused'].includes(c))).toEqual(classes);
    expect(button.querySelector('.time')?.textContent ?? null).toBe(classes.length ? label.replace('Focus timer ', '') : null);
    expect(button.getAttribute('aria-haspopup')).toBe('dialog');
  });

  test('mounting starts the timer; a click toggles the popover and holds a layer while open', async () => {
    render(FocusTimer);
    expect(spies.init).toHaveBeenCalledTimes(1);
    await fireEvent.click(trigger());
    expect(popover()).not.toBeNull();
    expect(trigger().getAttribute('aria-expanded')).toBe('true');
    expect(anyLayerOpen()).toBe(true);
    await fireEvent.click(trigger());
    expect(popover()).toBeNull();
    expect(anyLayerOpen()).toBe(false);
  });

  test('a click outside closes the popover, one inside does not; Escape closes it too', async () => {
    render(FocusTimer);
    await fireEvent.click(trigger());
    await fireEvent.click(screen.getByRole('button', { name: /15/ }));
    expect(popover()).not.toBeNull();
    await fireEvent.click(document.body);
    expect(popover()).toBeNull();
    await fireEvent.click(trigger());
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(popover()).toBeNull();
    expect(document.activeElement).toBe(trigger());
  });
});

describe('setup view', () => {
  const optionTexts = () => [...popover()!.querySelectorAll('option')].map((o) => o.textContent);

  test('offers the open notes of the active board, in board order', async () => {
    render(FocusTimer);
    await fireEvent.click(trigger());
    expect(optionTexts()).toEqual(['just focus (no ticket)', 'write intro', 'review']);
  });

  test.each([
    ['no active board', () => seedBoards({ activeBoardId: null })],
    ['no open notes', () => (boardsStore.boards[0].tickets = boardsStore.boards[0].tickets.filter((t) => t.status === 'done'))],
  ])('with %s only "just focus (no ticket)" is offered', async (_name, setUp) => {
    setUp();
    render(FocusTimer);
    await fireEvent.click(trigger());
    expect(optionTexts()).toEqual(['just focus (no ticket)']);
  });

  test('"start 50-min focus" starts 50 minutes on the chosen note and closes; 50 stays chosen after a stop', async () => {
    render(FocusTimer);
    await fireEvent.click(trigger());
    await fireEvent.click(screen.getByRole('button', { name: /50/ }));
    await fireEvent.change(popover()!.querySelector('select')!, { target: { value: 't3' } });
    await fireEvent.click(screen.getByRole('button', { name: 'start 50-min focus' }));
    expect(spies.start.mock.calls).toEqual([[{ workMin: 50, ticketId: 't3', ticketName: 'review' }]]);
    expect(popover()).toBeNull();

    show({ phase: 'work', status: 'running', endsAt: 1, remainingMs: 50 * 60_000 });
    show(idle);
    await fireEvent.click(trigger());
    expect(popover()!.querySelector('.preset.sel')?.textContent).toContain('50');
    await fireEvent.click(screen.getByRole('button', { name: 'start 50-min focus' }));
    expect(spies.start).toHaveBeenLastCalledWith({ workMin: 50, ticketId: 't3', ticketName: 'review' });
  });

  test('a chosen note that left the open ones is not worked on', async () => {
    render(FocusTimer);
    await fireEvent.click(trigger());
    await fireEvent.change(popover()!.querySelector('select')!, { target: { value: 't1' } });
    boardsStore.boards[0].tickets[0].status = 'done';
    flushSync();
    const select = popover()!.querySelector('select')!;
    expect(select.options[select.selectedIndex]?.textContent).toBe('just focus (no ticket)');
    await fireEvent.click(screen.getByRole('button', { name: 'start 25-min focus' }));
    expect(spies.start).toHaveBeenCalledWith({ workMin: 25, ticketId: null, ticketName: null });
  });
});

describe('control view', () => {
  test.each([
    { name: 'running', state: { status: 'running', endsAt: 1 }, buttons: ['pause', 'skip', 'stop'], first: 'pause' },
    { name: 'paused', state: { status: 'paused', endsAt: 9 }, buttons: ['resume', 'skip', 'stop'], first: 'resume' },
    { name: 'queued', state: { status: 'paused', endsAt: 0 }, buttons: ['start', 'skip', 'stop'], first: 'resume' },
  ] as { name: string; state: Partial<Shown>; buttons: string[]; first: keyof typeof spies }[])(
    '$name: $buttons',
    async ({ state, buttons, first }) => {
      show({ phase: 'work', round: 2, ticketName: 'write intro', remainingMs: 61_000, ...state });
      render(FocusTimer);
      await fireEvent.click(trigger());
      const pop = popover()!;
      expect([...pop.querySelectorAll('.controls button')].map((b) => b.textContent)).toEqual(buttons);
      expect(pop.querySelector('.phase')?.textContent).toBe('focus');
      expect(pop.querySelector('.big')?.textContent).toBe('1:01');
      expect(pop.querySelector('.on')?.textContent).toBe('on write intro');
      expect(pop.querySelectorAll('.dot.filled')).toHaveLength(2);
      for (const [i, name] of buttons.entries()) {
        await fireEvent.click(pop.querySelectorAll('.controls button')[i]);
        expect(spies[i === 0 ? first : (name as keyof typeof spies)]).toHaveBeenCalledTimes(1);
      }
      expect(popover()).not.toBeNull();
    },
  );

  test('a break marks its phase line, and the view follows another window starting or stopping', async () => {
    render(FocusTimer);
    await fireEvent.click(trigger());
    show({ phase: 'long_break', status: 'paused', remainingMs: 900_000, round: 4 });
    expect(popover()!.querySelector('.phase.brk')?.textContent).toBe('long break');
    expect(popover()!.querySelector('.on')).toBeNull();
    show(idle);
    expect(popover()!.querySelector('.go')?.textContent).toBe('start 25-min focus');
  });
});

describe('notice', () => {
  const notice = () => document.querySelector('button.flash');

  test('shows title and body, marks a break, and goes at a click', async () => {
    render(FocusTimer);
    pomodoroStore.seed({ flash: { id: 1, kind: 'break', title: 'break over', body: 'back to it' } });
    flushSync();
    expect(notice()?.textContent?.replace(/\s+/g, ' ').trim()).toBe('break over back to it');
    expect(notice()?.classList.contains('brk')).toBe(true);
    await fireEvent.click(notice()!);
    expect(pomodoroStore.flash).toBeNull();
  });

  test('goes after 6 s; a second one keeps its full 6 s', () => {
    vi.useFakeTimers();
    render(FocusTimer);
    const raise = (id: number) => {
      pomodoroStore.seed({ flash: { id, kind: 'work', title: 'focus done', body: 'nice work' } });
      flushSync();
    };
    /** The notice `id` is still shown `ms` - 1 later and gone 1 ms after that. */
    const lastsFor = (id: number, ms: number) => {
      vi.advanceTimersByTime(ms - 1);
      expect(pomodoroStore.flash?.id).toBe(id);
      vi.advanceTimersByTime(1);
      expect(pomodoroStore.flash).toBeNull();
    };
    raise(1);
    lastsFor(1, 6000);
    raise(2);
    vi.advanceTimersByTime(4000);
    raise(3);
    lastsFor(3, 6000);
  });
});
