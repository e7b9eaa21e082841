import { describe, expect, test } from 'vitest';
import { tabDropPosition } from './tabOrder';

// Three other tabs laid out left to right, centres 100, 200, 300, positions 1, 2, 3.
const row = [
  { position: 2, centre: 200 },
  { position: 1, centre: 100 },
  { position: 3, centre: 300 },
];

describe('tabDropPosition', () => {
  test.each([
    { name: 'left of every tab: first − 1', x: 20, want: 0 },
    { name: 'right of every tab: last + 1', x: 900, want: 4 },
    { name: 'between the first two: their mean', x: 150, want: 1.5 },
    { name: 'between the last two: their mean', x: 250, want: 2.5 },
    { name: 'on a centre counts as right of it', x: 200, want: 2.5 },
  ])('$name', ({ x, want }) => {
    expect(tabDropPosition(row, x)).toBe(want);
  });

  test('no other tab: nothing moves', () => {
    expect(tabDropPosition([], 50)).toBeNull();
  });

  test.each([
    { name: 'release x not a number', others: row, x: Number.NaN },
    { name: 'neighbour position not a number', others: [{ position: Number.NaN, centre: 100 }], x: 500 },
    { name: 'mean overflows', others: [{ position: Number.MAX_VALUE, centre: 100 }, { position: Number.MAX_VALUE, centre: 200 }], x: 150 },
  ])('never yields a position that is not finite: $name', ({ others, x }) => {
    expect(tabDropPosition(others, x)).toBeNull();
  });
});
