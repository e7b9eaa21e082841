// When a new service worker takes over, the page reloads once, but never under the user's hands.

export interface ReloadGate {
  /** Asks for the reload; it happens now, or as soon as nothing keeps the page busy. */
  request(): void;
  dispose(): void;
}

export function createReloadGate(options: {
  busy: () => boolean;
  /** Calls back whenever the busy answer may have changed; returns the unsubscribe. */
  onBusyChange: (listener: () => void) => () => void;
  reload: () => void;
}): ReloadGate {
  let wanted = false;
  let done = false;
  let unsubscribe: (() => void) | null = null;

  const attempt = () => {
    if (!wanted || done || options.busy()) return;
    done = true;
    unsubscribe?.();
    unsubscribe = null;
    options.reload();
  };

  return {
    request() {
      if (done) return;
      wanted = true;
      unsubscribe ??= options.onBusyChange(attempt);
      attempt();
    },
    dispose() {
      unsubscribe?.();
      unsubscribe = null;
      done = true;
    },
  };
}

interface WorkerContainer {
  controller: unknown;
  addEventListener(type: 'controllerchange', listener: () => void): void;
}

/**
 * Calls `onReplaced` when control passes from one worker to another (an update, or one installed by
 * another window), never when the first worker takes a page that had none.
 */
export function watchWorkerReplacement(container: WorkerContainer, onReplaced: () => void): void {
  let current = container.controller ?? null;
  container.addEventListener('controllerchange', () => {
    const next = container.controller ?? null;
    const replaced = current !== null && next !== null && next !== current;
    current = next;
    if (replaced) onReplaced();
  });
}
