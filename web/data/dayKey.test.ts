import { describe, expect, it } from 'vitest';
import { dayKey } from './dayKey';

describe('dayKey', () => {
  // The local date, month from 0, no leading zeros; the first and last minute of a day are the same day.
  it.each([
    [new Date(2026, 11, 14, 0, 0), '2026-11-14'],
    [new Date(2026, 11, 14, 23, 59), '2026-11-14'],
    [new Date(2026, 0, 1, 0, 0), '2026-0-1'],
    [new Date(2026, 0, 1, 23, 59), '2026-0-1'],
    [new Date(1999, 8, 9, 12), '1999-8-9'],
  ])('%s -> %s', (date, key) => expect(dayKey(date)).toBe(key));
});
