import { boardsStore } from '../data/boards.svelte';
import { confirmStore } from '../data/confirm.svelte';
import type { Board } from '../data/types';

/** Asks before leaving a shared board; on yes runs `onYes` (a dialog closes), then leaves. */
export async function askToLeave(board: Pick<Board, 'id' | 'name'>, onYes?: () => void): Promise<void> {
  const { id, name } = board;
  const yes = await confirmStore.show({
    title: 'Leave board?',
    message: `You'll lose access to "${name}". The owner can re-invite you later.`,
    confirmText: 'Leave',
    cancelText: 'Cancel',
    danger: true,
  });
  if (!yes) return;
  onYes?.();
  try {
    await boardsStore.leaveBoard(id);
  } catch {
    // A refused leave keeps the board in the list; there is nothing more to say.
  }
}
