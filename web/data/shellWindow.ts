// The desktop shell's window interface. The root view loads this chunk only inside the shell, where
// the shell's injected bridge object is present.
import shell from '../../src/shell_constants.json';

interface ShellEvent {
  event: string;
  id: number;
  payload: unknown;
}

interface ShellBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, callback: (event: ShellEvent) => void): Promise<() => Promise<unknown>>;
}

function shellBridge(): ShellBridge {
  const bridge = (window as unknown as Record<string, unknown>)[shell.bridgeGlobal] as ShellBridge | undefined;
  if (!bridge || typeof bridge.listen !== 'function') throw new Error('not inside the desktop shell');
  return bridge;
}

/**
 * Follows the shell window's focus: `callback(true)` when it gains focus, `callback(false)` when it
 * loses it. Resolves to a function that ends the subscription.
 */
export async function onWindowFocusChanged(callback: (focused: boolean) => void): Promise<() => void> {
  let ended = false;
  const stop = await shellBridge().listen(shell.focusEvent, (event) => {
    if (!ended) callback(event.payload === true);
  });
  return () => {
    if (ended) return;
    ended = true;
    stop().catch(() => {});
  };
}

/**
 * Answers the shell's "quit": `save` runs and the shell is told once it has ended, so that the process
 * ends only then (the shell waits a short while at most). Resolves to a function that ends it.
 */
export async function onQuitRequested(save: () => Promise<void>): Promise<() => void> {
  const bridge = shellBridge();
  const stop = await bridge.listen(shell.quitEvent, () => {
    void save()
      .catch(() => {})
      .then(() => bridge.invoke('event.emit', { event: shell.quitSavedEvent }))
      .catch(() => {});
  });
  return () => void stop().catch(() => {});
}
