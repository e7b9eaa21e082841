import { boardsStore } from '../data/boards.svelte';
import { confirmStore } from '../data/confirm.svelte';
import { anyLayerOpen as heldOrModal } from '../ui/layers';

/**
 * True while the note editor, the sketch pad or a question is open, or about to open (the editor's
 * piece may still be loading). Those sit above the bin and the board menu, so Escape belongs to them
 * and must not also close what lies beneath.
 */
export function layerAboveBoard(): boolean {
  return (
    confirmStore.open ||
    boardsStore.drawingMode ||
    boardsStore.selectedTicket !== null ||
    boardsStore.creatingForBoardId !== null
  );
}

/** True while any layer is held or open, or the editor, sketch pad or a question is open. */
export function anyLayerOpen(): boolean {
  return heldOrModal() || layerAboveBoard();
}
