// The colour of every board by id, worked out once whenever the boards change, for the cards of a
// board to read instead of each card searching the boards itself.
import { boardsStore } from '../data/boards.svelte';
import { noteColor } from '../data/palettes';
import type { Ticket } from '../data/types';

class BoardColors {
  #byId = $derived(new Map(boardsStore.boards.map((b) => [b.id, b.color])));

  /** The board's stored colour; undefined for a board that isn't loaded. */
  of(id: string): string | null | undefined {
    return this.#byId.get(id);
  }

  /** The colour a note shows: its own, else its board's, else the notes' default. */
  ofNote(t: Pick<Ticket, 'color' | 'board_id'>): string {
    return noteColor(t.color, this.of(t.board_id));
  }
}

export const boardColors = new BoardColors();
