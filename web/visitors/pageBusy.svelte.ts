// Whether a reload now would take something from under the user: an open, new or drawn note, or unsaved work.
import { boardsStore } from '../data/boards.svelte';
import { hasUnsavedWork, onUnsavedWorkChange } from '../data/unsavedWork';

export function pageBusy(): boolean {
  return boardsStore.noteInWork || hasUnsavedWork();
}

export function onPageBusyChange(listener: () => void): () => void {
  const stopEffects = $effect.root(() => {
    $effect(() => {
      pageBusy();
      queueMicrotask(listener);
    });
  });
  const stopUnsaved = onUnsavedWorkChange(listener);
  return () => {
    stopEffects();
    stopUnsaved();
  };
}
