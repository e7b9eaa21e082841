// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, test, vi, type Mock } from 'vitest';
import { boardsStore } from '../data/boards.svelte';
import {
  afterBoardsLoad,
  CLAIM_KEY,
  POMODORO_KEY,
  PomodoroStore,
  type FocusLinks,
  type PomodoroState,
} from './pomodoro.svelte';
import { session } from '../data/session.svelte';

const T0 = Date.parse('2026-03-02T09:00:00.000Z');
const MIN = 60_000;
const TICK = 250;

/** One broadcast channel shared by every store made in a test; delivery is asynchronous, never to the sender. */
function makeBus() {
  const members = new Set<() => void>();
  return (_name: string, onMessage: () => void) => {
    members.add(onMessage);
    return {
      post: () => {
        for (const other of members) if (other !== onMessage) void Promise.resolve().then(other);
      },
    };
  };
}

type Links = { [K in keyof FocusLinks]: FocusLinks[K] & ReturnType<typeof vi.fn> };

function makeLinks(over: Partial<FocusLinks> = {}): Links {
  return {
    recordFocusSession: vi.fn(async () => ({ ticket_focus_count: 3 })),
    isAuthenticated: vi.fn(() => false),
    bumpFocusCount: vi.fn(),
    applyFocusCount: vi.fn(),
    boardsLoaded: vi.fn(() => Promise.resolve()),
    playFocusChime: vi.fn(),
    isDesktopShell: vi.fn(() => false),
    openChannel: vi.fn(makeBus()),
    ...over,
  } as Links;
}

const flush = () => vi.advanceTimersByTimeAsync(0);

function store(links: Links): PomodoroStore {
  const s = new PomodoroStore(links);
  s.init();
  return s;
}

function stored(): PomodoroState | null {
  const raw = localStorage.getItem(POMODORO_KEY);
  return raw === null ? null : JSON.parse(raw);
}

const running = (over: Partial<PomodoroState> = {}): PomodoroState => ({
  phase: 'work',
  status: 'running',
  endsAt: T0 + 25 * MIN,
  pausedMs: 0,
  workMin: 25,
  ticketId: null,
  ticketName: null,
  round: 0,
  ...over,
});

const notifications: { title: string; body?: string }[] = [];
class FakeNotification {
  static permission: NotificationPermission = 'granted';
  static requestPermission = vi.fn(async () => 'granted' as NotificationPermission);
  constructor(title: string, options?: NotificationOptions) {
    notifications.push({ title, body: options?.body });
  }
}

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  localStorage.clear();
  notifications.length = 0;
  FakeNotification.permission = 'granted';
  FakeNotification.requestPermission.mockClear();
  vi.stubGlobal('Notification', FakeNotification);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

/**
 * Moves the clock on by `ms` and then lets a second of timers run: the timer reads the wall clock,
 * so a jump stands for a window whose ticks were throttled, without running every tick between.
 */
async function later(ms: number) {
  vi.setSystemTime(Date.now() + ms);
  await vi.advanceTimersByTimeAsync(1000);
}

/** Lets the running phase run out and the end be handled. */
async function runOut(s: PomodoroStore) {
  await later(Math.max(0, s.endsAt - Date.now()) + 250);
}

describe('phases', () => {
  // "complete" starts a queued phase first, then lets it run out.
  type Step = 'complete' | 'skip';
  const c = (n: number): Step[] => Array(n).fill('complete');
  const cases: { name: string; steps: Step[]; phase: string; round: number }[] = [
    { name: 'a completed work queues a short break', steps: c(1), phase: 'short_break', round: 1 },
    { name: 'four completed works bring the long break', steps: c(7), phase: 'long_break', round: 4 },
    { name: 'after the long break the round count is 0 again', steps: c(8), phase: 'work', round: 0 },
    { name: 'skipping a work phase does not count it', steps: ['skip'], phase: 'short_break', round: 0 },
    { name: 'skipping a short break keeps the count', steps: ['complete', 'skip'], phase: 'work', round: 1 },
    {
      name: 'skipping the long break resets the count',
      steps: ['complete', 'skip', 'complete', 'skip', 'complete', 'skip', 'complete', 'skip'],
      phase: 'work',
      round: 0,
    },
  ];
  test.each(cases)('$name', async ({ steps, phase, round }) => {
    const s = store(makeLinks());
    s.start({ workMin: 25 });
    for (const step of steps) {
      if (step === 'skip') s.skip();
      else {
        if (s.isQueued) s.resume();
        await runOut(s);
      }
    }
    expect({ phase: s.phase, round: s.round, queued: s.isQueued, progress: s.progress }).toEqual({ phase, round, queued: true, progress: 0 });
    expect(stored()).toMatchObject({ phase, round, status: 'paused', endsAt: 0 });
  });

  test('a skip neither records nor chimes', () => {
    const links = makeLinks({ isAuthenticated: vi.fn(() => true) });
    const s = store(links);
    s.start({ workMin: 25, ticketId: 't1', ticketName: 'x' });
    s.skip();
    expect(links.recordFocusSession).not.toHaveBeenCalled();
    expect(links.playFocusChime).not.toHaveBeenCalled();
    expect(s.flash).toBeNull();
  });

  test('a paused phase keeps its end and is not queued; resume continues where it stood', async () => {
    const s = store(makeLinks());
    s.start({ workMin: 25 });
    vi.setSystemTime(T0 + 10 * MIN);
    s.pause();
    expect({ status: s.status, queued: s.isQueued, endsAt: s.endsAt, label: s.label }).toEqual({
      status: 'paused',
      queued: false,
      endsAt: T0 + 25 * MIN,
      label: '15:00',
    });
    await later(30 * MIN);
    expect(s.label).toBe('15:00');
    s.resume();
    vi.setSystemTime(Date.now() + MIN - 1000);
    await vi.advanceTimersByTimeAsync(1000);
    expect(s.label).toBe('14:00');
  });

  test.each([
    [25 * MIN, '25:00'],
    [299_000, '4:59'],
    [6500, '0:07'],
    [0, '0:00'],
    [-40, '0:00'],
  ])('label for %i ms is %s', (ms, label) => {
    const s = new PomodoroStore(makeLinks());
    s.seed({ remainingMs: ms });
    expect(s.label).toBe(label);
  });

  test('start asks for notification permission only while undecided', () => {
    FakeNotification.permission = 'default';
    store(makeLinks()).start({ workMin: 25 });
    FakeNotification.permission = 'denied';
    store(makeLinks()).start({ workMin: 25 });
    expect(FakeNotification.requestPermission).toHaveBeenCalledTimes(1);
  });
});

describe('a late end', () => {
  test.each([
    { shell: false, lateMs: 2900, phase: 'short_break' },
    { shell: false, lateMs: 3100, phase: 'idle' },
    { shell: true, lateMs: 119_000, phase: 'short_break' },
    { shell: true, lateMs: 121_000, phase: 'idle' },
  ])('$lateMs ms late (shell: $shell) gives $phase, handled all the same', ({ shell, lateMs, phase }) => {
    localStorage.setItem(POMODORO_KEY, JSON.stringify(running({ endsAt: T0 - lateMs })));
    const links = makeLinks({ isDesktopShell: vi.fn(() => shell) });
    const s = store(links);
    expect(s.phase).toBe(phase);
    expect(links.playFocusChime).toHaveBeenCalledTimes(1);
    expect(s.flash?.title).toBe('focus done');
    expect(stored()?.phase ?? 'idle').toBe(phase);
  });

  test('a day-old end is handled at init: counted, chimed, shown, then idle', async () => {
    localStorage.setItem(POMODORO_KEY, JSON.stringify(running({ endsAt: T0 - 86_400_000, ticketId: 't1', ticketName: 'a' })));
    const links = makeLinks();
    const s = store(links);
    await flush();
    expect(links.bumpFocusCount).toHaveBeenCalledWith('t1');
    expect(links.playFocusChime).toHaveBeenCalledWith(true);
    expect(notifications).toHaveLength(1);
    expect(s.flash).toMatchObject({ kind: 'work', body: 'nice work on "a"' });
    expect(s.phase).toBe('idle');
    expect(localStorage.getItem(POMODORO_KEY)).toBeNull();
  });
});

describe('recording', () => {
  test.each([
    { who: 'guest', note: false, bump: 0, session: null },
    { who: 'guest', note: true, bump: 1, session: null },
    { who: 'user', note: false, bump: 0, session: { duration_seconds: 1500, started_at: '2026-03-02T09:00:00.000Z' } },
    {
      who: 'user',
      note: true,
      bump: 0,
      session: { ticket_id: 't1', duration_seconds: 1500, started_at: '2026-03-02T09:00:00.000Z' },
    },
  ])('$who, with a note: $note', async ({ who, note, bump, session }) => {
    const links = makeLinks({ isAuthenticated: vi.fn(() => who === 'user') });
    const s = store(links);
    s.start({ workMin: 25, ticketId: note ? 't1' : null, ticketName: note ? 'a' : null });
    await runOut(s);
    expect(links.bumpFocusCount).toHaveBeenCalledTimes(bump);
    if (session) expect(links.recordFocusSession.mock.calls).toEqual([[session]]);
    else expect(links.recordFocusSession).not.toHaveBeenCalled();
    expect(links.applyFocusCount.mock.calls).toEqual(who === 'user' && note ? [['t1', 3]] : []);
  });

  test('the start is the end minus the length, even after a pause', async () => {
    const links = makeLinks({ isAuthenticated: vi.fn(() => true) });
    const s = store(links);
    s.start({ workMin: 25, ticketId: 't1' });
    vi.setSystemTime(T0 + 5 * MIN);
    s.pause();
    vi.setSystemTime(T0 + 15 * MIN);
    s.resume();
    await runOut(s);
    expect(links.recordFocusSession.mock.calls[0][0].started_at).toBe(new Date(T0 + 10 * MIN).toISOString());
  });

  test.each([
    { answer: { ticket_focus_count: null } },
    { answer: { ticket_focus_count: 'lots' } },
    { answer: null },
  ])('an answer of $answer changes no count', async ({ answer }) => {
    const links = makeLinks({ isAuthenticated: vi.fn(() => true), recordFocusSession: vi.fn(async () => answer as never) });
    const s = store(links);
    s.start({ workMin: 25, ticketId: 't1' });
    await runOut(s);
    expect(links.applyFocusCount).not.toHaveBeenCalled();
    expect(s.phase).toBe('short_break');
  });

  test('a failed recording is dropped, not retried, and the timer goes on', async () => {
    const links = makeLinks({
      isAuthenticated: vi.fn(() => true),
      recordFocusSession: vi.fn(() => Promise.reject(new Error('offline'))),
    });
    const s = store(links);
    s.start({ workMin: 25, ticketId: 't1' });
    await runOut(s);
    await vi.advanceTimersByTimeAsync(10 * MIN);
    expect(links.recordFocusSession).toHaveBeenCalledTimes(1);
    expect(links.applyFocusCount).not.toHaveBeenCalled();
    expect({ phase: s.phase, chimes: links.playFocusChime.mock.calls.length }).toEqual({ phase: 'short_break', chimes: 1 });
  });

  test("the page's wait for the boards settles once a load has ended", async () => {
    vi.useRealTimers();
    session.end();
    let settled = false;
    void afterBoardsLoad().then(() => (settled = true));
    await new Promise((ok) => setTimeout(ok, 10));
    expect(settled).toBe(false);
    session.boardsShown();
    await expect.poll(() => settled).toBe(true);
    await expect(afterBoardsLoad()).resolves.toBeUndefined();
  });

  test('a stored length too large for a date is no stored state: nothing is sent or shown', async () => {
    localStorage.setItem(POMODORO_KEY, JSON.stringify(running({ endsAt: T0 - 1000, workMin: 1e12 })));
    const links = makeLinks({ isAuthenticated: vi.fn(() => true) });
    const s = store(links);
    await flush();
    expect(links.recordFocusSession).not.toHaveBeenCalled();
    expect({ phase: s.phase, flash: s.flash?.title }).toEqual({ phase: 'idle', flash: undefined });
  });

  test('a count that arrives before the first board load is applied after it', async () => {
    let loaded!: () => void;
    const boardsLoaded = new Promise<void>((ok) => (loaded = ok));
    const links = makeLinks({ isAuthenticated: vi.fn(() => true), boardsLoaded: vi.fn(() => boardsLoaded) });
    const s = store(links);
    s.start({ workMin: 25, ticketId: 't1' });
    await runOut(s);
    expect(links.applyFocusCount).not.toHaveBeenCalled();
    loaded();
    await flush();
    expect(links.applyFocusCount.mock.calls).toEqual([['t1', 3]]);
  });
});

describe('texts', () => {
  test.each([
    { work: true, name: 'write "intro"', note: ['Focus session done', '"write "intro"" - time for a break.'], flash: ['focus done', 'nice work on "write "intro""'] },
    { work: true, name: null, note: ['Focus session done', 'Time for a break.'], flash: ['focus done', 'nice work'] },
    { work: false, name: 'x', note: ['Break over', 'Back to it.'], flash: ['break over', 'back to it'] },
  ])('after work: $work, note name $name', async ({ work, name, note, flash }) => {
    const s = store(makeLinks());
    s.start({ workMin: 15, ticketId: 't1', ticketName: name });
    if (!work) {
      await runOut(s);
      notifications.length = 0;
      s.resume();
    }
    await runOut(s);
    expect(notifications).toEqual([{ title: note[0], body: note[1] }]);
    expect(s.flash).toMatchObject({ kind: work ? 'work' : 'break', title: flash[0], body: flash[1] });
  });

  test('without permission, or when the notification throws, only the notification is skipped', async () => {
    for (const setUp of [
      () => (FakeNotification.permission = 'denied'),
      () =>
        vi.stubGlobal('Notification', Object.assign(function () {
          throw new TypeError('Illegal constructor');
        }, { permission: 'granted' })),
    ]) {
      setUp();
      const links = makeLinks();
      const s = store(links);
      s.start({ workMin: 25 });
      await runOut(s);
      expect(notifications).toEqual([]);
      expect({ chimes: links.playFocusChime.mock.calls.length, flash: s.flash?.title, phase: s.phase }).toEqual({
        chimes: 1,
        flash: 'focus done',
        phase: 'short_break',
      });
    }
  });

  test('each notice has a new id', async () => {
    const s = store(makeLinks());
    s.start({ workMin: 15 });
    await runOut(s);
    const first = s.flash!.id;
    s.resume();
    await runOut(s);
    expect(s.flash!.id).toBe(first + 1);
  });
});

describe('claim key', () => {
  const end = T0 - 1000;
  test.each([
    { name: 'absent', raw: undefined, wins: true },
    { name: 'empty', raw: '', wins: true },
    { name: 'not a number', raw: 'abc', wins: true },
    { name: 'below the end', raw: String(end - 1), wins: true },
    { name: 'equal to the end', raw: String(end), wins: false },
    { name: 'above the end, in the past', raw: String(end + 500), wins: false },
    { name: 'in the future', raw: String(T0 + 60_000), wins: true },
  ])('$name: wins $wins', ({ raw, wins }) => {
    if (raw !== undefined) localStorage.setItem(CLAIM_KEY, raw);
    const s = new PomodoroStore(makeLinks());
    expect(s.claimCompletion(end)).toBe(wins);
    expect(localStorage.getItem(CLAIM_KEY)).toBe(wins ? String(end) : raw);
  });

  test('storage that throws counts as won', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(new PomodoroStore(makeLinks()).claimCompletion(end)).toBe(true);
  });

  test('a future claim does not hold the timer at 0:00', async () => {
    localStorage.setItem(CLAIM_KEY, String(T0 + 86_400_000));
    const links = makeLinks();
    const s = store(links);
    s.start({ workMin: 15 });
    await runOut(s);
    expect({ phase: s.phase, chimes: links.playFocusChime.mock.calls.length }).toEqual({ phase: 'short_break', chimes: 1 });
  });
});

describe('restoring the stored state', () => {
  const valid: [string, PomodoroState][] = [
    ['running', running()],
    ['paused', running({ status: 'paused', pausedMs: 60_000 })],
    ['queued', running({ phase: 'short_break', status: 'paused', endsAt: 0, pausedMs: 300_000, round: 4 })],
    ['idle', running({ phase: 'idle', status: 'idle', endsAt: 0, ticketId: 't', ticketName: 'n' })],
  ];
  test.each(valid)('%s is taken as stored', (_name, state) => {
    localStorage.setItem(POMODORO_KEY, JSON.stringify(state));
    const s = store(makeLinks());
    expect({ phase: s.phase, status: s.status, endsAt: s.endsAt, workMin: s.workMin, round: s.round, ticketName: s.ticketName }).toEqual({
      phase: state.phase,
      status: state.status,
      endsAt: state.endsAt,
      workMin: state.workMin,
      round: state.round,
      ticketName: state.ticketName,
    });
  });

  const junk: [string, string][] = [
    ['not JSON', '{phase'],
    ['null', 'null'],
    ['an array', '[]'],
    ['endsAt as text', JSON.stringify(running({ endsAt: 'x' as never }))],
    ['endsAt 0 while running', JSON.stringify(running({ endsAt: 0 }))],
    ['a negative end', JSON.stringify(running({ status: 'paused', endsAt: -5 }))],
    ['pausedMs as text', JSON.stringify(running({ pausedMs: '60000' as never }))],
    ['an unknown phase', JSON.stringify(running({ phase: 'nap' as never }))],
    ['idle phase, running status', JSON.stringify(running({ phase: 'idle' }))],
    ['work phase, idle status', JSON.stringify(running({ status: 'idle' }))],
    ['workMin 0', JSON.stringify(running({ workMin: 0 }))],
    ['workMin 2.5', JSON.stringify(running({ workMin: 2.5 }))],
    ['workMin 1e9', JSON.stringify(running({ workMin: 1e9 }))],
    ['workMin a day and a minute', JSON.stringify(running({ workMin: 24 * 60 + 1 }))],
    ['an end past any date', JSON.stringify(running({ endsAt: 1e300 }))],
    ['a paused time past any date', JSON.stringify(running({ status: 'paused', pausedMs: 1e300 }))],
    ['round 5', JSON.stringify(running({ round: 5 }))],
    ['round -1', JSON.stringify(running({ round: -1 }))],
    ['a numeric note id', JSON.stringify(running({ ticketId: 7 as never }))],
    ['a note name object', JSON.stringify(running({ ticketName: {} as never }))],
    ['a missing key', JSON.stringify({ ...running(), ticketName: undefined })],
  ];
  test.each(junk)('%s gives idle and leaves storage untouched', async (_name, raw) => {
    localStorage.setItem(POMODORO_KEY, raw);
    const links = makeLinks();
    const s = store(links);
    await vi.advanceTimersByTimeAsync(2000);
    expect({ phase: s.phase, status: s.status, label: s.label }).toEqual({ phase: 'idle', status: 'idle', label: '0:00' });
    expect(links.playFocusChime).not.toHaveBeenCalled();
    expect(localStorage.getItem(POMODORO_KEY)).toBe(raw);
  });
});

describe('a clock that moves', () => {
  test('set back an hour mid-phase: the time left stays within the phase, and it ends on the new clock', async () => {
    const s = store(makeLinks());
    s.start({ workMin: 25 });
    await later(5 * MIN);
    vi.setSystemTime(Date.now() - 60 * MIN);
    const back = Date.now();
    await vi.advanceTimersByTimeAsync(TICK);
    expect(s.label).toBe('25:00');
    // A reload finds the moved end, not the far one.
    expect(stored()!.endsAt - back).toBeGreaterThan(25 * MIN - TICK);
    expect(stored()!.endsAt - back).toBeLessThanOrEqual(25 * MIN + TICK);
    expect(store(makeLinks()).label).toBe('25:00');
    await later(25 * MIN);
    expect(s.phase).toBe('short_break');
  });

  test.each([
    ['a running end a day away', running({ endsAt: T0 + 86_400_000 }), 'running'],
    ['a paused time longer than the phase', running({ status: 'paused', pausedMs: 90 * MIN }), 'paused'],
    ['a queued break longer than a break', running({ phase: 'short_break', status: 'paused', endsAt: 0, pausedMs: 40 * MIN }), 'paused'],
  ])('%s shows at most the full phase', async (_name, state, status) => {
    localStorage.setItem(POMODORO_KEY, JSON.stringify(state));
    const s = store(makeLinks());
    const full = s.phaseTotalMs();
    expect({ status: s.status, remainingMs: s.remainingMs, progress: s.progress }).toEqual({ status, remainingMs: full, progress: 0 });
    if (s.status === 'paused') s.resume();
    await later(full);
    expect(s.phase).not.toBe(state.phase);
  });
});

describe('two windows', () => {
  test('a start shows in the other window; one end gives one record and one chime; both show the break', async () => {
    const links = makeLinks({ isAuthenticated: vi.fn(() => true) });
    const a = store(links);
    const b = store(links);
    a.start({ workMin: 25, ticketId: 't1', ticketName: 'a' });
    await flush();
    expect({ phase: b.phase, status: b.status, label: b.label }).toEqual({ phase: 'work', status: 'running', label: '25:00' });

    await later(25 * MIN);
    expect(links.recordFocusSession).toHaveBeenCalledTimes(1);
    expect(links.playFocusChime).toHaveBeenCalledTimes(1);
    expect(notifications).toHaveLength(1);
    expect([a.flash, b.flash].filter(Boolean)).toHaveLength(1);
    for (const w of [a, b]) expect({ phase: w.phase, queued: w.isQueued, round: w.round }).toEqual({ phase: 'short_break', queued: true, round: 1 });

    b.stop();
    await flush();
    expect({ phase: a.phase, timer: a.timer }).toEqual({ phase: 'idle', timer: null });
  });

  test("a guest's end before the board load is counted once, after it", async () => {
    let loaded!: () => void;
    const boards = new Promise<void>((ok) => (loaded = ok));
    const links = makeLinks({ boardsLoaded: vi.fn(() => boards) });
    localStorage.setItem(POMODORO_KEY, JSON.stringify(running({ endsAt: T0 - 500, ticketId: 't1' })));
    store(links);
    store(links);
    await vi.advanceTimersByTimeAsync(1000);
    expect(links.bumpFocusCount).not.toHaveBeenCalled();
    loaded();
    await flush();
    expect(links.bumpFocusCount.mock.calls).toEqual([['t1']]);
  });

  /** Two windows of one account, under `locks`, whose ticks both met the end of a focus of 25 minutes. */
  async function twoWindowsAtEnd(locks: { request: Mock }) {
    vi.stubGlobal('navigator', { ...navigator, locks });
    const links = makeLinks({ isAuthenticated: vi.fn(() => true) });
    const a = store(links);
    const b = store(links);
    a.start({ workMin: 25, ticketId: 't1' });
    await flush();
    await later(25 * MIN);
    // Both ticks met the end; neither asks again while its request waits.
    expect(locks.request).toHaveBeenCalledTimes(2);
    return { links, a, b };
  }

  /** Once the windows' turns have come: the end was recorded and chimed once, and both show the break. */
  async function handledOnce({ links, a, b }: Awaited<ReturnType<typeof twoWindowsAtEnd>>) {
    await vi.advanceTimersByTimeAsync(400);
    expect(links.recordFocusSession).toHaveBeenCalledTimes(1);
    expect(links.playFocusChime).toHaveBeenCalledTimes(1);
    expect([a.phase, b.phase]).toEqual(['short_break', 'short_break']);
  }

  test('ends in one tick under Web Locks are handled once, and a waiting window claims nothing more', async () => {
    const waiting: (() => void)[] = [];
    const locks = {
      request: vi.fn((_name: string, _opts: unknown, callback: () => unknown) => {
        return new Promise((ok) => waiting.push(() => ok(callback())));
      }),
    };
    const windows = await twoWindowsAtEnd(locks);
    while (waiting.length) {
      waiting.shift()!();
      await flush();
    }
    await handledOnce(windows);
  });

  test("the end's lock decides even when the losing window's copy of the stored claim lags behind", async () => {
    // Granted only while free, as with ifAvailable; both windows' turns come in one moment, and the
    // claim's removal after each grant is the loser's own copy of localStorage not showing it yet.
    const held = new Set<string>();
    const turns: (() => void)[] = [];
    const locks = {
      request: vi.fn(
        (name: string, _opts: unknown, callback: (lock: unknown) => unknown) =>
          new Promise((ok) =>
            turns.push(() => {
              const free = !held.has(name);
              if (free) held.add(name);
              const result = Promise.resolve(callback(free ? { name } : null));
              localStorage.removeItem(CLAIM_KEY);
              ok(result.finally(() => free && held.delete(name)));
            }),
          ),
      ),
    };
    const windows = await twoWindowsAtEnd(locks);
    for (const turn of turns.splice(0)) turn();
    await handledOnce(windows);
  });

  test('a lock that cannot be taken falls back to the plain claim', async () => {
    vi.stubGlobal('navigator', { ...navigator, locks: { request: () => Promise.reject(new DOMException('no', 'SecurityError')) } });
    const links = makeLinks();
    const s = store(links);
    s.start({ workMin: 15 });
    await runOut(s);
    expect({ phase: s.phase, chimes: links.playFocusChime.mock.calls.length }).toEqual({ phase: 'short_break', chimes: 1 });
  });
});
