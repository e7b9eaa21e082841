// Loaded on demand on pages served over HTTP: registers the offline worker and keeps it current.
import { createReloadGate, watchWorkerReplacement } from './reloadGate';

export interface WorkerRegistrationOptions {
  busy: () => boolean;
  onBusyChange: (listener: () => void) => () => void;
}

export async function registerWorker(options: WorkerRegistrationOptions): Promise<void> {
  if (typeof navigator === 'undefined' || !('serviceWorker' in navigator)) return;
  const gate = createReloadGate({ ...options, reload: () => window.location.reload() });
  watchWorkerReplacement(navigator.serviceWorker, () => gate.request());

  let workbox;
  try {
    const { Workbox } = await import('workbox-window');
    workbox = new Workbox('/sw.js', { scope: '/', type: 'classic' });
    await workbox.register({ immediate: true });
  } catch {
    return; // no worker library or no registration: the page runs without offline support
  }
  const registered = workbox;
  const check = () => void registered.update().catch(() => {});
  window.addEventListener('focus', check);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') check();
  });
}
