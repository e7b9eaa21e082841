// The focus timer, shared by every window of the page: the state lives in storage, each change is
// announced, and a claim lets one window handle each phase end (recording, chime, notification, notice).
import { api } from '../data/api';
import { isDesktopShell } from '../data/env';
import { lockManager } from '../data/locks';
import { session } from '../data/session.svelte';
import { playFocusChime } from '../data/sounds';
import { readKey, removeKey, writeKey } from '../data/storage';
import type { FocusSession, FocusSessionResult } from '../data/types';

export const ROUNDS_PER_LONG_BREAK = 4;
export const SHORT_BREAK_MIN = 5;
export const LONG_BREAK_MIN = 15;
export const DEFAULT_WORK_MIN = 25;
export const TICK_MS = 250;
/** The shell's window sleeps while hidden, so its ends are often handled late. */
export const SHELL_STALE_MS = 120_000;
export const WEB_STALE_MS = 3000;
export const CLAIM_RETRY_MS = 300;
/** How long the window that handled an end keeps that end's lock. */
const END_LOCK_HOLD_MS = 10_000;
export const POMODORO_KEY = 'marblequill.pomodoro';
export const CLAIM_KEY = 'marblequill.pomodoro.claim';
export const POMODORO_CHANNEL = 'marblequill.pomodoro';
/** The longest work phase a stored state may hold. */
export const MAX_WORK_MIN = 24 * 60;
/** The last moment a Date can hold: a stored time beyond it is no time at all. */
const MAX_TIME_MS = 8.64e15;

export type Phase = 'idle' | 'work' | 'short_break' | 'long_break';
export type TimerStatus = 'idle' | 'running' | 'paused';

export interface PomodoroState {
  phase: Phase;
  status: TimerStatus;
  endsAt: number;
  pausedMs: number;
  workMin: number;
  ticketId: string | null;
  ticketName: string | null;
  round: number;
}

export interface FocusFlash {
  id: number;
  kind: 'work' | 'break';
  title: string;
  body: string;
}

export interface StartOptions {
  workMin: number;
  ticketId?: string | null;
  ticketName?: string | null;
}

export interface PomodoroChannel {
  post(message: { t: number }): void;
}

/** What the timer needs from the rest of the page; the page's own stores by default. */
export interface FocusLinks {
  recordFocusSession(session: FocusSession): Promise<FocusSessionResult>;
  isAuthenticated(): boolean;
  bumpFocusCount(ticketId: string): void;
  applyFocusCount(ticketId: string, count: number): void;
  /** Settles once the first board load has ended: a count applied earlier finds no note. */
  boardsLoaded(): Promise<void>;
  playFocusChime(up: boolean): void;
  isDesktopShell(): boolean;
  openChannel(name: string, onMessage: () => void): PomodoroChannel | null;
}

function openBroadcastChannel(name: string, onMessage: () => void): PomodoroChannel | null {
  if (typeof BroadcastChannel === 'undefined') return null;
  try {
    const channel = new BroadcastChannel(name);
    // The content is not trusted: any message only means "read the stored state again".
    channel.onmessage = () => onMessage();
    return { post: (message) => channel.postMessage(message) };
  } catch {
    return null;
  }
}

/** Resolves once the session's boards have ended a load (at once when they have). */
export function afterBoardsLoad(): Promise<void> {
  if (session.boardsLoaded) return Promise.resolve();
  return new Promise((resolve) => {
    const stop = $effect.root(() => {
      $effect(() => {
        if (!session.boardsLoaded) return;
        resolve();
        queueMicrotask(() => stop());
      });
    });
  });
}

const pageLinks: FocusLinks = {
  recordFocusSession: (session) => api.recordFocusSession(session),
  isAuthenticated: () => session.isAuthenticated,
  bumpFocusCount: (ticketId) => session.focusCounted(ticketId, null),
  applyFocusCount: (ticketId, count) => session.focusCounted(ticketId, count),
  boardsLoaded: afterBoardsLoad,
  playFocusChime,
  isDesktopShell,
  openChannel: openBroadcastChannel,
};

const PHASES: readonly string[] = ['work', 'short_break', 'long_break'];

const isTime = (v: unknown): v is number => typeof v === 'number' && v >= 0 && v <= MAX_TIME_MS;
const isTextOrNull = (v: unknown): v is string | null => v === null || typeof v === 'string';

/**
 * A stored state the timer can run from, or null. Storage is shared with other windows and
 * other versions of the page, so anything outside the four states counts as unreadable.
 */
export function parseState(raw: string): PomodoroState | null {
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const s = value as Record<string, unknown>;
  const idle = s.phase === 'idle' && s.status === 'idle';
  const active = typeof s.phase === 'string' && PHASES.includes(s.phase) && (s.status === 'running' || s.status === 'paused');
  if (!idle && !active) return null;
  if (!isTime(s.endsAt) || !isTime(s.pausedMs)) return null;
  if (s.status === 'running' && s.endsAt <= 0) return null;
  if (typeof s.workMin !== 'number' || !Number.isInteger(s.workMin) || s.workMin <= 0 || s.workMin > MAX_WORK_MIN) return null;
  if (typeof s.round !== 'number' || !Number.isInteger(s.round) || s.round < 0 || s.round > ROUNDS_PER_LONG_BREAK) return null;
  if (!isTextOrNull(s.ticketId) || !isTextOrNull(s.ticketName)) return null;
  return {
    phase: s.phase as Phase,
    status: s.status as TimerStatus,
    endsAt: s.endsAt,
    pausedMs: s.pausedMs,
    workMin: s.workMin,
    ticketId: s.ticketId,
    ticketName: s.ticketName,
    round: s.round,
  };
}

function notificationApi(): typeof Notification | null {
  try {
    return typeof Notification === 'undefined' ? null : Notification;
  } catch {
    return null;
  }
}

export class PomodoroStore {
  #phase = $state<Phase>('idle');
  #status = $state<TimerStatus>('idle');
  #endsAt = $state(0);
  #pausedMs = $state(0);
  #workMin = $state(DEFAULT_WORK_MIN);
  #ticketId = $state<string | null>(null);
  #ticketName = $state<string | null>(null);
  #round = $state(0);
  #remainingMs = $state(0);
  #flash = $state<FocusFlash | null>(null);

  #flashId = 0;
  #timer: ReturnType<typeof setInterval> | null = null;
  #channel: PomodoroChannel | null = null;
  #started = false;
  /** Set while this window waits for the end lock or for the handler's state: no second claim meanwhile. */
  private claiming = false;

  constructor(private readonly links: FocusLinks = pageLinks) {}

  get phase(): Phase {
    return this.#phase;
  }
  get status(): TimerStatus {
    return this.#status;
  }
  /** When the running phase ends; 0 for a phase queued and not yet started. */
  get endsAt(): number {
    return this.#endsAt;
  }
  /** What was left of the phase when it was paused. */
  get pausedMs(): number {
    return this.#pausedMs;
  }
  get workMin(): number {
    return this.#workMin;
  }
  /** The note worked on, if any. */
  get ticketId(): string | null {
    return this.#ticketId;
  }
  get ticketName(): string | null {
    return this.#ticketName;
  }
  /** Work phases done since the last long break. */
  get round(): number {
    return this.#round;
  }
  get remainingMs(): number {
    return this.#remainingMs;
  }
  /** The notice of a phase's end that this window handled, until it goes. */
  get flash(): FocusFlash | null {
    return this.#flash;
  }
  /** The tick while a phase runs. */
  get timer(): ReturnType<typeof setInterval> | null {
    return this.#timer;
  }

  get isActive(): boolean {
    return this.phase !== 'idle';
  }
  get isWork(): boolean {
    return this.phase === 'work';
  }
  get isBreak(): boolean {
    return this.phase === 'short_break' || this.phase === 'long_break';
  }
  get isQueued(): boolean {
    return this.status === 'paused' && this.endsAt === 0;
  }
  get remainingSec(): number {
    return Math.max(0, Math.ceil(this.remainingMs / 1000));
  }
  get label(): string {
    const s = this.remainingSec;
    return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
  }
  get phaseLabel(): string {
    if (this.phase === 'work') return 'focus';
    if (this.phase === 'short_break') return 'short break';
    if (this.phase === 'long_break') return 'long break';
    return '';
  }
  get progress(): number {
    const total = this.phaseTotalMs();
    if (total === 0) return 0;
    return Math.min(1, Math.max(0, 1 - this.remainingMs / total));
  }

  init(): void {
    if (this.#started || typeof window === 'undefined') return;
    this.#started = true;
    this.restore();
    this.#channel = this.links.openChannel(POMODORO_CHANNEL, () => this.restore());
    window.addEventListener('storage', (e: StorageEvent) => {
      if (e.key === POMODORO_KEY) this.restore();
    });
    if (typeof document !== 'undefined') {
      document.addEventListener('visibilitychange', () => {
        if (document.visibilityState === 'visible') this.resync();
      });
    }
    window.addEventListener('focus', () => this.resync());
    this.resync();
  }

  start({ workMin, ticketId, ticketName }: StartOptions): void {
    this.#workMin = workMin;
    this.#ticketId = ticketId ?? null;
    this.#ticketName = ticketName ?? null;
    this.#round = 0;
    this.requestNotificationPermission();
    this.beginPhase('work', workMin);
  }

  pause(): void {
    if (this.status !== 'running') return;
    this.#pausedMs = Math.max(0, this.endsAt - Date.now());
    this.#status = 'paused';
    this.#remainingMs = this.pausedMs;
    this.persist();
    this.broadcast();
    this.syncTimer();
  }

  resume(): void {
    if (this.status !== 'paused') return;
    this.#endsAt = Date.now() + this.pausedMs;
    this.#status = 'running';
    this.persist();
    this.broadcast();
    this.syncTimer();
  }

  skip(): void {
    if (this.phase !== 'idle') this.advance(false);
  }

  stop(): void {
    this.reset(true);
  }

  dismissFlash(): void {
    this.#flash = null;
  }

  /** For tests: a state as the views show it, which no verb sets at once; nothing is stored or told. */
  seed(state: Partial<PomodoroState> & { remainingMs?: number; flash?: FocusFlash | null }): void {
    const { phase, status, endsAt, pausedMs, workMin, ticketId, ticketName, round, remainingMs, flash } = state;
    if (phase !== undefined) this.#phase = phase;
    if (status !== undefined) this.#status = status;
    if (endsAt !== undefined) this.#endsAt = endsAt;
    if (pausedMs !== undefined) this.#pausedMs = pausedMs;
    if (workMin !== undefined) this.#workMin = workMin;
    if (ticketId !== undefined) this.#ticketId = ticketId;
    if (ticketName !== undefined) this.#ticketName = ticketName;
    if (round !== undefined) this.#round = round;
    if (remainingMs !== undefined) this.#remainingMs = remainingMs;
    if (flash !== undefined) this.#flash = flash;
  }

  phaseTotalMs(): number {
    if (this.phase === 'work') return this.workMin * 60_000;
    if (this.phase === 'short_break') return SHORT_BREAK_MIN * 60_000;
    if (this.phase === 'long_break') return LONG_BREAK_MIN * 60_000;
    return 0;
  }

  beginPhase(phase: Phase, minutes: number): void {
    this.#phase = phase;
    this.#status = 'running';
    this.#endsAt = Date.now() + minutes * 60_000;
    this.#pausedMs = 0;
    this.#remainingMs = minutes * 60_000;
    this.persist();
    this.broadcast();
    this.syncTimer();
  }

  queuePhase(phase: Phase, minutes: number): void {
    this.#phase = phase;
    this.#status = 'paused';
    this.#endsAt = 0;
    this.#pausedMs = minutes * 60_000;
    this.#remainingMs = minutes * 60_000;
    this.persist();
    this.broadcast();
    this.syncTimer();
  }

  advance(completed: boolean): void {
    if (this.phase === 'work') {
      if (completed) this.#round += 1;
      if (this.round >= ROUNDS_PER_LONG_BREAK) this.queuePhase('long_break', LONG_BREAK_MIN);
      else this.queuePhase('short_break', SHORT_BREAK_MIN);
    } else if (this.phase === 'long_break') {
      this.#round = 0;
      this.queuePhase('work', this.workMin);
    } else if (this.phase === 'short_break') {
      this.queuePhase('work', this.workMin);
    }
  }

  /**
   * Handles the end of the running phase. With Web Locks each end has a lock of its own, taken only
   * if free: two windows whose ticks meet cannot both win it. The winner holds it a while, as another
   * window's copy of the stored claim can lag behind the winner's write (each keeps its own).
   */
  onPhaseComplete(): void {
    if (this.claiming) return;
    const end = this.endsAt;
    const locks = lockManager();
    if (!locks) {
      this.handleEnd(end);
      return;
    }
    this.claiming = true;
    let ran = false;
    let request: Promise<unknown>;
    try {
      request = locks.request(`${CLAIM_KEY}:${end}`, { ifAvailable: true }, (lock) => {
        ran = true;
        this.claiming = false;
        if (lock === null) {
          this.leaveEnd();
          return;
        }
        this.handleEnd(end);
        return new Promise((release) => setTimeout(release, END_LOCK_HOLD_MS));
      });
    } catch (err) {
      request = Promise.reject(err);
    }
    request.catch(() => {
      // A lock that could not be taken leaves the plain claim.
      this.claiming = false;
      if (!ran) this.handleEnd(end);
    });
  }

  private handleEnd(end: number): void {
    // While waiting for the lock the state may have moved on (restored from the handling window, stopped).
    if (this.status !== 'running' || this.endsAt !== end) return;
    if (!this.claimCompletion(end)) {
      this.leaveEnd();
      return;
    }
    const work = this.phase === 'work';
    const late = Date.now() - end > (this.links.isDesktopShell() ? SHELL_STALE_MS : WEB_STALE_MS);
    if (work) this.recordSession();
    this.links.playFocusChime(work);
    const name = this.ticketName;
    if (work) this.notify('Focus session done', name ? `"${name}" - time for a break.` : 'Time for a break.');
    else this.notify('Break over', 'Back to it.');
    this.#flashId += 1;
    this.#flash = work
      ? { id: this.#flashId, kind: 'work', title: 'focus done', body: name ? `nice work on "${name}"` : 'nice work' }
      : { id: this.#flashId, kind: 'break', title: 'break over', body: 'back to it' };
    if (late) this.reset(true);
    else this.advance(work);
  }

  /** Another window handles this end: take its next state once it has stored it. */
  private leaveEnd(): void {
    this.claiming = true;
    setTimeout(() => {
      this.claiming = false;
      this.restore();
    }, CLAIM_RETRY_MS);
  }

  /**
   * A clock set back, or another window's clock ahead, puts the end further away than the phase
   * lasts: it moves to now plus the phase's length, stored so that a reload does not start it over.
   */
  private boundEnd(): void {
    const total = this.phaseTotalMs();
    const now = Date.now();
    if (this.status !== 'running' || this.endsAt - now <= total) return;
    this.#endsAt = now + total;
    this.persist();
    this.broadcast();
  }

  resync(): void {
    this.boundEnd();
    if (this.status === 'running' && Date.now() >= this.endsAt) this.onPhaseComplete();
    if (this.status === 'running') this.#remainingMs = Math.max(0, this.endsAt - Date.now());
    this.syncTimer();
  }

  recordSession(): void {
    const ticketId = this.ticketId;
    const links = this.links;
    if (!links.isAuthenticated()) {
      if (ticketId) void links.boardsLoaded().then(() => links.bumpFocusCount(ticketId));
      return;
    }
    // Derived from the end, so a pause does not move the start.
    const durationSeconds = this.workMin * 60;
    const startedAt = this.endsAt - this.workMin * 60_000;
    void (async () => {
      try {
        const session: FocusSession = { duration_seconds: durationSeconds, started_at: new Date(startedAt).toISOString() };
        if (ticketId) session.ticket_id = ticketId;
        const result = await links.recordFocusSession(session);
        const count = result?.ticket_focus_count;
        if (!ticketId || typeof count !== 'number' || !Number.isInteger(count) || count < 0) return;
        await links.boardsLoaded();
        links.applyFocusCount(ticketId, count);
      } catch {
        // a session that could not be recorded is dropped; the count stays
      }
    })();
  }

  claimCompletion(end: number): boolean {
    const raw = readKey('local', CLAIM_KEY);
    let claimed = raw === null || raw.trim() === '' ? 0 : Number(raw);
    // Junk, or a clock set back: such a claim would keep every earlier end from being handled.
    if (!Number.isFinite(claimed) || claimed > Date.now()) claimed = 0;
    if (claimed >= end) return false;
    writeKey('local', CLAIM_KEY, String(end));
    return true;
  }

  syncTimer(): void {
    if (this.status === 'running') {
      if (this.#timer === null) this.#timer = setInterval(() => this.tick(), TICK_MS);
    } else if (this.#timer !== null) {
      clearInterval(this.#timer);
      this.#timer = null;
    }
  }

  tick(): void {
    if (this.status !== 'running') {
      this.syncTimer();
      return;
    }
    this.boundEnd();
    this.#remainingMs = Math.max(0, this.endsAt - Date.now());
    if (this.remainingMs === 0) this.onPhaseComplete();
  }

  persist(): void {
    const state: PomodoroState = {
      phase: this.phase,
      status: this.status,
      endsAt: this.endsAt,
      pausedMs: this.pausedMs,
      workMin: this.workMin,
      ticketId: this.ticketId,
      ticketName: this.ticketName,
      round: this.round,
    };
    writeKey('local', POMODORO_KEY, JSON.stringify(state));
  }

  broadcast(): void {
    try {
      this.#channel?.post({ t: Date.now() });
    } catch {
      // a closed channel: the storage event still reaches the other windows
    }
  }

  restore(): void {
    const raw = readKey('local', POMODORO_KEY);
    const state = raw === null ? null : parseState(raw);
    if (!state) {
      this.reset(false);
      return;
    }
    this.#phase = state.phase;
    this.#status = state.status;
    this.#endsAt = state.endsAt;
    this.#workMin = state.workMin;
    this.#ticketId = state.ticketId;
    this.#ticketName = state.ticketName;
    this.#round = state.round;
    this.#pausedMs = Math.min(state.pausedMs, this.phaseTotalMs());
    this.boundEnd();
    if (state.status === 'running') this.#remainingMs = Math.max(0, this.endsAt - Date.now());
    else if (state.status === 'paused') this.#remainingMs = this.pausedMs;
    else this.#remainingMs = 0;
    this.syncTimer();
  }

  reset(clear: boolean): void {
    this.#phase = 'idle';
    this.#status = 'idle';
    this.#endsAt = 0;
    this.#pausedMs = 0;
    this.#ticketId = null;
    this.#ticketName = null;
    this.#round = 0;
    this.#remainingMs = 0;
    this.syncTimer();
    if (clear) {
      removeKey('local', POMODORO_KEY);
      this.broadcast();
    }
  }

  requestNotificationPermission(): void {
    const N = notificationApi();
    try {
      if (N && N.permission === 'default') void Promise.resolve(N.requestPermission()).catch(() => undefined);
    } catch {
      // asking is not possible here; the notification step is skipped later
    }
  }

  notify(title: string, body: string): void {
    const N = notificationApi();
    try {
      if (N && N.permission === 'granted') new N(title, { body });
    } catch {
      // some platforms only allow notifications from a service worker
    }
  }
}

export const pomodoroStore = new PomodoroStore();
