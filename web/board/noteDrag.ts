// The drag gesture every note card carries, the drop-target lookup and the drop position rule.
// The gesture changes no data: it hands the card {status, position} and the card moves its note.

/** Distance in px the pointer must travel from the press before a press becomes a drag. */
export const DRAG_THRESHOLD = 4;

const SWALLOW_CLICK_MS = 100;
const SETTLE_TRANSITION = 'transform 280ms cubic-bezier(0.34, 1.4, 0.64, 1)';
const SETTLE_FALLBACK_MS = 360;

export interface DropResult {
  status: string;
  position: number;
}

export interface NoteDragParams {
  onDrop: (result: DropResult | null) => void;
  enabled?: boolean;
}

function clearDropActive(except?: Element | null): void {
  for (const el of document.querySelectorAll('[data-drop-target].drop-active')) {
    if (el !== except) el.classList.remove('drop-active');
  }
}

/** The drop target under a client point, looking through the dragged card itself. */
export function dropTargetAt(x: number, y: number, dragged: HTMLElement): HTMLElement | null {
  const previous = dragged.style.pointerEvents;
  dragged.style.pointerEvents = 'none';
  let hit: Element | null = null;
  try {
    hit = document.elementFromPoint(x, y);
  } finally {
    dragged.style.pointerEvents = previous;
  }
  return (hit?.closest('[data-drop-target]') as HTMLElement | null) ?? null;
}

/**
 * The sort key for a drop at client y into a target: between two notes their mean, before the first
 * the first − 1, after the last the last + 1, into an empty target 1. Only the vertical middle of
 * each item counts, so in wrapped rows a drop beside a row lands before or after that row.
 */
export function dropPositionAt(target: Element, y: number, dragged: Element): number {
  const items = [...target.querySelectorAll('[data-position]')]
    .filter((el) => !dragged.contains(el))
    .map((el) => ({ position: parseFloat(el.getAttribute('data-position') ?? ''), rect: el.getBoundingClientRect() }));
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
  let pointerId = -1;
  let startX = 0;
  let startY = 0;
  let pressed = false;
  let dragging = false;
  let cancelSwallow: (() => void) | null = null;

  function clearMarks(): void {
    node.classList.remove('dragging');
    document.body.classList.remove('is-dragging');
    clearDropActive();
    node.style.removeProperty('--drag-x');
    node.style.removeProperty('--drag-y');
    node.removeAttribute('data-over-target');
  }

  function releaseCapture(id: number): void {
    try {
      if (node.hasPointerCapture?.(id)) node.releasePointerCapture(id);
    } catch {
      // a refused release changes nothing for the gesture
    }
  }

  // The click that follows a drag's release must not open a note. It is caught on the window rather
  // than on the card: after a drop into another column this card is gone and the click lands on the
  // note's new card, which sits under the pointer.
  function swallowNextClick(): void {
    cancelSwallow?.();
    const onClick = (e: MouseEvent) => {
      e.stopPropagation();
      e.preventDefault();
      done();
    };
    const timer = setTimeout(() => done(), SWALLOW_CLICK_MS);
    function done() {
      clearTimeout(timer);
      window.removeEventListener('click', onClick, true);
      if (cancelSwallow === done) cancelSwallow = null;
    }
    window.addEventListener('click', onClick, true);
    cancelSwallow = done;
  }

  function settle(dropRect: DOMRect): void {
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
      const finish = () => {
        clearTimeout(fallback);
        node.removeEventListener('transitionend', onEnd);
        if (!node.isConnected) return;
        node.style.transition = '';
        node.style.transform = '';
      };
      const onEnd = (e: TransitionEvent) => {
        if (e.target === node) finish();
      };
      fallback = setTimeout(finish, SETTLE_FALLBACK_MS);
      requestAnimationFrame(() => {
        if (!node.isConnected) return;
        node.addEventListener('transitionend', onEnd);
        node.style.transition = SETTLE_TRANSITION;
        node.style.transform = '';
      });
    });
  }

  function onPointerDown(e: PointerEvent): void {
    if (e.pointerType === 'mouse' && e.button !== 0) return;
    if (params.enabled === false) return;
    if ((e.target as Element | null)?.closest?.('[data-no-drag]')) return;
    // A new press takes over from a pointer followed before; end any drag it left behind.
    if (dragging) clearMarks();
    dragging = false;
    pressed = true;
    pointerId = e.pointerId;
    startX = e.clientX;
    startY = e.clientY;
    try {
      node.setPointerCapture(e.pointerId);
    } catch {
      // without capture the gesture still works while the pointer stays over the card
    }
  }

  function onPointerMove(e: PointerEvent): void {
    if (!pressed || e.pointerId !== pointerId) return;
    const dx = e.clientX - startX;
    const dy = e.clientY - startY;
    if (!dragging) {
      if (Math.hypot(dx, dy) < DRAG_THRESHOLD) return;
      dragging = true;
      node.classList.add('dragging');
      document.body.classList.add('is-dragging');
    }
    node.style.setProperty('--drag-x', `${dx}px`);
    node.style.setProperty('--drag-y', `${dy}px`);
    const target = dropTargetAt(e.clientX, e.clientY, node);
    clearDropActive(target);
    target?.classList.add('drop-active');
    const value = target?.getAttribute('data-drop-target');
    if (value) node.setAttribute('data-over-target', value);
    else node.removeAttribute('data-over-target');
  }

  function onPointerUp(e: PointerEvent): void {
    if (!pressed || e.pointerId !== pointerId) return;
    pressed = false;
    releaseCapture(e.pointerId);
    if (!dragging) {
      pointerId = -1;
      return;
    }
    dragging = false;
    swallowNextClick();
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
    pointerId = -1;
    const dropRect = node.getBoundingClientRect();
    params.onDrop(result);
    settle(dropRect);
  }

  function onPointerCancel(e: PointerEvent): void {
    if (e.pointerId !== pointerId) return;
    pressed = false;
    releaseCapture(e.pointerId);
    if (dragging) clearMarks();
    dragging = false;
    pointerId = -1;
  }

  node.addEventListener('pointerdown', onPointerDown);
  node.addEventListener('pointermove', onPointerMove);
  node.addEventListener('pointerup', onPointerUp);
  node.addEventListener('pointercancel', onPointerCancel);

  return {
    update(next: NoteDragParams) {
      params = next;
    },
    destroy() {
      node.removeEventListener('pointerdown', onPointerDown);
      node.removeEventListener('pointermove', onPointerMove);
      node.removeEventListener('pointerup', onPointerUp);
      node.removeEventListener('pointercancel', onPointerCancel);
      // A card removed mid-drag (a refresh, a sign-out) must not leave the page in drag mode.
      if (dragging) clearMarks();
      pressed = false;
      dragging = false;
    },
  };
}
