import { afterEach, describe, expect, it, vi } from 'vitest';
import shell from '../../src/shell_constants.json';
import { onQuitRequested, onWindowFocusChanged } from './shellWindow';

type Listener = (event: { event: string; id: number; payload: unknown }) => void;

// Stands in for the shell's injected bridge: records listeners and lets the test fire events.
function installBridge() {
  const listeners = new Map<string, Listener[]>();
  const unlisten = vi.fn(async () => null);
  const bridge = {
    invoke: vi.fn(async (_cmd: string, _args?: Record<string, unknown>) => null as unknown),
    listen: vi.fn(async (event: string, callback: Listener) => {
      listeners.set(event, [...(listeners.get(event) ?? []), callback]);
      return unlisten;
    }),
  };
  (globalThis as Record<string, unknown>).window = { [shell.bridgeGlobal]: bridge };
  const fire = (event: string, payload: unknown) =>
    (listeners.get(event) ?? []).forEach((cb) => cb({ event, id: 1, payload }));
  return { bridge, unlisten, fire };
}

afterEach(() => {
  delete (globalThis as Record<string, unknown>).window;
});

describe('onWindowFocusChanged', () => {
  it('passes focus gained and lost to the callback', async () => {
    const { bridge, fire } = installBridge();
    const seen: boolean[] = [];
    await onWindowFocusChanged((focused) => seen.push(focused));
    expect(bridge.listen).toHaveBeenCalledWith(shell.focusEvent, expect.any(Function));
    fire(shell.focusEvent, true);
    fire(shell.focusEvent, false);
    expect(seen).toEqual([true, false]);
  });

  it('ends the subscription once, and no callback follows', async () => {
    const { unlisten, fire } = installBridge();
    const callback = vi.fn();
    const end = await onWindowFocusChanged(callback);
    end();
    end();
    fire(shell.focusEvent, true);
    expect(unlisten).toHaveBeenCalledTimes(1);
    expect(callback).not.toHaveBeenCalled();
  });

  it('swallows a failing unsubscribe', async () => {
    const { unlisten } = installBridge();
    unlisten.mockRejectedValueOnce(new Error('bridge gone'));
    const end = await onWindowFocusChanged(() => {});
    expect(() => end()).not.toThrow();
    await Promise.resolve();
  });

  it('rejects outside the shell and when the shell refuses', async () => {
    (globalThis as Record<string, unknown>).window = {};
    await expect(onWindowFocusChanged(() => {})).rejects.toThrow('not inside the desktop shell');
    const { bridge } = installBridge();
    bridge.listen.mockRejectedValueOnce(new Error('refused: event.listen is not allowed'));
    await expect(onWindowFocusChanged(() => {})).rejects.toThrow('refused');
  });
});

describe('onQuitRequested', () => {
  const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

  it.each([
    ['once the save has ended', () => Promise.resolve()],
    ['also when the save fails', () => Promise.reject(new Error('offline'))],
  ])('tells the shell %s', async (_name, outcome) => {
    const { bridge, fire } = installBridge();
    let finish!: () => void;
    const save = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)).then(outcome));
    await onQuitRequested(save);
    expect(bridge.listen).toHaveBeenCalledWith(shell.quitEvent, expect.any(Function));
    fire(shell.quitEvent, null);
    expect(save).toHaveBeenCalledTimes(1);
    await flush();
    expect(bridge.invoke).not.toHaveBeenCalled();
    finish();
    await flush();
    expect(bridge.invoke).toHaveBeenCalledWith('event.emit', { event: shell.quitSavedEvent });
  });
});
