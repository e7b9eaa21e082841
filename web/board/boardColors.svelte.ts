// The colour of every board by id, worked out once whenever the boards change, for the cards of a
// board to read instead of each card searching the boards itself.
import { boardsStore } from '../data/boards.svelte';

class BoardColors {
  #byId = $derived(new Map(boardsStore.boards.map((b) => [b.id, b.color])));

  /** The board's stored colour; undefined for a board that isn't loaded. */
  of(id: string): string | null | undefined {
    return this.#byId.get(id);
  }
}

export const boardColors = new BoardColors();
