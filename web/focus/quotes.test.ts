import { describe, expect, it } from 'vitest';
import { dayHash, quoteIndex, QUOTES } from './quotes';

// What the list and the day's pick must be, each checked once: the day's hash picks an entry by
// position, so the count and the order are as fixed as the days they serve.
describe('quote of the day', () => {
  it.each<[string, () => unknown, unknown]>([
    ['entries', () => QUOTES.length, 28],
    ['texts shorter than 24 characters', () => QUOTES.filter((q) => q.text.length < 24), []],
    ['texts longer than 90 characters', () => QUOTES.filter((q) => q.text.length > 90), []],
    ['texts that are not one plain line', () => QUOTES.filter((q) => /[\n<>]/.test(q.text)), []],
    ['entries without an author', () => QUOTES.filter((q) => q.author.trim() === ''), []],
    ['the hash of 2026-11-14', () => dayHash('2026-11-14'), -1522383344],
    ['the entry of 2026-11-14', () => quoteIndex('2026-11-14'), 20],
    ['the entry of 2026-0-1', () => quoteIndex('2026-0-1'), 2],
  ])('%s', (_what, actual, expected) => {
    expect(actual()).toEqual(expected);
  });
});
