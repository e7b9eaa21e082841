// Loaded on demand on pages served over HTTP: registers the offline worker and keeps it current.
// The worker library comes in the same file: the page never loads one without the other.
import { Workbox } from 'workbox-window';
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
    workbox = new Workbox('/sw.js', { scope: '/', type: 'classic' });
    await workbox.register({ immediate: true });
  } catch {
    return; // no registration: the page runs without offline support
  }
  const registered = workbox;
  const check = () => void registered.update().catch(() => {});
  window.addEventListener('focus', check);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') check();
  });
}
