export type ColumnStatus = 'todo' | 'doing' | 'done';

/** The board's three columns, left to right; binned notes show only in the bin. */
export const BOARD_COLUMNS: readonly { status: ColumnStatus; label: string }[] = [
  { status: 'todo', label: 'To do' },
  { status: 'doing', label: 'Doing' },
  { status: 'done', label: 'Done' },
];
