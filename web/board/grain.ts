// The grain of the notes' paper and of the cork, drawn once per page into small tiles.
//
// A noise filter and a multiply layer cost a filter pass and a blend on every repaint (the cork's
// blend alone made every frame of a drag repaint the whole window). Multiplying by a grey g at
// opacity o is the same as laying black at alpha o·(1 − g) over the paper, so the paper grain is
// baked once as such a black-and-alpha tile and used as a plain background. The cork's grain is
// tinted; it is baked against the board colour it lies on, again whenever that colour changes.
import { afterFirstPaint } from './afterFirstPaint';

interface GrainTile {
  /** The custom property on the root element that holds the tile's url(). */
  property: string;
  size: number;
  opacity: number;
  baseFrequency: string;
  seed: number;
}

export const GRAIN_TILES: readonly GrainTile[] = [
  { property: '--card-grain', size: 220, opacity: 0.14, baseFrequency: '0.4 1.7', seed: 5 },
  { property: '--editor-grain', size: 420, opacity: 0.12, baseFrequency: '0.4 1.7', seed: 5 },
];

function noiseSvg(t: GrainTile): string {
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="${t.size}" height="${t.size}">` +
    `<filter id="g"><feTurbulence type="fractalNoise" baseFrequency="${t.baseFrequency}" numOctaves="2" seed="${t.seed}" stitchTiles="stitch"/>` +
    `<feColorMatrix type="saturate" values="0"/></filter><rect width="100%" height="100%" filter="url(#g)"/></svg>`
  );
}

/** Turns noise pixels (grey g, alpha a) into black at alpha opacity · a · (1 − g), in place. */
export function bakeGrain(pixels: Uint8ClampedArray, opacity: number): void {
  for (let i = 0; i < pixels.length; i += 4) {
    const grey = pixels[i] / 255;
    const alpha = pixels[i + 3] / 255;
    pixels[i] = pixels[i + 1] = pixels[i + 2] = 0;
    pixels[i + 3] = Math.round(255 * opacity * alpha * (1 - grey));
  }
}

// The cork: fractal noise tinted dark brown by a colour matrix, multiplied at 55%.
const CORK = { size: 320, opacity: 0.55 };
const CORK_SVG =
  `<svg xmlns="http://www.w3.org/2000/svg" width="${CORK.size}" height="${CORK.size}"><filter id="c">` +
  `<feTurbulence type="fractalNoise" baseFrequency="0.9" numOctaves="3" seed="7" stitchTiles="stitch"/>` +
  `<feColorMatrix values="0 0 0 0 0.23 0 0 0 0 0.14 0 0 0 0 0.05 0 0 0 1.1 -0.3"/></filter>` +
  `<rect width="100%" height="100%" filter="url(#c)"/></svg>`;

/**
 * Multiplying board colour b by tint C at alpha a gives b·(1 − a(1 − C)) in each channel. Laid
 * over b normally instead, colour K at alpha a·(1 − min C) with K = b·(C − min C)/(1 − min C)
 * gives the same. The tint is read from the drawn pixels (the filter works in linear light, so its
 * output is not the matrix's numbers); the tile is baked for board colour `rgb` (0–1 each), in place.
 */
export function bakeCork(pixels: Uint8ClampedArray, rgb: readonly [number, number, number]): void {
  for (let i = 0; i < pixels.length; i += 4) {
    const tint = [pixels[i] / 255, pixels[i + 1] / 255, pixels[i + 2] / 255];
    const low = Math.min(...tint);
    const alpha = (CORK.opacity * pixels[i + 3]) / 255;
    for (let c = 0; c < 3; c++) pixels[i + c] = Math.round(255 * Math.max(0, (rgb[c] * (tint[c] - low)) / (1 - low || 1)));
    pixels[i + 3] = Math.round(255 * alpha * (1 - low));
  }
}

function parseHex(value: string): [number, number, number] | null {
  const m = /^#([0-9a-f]{6})$/i.exec(value.trim());
  if (!m) return null;
  const n = parseInt(m[1], 16);
  return [(n >> 16) / 255, ((n >> 8) & 255) / 255, (n & 255) / 255];
}

async function drawTile(svg: string, size: number, bake: (pixels: Uint8ClampedArray) => void): Promise<string> {
  const img = new Image();
  img.src = `data:image/svg+xml,${encodeURIComponent(svg)}`;
  await img.decode();
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = size;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) throw new Error('no 2d context');
  ctx.drawImage(img, 0, 0);
  const data = ctx.getImageData(0, 0, size, size);
  bake(data.data);
  ctx.putImageData(data, 0, 0);
  const blob = await new Promise<Blob | null>((ok) => canvas.toBlob(ok, 'image/png'));
  if (!blob) throw new Error('no image');
  return URL.createObjectURL(blob);
}

const DEFAULT_BOARD = '#b6884f';
let corkFor = '';
let corkUrl = '';

/** Bakes the cork tile for the page's current board colour, when that colour changed. */
function updateCork(): void {
  const root = document.documentElement;
  const value = root.style.getPropertyValue('--board-bg').trim() || DEFAULT_BOARD;
  if (value === corkFor) return;
  corkFor = value;
  const rgb = parseHex(value) ?? parseHex(DEFAULT_BOARD)!;
  drawTile(CORK_SVG, CORK.size, (px) => bakeCork(px, rgb)).then(
    (url) => {
      if (corkFor !== value) return URL.revokeObjectURL(url);
      if (corkUrl) URL.revokeObjectURL(corkUrl);
      corkUrl = url;
      root.style.setProperty('--cork-grain', `url("${url}")`);
    },
    () => {
      // The cork shows without its grain.
    },
  );
}

let started = false;

/** Draws the grain tiles once per page; until they exist (or if drawing fails) paper and cork show plain. */
export function ensureGrain(): void {
  if (started || typeof document === 'undefined' || typeof HTMLCanvasElement === 'undefined') return;
  started = true;
  // jsdom has canvases without a drawing context; there is nothing to draw for.
  if (/jsdom/i.test(navigator.userAgent)) return;
  // Baking costs a few frames of work; the first board is drawn before it, on plain paper.
  afterFirstPaint(() => {
    updateCork();
    new MutationObserver(updateCork).observe(document.documentElement, { attributes: true, attributeFilter: ['style'] });
    for (const tile of GRAIN_TILES) {
      drawTile(noiseSvg(tile), tile.size, (px) => bakeGrain(px, tile.opacity)).then(
        (url) => document.documentElement.style.setProperty(tile.property, `url("${url}")`),
        () => {
          // The grain is decoration: plain paper is an honest fallback.
        },
      );
    }
  });
}
