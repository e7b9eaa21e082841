// The desktop shell's window interface. The root view loads this chunk only inside the shell, where
// the shell's injected bridge object is present.
import shell from '../../src/shell_constants.json';

interface ShellEvent {
  event: string;
  id: number;
  payload: unknown;
}

interface ShellBridge {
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
