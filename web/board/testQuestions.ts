// Questions the board asks, as tests expect to find them in the confirm store.

/** Asked before leaving a board someone else shared. */
export function leaveBoardQuestion(name: string) {
  return {
    title: 'Leave board?',
    message: `You'll lose access to "${name}". The owner can re-invite you later.`,
    confirmText: 'Leave',
    cancelText: 'Cancel',
    danger: true,
  };
}
