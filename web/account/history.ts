// Periods, day groups and day labels of the history of finished notes.
import { dayKey } from '../data/dayKey';
import type { Ticket } from '../data/types';

export type HistoryRange = 'last7' | 'last30' | 'last90' | 'thisMonth';

const DAY_MS = 86_400_000;

export const HISTORY_RANGES: readonly { range: HistoryRange; label: string }[] = [
  { range: 'last7', label: 'last 7 days' },
  { range: 'last30', label: 'last 30 days' },
  { range: 'last90', label: 'last 90 days' },
  { range: 'thisMonth', label: 'this month' },
];

/** The period a range covers, ending now. */
export function rangePeriod(range: HistoryRange, now: Date): { from: Date; to: Date } {
  const days = range === 'last7' ? 7 : range === 'last30' ? 30 : range === 'last90' ? 90 : 0;
  const from = days > 0 ? new Date(now.getTime() - days * DAY_MS) : new Date(now.getFullYear(), now.getMonth(), 1);
  return { from, to: now };
}

export interface DayGroup {
  dayKey: string;
  date: Date;
  tickets: Ticket[];
}

/** Consecutive entries of one local day form a group, in the order received; entries without a finish time are left out. */
export function groupByDay(entries: readonly Ticket[]): DayGroup[] {
  const groups: DayGroup[] = [];
  let previous: string | null = null;
  for (const t of entries) {
    if (!t.done_at) continue;
    const date = new Date(t.done_at);
    if (Number.isNaN(date.getTime())) continue;
    const key = dayKey(date);
    if (key !== previous || groups.length === 0) groups.push({ dayKey: key, date, tickets: [] });
    previous = key;
    groups[groups.length - 1].tickets.push(t);
  }
  return groups;
}

/** "today", "yesterday", a weekday within the last week, else a short date (with the year when not this one). */
export function dayLabel(date: Date, now: Date, locale?: string): string {
  if (dayKey(date) === dayKey(now)) return 'today';
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (dayKey(date) === dayKey(yesterday)) return 'yesterday';
  const days = Math.floor((now.getTime() - date.getTime()) / DAY_MS);
  let text: string;
  if (days < 7) {
    text = date.toLocaleDateString(locale, { weekday: 'long' });
  } else {
    const sameYear = date.getFullYear() === now.getFullYear();
    text = date.toLocaleDateString(locale, {
      weekday: 'short',
      month: 'short',
      day: 'numeric',
      ...(sameYear ? {} : { year: 'numeric' }),
    });
  }
  return text.toLowerCase();
}
