// Keeps the keyboard inside the topmost open dialog or menu and hands the focus back to whatever
// opened it when it closes. Only the topmost trap acts, so a question over the editor owns Tab.

const TABBABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), ' +
  'textarea:not([disabled]), [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';

interface Trap {
  container: HTMLElement;
  opener: Element | null;
  level: number;
}

/** Open traps, the topmost last: by stacking level, and among equals by when they opened. */
const stack: Trap[] = [];
// Recently closed traps: a dialog opened from inside another (a question asked from the board
// menu) hands the focus back to what opened the first one when its own opener has gone.
const closed: Trap[] = [];

/** The elements Tab visits inside a container, in document order. */
export function tabbables(container: HTMLElement): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(TABBABLE)].filter((el) => {
    if (el.tabIndex < 0 || el.closest('[inert]')) return false;
    if (el.closest('[hidden]')) return false;
    // Hidden elements take no focus; jsdom lays nothing out, so there only `hidden` counts.
    return el.getClientRects().length > 0 || LAYOUTLESS;
  });
}

const LAYOUTLESS = typeof navigator !== 'undefined' && /jsdom/i.test(navigator.userAgent);

function top(): Trap | undefined {
  return stack[stack.length - 1];
}

function onKeydown(e: KeyboardEvent): void {
  if (e.key !== 'Tab' || e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey) return;
  const trap = top();
  if (!trap) return;
  const active = document.activeElement as HTMLElement | null;
  const items = tabbables(trap.container);
  if (items.length === 0) {
    e.preventDefault();
    initialTarget(trap.container)?.focus({ preventScroll: true });
    return;
  }
  const inside = !!active && trap.container.contains(active);
  const index = inside ? items.indexOf(active as HTMLElement) : -1;
  let next: HTMLElement | undefined;
  if (!inside) next = e.shiftKey ? items[items.length - 1] : items[0];
  else if (e.shiftKey && (index <= 0)) next = items[items.length - 1];
  else if (!e.shiftKey && index === items.length - 1) next = items[0];
  else if (index === -1) next = items[0];
  if (!next) return; // the browser's own Tab stays inside
  e.preventDefault();
  next.focus();
}

function returnTarget(opener: Element | null): HTMLElement | null {
  let target = opener;
  for (let hops = 0; target && !target.isConnected && hops < closed.length; hops++) {
    const from = target;
    target = closed.find((t) => t.container.contains(from))?.opener ?? null;
  }
  if (!(target instanceof HTMLElement) || !target.isConnected || target === document.body) return null;
  return target;
}

/** Where the focus goes when a trap opens: a marked element, else the dialog card, else its first control. */
function initialTarget(container: HTMLElement): HTMLElement | null {
  return (
    container.querySelector<HTMLElement>('[data-autofocus]') ??
    (container.hasAttribute('tabindex') ? container : null) ??
    container.querySelector<HTMLElement>('[tabindex="-1"]') ??
    tabbables(container)[0] ??
    null
  );
}

let listening = false;

/**
 * Traps the focus in `container` until the returned release is called. Takes the focus at once
 * (the container's own `[data-autofocus]` element, else the container) unless something inside
 * already has it, and on release gives it back to the element that had it before, if that is
 * still on the page and nothing else has taken the focus since.
 */
export function trapFocus(
  container: HTMLElement,
  opener: Element | null = document.activeElement,
  level = 0,
): () => void {
  const trap: Trap = { container, opener, level };
  // A trap that opens beneath a higher one (an editor opened again under its notice) waits its turn.
  let at = stack.length;
  while (at > 0 && stack[at - 1].level > level) at--;
  stack.splice(at, 0, trap);
  if (!listening && typeof window !== 'undefined') {
    // Taken on the way down: dialogs keep their keys from the page by stopping them on the way up.
    window.addEventListener('keydown', onKeydown, true);
    listening = true;
  }
  if (top() === trap && !container.contains(document.activeElement)) initialTarget(container)?.focus({ preventScroll: true });
  return () => {
    const at = stack.indexOf(trap);
    if (at === -1) return;
    stack.splice(at, 1);
    closed.push(trap);
    if (closed.length > 8) closed.shift();
    const active = document.activeElement;
    const focusLeft = !active || active === document.body || container.contains(active) || !active.isConnected;
    if (!focusLeft) return;
    // The focus goes back to where it came from, unless that lies beneath a trap still open.
    const below = top()?.container;
    const back = returnTarget(opener);
    const target = below && !(back && below.contains(back)) ? initialTarget(below) : back;
    target?.focus({ preventScroll: true });
  };
}
