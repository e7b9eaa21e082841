// The drag gesture every note card carries, the drop-target lookup and the drop position rule.
// The gesture changes no data: it hands the card {status, position} and the card moves its note.
import { dropTargetAt, isMainPress, pressDrag, type PressDrag } from '../ui/pressDrag';

const SETTLE_TRANSITION = 'transform 280ms cubic-bezier(0.34, 1.4, 0.64, 1)';
const SETTLE_FALLBACK_MS = 360;
/** How near the window's edge (px) a dragged note scrolls the page, and the fastest it scrolls (px per frame). */
export const EDGE_SCROLL_ZONE = 56;
const EDGE_SCROLL_MAX = 18;

export interface DropResult {
  status: string;
  position: number;
}

export interface NoteDragParams {
  onDrop: (result: DropResult | null) => void;
  enabled?: boolean;
}

// The page's elements marked drop-active, a list the browser keeps up to date: a query on every
// move of a drag would search a board of thousands of cards each time.
let marked: HTMLCollectionOf<Element> | null = null;

function clearDropActive(except?: Element | null): void {
  marked ??= document.getElementsByClassName('drop-active');
  for (const el of [...marked]) {
    if (el !== except && el.hasAttribute('data-drop-target')) el.classList.remove('drop-active');
  }
}

/**
 * An element's rectangle where its layout puts it, without the translation of a glide still under
 * way: a card settling from an earlier drop is measured where it will end, not where it is now.
 */
export function settledRect(el: Element): DOMRect {
  const rect = el.getBoundingClientRect();
  const transform = typeof getComputedStyle === 'function' ? getComputedStyle(el).transform : '';
  if (!transform || transform === 'none' || typeof DOMMatrixReadOnly === 'undefined') return rect;
  const m = new DOMMatrixReadOnly(transform);
  if (m.m41 === 0 && m.m42 === 0) return rect;
  return new DOMRect(rect.x - m.m41, rect.y - m.m42, rect.width, rect.height);
}

/**
 * Scroll speed for a pointer at (x, y): faster the deeper it is inside the zone along an edge,
 * zero outside it or where the page cannot scroll that way.
 */
export function edgeScrollSpeed(
  x: number,
  y: number,
  view: { width: number; height: number },
  room: { left: number; right: number; up: number; down: number },
): { dx: number; dy: number } {
  const speed = (depth: number) => Math.ceil(EDGE_SCROLL_MAX * Math.min(1, depth / EDGE_SCROLL_ZONE));
  let dx = 0;
  let dy = 0;
  if (y < EDGE_SCROLL_ZONE && room.up > 0) dy = -speed(EDGE_SCROLL_ZONE - y);
  else if (y > view.height - EDGE_SCROLL_ZONE && room.down > 0) dy = speed(y - (view.height - EDGE_SCROLL_ZONE));
  if (x < EDGE_SCROLL_ZONE && room.left > 0) dx = -speed(EDGE_SCROLL_ZONE - x);
  else if (x > view.width - EDGE_SCROLL_ZONE && room.right > 0) dx = speed(x - (view.width - EDGE_SCROLL_ZONE));
  return { dx, dy };
}

function scrollRoom(): { left: number; right: number; up: number; down: number } {
  const root = document.scrollingElement ?? document.documentElement;
  return {
    left: window.scrollX,
    right: root.scrollWidth - window.innerWidth - window.scrollX,
    up: window.scrollY,
    down: root.scrollHeight - window.innerHeight - window.scrollY,
  };
}

/**
 * The sort key for a drop at client y into a target: between two notes their mean, before the first
 * the first − 1, after the last the last + 1, into an empty target 1. Only the vertical middle of
 * each item counts, so in wrapped rows a drop beside a row lands before or after that row.
 */
export function dropPositionAt(target: Element, y: number, dragged: Element): number {
  const items = [...target.querySelectorAll('[data-position]')]
    .filter((el) => !dragged.contains(el))
    .map((el) => ({ position: parseFloat(el.getAttribute('data-position') ?? ''), rect: settledRect(el) }));
  if (items.length === 0) return 1;
  // Array.prototype.sort is stable, so equal positions keep document order.
  items.sort((a, b) => a.position - b.position);
  const index = items.findIndex((item) => y < item.rect.top + item.rect.height / 2);
  if (index === -1) return items[items.length - 1].position + 1;
  if (index === 0) return items[0].position - 1;
  return (items[index - 1].position + items[index].position) / 2;
}

/** Svelte action: the press, drag and drop gesture of a note card. */
export function noteDrag(node: HTMLElement, initial: NoteDragParams) {
  let params = initial;
  let gesture: PressDrag | null = null;
  let endSettle: (() => void) | null = null;
  // Page scroll at the press and the pointer's last place and offset: the card follows the pointer
  // while the page scrolls under it near an edge.
  let startScrollX = 0;
  let startScrollY = 0;
  let lastX = 0;
  let lastY = 0;
  let offsetX = 0;
  let offsetY = 0;
  let scrollFrame = 0;

  function stopEdgeScroll(): void {
    if (scrollFrame) cancelAnimationFrame(scrollFrame);
    scrollFrame = 0;
  }

  /** Moves the card to the pointer, counting the page's scroll since the press, and marks the target under it. */
  function follow(): void {
    node.style.setProperty('--drag-x', `${offsetX + window.scrollX - startScrollX}px`);
    node.style.setProperty('--drag-y', `${offsetY + window.scrollY - startScrollY}px`);
    const target = dropTargetAt(lastX, lastY, node);
    clearDropActive(target);
    target?.classList.add('drop-active');
    const value = target?.getAttribute('data-drop-target');
    if (value) node.setAttribute('data-over-target', value);
    else node.removeAttribute('data-over-target');
  }

  function edgeScroll(): void {
    scrollFrame = 0;
    if (!gesture?.dragging) return;
    const { dx, dy } = edgeScrollSpeed(lastX, lastY, { width: window.innerWidth, height: window.innerHeight }, scrollRoom());
    if (dx === 0 && dy === 0) return;
    window.scrollBy(dx, dy);
    follow();
    scrollFrame = requestAnimationFrame(edgeScroll);
  }

  function clearMarks(): void {
    stopEdgeScroll();
    node.classList.remove('dragging');
    document.body.classList.remove('is-dragging');
    clearDropActive();
    node.style.removeProperty('--drag-x');
    node.style.removeProperty('--drag-y');
    node.removeAttribute('data-over-target');
  }

  function settle(dropRect: DOMRect): void {
    endSettle?.();
    requestAnimationFrame(() => {
      // The note went to another column or into the bin: this card was replaced or removed.
      if (!node.isConnected) return;
      node.style.removeProperty('--drag-x');
      node.style.removeProperty('--drag-y');
      const rect = node.getBoundingClientRect();
      const dx = dropRect.left - rect.left;
      const dy = dropRect.top - rect.top;
      if (Math.abs(dx) < 0.5 && Math.abs(dy) < 0.5) return;
      node.style.transition = 'none';
      node.style.transform = `translate3d(${dx}px, ${dy}px, 0)`;
      let fallback: ReturnType<typeof setTimeout> | undefined;
      let frame = 0;
      const finish = () => {
        clearTimeout(fallback);
        cancelAnimationFrame(frame);
        node.removeEventListener('transitionend', onEnd);
        if (endSettle === finish) endSettle = null;
        if (!node.isConnected) return;
        node.style.transition = '';
        node.style.transform = '';
      };
      endSettle = finish;
      const onEnd = (e: TransitionEvent) => {
        if (e.target === node) finish();
      };
      fallback = setTimeout(finish, SETTLE_FALLBACK_MS);
      frame = requestAnimationFrame(() => {
        if (!node.isConnected) return;
        node.addEventListener('transitionend', onEnd);
        node.style.transition = SETTLE_TRANSITION;
        node.style.transform = '';
      });
    });
  }

  function drop(e: PointerEvent): void {
    stopEdgeScroll();
    node.classList.remove('dragging');
    document.body.classList.remove('is-dragging');
    const target = dropTargetAt(e.clientX, e.clientY, node);
    clearDropActive();
    let result: DropResult | null = null;
    const status = target?.getAttribute('data-drop-target');
    if (target && status) {
      result = { status, position: status === 'bin' ? 1 : dropPositionAt(target, e.clientY, node) };
    }
    node.removeAttribute('data-over-target');
    const dropRect = node.getBoundingClientRect();
    params.onDrop(result);
    settle(dropRect);
  }

  function onPointerDown(e: PointerEvent): void {
    if (!isMainPress(e) || params.enabled === false) return;
    if ((e.target as Element | null)?.closest?.('[data-no-drag]')) return;
    // A new press takes over from a pointer followed before; any drag it left behind ends.
    gesture?.cancel();
    // A card still gliding from the last drop is put in its place, so this drag starts from there.
    endSettle?.();
    startScrollX = window.scrollX;
    startScrollY = window.scrollY;
    // The press does not prevent the browser's default action; the capture holds from the press on.
    const own: PressDrag = pressDrag(e, node, {
      captureOnPress: true,
      swallowClick: true,
      onStart: () => {
        node.classList.add('dragging');
        document.body.classList.add('is-dragging');
      },
      onMove: (ev, dx, dy) => {
        lastX = ev.clientX;
        lastY = ev.clientY;
        offsetX = dx;
        offsetY = dy;
        follow();
        if (!scrollFrame) scrollFrame = requestAnimationFrame(edgeScroll);
      },
      onDrop: drop,
      onCancel: clearMarks,
      onEnd: () => {
        if (gesture === own) gesture = null;
      },
    });
    gesture = own;
  }

  node.addEventListener('pointerdown', onPointerDown);

  return {
    update(next: NoteDragParams) {
      params = next;
    },
    destroy() {
      node.removeEventListener('pointerdown', onPointerDown);
      // A card removed mid-drag (a refresh, a sign-out) must not leave the page in drag mode.
      gesture?.cancel();
      stopEdgeScroll();
    },
  };
}
