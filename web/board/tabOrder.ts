/** A tab as the reorder sees it at the release: its board's position and its horizontal centre. */
export interface TabSlot {
  position: number;
  centre: number;
}

/**
 * The position a dragged tab takes when released at x among the other tabs: before the first
 * centre right of x, after the last when there is none, the mean of the two neighbours otherwise.
 * Returns null when there is nothing to reorder against or the result would not be a finite
 * number (a position like that must never reach the store or the service).
 */
export function tabDropPosition(others: TabSlot[], x: number): number | null {
  if (others.length === 0 || !Number.isFinite(x)) return null;
  const sorted = [...others].sort((a, b) => a.centre - b.centre);
  const i = sorted.findIndex((t) => t.centre > x);
  let position: number;
  if (i === -1) position = sorted[sorted.length - 1].position + 1;
  else if (i === 0) position = sorted[0].position - 1;
  else position = (sorted[i - 1].position + sorted[i].position) / 2;
  return Number.isFinite(position) ? position : null;
}
