import { describe, expect, test } from 'vitest';
import { paperDecor, stripDecor } from './binDecor';
import { hashString } from './hashString';

// An id whose hash is exactly 2^31, where a signed 32-bit shift would go negative.
const EDGE_ID = 'ad9833eb-c7a3-48e7-8fd9-d3ec05d8b088';

describe('bin decoration', () => {
  test('an id hashing to 2^31 still lands inside every range', () => {
    expect(hashString(EDGE_ID)).toBe(2 ** 31);
    const strip = stripDecor(EDGE_ID);
    expect(strip.rotation).toBe(19);
    expect(strip.offsetX).toBe(-6);
    expect(strip.scale).toBeCloseTo(0.84, 10);
    const paper = paperDecor(EDGE_ID);
    expect(paper.rotation).toBeCloseTo(17.1, 10);
    expect(paper.offsetX).toBe(-11);
    expect(paper.offsetY).toBe(7);
    expect(paper.scale).toBeCloseTo(0.89, 10);
  });

  test('a short id: "ab" hashes to 3105', () => {
    expect(stripDecor('ab')).toEqual({ rotation: 3105 % 41 - 20, offsetX: (97 % 21) - 10, scale: 0.8 + 6 / 100 });
  });

  test('random ids stay within the documented ranges', () => {
    for (let i = 0; i < 500; i++) {
      const id = crypto.randomUUID();
      const s = stripDecor(id);
      const p = paperDecor(id);
      expect(s.rotation).toBeGreaterThanOrEqual(-20);
      expect(s.rotation).toBeLessThanOrEqual(20);
      expect(s.offsetX).toBeGreaterThanOrEqual(-10);
      expect(s.offsetX).toBeLessThanOrEqual(10);
      expect(s.scale).toBeGreaterThanOrEqual(0.8);
      expect(s.scale).toBeLessThan(1.1);
      expect(p.rotation).toBeGreaterThanOrEqual(-18);
      expect(p.rotation).toBeLessThanOrEqual(18);
      expect(p.offsetX).toBeGreaterThanOrEqual(-15);
      expect(p.offsetX).toBeLessThanOrEqual(14);
      expect(p.offsetY).toBeGreaterThanOrEqual(-9);
      expect(p.offsetY).toBeLessThanOrEqual(8);
      expect(p.scale).toBeGreaterThanOrEqual(0.75);
      expect(p.scale).toBeLessThan(0.97);
      expect(stripDecor(id)).toEqual(s);
    }
  });
});
