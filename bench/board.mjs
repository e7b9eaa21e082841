// Prints board paint and drag figures; asserts nothing. Traffic stays on loopback.
import { createServer } from 'node:http';
import { readFile, stat, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
import { chromium } from 'playwright-core';

const DIST = resolve(import.meta.dirname ?? new URL('.', import.meta.url).pathname, '../dist');
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.svg': 'image/svg+xml' };
const RUNS = Number(process.env.MQ_BENCH_RUNS ?? 7);
const NOTES = 300;

const server = createServer(async (req, res) => {
  let file = join(DIST, decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname));
  if (!file.startsWith(DIST)) file = join(DIST, 'index.html');
  try {
    if (!(await stat(file)).isFile()) throw new Error();
  } catch {
    file = join(DIST, 'index.html');
  }
  res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream', 'Cache-Control': 'no-store' });
  res.end(await readFile(file));
});
await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
const url = `http://127.0.0.1:${server.address().port}/`;

const args = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run'];
const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { n: s.length, mean: s.reduce((a, b) => a + b, 0) / s.length, p50: at(0.5), p95: at(0.95), max: s[s.length - 1] };
};
const fmt = (o) => Object.entries(o).map(([k, v]) => `${k} ${k === 'n' ? v : v.toFixed(1)}`).join(', ');

async function withProfile(fn) {
  const dir = await mkdtemp(join(tmpdir(), 'mq-bench-'));
  const context = await chromium.launchPersistentContext(dir, { executablePath: '/usr/bin/chromium', headless: true, args, viewport: { width: 1280, height: 900 } });
  try {
    return await fn(context);
  } finally {
    await context.close();
    await rm(dir, { recursive: true, force: true });
  }
}

// Marks the frame in which the first note card is on screen, in ms since navigation start.
const markFirstBoard = () => {
  new MutationObserver((_, obs) => {
    if (!document.querySelector('.note')) return;
    obs.disconnect();
    requestAnimationFrame(() => requestAnimationFrame(() => (window.__firstBoard = performance.now())));
  }).observe(document, { childList: true, subtree: true });
};

// 1. Navigation to first painted board: the first visit (starter board made) and a return visit.
const first = [];
const again = [];
for (let i = 0; i < RUNS; i++) {
  await withProfile(async (context) => {
    await context.addInitScript(markFirstBoard);
    const page = await context.newPage();
    for (const into of [first, again]) {
      await page.goto(url);
      await page.waitForFunction(() => window.__firstBoard !== undefined);
      into.push(await page.evaluate(() => window.__firstBoard));
    }
  });
}
console.log(`first board paint after navigation, new guest (ms): ${fmt(stats(first))}`);
console.log(`first board paint after navigation, returning guest (ms): ${fmt(stats(again))}`);

// 2. Frame times while dragging one note from "To do" to "Done" over a board of 300 notes.
await withProfile(async (context) => {
  const page = await context.newPage();
  await page.goto(url);
  await page.locator('.note').first().waitFor();
  await page.evaluate(async (count) => {
    const db = await new Promise((ok) => {
      const r = indexedDB.open('marblequill');
      r.onsuccess = () => ok(r.result);
    });
    const boards = await new Promise((ok) => {
      const r = db.transaction('boards').objectStore('boards').getAll();
      r.onsuccess = () => ok(r.result);
    });
    const board = boards[0];
    const statuses = ['todo', 'doing', 'done'];
    board.tickets = Array.from({ length: count }, (_, i) => ({
      id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
      board_id: board.id,
      status: statuses[i % 3],
      name: `note ${i}`,
      description: i % 2 ? 'a line of description' : null,
      assignee: null,
      color: null,
      drawing: null,
      checklist: i % 5 === 0 ? [{ id: `c${i}`, text: 'a step', done: false }] : null,
      focus_count: 0,
      position: i + 1,
      rotation: ((i * 37) % 600) / 100 - 3,
      created_at: '2026-01-01T00:00:00.000Z',
      updated_at: '2026-01-01T00:00:00.000Z',
      done_at: null,
    }));
    await new Promise((ok) => {
      const tx = db.transaction('boards', 'readwrite');
      tx.objectStore('boards').put(board);
      tx.oncomplete = ok;
    });
  }, NOTES);
  await page.reload();
  await page.locator('[data-drop-target="done"] .note').first().waitFor();
  const cards = await page.locator('.note').count();

  const from = (await page.locator('[data-drop-target="todo"] .note').first().boundingBox());
  const to = (await page.locator('[data-drop-target="done"]').boundingBox());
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
  const moved = await page.evaluate(() => document.querySelectorAll('[data-drop-target="done"] .note').length);
  console.log(`drag across a board of ${cards} cards, ${steps} pointer moves (frame interval ms): ${fmt(stats(frames))}; frames over 20 ms: ${frames.filter((f) => f > 20).length}`);
  console.log(`  (the note landed in "Done": ${moved === NOTES / 3 + 1 ? 'yes' : 'no'})`);
});

server.close();
