// The drawing model of sketch notes and the SVG document a sketch is stored as.
// The document is written once, when the pad saves, and is opaque text from then on:
// it is shown only as an image through `svgDataUrl`, never parsed back or inserted as markup.
import { getStroke } from 'perfect-freehand';
import { escapeXml } from './svgText';

export { escapeXml, svgDataUrl } from './svgText';

export const INK_COLORS = ['#2a1c08', '#2f6db5', '#c0392b', '#3a7d44', '#f4ecd8'] as const;
export const CUSTOM_INK_DEFAULT = '#ff6b6b';
export const DEFAULT_SIZE_INDEX = 1;
export const SIZE_NAMES = ['small', 'medium', 'large'] as const;
export const PEN_SIZES = [5, 12, 22] as const;
export const HIGHLIGHTER_SIZES = [18, 36, 64] as const;
export const TEXT_SIZES = [26, 44, 68] as const;
export const SHAPE_WIDTHS = [3, 6, 12] as const;
export const HIGHLIGHT_OPACITY = 0.4;
export const PEN_OUTLINE = { thinning: 0.6, smoothing: 0.5, streamline: 0.5 } as const;
export const HIGHLIGHTER_OUTLINE = { thinning: 0.1, smoothing: 0.6, streamline: 0.5 } as const;
export const ARROW_HEAD_FACTOR = 4.5;
export const ARROW_HEAD_HALF_WIDTH = 0.45;
export const TEXT_FIRST_BASELINE = 0.8;
export const TEXT_LINE_PITCH = 1.25;
export const ERASER_TOLERANCE = 8;
export { DRAWING_MAX } from '../data/limits';

const SVG_NS = 'http://www.w3.org/2000/svg';

export type StrokeTool = 'pen' | 'highlight';
export type ShapeKind = 'line' | 'rect' | 'circle' | 'arrow';

export interface StrokeItem {
  kind: 'stroke';
  tool: StrokeTool;
  points: [number, number, number][];
  color: string;
  size: number;
  simulatePressure: boolean;
  /** The committed outline; built once, never serialised. */
  path?: Path2D;
}

export interface ShapeItem {
  kind: 'shape';
  shape: ShapeKind;
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  color: string;
  size: number;
  path?: Path2D;
}

export interface TextItem {
  kind: 'text';
  x: number;
  y: number;
  text: string;
  color: string;
  size: number;
}

export type SketchItem = StrokeItem | ShapeItem | TextItem;

/** Rounds to one decimal place; ties go towards positive infinity (Math.round's rule). */
export function round1(v: number): number {
  return Math.round(v * 10) / 10;
}

/** Shortest round-tripping decimal in plain notation; negative zero prints as "0". */
export function formatNumber(v: number): string {
  if (v === 0) return '0';
  const s = String(v);
  if (!/e/i.test(s)) return s;
  // String() switches to exponent form outside [1e-6, 1e21); expand it by hand.
  const negative = s.startsWith('-');
  const [mantissa, expText] = (negative ? s.slice(1) : s).split(/e/i);
  const exp = Number(expText);
  const [intPart, fracPart = ''] = mantissa.split('.');
  const digits = intPart + fracPart;
  const point = intPart.length + exp;
  let out: string;
  if (point <= 0) out = '0.' + '0'.repeat(-point) + digits;
  else if (point >= digits.length) out = digits + '0'.repeat(point - digits.length);
  else out = digits.slice(0, point) + '.' + digits.slice(point);
  return (negative ? '-' : '') + out;
}

const r = (v: number) => formatNumber(round1(v));

export function textLineOffset(size: number, index: number): number {
  return size * TEXT_FIRST_BASELINE + index * size * TEXT_LINE_PITCH;
}

export function outlineToPath(points: readonly (readonly number[])[]): string {
  const n = points.length;
  if (n === 0) return '';
  const tokens: string[] = ['M', r(points[0][0]), r(points[0][1]), 'Q'];
  for (let i = 0; i < n; i++) {
    const [x0, y0] = points[i];
    const [x1, y1] = points[(i + 1) % n];
    tokens.push(r(x0), r(y0), r((x0 + x1) / 2), r((y0 + y1) / 2));
  }
  tokens.push('Z');
  return tokens.join(' ');
}

/** The stroke's outline polygon from the outline algorithm, in logical units. */
export function strokeOutline(item: StrokeItem, last = true): number[][] {
  const outline = item.tool === 'pen' ? PEN_OUTLINE : HIGHLIGHTER_OUTLINE;
  return getStroke(item.points, {
    size: item.size,
    thinning: outline.thinning,
    smoothing: outline.smoothing,
    streamline: outline.streamline,
    simulatePressure: item.simulatePressure,
    last,
  });
}

export function strokePath(item: StrokeItem, last = true): string {
  return outlineToPath(strokeOutline(item, last));
}

/**
 * The figure `outlineToPath` describes, built straight into a path without printing numbers:
 * the live preview rebuilds it every frame, and text it would parse again is wasted there.
 */
export function outlineToPath2D(points: readonly (readonly number[])[]): Path2D {
  const path = new Path2D();
  const n = points.length;
  if (n === 0) return path;
  path.moveTo(points[0][0], points[0][1]);
  for (let i = 0; i < n; i++) {
    const [x0, y0] = points[i];
    const [x1, y1] = points[(i + 1) % n];
    path.quadraticCurveTo(x0, y0, (x0 + x1) / 2, (y0 + y1) / 2);
  }
  path.closePath();
  return path;
}

export function shapePath(item: ShapeItem): string {
  const x1 = round1(item.x1);
  const y1 = round1(item.y1);
  const x2 = round1(item.x2);
  const y2 = round1(item.y2);
  const f = formatNumber;
  switch (item.shape) {
    case 'line':
      return ['M', f(x1), f(y1), 'L', f(x2), f(y2)].join(' ');
    case 'rect': {
      const width = Math.abs(x2 - x1);
      const height = Math.abs(y2 - y1);
      return ['M', f(Math.min(x1, x2)), f(Math.min(y1, y2)), 'h', f(width), 'v', f(height), 'h', f(-width), 'Z'].join(' ');
    }
    case 'circle': {
      const cx = round1((item.x1 + item.x2) / 2);
      const cy = round1((item.y1 + item.y2) / 2);
      const rx = round1(Math.abs(item.x2 - item.x1) / 2);
      const ry = round1(Math.abs(item.y2 - item.y1) / 2);
      if (rx === 0 || ry === 0) return ['M', f(cx), f(cy)].join(' ');
      return [
        'M', f(cx - rx), f(cy),
        'a', f(rx), f(ry), '0', '1', '0', f(2 * rx), '0',
        'a', f(rx), f(ry), '0', '1', '0', f(-2 * rx), '0',
        'Z',
      ].join(' ');
    }
    case 'arrow': {
      const a = Math.atan2(y2 - y1, x2 - x1);
      const head = item.size * ARROW_HEAD_FACTOR;
      const bx = x2 - head * Math.cos(a);
      const by = y2 - head * Math.sin(a);
      const d = head * ARROW_HEAD_HALF_WIDTH;
      const sin = Math.sin(a);
      const cos = Math.cos(a);
      return [
        'M', f(x1), f(y1), 'L', f(x2), f(y2),
        'M', r(bx + d * sin), r(by - d * cos), 'L', f(x2), f(y2), 'L', r(bx - d * sin), r(by + d * cos),
      ].join(' ');
    }
  }
}

/** The stored document: one line, no declaration, no width/height, only a view box of the pad's logical size. */
export function sketchToSvg(items: readonly SketchItem[], width: number, height: number): string {
  const parts: string[] = [`<svg xmlns="${SVG_NS}" viewBox="0 0 ${r(width)} ${r(height)}">`];
  for (const item of items) {
    if (item.kind === 'stroke') {
      if (item.points.length === 0) continue;
      const opacity = item.tool === 'highlight' ? ` fill-opacity="${HIGHLIGHT_OPACITY}"` : '';
      parts.push(`<path d="${strokePath(item, true)}" fill="${item.color}"${opacity}/>`);
    } else if (item.kind === 'shape') {
      parts.push(
        `<path d="${shapePath(item)}" fill="none" stroke="${item.color}" stroke-width="${formatNumber(item.size)}" stroke-linecap="round" stroke-linejoin="round"/>`,
      );
    } else {
      item.text.split('\n').forEach((line, i) => {
        if (line === '') return;
        const y = r(item.y + textLineOffset(item.size, i));
        parts.push(
          `<text x="${r(item.x)}" y="${y}" font-family="sans-serif" font-size="${formatNumber(item.size)}" fill="${item.color}">${escapeXml(line)}</text>`,
        );
      });
    }
  }
  parts.push('</svg>');
  return parts.join('');
}

/** The subset of a 2D context the hit test needs; the drawing surface's own context satisfies it. */
export type MeasuringContext = Pick<
  CanvasRenderingContext2D,
  'save' | 'restore' | 'setTransform' | 'isPointInPath' | 'isPointInStroke' | 'measureText' | 'lineWidth' | 'lineCap' | 'lineJoin' | 'font'
>;

/** Whether the point (logical units) hits the item; the eraser picks the topmost item for which this is true. */
export function hitTestItem(ctx: MeasuringContext, item: SketchItem, x: number, y: number, tolerance = ERASER_TOLERANCE): boolean {
  if (item.kind === 'text') {
    const lines = item.text.split('\n');
    ctx.save();
    ctx.font = `${item.size}px sans-serif`;
    let w = 0;
    for (const line of lines) w = Math.max(w, ctx.measureText(line).width);
    ctx.restore();
    const h = textLineOffset(item.size, lines.length);
    return x >= item.x - tolerance && x <= item.x + w + tolerance && y >= item.y - tolerance && y <= item.y + h + tolerance;
  }
  if (item.kind === 'stroke' && !item.path) return false;
  if (item.kind === 'shape' && !item.path) item.path = new Path2D(shapePath(item));
  const path = item.path as Path2D;
  ctx.save();
  // Paths hold logical units; test them without the backing store's device-pixel scale.
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  let hit: boolean;
  if (item.kind === 'stroke') {
    hit = ctx.isPointInPath(path, x, y, 'nonzero');
  } else {
    ctx.lineWidth = Math.max(item.size + tolerance, tolerance);
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
    const filled = item.shape === 'rect' || item.shape === 'circle';
    hit = (filled && ctx.isPointInPath(path, x, y)) || ctx.isPointInStroke(path, x, y);
  }
  ctx.restore();
  return hit;
}
