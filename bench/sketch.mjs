// Prints sketch pad figures; asserts nothing. Traffic stays on loopback.
// In headless Chromium, for pixel ratios 1 and 2: a 2,000-sample mouse stroke drawn over 100 committed
// strokes, with the latency from each pointer event's timeStamp to the end of the frame that painted it,
// the frame times meanwhile, and the time the pad takes to commit the stroke on release.
// In Node: the time `sketchToSvg` takes for the same 101 strokes, and the document's size.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';
import { build } from 'rolldown';
import { preview } from 'vite';

const ROOT = resolve(import.meta.dirname ?? new URL('.', import.meta.url).pathname, '..');
const COMMITTED = 100;
const SAMPLES = 2000;
const VIEW = { width: 1280, height: 800 };

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { n: s.length, mean: s.reduce((a, b) => a + b, 0) / Math.max(1, s.length), p50: at(0.5), p95: at(0.95), max: s[s.length - 1] };
};
const fmt = (o) => Object.entries(o).map(([k, v]) => `${k} ${k === 'n' ? v : v.toFixed(1)}`).join(', ');

// The committed strokes: short wavy lines spread over the pad, 20 samples each.
const strokeAt = (i) => {
  const x0 = 80 + (i % 10) * 110;
  const y0 = 90 + Math.floor(i / 10) * 60;
  return Array.from({ length: 20 }, (_, k) => [x0 + k * 4, y0 + Math.sin(k / 3 + i) * 12]);
};
// The measured stroke: a long loop across the pad.
const loopAt = (k) => [640 + 450 * Math.cos((k / SAMPLES) * Math.PI * 6), 400 + 260 * Math.sin((k / SAMPLES) * Math.PI * 4)];

// vite's own preview server hands out the built page on loopback.
const server = await preview({ configFile: false, root: ROOT, logLevel: 'silent', build: { outDir: 'dist' }, preview: { host: '127.0.0.1', port: 0 } });
const url = server.resolvedUrls.local[0];
const args = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run'];

async function padRun(ratio) {
  const dir = await mkdtemp(join(tmpdir(), 'mq-bench-'));
  const context = await chromium.launchPersistentContext(dir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args,
    viewport: VIEW,
    deviceScaleFactor: ratio,
  });
  try {
    const page = await context.newPage();
    await page.goto(url);
    await page.locator('[data-drop-target="todo"]').waitFor();
    await page.keyboard.press('n');
    await page.getByTitle('Draw this note instead').click();
    await page.locator('canvas.surface').waitFor();

    // The committed strokes, through synthetic pointer events: quick, and the same for every run.
    await page.evaluate(
      async ({ strokes }) => {
        const surface = document.querySelector('canvas.surface');
        const fire = (type, [x, y]) =>
          surface.dispatchEvent(new PointerEvent(type, { pointerId: 7, pointerType: 'mouse', button: 0, buttons: 1, clientX: x, clientY: y, pressure: 0.5, bubbles: true }));
        for (const points of strokes) {
          fire('pointerdown', points[0]);
          for (const p of points.slice(1)) fire('pointermove', p);
          fire('pointerup', points[points.length - 1]);
        }
        await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
      },
      { strokes: Array.from({ length: COMMITTED }, (_, i) => strokeAt(i)) },
    );

    // Instruments: listeners on the window see each event after the pad's own handler on the surface.
    await page.evaluate(() => {
      const log = { latency: [], frames: new Map(), samples: 0, commit: [] };
      window.__bench = log;
      const afterPaint = (fn) => {
        const ch = new MessageChannel();
        ch.port1.onmessage = fn;
        ch.port2.postMessage(0);
      };
      window.addEventListener('pointermove', (e) => {
        log.samples += e.getCoalescedEvents?.().length || 1;
        const stamp = e.timeStamp;
        requestAnimationFrame((frameStart) => {
          afterPaint(() => {
            const end = performance.now();
            log.latency.push(end - stamp);
            log.frames.set(frameStart, end - frameStart);
          });
        });
      });
      let t0 = 0;
      window.addEventListener('pointerup', () => (t0 = performance.now()), true);
      window.addEventListener('pointerup', () => log.commit.push(performance.now() - t0));
    });

    const first = loopAt(0);
    await page.mouse.move(first[0], first[1]);
    await page.mouse.down();
    for (let k = 1; k < SAMPLES; k++) {
      const [x, y] = loopAt(k);
      await page.mouse.move(x, y);
    }
    await page.mouse.up();
    await page.waitForTimeout(300);
    const result = await page.evaluate(() => {
      const { latency, frames, samples, commit } = window.__bench;
      return { latency, frames: [...frames.values()], samples, commit };
    });
    const items = await page.evaluate(() => document.querySelector('button[title^="Undo"]')?.disabled === false);
    await page.getByRole('button', { name: 'save note' }).click();
    await page.locator('.draw-overlay').waitFor({ state: 'detached' });
    const drawing = await page.evaluate(
      () =>
        new Promise((ok) => {
          const open = indexedDB.open('marblequill');
          open.onsuccess = () => {
            const all = open.result.transaction('boards').objectStore('boards').getAll();
            all.onsuccess = () => ok(all.result.flatMap((b) => b.tickets).find((t) => t.drawing)?.drawing ?? '');
          };
        }),
    );
    return { ...result, items, drawingBytes: Buffer.byteLength(drawing), paths: (drawing.match(/<path /g) ?? []).length };
  } finally {
    await context.close();
    await rm(dir, { recursive: true, force: true });
  }
}

for (const ratio of [1, 2]) {
  const r = await padRun(ratio);
  console.log(`pixel ratio ${ratio}: ${SAMPLES} mouse moves sent, ${r.samples} samples reached the pad over ${r.latency.length} pointer events, ${COMMITTED} strokes committed before`);
  console.log(`  latency, event timeStamp to end of painting frame (ms): ${fmt(stats(r.latency))}`);
  console.log(`  frame time, frame start to end of painting (ms): ${fmt(stats(r.frames))}; frames over 16.7 ms: ${r.frames.filter((f) => f > 16.7).length}`);
  console.log(`  committing the stroke on release (ms): ${r.commit.map((c) => c.toFixed(1)).join(', ')}`);
  console.log(`  saved document: ${r.paths} paths, ${r.drawingBytes} bytes`);
}
await server.close();

// sketchToSvg in Node, on the same strokes with the samples the pad would hold.
const dir = await mkdtemp(join(tmpdir(), 'mq-bench-svg-'));
try {
  const out = join(dir, 'sketchFormat.mjs');
  await build({ input: join(ROOT, 'web/sketch/sketchFormat.ts'), output: { file: out, format: 'esm' }, logLevel: 'silent' });
  const { sketchToSvg } = await import(pathToFileURL(out).href);
  const stroke = (points) => ({ kind: 'stroke', tool: 'pen', points: points.map(([x, y]) => [x, y, 0.5]), color: '#2a1c08', size: 12, simulatePressure: true });
  const items = [...Array.from({ length: COMMITTED }, (_, i) => stroke(strokeAt(i))), stroke(Array.from({ length: SAMPLES }, (_, k) => loopAt(k)))];
  const times = [];
  let svg = '';
  for (let run = 0; run < 15; run++) {
    const t0 = performance.now();
    svg = sketchToSvg(items, VIEW.width, VIEW.height);
    times.push(performance.now() - t0);
  }
  console.log(`sketchToSvg, ${COMMITTED} strokes of 20 samples + one of ${SAMPLES} (ms): ${fmt(stats(times.slice(1)))}; first call ${times[0].toFixed(1)}`);
  console.log(`  document: ${Buffer.byteLength(svg)} bytes`);
} finally {
  await rm(dir, { recursive: true, force: true });
}
