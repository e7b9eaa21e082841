/** The local calendar day as "year-month-day", month counted from 0, no leading zeros ("2026-11-14"). */
export function dayKey(date: Date): string {
  return `${date.getFullYear()}-${date.getMonth()}-${date.getDate()}`;
}
