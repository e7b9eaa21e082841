import { describe, expect, test } from 'vitest';
import { placeMenu } from './menuPlacement';

const menu = { width: 220, height: 300 };
const win = { width: 1280, height: 800 };

describe('placeMenu', () => {
  test.each([
    {
      name: 'opens above its button, right edges aligned',
      anchor: { top: 740, bottom: 758, right: 400 },
      viewport: win,
      want: { left: 180, top: 432 },
    },
    {
      name: 'near the top of the window it opens below the button',
      anchor: { top: 100, bottom: 118, right: 400 },
      viewport: win,
      want: { left: 180, top: 126 },
    },
    {
      name: 'exactly 8 px of room above still opens above',
      anchor: { top: 316, bottom: 334, right: 400 },
      viewport: win,
      want: { left: 180, top: 8 },
    },
    {
      name: 'near the right edge it is pushed left to 8 px from the edge',
      anchor: { top: 740, bottom: 758, right: 1290 },
      viewport: win,
      want: { left: 1280 - 220 - 8, top: 432 },
    },
    {
      name: 'near the left edge it stays 8 px from the edge',
      anchor: { top: 740, bottom: 758, right: 100 },
      viewport: win,
      want: { left: 8, top: 432 },
    },
    {
      name: 'a window narrower than the menu gives left 8',
      anchor: { top: 740, bottom: 758, right: 150 },
      viewport: { width: 200, height: 800 },
      want: { left: 8, top: 432 },
    },
  ])('$name', ({ anchor, viewport, want }) => {
    expect(placeMenu(anchor, menu, viewport)).toEqual(want);
  });
});
