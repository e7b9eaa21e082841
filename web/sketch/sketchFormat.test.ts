import { describe, expect, test } from 'vitest';
import {
  escapeXml,
  formatNumber,
  hitTestItem,
  outlineToPath,
  round1,
  shapePath,
  sketchToSvg,
  svgDataUrl,
  textLineOffset,
  type MeasuringContext,
  type ShapeItem,
  type SketchItem,
  type StrokeItem,
} from './sketchFormat';

const shape = (s: ShapeItem['shape'], x1: number, y1: number, x2: number, y2: number, size = 3, color = '#2a1c08'): ShapeItem => ({
  kind: 'shape',
  shape: s,
  x1,
  y1,
  x2,
  y2,
  color,
  size,
});

describe('round1 and number printing', () => {
  test.each([
    [0.25, '0.3'],
    [-0.25, '-0.2'],
    [12.25, '12.3'],
    [-12.25, '-12.2'],
    [-0.04, '0'],
    [12, '12'],
    [12.5, '12.5'],
    [1e21, '1000000000000000000000'],
  ])('%s prints as %s', (v, text) => {
    expect(formatNumber(round1(v))).toBe(text);
  });

  test('differences of rounded values print as computed, not re-rounded', () => {
    expect(formatNumber(50.3 - 10.1)).toBe(String(50.3 - 10.1));
  });
});

describe('shapePath', () => {
  test.each<[string, ShapeItem, string]>([
    ['rect dragged up-left', shape('rect', 50, 40, 10, 10), 'M 10 10 h 40 v 30 h -40 Z'],
    ['flat rect has no minus zero', shape('rect', 10, 5, 10, 5), 'M 10 5 h 0 v 0 h 0 Z'],
    ['ellipse', shape('circle', 0, 0, 20, 10), 'M 0 5 a 10 5 0 1 0 20 0 a 10 5 0 1 0 -20 0 Z'],
    ['ellipse dragged straight down', shape('circle', 5, 0, 5, 10), 'M 5 5'],
    ['line rounds half up', shape('line', 12.25, -12.25, -0.04, 3), 'M 12.3 -12.2 L 0 3'],
    ['arrow of width 3 has a 13.5 head', shape('arrow', 0, 0, 100, 0), 'M 0 0 L 100 0 M 86.5 -6.1 L 100 0 L 86.5 6.1'],
  ])('%s', (_name, item, d) => {
    expect(shapePath(item)).toBe(d);
  });
});

test('outlineToPath closes through midpoints, wrapping to the first point', () => {
  expect(outlineToPath([])).toBe('');
  expect(outlineToPath([[0, 0], [10, 0], [10, 5]])).toBe('M 0 0 Q 0 0 5 0 10 0 10 2.5 10 5 5 2.5 Z');
});

describe('sketchToSvg', () => {
  test('writes the fixed items byte for byte', () => {
    const items: SketchItem[] = [
      shape('rect', 50, 40, 10, 10),
      shape('circle', 0, 0, 20, 10, 6, '#2f6db5'),
      { kind: 'text', x: 10, y: 20, text: 'a\n\nb', color: '#c0392b', size: 26 },
      { kind: 'text', x: 0.25, y: 0, text: `Tom & "Jerry's" <b>`, color: '#3a7d44', size: 44 },
      { kind: 'stroke', tool: 'pen', points: [], color: '#2a1c08', size: 5, simulatePressure: true },
    ];
    expect(sketchToSvg(items, 320.25, 480)).toBe(
      '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 320.3 480">' +
        '<path d="M 10 10 h 40 v 30 h -40 Z" fill="none" stroke="#2a1c08" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"/>' +
        '<path d="M 0 5 a 10 5 0 1 0 20 0 a 10 5 0 1 0 -20 0 Z" fill="none" stroke="#2f6db5" stroke-width="6" stroke-linecap="round" stroke-linejoin="round"/>' +
        '<text x="10" y="40.8" font-family="sans-serif" font-size="26" fill="#c0392b">a</text>' +
        '<text x="10" y="105.8" font-family="sans-serif" font-size="26" fill="#c0392b">b</text>' +
        '<text x="0.3" y="35.2" font-family="sans-serif" font-size="44" fill="#3a7d44">Tom &amp; &quot;Jerry&#39;s&quot; &lt;b&gt;</text>' +
        '</svg>',
    );
  });

  test('an empty sketch is the bare root element', () => {
    expect(sketchToSvg([], 300, 200)).toBe('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 300 200"></svg>');
  });

  test('a single pen sample is one filled dot about the stroke width across', () => {
    const dot: StrokeItem = { kind: 'stroke', tool: 'pen', points: [[100, 50, 0.5]], color: '#2a1c08', size: 12, simulatePressure: true };
    const svg = sketchToSvg([dot], 200, 200);
    const paths = svg.match(/<path d="([^"]+)" fill="#2a1c08"\/>/g) ?? [];
    expect(paths).toHaveLength(1);
    const d = /d="([^"]+)"/.exec(paths[0] ?? '')![1];
    const nums = d.split(' ').filter((t) => /^-?\d/.test(t)).map(Number);
    const xs = nums.filter((_, i) => i % 2 === 0);
    const ys = nums.filter((_, i) => i % 2 === 1);
    const width = Math.max(...xs) - Math.min(...xs);
    expect(width).toBeGreaterThan(6);
    expect(width).toBeLessThan(16);
    expect(Math.max(...ys) - Math.min(...ys)).toBeGreaterThan(6);
  });

  test('a highlighter stroke carries its opacity', () => {
    const h: StrokeItem = {
      kind: 'stroke',
      tool: 'highlight',
      points: [[0, 0, 0.5], [40, 0, 0.5]],
      color: '#f4ecd8',
      size: 36,
      simulatePressure: true,
    };
    expect(sketchToSvg([h], 100, 100)).toMatch(/^<svg [^>]+><path d="M [^"]+ Z" fill="#f4ecd8" fill-opacity="0.4"\/><\/svg>$/);
  });
});

describe('escapeXml', () => {
  test('replaces the five specials and drops what XML forbids', () => {
    expect(escapeXml(`a&b<c>d"e'f`)).toBe('a&amp;b&lt;c&gt;d&quot;e&#39;f');
    expect(escapeXml('x\u0000\u0007\uFFFEy\tz')).toBe('xy\tz');
    expect(escapeXml('lone \uD800 high, lone \uDC00 low, pair \uD83D\uDE00')).toBe('lone  high, lone  low, pair \uD83D\uDE00');
  });
});

describe('svgDataUrl', () => {
  test.each([
    ['é', 'data:image/svg+xml,%C3%A9'],
    ['#', 'data:image/svg+xml,%23'],
    [' ', 'data:image/svg+xml,%20'],
    ["aZ09-_.!~*'()", "data:image/svg+xml,aZ09-_.!~*'()"],
    ['<svg/>', 'data:image/svg+xml,%3Csvg%2F%3E'],
    ['\uD800', 'data:image/svg+xml,%EF%BF%BD'],
    ['\uDC00x\uD800', 'data:image/svg+xml,%EF%BF%BDx%EF%BF%BD'],
    ['\uD83D\uDE00\uD83D', 'data:image/svg+xml,%F0%9F%98%80%EF%BF%BD'],
  ])('%j', (svg, url) => {
    expect(svgDataUrl(svg)).toBe(url);
  });
});

describe('hitTestItem', () => {
  // A context that records what it was asked, standing in for a canvas the Node environment lacks.
  function fakeContext(answer: { inPath?: boolean; inStroke?: boolean; charWidth?: number } = {}) {
    const calls: { method: string; lineWidth: number; transform: boolean }[] = [];
    let transformReset = false;
    const ctx = {
      lineWidth: 1,
      lineCap: 'butt',
      lineJoin: 'miter',
      font: '',
      save() {},
      restore() {
        transformReset = false;
      },
      setTransform() {
        transformReset = true;
      },
      isPointInPath() {
        calls.push({ method: 'path', lineWidth: ctx.lineWidth, transform: transformReset });
        return answer.inPath ?? false;
      },
      isPointInStroke() {
        calls.push({ method: 'stroke', lineWidth: ctx.lineWidth, transform: transformReset });
        return answer.inStroke ?? false;
      },
      measureText(text: string) {
        return { width: text.length * (answer.charWidth ?? 10) } as TextMetrics;
      },
    };
    return { ctx: ctx as unknown as MeasuringContext, calls };
  }
  (globalThis as { Path2D?: unknown }).Path2D ??= class {
    constructor(public d?: string) {}
  };

  test('a text block is hit inside its box plus the tolerance, bounds inclusive', () => {
    const { ctx } = fakeContext({ charWidth: 10 });
    const text = { kind: 'text', x: 100, y: 100, text: 'abc\nab', color: '#000', size: 20 } as const;
    const h = textLineOffset(20, 2); // 16 + 25 = 41
    expect(hitTestItem(ctx, text, 92, 92)).toBe(true);
    expect(hitTestItem(ctx, text, 100 + 30 + 8, 100 + h + 8)).toBe(true);
    expect(hitTestItem(ctx, text, 100 + 30 + 8.01, 110)).toBe(false);
    expect(hitTestItem(ctx, text, 110, 100 + h + 8.01)).toBe(false);
  });

  test('a stroke without a committed outline is never hit', () => {
    const { ctx, calls } = fakeContext({ inPath: true });
    const s: StrokeItem = { kind: 'stroke', tool: 'pen', points: [[0, 0, 0.5]], color: '#000', size: 5, simulatePressure: true };
    expect(hitTestItem(ctx, s, 0, 0)).toBe(false);
    expect(calls).toHaveLength(0);
  });

  test('shapes test their band of size + tolerance in logical units; only closed shapes test their area', () => {
    const line = fakeContext({ inPath: true });
    expect(hitTestItem(line.ctx, shape('line', 0, 0, 10, 10, 6), 5, 5)).toBe(false);
    expect(line.calls).toEqual([{ method: 'stroke', lineWidth: 14, transform: true }]);

    const rect = fakeContext({ inPath: true });
    expect(hitTestItem(rect.ctx, shape('rect', 0, 0, 10, 10, 6), 5, 5)).toBe(true);
    expect(rect.calls[0]).toEqual({ method: 'path', lineWidth: 14, transform: true });
  });
});
