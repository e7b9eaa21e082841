import { boardsStore } from '../data/boards.svelte';
import { confirmStore } from '../data/confirm.svelte';

/**
 * True while the note editor, the sketch pad or a question is open. Those sit above the bin and
 * the board menu, so Escape belongs to them and must not also close what lies beneath.
 */
export function layerAboveBoard(): boolean {
  return (
    confirmStore.open ||
    boardsStore.drawingMode ||
    boardsStore.selectedTicket !== null ||
    boardsStore.creatingForBoardId !== null
  );
}

/** Enter or Escape pressed while an input method is composing belongs to the composition. */
export function isComposing(e: KeyboardEvent): boolean {
  return e.isComposing || e.keyCode === 229;
}
