import { describe, expect, test } from 'vitest';
import { bakeCork, bakeGrain } from './grain';

/** Normal "source over" of one baked pixel onto an opaque colour, 0–1 per channel. */
function over(px: Uint8ClampedArray, under: readonly number[]): number[] {
  const a = px[3] / 255;
  return under.map((u, c) => (px[c] / 255) * a + u * (1 - a));
}

/** What the multiply layer used to give: the backdrop times the tint at the layer's alpha. */
function multiplied(under: readonly number[], tint: readonly number[], alpha: number): number[] {
  return under.map((u, c) => u * (1 - alpha * (1 - tint[c])));
}

describe('baked grain looks as the blended layer did', () => {
  test.each<[string, number[], number]>([
    ['dark noise, full alpha', [40, 40, 40, 255], 0.14],
    ['light noise, half alpha', [220, 220, 220, 128], 0.14],
    ['white noise leaves the paper alone', [255, 255, 255, 255], 0.12],
  ])('paper: %s', (_name, noise, opacity) => {
    const px = new Uint8ClampedArray(noise);
    bakeGrain(px, opacity);
    for (const paper of [[0.99, 0.94, 0.49], [0.61, 0.82, 0.91]]) {
      const want = multiplied(paper, [noise[0] / 255, noise[0] / 255, noise[0] / 255], opacity * (noise[3] / 255));
      over(px, paper).forEach((v, c) => expect(v).toBeCloseTo(want[c], 2));
    }
  });

  test.each<[string, number[]]>([
    ['the default board', [0xb6 / 255, 0x88 / 255, 0x4f / 255]],
    ['the darkest board', [0x3a / 255, 0x35 / 255, 0x30 / 255]],
  ])('cork on %s: tinted noise multiplied at 55%', (_name, board) => {
    const tint = [133, 104, 63];
    for (const alpha of [255, 140, 20]) {
      const px = new Uint8ClampedArray([...tint, alpha]);
      bakeCork(px, board as [number, number, number]);
      const want = multiplied(board, tint.map((t) => t / 255), 0.55 * (alpha / 255));
      over(px, board).forEach((v, c) => expect(v).toBeCloseTo(want[c], 2));
    }
  });
});
