// A card's entry: it drops onto the cork from a little above, turning into place. It plays for a
// card that comes into a column already drawn (a new note, a move, a restore, a refresh, a board
// switch), never for the cards a column is first drawn with.
//
// Only a card on or near the screen plays it. A board switch brings in every card of the board at
// once; an animation on each of 2,000 cards costs more than drawing them, and one that runs below
// the fold has ended before anyone could scroll to it. The cards that came in together are looked
// at together, just before the next frame, so the page is laid out once for all of them.
import { cubicOut } from 'svelte/easing';

const DURATION_MS = 280;

/** The entry at eased value e: scale(0.82 + 0.18e) rotate((1 − e) × 6°), opacity e. */
export const entryAt = (e: number): Keyframe => ({ transform: `scale(${0.82 + 0.18 * e}) rotate(${(1 - e) * 6}deg)`, opacity: e });

// The curve sampled once per frame of a 60 Hz screen, the easing already in the samples.
const STEPS = Math.ceil(DURATION_MS / (1000 / 60));
const KEYFRAMES: Keyframe[] = Array.from({ length: STEPS + 1 }, (_, i) => entryAt(cubicOut(i / STEPS)));

/** How far beyond the window, as a share of its height, a card still counts as on screen. */
const MARGIN = 0.5;

/** The context key under which a column tells its cards whether it has been drawn already. */
export const COLUMN_DRAWN = Symbol('column drawn');

/** Longer than this between the cards coming in and the next frame, the page was hidden meanwhile. */
const STALE_MS = 1000;

let arriving: Element[] = [];
let arrivedAt = 0;

function enter(): void {
  const batch = arriving;
  arriving = [];
  // Cards that came in while the page was hidden (its frames held back) are simply there when it
  // shows again, as they would be had their entry run then.
  if (performance.now() - arrivedAt > STALE_MS) return;
  const height = window.innerHeight;
  const width = window.innerWidth;
  // Every rectangle first, then every animation: reading after a write would lay the page out again.
  const shown = batch.filter((el) => {
    if (!el.isConnected) return false;
    const r = el.getBoundingClientRect();
    return r.bottom > -MARGIN * height && r.top < (1 + MARGIN) * height && r.right >= 0 && r.left <= width;
  });
  for (const el of shown) el.animate(KEYFRAMES, { duration: DURATION_MS });
}

/** The card's entry (an action on its root): plays when `entering` is true. */
export function popIn(node: Element, entering: boolean): void {
  if (!entering || typeof node.animate !== 'function' || typeof requestAnimationFrame !== 'function') return;
  arriving.push(node);
  if (arriving.length > 1) return;
  // Stamped once the cards of this change are all in the page, which may take a while on a large board.
  queueMicrotask(() => (arrivedAt = performance.now()));
  requestAnimationFrame(enter);
}
