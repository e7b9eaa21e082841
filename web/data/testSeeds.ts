// Set-up of the stores' state for tests, through their verbs; what no verb sets from outside goes
// through the store's own seed. Tests never assign a store's fields.
import { authStore } from './auth.svelte';
import type { BoardSeed } from './boardState.svelte';
import { boardsStore } from './boards.svelte';
import type { TicketStatus } from './types';

/** What the board views show, as a test sets it up; a field left out stays as it is. */
export interface BoardsSetup extends BoardSeed {
  activeBoardId?: string | null;
  /** The note open in the editor. */
  selectedTicketId?: string | null;
  /** The board a new note is being made in (null: none), in `creatingStatus`'s column. */
  creatingForBoardId?: string | null;
  creatingStatus?: TicketStatus;
  drawingMode?: boolean;
}

export function seedBoards(setup: BoardsSetup): void {
  const { activeBoardId, selectedTicketId, creatingForBoardId, creatingStatus, drawingMode } = setup;
  boardsStore.seed(setup);
  if (activeBoardId !== undefined) boardsStore.setActive(activeBoardId);
  if (selectedTicketId === null) boardsStore.clearSelection();
  else if (selectedTicketId !== undefined) boardsStore.select(selectedTicketId);
  if (creatingForBoardId === null) boardsStore.cancelCreating();
  else if (creatingForBoardId !== undefined) boardsStore.startCreating(creatingForBoardId, creatingStatus);
  if (drawingMode === true) boardsStore.startDrawing();
  else if (drawingMode === false) boardsStore.stopDrawing();
}

/** Whether the page's session check still runs (the store starts with one running). */
export function seedSessionCheck(running: boolean): void {
  authStore.seedLoading(running);
}

/** The sign-in dialog closed, set to sign in (not to sign up) when it opens. */
export function closedLogin(): void {
  authStore.openLogin('login');
  authStore.closeLogin();
}
