import { expect, test } from 'vitest';
import { hashString } from './hashString';

test.each([
  ['', 0],
  ['a', 97],
  ['ab', 3105],
  // 31-fold growth wraps past 2^31 within a few characters; the wrap must be two's complement.
  ['hello world', 1794106052],
  ['The quick brown fox', 1739336029],
  // Hashes to −2^31, whose absolute value only fits outside 32 bits.
  ['polygenelubricants', 2147483648],
])('hashString(%j) = %d', (text, hash) => {
  expect(hashString(text)).toBe(hash);
});

test('is stable for a 36-character id and never negative', () => {
  const id = '3f2a9c1e-7b4d-4e8a-9c0f-1d2e3f4a5b6c';
  expect(hashString(id)).toBe(hashString(id.slice()));
  expect(hashString(id)).toBeGreaterThanOrEqual(0);
  expect(hashString(id + 't')).not.toBe(hashString(id + 'd'));
});
