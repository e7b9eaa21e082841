// Prints board paint and drag figures, each beside a baseline measured in the same run: a static
// page of 300 plain positioned divs, painted and dragged the same way. The machine is shared and
// noisy, so only the ratios mean much. Asserts nothing. Traffic stays on loopback.
import { createServer } from 'node:http';
import { readFile, readdir, stat, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
import { brotliCompressSync, constants as zlib } from 'node:zlib';
import { chromium } from 'playwright-core';

const DIST = resolve(import.meta.dirname ?? new URL('.', import.meta.url).pathname, '../dist');
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.svg': 'image/svg+xml' };
const RUNS = Number(process.env.MQ_BENCH_RUNS ?? 7);
const NOTES = 300;
const VIEWPORT = { width: 1280, height: 900 };
// The first shipped build's embedded table, every file of it Brotli-compressed: the yardstick for
// what the page's scripts and styles cost to carry.
const FIRST_BUILD_BROTLI = 143_373;

// The baseline: 300 divs in three columns, the size and colour of notes, with no effects at all.
// Each carries class "note" and sits in a [data-drop-target] column so both measurements find it alike.
const BASELINE = `<!doctype html><meta charset="utf-8"><title>baseline</title>
<style>
  body { margin: 0; background: #b6884f; font: 20px sans-serif; }
  .board { display: flex; gap: 16px; padding: 80px 20px 20px; }
  section { flex: 1; display: flex; flex-wrap: wrap; justify-content: center; align-content: flex-start; }
  .note { width: 175px; min-height: 175px; margin: -6px -8px; padding: 14px; background: #fdf07c; translate: var(--dx, 0px) var(--dy, 0px); }
  .note.dragging { position: relative; z-index: 1000; }
</style>
<div class="board">${['todo', 'doing', 'done']
  .map((s, c) => `<section data-drop-target="${s}">${Array.from({ length: NOTES / 3 }, (_, i) => `<div class="note">note ${i * 3 + c}</div>`).join('')}</section>`)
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

// A copy of the board page as drawn, with its styles but without its scripts: what the look alone
// costs to paint, the least a page that draws the board before its script runs could reach.
let drawnCopy = '';

const server = createServer(async (req, res) => {
  const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
  if (path === '/__baseline' || path === '/__copy') {
    res.writeHead(200, { 'Content-Type': TYPES['.html'], 'Cache-Control': 'no-store' });
    res.end(path === '/__baseline' ? BASELINE : drawnCopy);
    return;
  }
  let file = join(DIST, path);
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
const origin = `http://127.0.0.1:${server.address().port}`;
const boardUrl = `${origin}/`;
const baselineUrl = `${origin}/__baseline`;
const copyUrl = `${origin}/__copy`;

const args = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run'];
const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { n: s.length, mean: s.reduce((a, b) => a + b, 0) / s.length, p50: at(0.5), p95: at(0.95), max: s[s.length - 1] };
};
const fmt = (o) => Object.entries(o).map(([k, v]) => `${k} ${k === 'n' ? v : v.toFixed(1)}`).join(', ');
const ratio = (a, b) => `${(a / b).toFixed(2)}×`;

async function withProfile(fn) {
  const dir = await mkdtemp(join(tmpdir(), 'mq-bench-'));
  const context = await chromium.launchPersistentContext(dir, { executablePath: '/usr/bin/chromium', headless: true, args, viewport: VIEWPORT });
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

/** The board page as a new guest sees it once drawn, its scripts taken out. */
async function copyDrawnBoard() {
  drawnCopy = await withProfile(async (context) => {
    const page = await context.newPage();
    await page.goto(boardUrl);
    await page.locator('.note').first().waitFor();
    await page.waitForTimeout(500);
    return page.evaluate(() => {
      const root = document.documentElement.cloneNode(true);
      // The landing below the board is laid out only as it nears the screen; a page drawn ahead would leave it out too.
      for (const el of root.querySelectorAll('script, link[rel="modulepreload"], #guest-landing')) el.remove();
      return `<!doctype html>${root.outerHTML}`;
    });
  });
}

/** First paint of a page on a fresh profile, then again on the same profile; RUNS times, the pages interleaved. */
async function firstPaints() {
  const out = { board: { first: [], again: [] }, copy: { first: [], again: [] }, baseline: { first: [], again: [] }, startFiles: new Set() };
  for (let i = 0; i < RUNS; i++) {
    for (const [name, url] of [
      ['board', boardUrl],
      ['copy', copyUrl],
      ['baseline', baselineUrl],
    ]) {
      await withProfile(async (context) => {
        await context.addInitScript(markFirstBoard);
        const page = await context.newPage();
        for (const into of [out[name].first, out[name].again]) {
          await page.goto(url);
          await page.waitForFunction(() => window.__firstBoard !== undefined);
          into.push(await page.evaluate(() => window.__firstBoard));
          if (name === 'board') for (const path of await startFiles(page)) out.startFiles.add(path);
        }
      });
    }
  }
  return out;
}

/** The page's own scripts and styles that had come by the frame that showed the first board. */
const startFiles = (page) =>
  page.evaluate(() =>
    performance
      .getEntriesByType('resource')
      .filter((r) => r.responseEnd <= window.__firstBoard && /\.(js|css)$/.test(new URL(r.name).pathname))
      .map((r) => new URL(r.name).pathname),
  );

/** Raw and Brotli bytes of built files (Brotli at the quality the shell embeds them with). */
async function sizes(paths) {
  let raw = 0;
  let brotli = 0;
  for (const path of paths) {
    const bytes = await readFile(join(DIST, path));
    raw += bytes.length;
    brotli += brotliCompressSync(bytes, { params: { [zlib.BROTLI_PARAM_QUALITY]: 11 } }).length;
  }
  return { files: paths.length, raw, brotli };
}

/** Every script and style of the page (the offline worker's own script aside). */
const allScriptsAndStyles = async () =>
  (await readdir(join(DIST, 'assets'))).filter((n) => /\.(js|css)$/.test(n)).map((n) => `/assets/${n}`);

/** Seeds the guest's starter board with `count` notes in the page's own database. */
async function seedNotes(page, count) {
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
    db.close();
  }, count);
}

/** Frame intervals while the first "To do" note is dragged to "Done" and dropped; the drop's frames count too. */
async function dragFrames(page) {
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

async function drags() {
  const out = { board: [], baseline: [], landed: true, cards: 0 };
  for (let i = 0; i < Math.max(1, Math.ceil(RUNS / 3)); i++) {
    await withProfile(async (context) => {
      const page = await context.newPage();
      await page.goto(boardUrl);
      await page.locator('.note').first().waitFor();
      await seedNotes(page, NOTES);
      await page.reload();
      await page.locator('[data-drop-target="done"] .note').first().waitFor();
      out.cards = await page.locator('.note').count();
      // Let the fonts and the first paint settle before measuring.
      await page.waitForTimeout(300);
      const run = await dragFrames(page);
      out.board.push(...run.frames);
      out.landed &&= run.landed === NOTES / 3 + 1;

      await page.goto(baselineUrl);
      await page.locator('.note').first().waitFor();
      await page.waitForTimeout(300);
      out.baseline.push(...(await dragFrames(page)).frames);
    });
  }
  return out;
}

await copyDrawnBoard();
const paints = await firstPaints();
const dragged = await drags();
server.close();

const kb = (n) => `${(n / 1000).toFixed(1)} KB`;
const share = (s, goal) => `${((100 * s.brotli) / FIRST_BUILD_BROTLI).toFixed(1)}% of the first build's ${FIRST_BUILD_BROTLI} B (goal ≤ ${goal}%)`;
const atStart = await sizes([...paints.startFiles].sort());
const everything = await sizes(await allScriptsAndStyles());
console.log(`start-up scripts and styles (come by the first board): ${atStart.files} files, ${kb(atStart.raw)} raw, ${kb(atStart.brotli)} Brotli, ${share(atStart, 40)}`);
console.log(`  ${[...paints.startFiles].sort().join(', ')}`);
console.log(`  every script and style of the page together: ${everything.files} files, ${kb(everything.raw)} raw, ${kb(everything.brotli)} Brotli, ${share(everything, 70)}`);

const over = (xs) => xs.filter((f) => f > 20).length;
const b = stats(dragged.board);
const s = stats(dragged.baseline);
console.log(`drag across ${dragged.cards} cards (frame interval ms): ${fmt(b)}; frames over 20 ms: ${over(dragged.board)}`);
console.log(`  baseline, ${NOTES} static divs dragged alike:     ${fmt(s)}; frames over 20 ms: ${over(dragged.baseline)}`);
console.log(`  drag p95 ratio: ${ratio(b.p95, s.p95)} (goal ≤ 1.25×); the note landed in "Done": ${dragged.landed ? 'yes' : 'no'}`);
for (const [label, key, goal] of [
  ['new guest', 'first', 1.35],
  ['returning guest', 'again', 1.25],
]) {
  const p = stats(paints.board[key]);
  const c = stats(paints.copy[key]);
  const q = stats(paints.baseline[key]);
  console.log(`first board paint, ${label} (ms since navigation): ${fmt(p)}`);
  console.log(`  baseline, static page of ${NOTES} divs:               ${fmt(q)}`);
  console.log(`  median ratio: ${ratio(p.p50, q.p50)} (goal ≤ 1.5×)`);
  console.log(`  the drawn board copied without its scripts:     ${fmt(c)}; ${ratio(c.p50, q.p50)} the baseline`);
  console.log(`  the board beside its script-less copy, median ratio: ${ratio(p.p50, c.p50)} (goal ≤ ${goal}×)`);
}
