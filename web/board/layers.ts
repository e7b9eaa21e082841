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

const heldLayers = new Set<symbol>();

/**
 * Marks a dialog, menu or popover as open until the returned release is called. While any is held
 * the page's shortcuts stay silent, wherever the focus is.
 */
export function holdLayer(): () => void {
  const token = Symbol('layer');
  heldLayers.add(token);
  return () => heldLayers.delete(token);
}

/** True while any layer is held or the editor, sketch pad or a question is open. */
export function anyLayerOpen(): boolean {
  return heldLayers.size > 0 || layerAboveBoard();
}
