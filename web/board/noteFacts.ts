import { BOARD_COLUMNS } from './columns';

// The note editor's line of facts: which column the note is in and when it was made and changed.

/** The column's label, "Bin" for a binned note, and any other status as stored. */
export function statusLabel(status: string): string {
  if (status === 'bin') return 'Bin';
  return BOARD_COLUMNS.find((c) => c.status === status)?.label ?? status;
}

const DATE_FORMAT: Intl.DateTimeFormatOptions = { month: 'short', day: 'numeric', year: 'numeric', hour: 'numeric', minute: '2-digit' };

/** A stored time in the user's locale; "—" when there is none, the stored text when it can't be read. */
export function formatTime(value: string | null | undefined): string {
  if (!value) return '—';
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return value;
  try {
    return date.toLocaleString(undefined, DATE_FORMAT);
  } catch {
    return value;
  }
}
