// Figures shared by the board benches: summaries with their spread, ratios of paired runs, the
// static-boxes baseline and the drag that both it and the board are measured with.
import { uptime, loadavg } from 'node:os';

export const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { n: s.length, mean: s.reduce((a, b) => a + b, 0) / Math.max(1, s.length), p50: at(0.5), p95: at(0.95), max: s[s.length - 1] };
};
export const fmt = (o) => Object.entries(o).map(([k, v]) => `${k} ${k === 'n' ? v : v.toFixed(1)}`).join(', ');
export const ratio = (a, b) => `${(a / b).toFixed(2)}×`;

/** Median of a list (the mean of the middle two for an even count). */
export function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

/** Median with its quartiles and extremes: "182 ms (quartiles 170–199, all 160–256)". */
export function spread(xs, unit = ' ms', digits = 0) {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p) => {
    const i = (s.length - 1) * p;
    return s[Math.floor(i)] + (s[Math.ceil(i)] - s[Math.floor(i)]) * (i - Math.floor(i));
  };
  const f = (v) => v.toFixed(digits);
  return `${f(median(s))}${unit} (quartiles ${f(q(0.25))}–${f(q(0.75))}, all ${f(s[0])}–${f(s[s.length - 1])}, n ${s.length})`;
}

/**
 * The ratio of two measurements taken in pairs, a and b of one pair side by side in time: the median
 * of the pairs' ratios, which a machine that slows down and speeds up between pairs moves far less
 * than a ratio of two medians.
 */
export const pairedRatios = (a, b) => a.map((x, i) => x / b[i]);

/** The machine's load when a figure was taken, to print beside it. */
export const machineLoad = () => `load average ${loadavg().map((l) => l.toFixed(2)).join(', ')} (up ${Math.round(uptime() / 60)} min)`;

/**
 * The baseline: `count` divs in three columns, the size and colour of notes, with no effects at all.
 * Each carries class "note" and sits in a [data-drop-target] column so both measurements find it alike.
 */
export const staticBoxes = (count) => `<!doctype html><meta charset="utf-8"><title>baseline</title>
<style>
  body { margin: 0; background: #b6884f; font: 20px sans-serif; }
  .board { display: flex; gap: 16px; padding: 80px 20px 20px; }
  section { flex: 1; display: flex; flex-wrap: wrap; justify-content: center; align-content: flex-start; }
  .note { width: 175px; min-height: 175px; margin: -6px -8px; padding: 14px; background: #fdf07c; translate: var(--dx, 0px) var(--dy, 0px); }
  .note.dragging { position: relative; z-index: 1000; }
</style>
<div class="board">${['todo', 'doing', 'done']
  .map((s, c) => `<section data-drop-target="${s}">${Array.from({ length: Math.ceil((count - c) / 3) }, (_, i) => `<div class="note">note ${i * 3 + c}</div>`).join('')}</section>`)
  .join('')}</div>
<script>
  let drag = null;
  addEventListener('pointerdown', (e) => {
    const n = e.target.closest('.note');
    if (!n) return;
    drag = { n, x: e.clientX, y: e.clientY };
    n.classList.add('dragging');
  });
  addEventListener('pointermove', (e) => {
    if (!drag) return;
    drag.n.style.setProperty('--dx', e.clientX - drag.x + 'px');
    drag.n.style.setProperty('--dy', e.clientY - drag.y + 'px');
  });
  addEventListener('pointerup', () => {
    if (!drag) return;
    document.querySelector('[data-drop-target="done"]').append(drag.n);
    drag.n.classList.remove('dragging');
    drag.n.style.cssText = '';
    drag = null;
  });
</script>`;

/** Frame intervals while the first "To do" note is dragged to "Done" and dropped; the drop's frames count too. */
export async function dragFrames(page) {
  const from = await page.locator('[data-drop-target="todo"] .note').first().boundingBox();
  const to = await page.locator('[data-drop-target="done"]').boundingBox();
  const x0 = from.x + from.width / 2;
  const y0 = from.y + from.height / 2;
  await page.mouse.move(x0, y0);
  await page.evaluate(() => {
    window.__frames = [];
    let last = performance.now();
    const tick = (t) => {
      window.__frames.push(t - last);
      last = t;
      if (window.__recording) requestAnimationFrame(tick);
    };
    window.__recording = true;
    requestAnimationFrame(tick);
  });
  await page.mouse.down();
  const steps = 120;
  for (let i = 1; i <= steps; i++) {
    await page.mouse.move(x0 + ((to.x + to.width / 2 - x0) * i) / steps, y0 + 40 * Math.sin(i / 10));
  }
  await page.mouse.up();
  await page.waitForTimeout(500);
  const frames = await page.evaluate(() => {
    window.__recording = false;
    return window.__frames.slice(1);
  });
  const landed = await page.evaluate(() => document.querySelectorAll('[data-drop-target="done"] .note').length);
  return { frames, landed };
}
