// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createRefreshPolicy, startRefreshTriggers, REFRESH_INTERVAL_MS, type RefreshState } from './refreshPolicy';

function harness(start: Partial<RefreshState> = {}) {
  let clock = 1000;
  const state: RefreshState = {
    sessionLoading: false,
    loaded: true,
    selectedTicketId: null,
    creatingForBoardId: null,
    drawingMode: false,
    ...start,
  };
  const refresh = vi.fn(async () => {});
  const policy = createRefreshPolicy({ state: () => state, refresh, now: () => clock });
  return { policy, refresh, state, tick: (ms: number) => (clock += ms) };
}

describe('maybeRefresh', () => {
  test('the first request passes even on a clock that has barely started', () => {
    const h = harness();
    expect(h.policy.maybeRefresh()).toBe(true);
    expect(h.refresh).toHaveBeenCalledTimes(1);
  });

  test('three triggers within 1500 ms give one refresh; the next after the gap passes', () => {
    const h = harness();
    h.policy.maybeRefresh();
    h.tick(700);
    h.policy.maybeRefresh();
    h.tick(799);
    h.policy.maybeRefresh();
    expect(h.refresh).toHaveBeenCalledTimes(1);
    // Dropped requests do not move the mark: 1500 ms after the one that passed is enough.
    h.tick(1);
    expect(h.policy.maybeRefresh()).toBe(true);
    expect(h.refresh).toHaveBeenCalledTimes(2);
  });

  test.each<[string, Partial<RefreshState>]>([
    ['the session check runs', { sessionLoading: true }],
    ['the boards are not loaded', { loaded: false }],
    ['a note is open', { selectedTicketId: 'n1' }],
    ['a note is being created', { creatingForBoardId: 'b1' }],
    ['the sketch pad is open', { drawingMode: true }],
  ])('is dropped while %s, and not replayed afterwards', (_name, busy) => {
    const h = harness(busy);
    expect(h.policy.maybeRefresh()).toBe(false);
    Object.assign(h.state, { sessionLoading: false, loaded: true, selectedTicketId: null, creatingForBoardId: null, drawingMode: false });
    h.tick(10_000);
    expect(h.refresh).not.toHaveBeenCalled();
    // The next trigger refreshes, and it counts as the first.
    expect(h.policy.maybeRefresh()).toBe(true);
  });

});

describe('refresh triggers', () => {
  let visibility: DocumentVisibilityState;
  beforeEach(() => {
    vi.useFakeTimers();
    visibility = 'visible';
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  function wire(shellFocus?: Parameters<typeof startRefreshTriggers>[0]['shellFocus']) {
    const maybeRefresh = vi.fn();
    let notify: () => void = () => {};
    const unsubscribe = vi.fn();
    const stop = startRefreshTriggers({
      maybeRefresh,
      subscribeChanges: (cb) => {
        notify = cb;
        return unsubscribe;
      },
      shellFocus,
    });
    return { maybeRefresh, notify: () => notify(), unsubscribe, stop };
  }

  const setVisibility = (v: DocumentVisibilityState) => {
    visibility = v;
    document.dispatchEvent(new Event('visibilitychange'));
  };

  test('interval, focus and change notices all ask; a hidden page runs no interval', () => {
    const w = wire();
    vi.advanceTimersByTime(REFRESH_INTERVAL_MS);
    window.dispatchEvent(new Event('focus'));
    w.notify();
    expect(w.maybeRefresh).toHaveBeenCalledTimes(3);

    setVisibility('hidden');
    vi.advanceTimersByTime(REFRESH_INTERVAL_MS * 3);
    expect(w.maybeRefresh).toHaveBeenCalledTimes(3);

    // Becoming visible asks at once and restarts the 30 s interval.
    setVisibility('visible');
    expect(w.maybeRefresh).toHaveBeenCalledTimes(4);
    vi.advanceTimersByTime(REFRESH_INTERVAL_MS);
    expect(w.maybeRefresh).toHaveBeenCalledTimes(5);
    w.stop();
  });

  test('teardown removes every trigger and ends the shell subscription', async () => {
    const end = vi.fn();
    let shellCallback: (focused: boolean) => void = () => {};
    const w = wire(async () => async (cb) => {
      shellCallback = cb;
      return end;
    });
    for (let i = 0; i < 5; i++) await Promise.resolve();
    shellCallback(false);
    expect(w.maybeRefresh).not.toHaveBeenCalled();
    shellCallback(true);
    expect(w.maybeRefresh).toHaveBeenCalledTimes(1);

    w.stop();
    expect(end).toHaveBeenCalled();
    expect(w.unsubscribe).toHaveBeenCalled();
    window.dispatchEvent(new Event('focus'));
    vi.advanceTimersByTime(REFRESH_INTERVAL_MS);
    expect(w.maybeRefresh).toHaveBeenCalledTimes(1);
  });

  test('a shell window interface that fails to load leaves the other triggers working', async () => {
    const w = wire(() => Promise.reject(new Error('no module')));
    await Promise.resolve();
    window.dispatchEvent(new Event('focus'));
    expect(w.maybeRefresh).toHaveBeenCalledTimes(1);
    w.stop();
  });
});
