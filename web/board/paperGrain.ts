// The paper grain of notes, drawn once per page into a small image that every note shares.
//
// A noise filter and a multiply layer on each card cost a filter pass per card on every repaint.
// Multiplying by a grey g at opacity o is the same as laying black at alpha o·(1 − g) over the
// paper, so the grain is baked once as such a black-and-alpha tile and used as a plain background.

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

async function renderTile(t: GrainTile): Promise<string> {
  const img = new Image();
  img.src = `data:image/svg+xml,${encodeURIComponent(noiseSvg(t))}`;
  await img.decode();
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = t.size;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) throw new Error('no 2d context');
  ctx.drawImage(img, 0, 0);
  const data = ctx.getImageData(0, 0, t.size, t.size);
  bakeGrain(data.data, t.opacity);
  ctx.putImageData(data, 0, 0);
  const blob = await new Promise<Blob | null>((ok) => canvas.toBlob(ok, 'image/png'));
  if (!blob) throw new Error('no image');
  return URL.createObjectURL(blob);
}

let started = false;

/** Draws the grain tiles once per page; until they exist (or if drawing fails) notes show plain paper. */
export function ensurePaperGrain(): void {
  if (started || typeof document === 'undefined' || typeof HTMLCanvasElement === 'undefined') return;
  started = true;
  // jsdom has canvases without a drawing context; there is nothing to draw for.
  if (/jsdom/i.test(navigator.userAgent)) return;
  for (const tile of GRAIN_TILES) {
    renderTile(tile).then(
      (url) => document.documentElement.style.setProperty(tile.property, `url("${url}")`),
      () => {
        // The grain is decoration: plain paper is an honest fallback.
      },
    );
  }
}
