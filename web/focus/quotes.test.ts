import { describe, expect, it } from 'vitest';
import { dayHash, quoteIndex, QUOTES } from './quotes';

describe('quote of the day', () => {
  it.each([
    ['2026-11-14', -1522383344, 20],
    ['2026-0-1', undefined, 2],
  ])('%s picks its entry', (key, hash, index) => {
    if (hash !== undefined) expect(dayHash(key)).toBe(hash);
    expect(quoteIndex(key)).toBe(index);
  });

  it('holds 28 one-line entries of 24 to 90 characters, each attributed', () => {
    expect(QUOTES).toHaveLength(28);
    for (const q of QUOTES) {
      expect(q.text.length, q.text).toBeGreaterThanOrEqual(24);
      expect(q.text.length, q.text).toBeLessThanOrEqual(90);
      expect(q.text).not.toMatch(/[\n<>]/);
      expect(q.author.trim()).not.toBe('');
    }
  });
});
