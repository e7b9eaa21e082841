// The drag gesture every note card carries, the drop-target lookup and the drop position rule.
// The gesture changes no data: it hands the card {status, position} and the card moves its note.
import { isMainPress, pressDrag, type PressDrag } from '../ui/pressDrag';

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

const TARGET = '[data-drop-target]';

/**
 * What a drag could meet over the board: the drop targets in it and whatever is drawn above it (the
 * tab strip, the bin, a widget), all outside the board. A hit test through a board of 2,000 cards
 * takes tens of milliseconds, too long for every move of a drag, so the board's own part is answered
 * from its targets' boxes and the browser's hit test is asked only over something above it, where it
 * stops at once.
 */
interface DragScene {
  targets: Element[];
  covers: Element[];
}

function sceneFor(dragged: Element): DragScene {
  const board = dragged.closest(TARGET)?.parentElement ?? null;
  const targets = board ? [...board.querySelectorAll(TARGET)] : [];
  const covers: Element[] = [];
  // Inside a layer the pointer passes through, only what takes the pointer back covers anything.
  const passedThrough = new Set<Element>();
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_ELEMENT, {
    acceptNode: (el) => (el === board || el === dragged ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT),
  });
  for (let el = walker.nextNode() as Element | null; el; el = walker.nextNode() as Element | null) {
    const style = getComputedStyle(el);
    const layered = style.position === 'fixed' || style.position === 'absolute' || style.position === 'sticky';
    const within = el.parentElement !== null && passedThrough.has(el.parentElement);
    if (style.pointerEvents === 'none') {
      if (layered || within) passedThrough.add(el);
    } else if (layered || within) {
      covers.push(el);
    }
  }
  return { targets, covers };
}

const inside = (r: DOMRect, x: number, y: number) => x >= r.left && x < r.right && y >= r.top && y < r.bottom && r.width > 0 && r.height > 0;

/** The drop target under a client point during a drag: the board's own, or one drawn above it. */
function targetAt(scene: DragScene, x: number, y: number, skip: HTMLElement | null): HTMLElement | null {
  if (scene.covers.some((el) => inside(el.getBoundingClientRect(), x, y))) {
    let hit: Element | null = null;
    if (skip) skip.style.pointerEvents = 'none';
    try {
      hit = document.elementFromPoint(x, y);
    } finally {
      if (skip) skip.style.removeProperty('pointer-events');
    }
    return (hit?.closest(TARGET) as HTMLElement | null) ?? null;
  }
  return (scene.targets.find((el) => inside(el.getBoundingClientRect(), x, y)) as HTMLElement | undefined) ?? null;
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

/**
 * The copy of a dragged card that follows the pointer, above the page. The card itself stays in its
 * place, unseen, held in the pose its glide back starts from: any change to a card inside a board of
 * thousands repaints the whole board, every frame of the drag.
 */
function liftCopy(card: HTMLElement, rect: DOMRect): HTMLElement {
  const copy = card.cloneNode(true) as HTMLElement;
  copy.removeAttribute('tabindex');
  copy.removeAttribute('role');
  copy.removeAttribute('aria-label');
  copy.setAttribute('aria-hidden', 'true');
  copy.inert = true;
  Object.assign(copy.style, {
    position: 'fixed',
    left: `${rect.left}px`,
    top: `${rect.top}px`,
    width: `${rect.width}px`,
    height: `${rect.height}px`,
    margin: '0',
  });
  document.body.append(copy);
  // Styled once as the card was, so it rises from the card's own pose.
  void getComputedStyle(copy.firstElementChild ?? copy).transform;
  copy.classList.add('dragging');
  return copy;
}

/** Svelte action: the press, drag and drop gesture of a note card. */
export function noteDrag(node: HTMLElement, initial: NoteDragParams) {
  let params = initial;
  let gesture: PressDrag | null = null;
  let endSettle: (() => void) | null = null;
  // The pointer's last place and its offset from the press: the copy follows it while the page
  // scrolls under it near an edge.
  let lastX = 0;
  let lastY = 0;
  let offsetX = 0;
  let offsetY = 0;
  let scrollFrame = 0;
  let copy: HTMLElement | null = null;
  // Where the card was when it was lifted, in the window.
  let liftedAt = { left: 0, top: 0 };
  let scene: DragScene = { targets: [], covers: [] };

  /** Takes the copy away and shows the card again. */
  function putDown(): void {
    copy?.remove();
    copy = null;
    node.classList.remove('lifted');
  }

  function stopEdgeScroll(): void {
    if (scrollFrame) cancelAnimationFrame(scrollFrame);
    scrollFrame = 0;
  }

  /** Moves the copy to the pointer and marks the target under it. */
  function follow(): void {
    if (!copy) return;
    // Every box is read before anything is written, so the page is not laid out twice in one move;
    // a transform of a layer of its own moves the copy without painting anything.
    const target = targetAt(scene, lastX, lastY, copy);
    copy.style.transform = `translate(${offsetX}px, ${offsetY}px)`;
    clearDropActive(target);
    target?.classList.add('drop-active');
    const value = target?.getAttribute('data-drop-target');
    if (value) copy.setAttribute('data-over-target', value);
    else copy.removeAttribute('data-over-target');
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
    putDown();
    document.body.classList.remove('is-dragging');
    clearDropActive();
  }

  function settle(dropRect: { left: number; top: number }): void {
    endSettle?.();
    requestAnimationFrame(() => {
      // The copy stays where it was let go until this frame, in which the card takes its place.
      putDown();
      // The note went to another column or into the bin: this card was replaced or removed.
      if (!node.isConnected) return;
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
    document.body.classList.remove('is-dragging');
    const target = targetAt(scene, e.clientX, e.clientY, copy);
    clearDropActive();
    let result: DropResult | null = null;
    const status = target?.getAttribute('data-drop-target');
    if (target && status) {
      result = { status, position: status === 'bin' ? 1 : dropPositionAt(target, e.clientY, node) };
    }
    params.onDrop(result);
    settle({ left: liftedAt.left + offsetX, top: liftedAt.top + offsetY });
  }

  function onPointerDown(e: PointerEvent): void {
    if (!isMainPress(e) || params.enabled === false) return;
    if ((e.target as Element | null)?.closest?.('[data-no-drag]')) return;
    // A new press takes over from a pointer followed before; any drag it left behind ends.
    gesture?.cancel();
    // A card still gliding from the last drop is put in its place, so this drag starts from there.
    endSettle?.();
    putDown();
    // The press does not prevent the browser's default action; the capture holds from the press on.
    const own: PressDrag = pressDrag(e, node, {
      captureOnPress: true,
      swallowClick: true,
      onStart: () => {
        scene = sceneFor(node);
        const rect = node.getBoundingClientRect();
        liftedAt = { left: rect.left, top: rect.top };
        copy = liftCopy(node, rect);
        node.classList.add('lifted');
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
