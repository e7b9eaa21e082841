// One pointer's press, drag and release on an element: the gesture behind note drag, tab drag and
// the quote. It follows the pointer on the window, so a release outside the element (or a capture
// the platform refused) still ends it; what a drag means is the caller's.

/** Distance in px the pointer must travel from the press before a press becomes a drag. */
export const DRAG_THRESHOLD = 4;

/** How long after a drop its click is waited for, to be swallowed. */
export const SWALLOW_CLICK_MS = 100;

export interface PressDragOptions {
  /** Distance from the press before it drags; 0 drags from the press itself. */
  threshold?: number;
  /** Measure the threshold along x alone. */
  horizontal?: boolean;
  /**
   * A touch or pen press must be held this long (ms) before it drags; a move sooner ends the press
   * and leaves the move to the browser (a scroll). Mouse presses drag past the threshold at once.
   */
  holdMs?: number;
  /** Capture the pointer at the press; otherwise only once the drag starts. */
  captureOnPress?: boolean;
  /** Swallow the click that follows a drop. */
  swallowClick?: boolean;
  /** The drag begins: `held` when a held touch started it, with no move yet. */
  onStart?: (held: boolean) => void;
  /** A move while dragging, with the offset from the press. */
  onMove?: (e: PointerEvent, dx: number, dy: number) => void;
  /** The pointer let go while dragging. */
  onDrop?: (e: PointerEvent) => void;
  /** The drag ended without a drop: the pointer was cancelled (its event given), or `cancel` was called. */
  onCancel?: (e: PointerEvent | null) => void;
  /** The press is over, however it ended. */
  onEnd?: () => void;
}

export interface PressDrag {
  readonly dragging: boolean;
  /** A touch press still waiting out its hold. */
  readonly holding: boolean;
  /** Ends the press at once; a drag under way ends without a drop. */
  cancel(): void;
}

/** Whether a press counts: a mouse only with its main button, touch and pen contacts always. */
export function isMainPress(e: PointerEvent): boolean {
  return e.pointerType !== 'mouse' || e.button === 0;
}

/**
 * The first element under a client point that is not part of the dragged element, looked up by
 * `selector`: the drop target a drag is over.
 */
export function dropTargetAt(x: number, y: number, dragged: Element, selector = '[data-drop-target]'): HTMLElement | null {
  let hit: Element | null | undefined;
  if (typeof document.elementsFromPoint === 'function') {
    hit = document.elementsFromPoint(x, y).find((el) => !dragged.contains(el));
  } else if (dragged instanceof HTMLElement && typeof document.elementFromPoint === 'function') {
    // One hit test with the dragged element taken out of it.
    const previous = dragged.style.pointerEvents;
    dragged.style.pointerEvents = 'none';
    try {
      hit = document.elementFromPoint(x, y);
    } finally {
      dragged.style.pointerEvents = previous;
    }
  }
  return (hit?.closest(selector) as HTMLElement | null) ?? null;
}

let endSwallow: (() => void) | null = null;

/**
 * The click that follows a drop must not act. It is caught on the window rather than on the
 * element: after a drop the element may be gone and the click lands on whatever replaced it.
 */
export function swallowNextClick(): void {
  endSwallow?.();
  const onClick = (e: MouseEvent) => {
    e.stopPropagation();
    e.preventDefault();
    done();
  };
  const timer = setTimeout(() => done(), SWALLOW_CLICK_MS);
  function done() {
    clearTimeout(timer);
    window.removeEventListener('click', onClick, true);
    if (endSwallow === done) endSwallow = null;
  }
  window.addEventListener('click', onClick, true);
  endSwallow = done;
}

/** Follows the pointer pressed in `e` on `el` until it is let go or cancelled. */
export function pressDrag(e: PointerEvent, el: HTMLElement, options: PressDragOptions): PressDrag {
  const { threshold = DRAG_THRESHOLD, horizontal = false, captureOnPress = false } = options;
  const pointerId = e.pointerId;
  const startX = e.clientX;
  const startY = e.clientY;
  let dragging = false;
  let over = false;
  let captured = false;
  let holdTimer: ReturnType<typeof setTimeout> | null = null;

  function capture(): void {
    if (captured) return;
    captured = true;
    try {
      el.setPointerCapture(pointerId);
    } catch {
      // Without capture the window listeners still follow the pointer.
    }
  }

  function release(): void {
    try {
      if (el.hasPointerCapture?.(pointerId) !== false) el.releasePointerCapture?.(pointerId);
    } catch {
      // A refused release changes nothing for the gesture.
    }
  }

  function start(held: boolean): void {
    dragging = true;
    capture();
    options.onStart?.(held);
  }

  function end(): void {
    if (over) return;
    over = true;
    if (holdTimer !== null) clearTimeout(holdTimer);
    holdTimer = null;
    window.removeEventListener('pointermove', onMove);
    window.removeEventListener('pointerup', onUp);
    window.removeEventListener('pointercancel', onCancel);
    dragging = false;
    options.onEnd?.();
  }

  function onMove(ev: PointerEvent): void {
    if (ev.pointerId !== pointerId) return;
    if (holdTimer !== null) {
      end();
      return;
    }
    const dx = ev.clientX - startX;
    const dy = ev.clientY - startY;
    if (!dragging) {
      if ((horizontal ? Math.abs(dx) : Math.hypot(dx, dy)) < threshold) return;
      start(false);
    }
    options.onMove?.(ev, dx, dy);
  }

  function onUp(ev: PointerEvent): void {
    if (ev.pointerId !== pointerId) return;
    release();
    if (dragging) {
      if (options.swallowClick) swallowNextClick();
      options.onDrop?.(ev);
    }
    end();
  }

  function onCancel(ev: PointerEvent): void {
    if (ev.pointerId !== pointerId) return;
    release();
    if (dragging) options.onCancel?.(ev);
    end();
  }

  window.addEventListener('pointermove', onMove);
  window.addEventListener('pointerup', onUp);
  window.addEventListener('pointercancel', onCancel);
  if (captureOnPress) capture();
  if (options.holdMs !== undefined && e.pointerType !== 'mouse') {
    holdTimer = setTimeout(() => {
      holdTimer = null;
      start(true);
    }, options.holdMs);
  } else if (threshold <= 0) {
    start(false);
  }

  return {
    get dragging() {
      return dragging;
    },
    get holding() {
      return holdTimer !== null;
    },
    cancel() {
      if (over) return;
      if (dragging) options.onCancel?.(null);
      end();
    },
  };
}
