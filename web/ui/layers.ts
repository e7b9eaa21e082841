import { boardsStore } from '../data/boards.svelte';
import { confirmStore } from '../data/confirm.svelte';
import { trapFocus } from './focusTrap';

// What stands above the page: modal layers (dialogs, the sketch pad), which make everything else
// inert while they are topmost, and held layers (menus, popovers), which only keep the page's
// shortcuts still. This module is where the page asks whether any of them is open.

const heldLayers = new Set<symbol>();

/**
 * Marks a menu or popover as open until the returned release is called. While any layer is held
 * or a modal layer is open, the page's shortcuts stay silent, wherever the focus is.
 */
export function holdLayer(): () => void {
  const token = Symbol('layer');
  heldLayers.add(token);
  return () => heldLayers.delete(token);
}

/** Open modal layers with their stacking levels. */
const modals: { layer: HTMLElement; level: number }[] = [];
/** The elements this module made inert; an `inert` set by anyone else is left alone. */
let inerted = new Set<Element>();
let observer: MutationObserver | null = null;

/** True while a question is open: it stands above every other layer and takes Escape and Enter. */
export function questionOpen(): boolean {
  return confirmStore.open;
}

/**
 * True while a question or the sketch pad stands above the note editor (the pad opens from a note
 * being made), so the editor leaves the keys to them.
 */
export function layerAboveEditor(): boolean {
  return questionOpen() || boardsStore.drawingMode;
}

/**
 * True while the note editor, the sketch pad or a question is open, or about to open (the editor's
 * piece may still be loading). Those sit above the bin and the board menu, so Escape belongs to them
 * and must not also close what lies beneath.
 */
export function layerAboveBoard(): boolean {
  return questionOpen() || boardsStore.noteInWork;
}

/** True while any layer is held or open, or the editor, sketch pad or a question is. */
export function anyLayerOpen(): boolean {
  return heldLayers.size > 0 || modals.length > 0 || layerAboveBoard();
}

/**
 * The topmost modal layer still on the page, if any: the highest stacking level, and among equals
 * the last opened, so a question stays on top of an editor that opens after it.
 */
export function topModal(): HTMLElement | null {
  let top: (typeof modals)[number] | null = null;
  for (const m of modals) if (m.layer.isConnected && (!top || m.level >= top.level)) top = m;
  return top?.layer ?? null;
}

/**
 * Everything beside the path from the body down to `top`: every sibling of `top` and of each of
 * its ancestors. Making those inert leaves only `top` (and what it contains) live.
 */
function beneath(top: HTMLElement): Set<Element> {
  const out = new Set<Element>();
  for (let node: Element = top; node !== document.body && node.parentElement; node = node.parentElement) {
    for (const sibling of node.parentElement.children) if (sibling !== node) out.add(sibling);
  }
  return out;
}

function refresh(): void {
  const top = topModal();
  const next = top ? beneath(top) : new Set<Element>();
  for (const el of inerted) if (!next.has(el)) el.removeAttribute('inert');
  const mine = new Set<Element>();
  for (const el of next) {
    if (inerted.has(el)) mine.add(el);
    else if (!el.hasAttribute('inert')) {
      el.setAttribute('inert', '');
      mine.add(el);
    }
  }
  inerted = mine;
  // Whatever is added beside the path later (a toast, a piece that finished loading) is beneath too.
  observer?.disconnect();
  if (!top) return;
  if (!observer && typeof MutationObserver !== 'undefined') observer = new MutationObserver(refresh);
  for (let node = top.parentElement; node; node = node === document.body ? null : node.parentElement) {
    observer?.observe(node, { childList: true });
  }
}

/**
 * Opens `layer` as a modal layer at stacking `level` until the returned release is called. While it
 * is topmost (highest level, latest among equals) the rest of the page is inert (out of reach of Tab and the pointer), Tab and Shift+Tab wrap inside the layer, and
 * on release the layer beneath (or the page) is live again and the focus goes back to `opener`.
 */
export function openModal(layer: HTMLElement, opener: Element | null = document.activeElement, level = 100): () => void {
  const entry = { layer, level };
  modals.push(entry);
  refresh();
  const untrap = trapFocus(layer, opener, level);
  let open = true;
  return () => {
    if (!open) return;
    open = false;
    modals.splice(modals.indexOf(entry), 1);
    // Live again before the focus goes back: an inert element takes no focus.
    refresh();
    untrap();
  };
}
