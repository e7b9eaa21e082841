// The sketch pad's canvas: the items drawn so far, the gesture under the pointer, the history and
// the painting. The pad around it owns the text box, the keys and leaving.
import {
  CUSTOM_INK_DEFAULT,
  DEFAULT_SIZE_INDEX,
  HIGHLIGHTER_SIZES,
  HIGHLIGHT_OPACITY,
  INK_COLORS,
  PEN_SIZES,
  SHAPE_WIDTHS,
  TEXT_SIZES,
  hitTestItem,
  outlineToPath2D,
  shapePath,
  sketchToSvg,
  strokeOutline,
  strokePath,
  textLineOffset,
  type ShapeItem,
  type ShapeKind,
  type SketchItem,
  type StrokeItem,
} from './sketchFormat';

export type Tool = 'pen' | 'highlight' | 'text' | 'eraser' | 'shape';

export const TOOLS: { tool: Tool; label: string; key: string }[] = [
  { tool: 'pen', label: 'Pen', key: 'p' },
  { tool: 'highlight', label: 'Highlighter', key: 'h' },
  { tool: 'text', label: 'Text', key: 't' },
  { tool: 'eraser', label: 'Eraser', key: 'e' },
];

// The shortest drag, in logical units, that leaves a shape.
const MIN_SHAPE_LENGTH = 3;

export class SketchEngine {
  tool = $state<Tool>('pen');
  shapeKind = $state<ShapeKind>('line');
  ink = $state<string>(INK_COLORS[0]);
  customColor = $state(CUSTOM_INK_DEFAULT);
  sizeIndex = $state(DEFAULT_SIZE_INDEX);
  itemCount = $state(0);
  redoCount = $state(0);
  /** Rendered size over logical size, on each axis. */
  scale = $state({ x: 1, y: 1 });

  // Drawing state lives outside the reactive graph: it changes on every pointer sample.
  private readonly items: SketchItem[] = [];
  private readonly redoStack: SketchItem[] = [];
  private currentStroke: StrokeItem | null = null;
  private currentShape: ShapeItem | null = null;
  private activePointer = -1;
  private W = 0;
  private H = 0;
  private frame = 0;
  private surface: HTMLCanvasElement | null = null;
  private ctx: CanvasRenderingContext2D | null = null;
  // The committed items, painted once per change into a backing-sized layer, so a frame under the
  // pointer costs one copy plus the live stroke however much is on the paper.
  private layer: HTMLCanvasElement | null = null;
  private layerCtx: CanvasRenderingContext2D | null = null;
  private itemsVersion = 0;
  private layerVersion = -1;
  private readonly hasPath2D = typeof Path2D !== 'undefined';

  /** `onChange` hears every change of the items. */
  constructor(private readonly onChange: () => void = () => {}) {}

  /** Whether the surface has had a size: before that a press has nowhere to land. */
  get ready(): boolean {
    return this.W !== 0;
  }

  get hasItems(): boolean {
    return this.items.length > 0;
  }

  attach(surface: HTMLCanvasElement): void {
    this.surface = surface;
    this.ctx = surface.getContext('2d');
    if (this.ctx) {
      this.layer = document.createElement('canvas');
      this.layerCtx = this.layer.getContext('2d');
    }
  }

  detach(): void {
    if (this.frame) cancelAnimationFrame(this.frame);
    this.frame = 0;
  }

  /** The saved document: every item in the logical size fixed at the first layout. */
  document(): string {
    return sketchToSvg(this.items, this.W, this.H);
  }

  private syncCounts(): void {
    this.itemCount = this.items.length;
    this.redoCount = this.redoStack.length;
    this.itemsVersion++;
    this.onChange();
  }

  // ---- layout and painting -----------------------------------------------------

  layout(): void {
    const surface = this.surface;
    if (!surface) return;
    const rect = surface.getBoundingClientRect();
    if (rect.width === 0 || rect.height === 0) return;
    if (this.W === 0 && this.H === 0) {
      this.W = rect.width;
      this.H = rect.height;
    }
    const { W, H } = this;
    const ratio = window.devicePixelRatio || 1;
    surface.width = Math.round(rect.width * ratio);
    surface.height = Math.round(rect.height * ratio);
    this.scale = { x: rect.width / W, y: rect.height / H };
    this.ctx?.setTransform(surface.width / W, 0, 0, surface.height / H, 0, 0);
    if (this.layer && this.layerCtx) {
      this.layer.width = surface.width;
      this.layer.height = surface.height;
      this.layerCtx.setTransform(surface.width / W, 0, 0, surface.height / H, 0, 0);
    }
    this.layerVersion = -1;
    this.paint();
  }

  scheduleRedraw(): void {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.paint();
    });
  }

  private pathOf(item: ShapeItem): Path2D {
    return (item.path ??= new Path2D(shapePath(item)));
  }

  private paintItem(c: CanvasRenderingContext2D, item: SketchItem, path?: Path2D): void {
    if (item.kind === 'stroke') {
      if (!path) return;
      c.globalAlpha = item.tool === 'highlight' ? HIGHLIGHT_OPACITY : 1;
      c.fillStyle = item.color;
      c.fill(path);
      c.globalAlpha = 1;
    } else if (item.kind === 'shape') {
      c.strokeStyle = item.color;
      c.lineWidth = item.size;
      c.stroke(path ?? this.pathOf(item));
    } else {
      c.fillStyle = item.color;
      c.font = `${item.size}px sans-serif`;
      c.textBaseline = 'alphabetic';
      item.text.split('\n').forEach((line, i) => {
        if (line) c.fillText(line, item.x, item.y + textLineOffset(item.size, i));
      });
    }
  }

  private paintCommitted(c: CanvasRenderingContext2D): void {
    c.clearRect(0, 0, this.W, this.H);
    c.lineCap = 'round';
    c.lineJoin = 'round';
    for (const item of this.items) this.paintItem(c, item, item.kind === 'stroke' ? item.path : undefined);
  }

  private paint(): void {
    const c = this.ctx;
    const surface = this.surface;
    if (!c || !surface || !this.hasPath2D || this.W === 0) return;
    if (this.layer && this.layerCtx) {
      if (this.layerVersion !== this.itemsVersion) {
        this.paintCommitted(this.layerCtx);
        this.layerVersion = this.itemsVersion;
      }
      c.save();
      c.setTransform(1, 0, 0, 1, 0, 0);
      c.clearRect(0, 0, surface.width, surface.height);
      c.drawImage(this.layer, 0, 0);
      c.restore();
    } else {
      this.paintCommitted(c);
    }
    c.lineCap = 'round';
    c.lineJoin = 'round';
    const stroke = this.currentStroke;
    if (stroke && stroke.points.length > 0) this.paintItem(c, stroke, outlineToPath2D(strokeOutline(stroke, false)));
    if (this.currentShape) this.paintItem(c, this.currentShape, new Path2D(shapePath(this.currentShape)));
  }

  // ---- pointer -----------------------------------------------------------------

  /** A pointer's client position as a logical point, with its pressure (0.5 where it reports none). */
  toLogical(e: PointerEvent): [number, number, number] {
    const rect = this.surface!.getBoundingClientRect();
    return [
      ((e.clientX - rect.left) / rect.width) * this.W,
      ((e.clientY - rect.top) / rect.height) * this.H,
      e.pressure === 0 ? 0.5 : e.pressure,
    ];
  }

  commit(item: SketchItem): void {
    this.items.push(item);
    this.redoStack.length = 0;
    this.syncCounts();
  }

  private eraseAt(x: number, y: number): void {
    const { ctx, items } = this;
    if (!ctx || items.length === 0) return;
    for (let i = items.length - 1; i >= 0; i--) {
      if (!hitTestItem(ctx, items[i], x, y)) continue;
      items.splice(i, 1);
      this.redoStack.length = 0;
      this.syncCounts();
      this.scheduleRedraw();
      return;
    }
  }

  /** A press with any tool but text: the pad follows this pointer from now on. */
  press(e: PointerEvent): void {
    const surface = this.surface!;
    const [x, y, pressure] = this.toLogical(e);
    this.activePointer = e.pointerId;
    try {
      surface.setPointerCapture(e.pointerId);
    } catch {
      // The gesture goes on without capture.
    }
    this.currentStroke = null;
    this.currentShape = null;
    const { tool, ink, sizeIndex } = this;
    if (tool === 'eraser') {
      this.eraseAt(x, y);
    } else if (tool === 'shape') {
      this.currentShape = { kind: 'shape', shape: this.shapeKind, x1: x, y1: y, x2: x, y2: y, color: ink, size: SHAPE_WIDTHS[sizeIndex] };
    } else if (tool === 'pen' || tool === 'highlight') {
      this.currentStroke = {
        kind: 'stroke',
        tool,
        points: [[x, y, pressure]],
        color: ink,
        size: (tool === 'pen' ? PEN_SIZES : HIGHLIGHTER_SIZES)[sizeIndex],
        simulatePressure: e.pointerType !== 'pen',
      };
    }
    this.scheduleRedraw();
  }

  move(e: PointerEvent): void {
    if (e.pointerId !== this.activePointer) return;
    if (this.tool === 'eraser') {
      const [x, y] = this.toLogical(e);
      this.eraseAt(x, y);
    } else if (this.currentShape) {
      [this.currentShape.x2, this.currentShape.y2] = this.toLogical(e);
      this.scheduleRedraw();
    } else if (this.currentStroke) {
      const samples = e.getCoalescedEvents?.() ?? [];
      for (const s of samples.length > 0 ? samples : [e]) this.currentStroke.points.push(this.toLogical(s));
      this.scheduleRedraw();
    }
  }

  release(e: PointerEvent): void {
    if (e.pointerId !== this.activePointer) return;
    try {
      this.surface?.releasePointerCapture(e.pointerId);
    } catch {
      // Already released.
    }
    this.activePointer = -1;
    if (this.currentShape) {
      const s = this.currentShape;
      this.currentShape = null;
      if (Math.hypot(s.x2 - s.x1, s.y2 - s.y1) > MIN_SHAPE_LENGTH) this.commit(s);
      this.scheduleRedraw();
    } else if (this.currentStroke) {
      const s = this.currentStroke;
      this.currentStroke = null;
      if (s.points.length > 0) {
        if (this.hasPath2D) s.path = new Path2D(strokePath(s, true));
        this.commit(s);
      }
      this.scheduleRedraw();
    }
  }

  /** A text item at a logical point, in the current ink and size. */
  commitText(x: number, y: number, text: string): void {
    this.commit({ kind: 'text', x, y, text, color: this.ink, size: TEXT_SIZES[this.sizeIndex] });
  }

  // ---- history -----------------------------------------------------------------

  undo(): void {
    const item = this.items.pop();
    if (!item) return;
    this.redoStack.push(item);
    this.syncCounts();
    this.scheduleRedraw();
  }

  redo(): void {
    const item = this.redoStack.pop();
    if (!item) return;
    this.items.push(item);
    this.syncCounts();
    this.scheduleRedraw();
  }

  clear(): void {
    if (this.items.length === 0) return;
    this.items.length = 0;
    this.redoStack.length = 0;
    this.syncCounts();
    this.scheduleRedraw();
  }
}
