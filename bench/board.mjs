// Prints board paint and drag figures, each beside a baseline measured in the same run: a static
// page of 300 plain positioned divs, painted and dragged the same way. The machine is shared and
// noisy, so only the ratios mean much. Asserts nothing. Traffic stays on loopback.
import { readFile, readdir } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { brotliCompressSync, constants as zlib } from 'node:zlib';
import { inFreshProfile, serveFolder } from './servedBoards.mjs';
import { dragFrames, fmt, machineLoad, median, pairedRatios, ratio, spread, staticBoxes, stats } from './measure.mjs';

const DIST = resolve(import.meta.dirname ?? new URL('.', import.meta.url).pathname, '../dist');
const ROUNDS = Number(process.env.MQ_BENCH_RUNS ?? 15);
const NOTES = 300;
const VIEWPORT = { width: 1280, height: 900 };
// The first shipped build's embedded table, every file of it Brotli-compressed: the yardstick for
// what the page's scripts and styles cost to carry.
const FIRST_BUILD_BROTLI = 143_373;

const BASELINE = staticBoxes(NOTES);

// A copy of the board page as drawn, with its styles but without its scripts: what the look alone
// costs to paint, the least a page that draws the board before its script runs could reach.
let drawnCopy = '';

const server = await serveFolder(DIST, { '/__baseline': BASELINE, '/__copy': () => drawnCopy });
const origin = server.origin;
const boardUrl = `${origin}/`;
const baselineUrl = `${origin}/__baseline`;
const copyUrl = `${origin}/__copy`;

const withProfile = (fn, { workers = true } = {}) => inFreshProfile(fn, { viewport: VIEWPORT, workers });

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

/**
 * First paint of a page on a fresh profile, then again on the same profile once it is quiet (the
 * board's offline worker installed, as it is when a guest comes back): ROUNDS rounds, each taking
 * the board, its copy and the baseline side by side in time, in an order that turns round from one
 * round to the next. A first round warms the disk and the browser and is not counted.
 */
async function firstPaints() {
  const out = { board: { first: [], again: [] }, copy: { first: [], again: [] }, baseline: { first: [], again: [] }, startFiles: new Set() };
  const pages = [
    ['board', boardUrl],
    ['copy', copyUrl],
    ['baseline', baselineUrl],
  ];
  for (let round = -1; round < ROUNDS; round++) {
    const turn = Math.max(0, round) % pages.length;
    for (const [name, url] of [...pages.slice(turn), ...pages.slice(0, turn)]) {
      await withProfile(async (context) => {
        await context.addInitScript(markFirstBoard);
        const page = await context.newPage();
        for (const key of ['first', 'again']) {
          await page.goto(url);
          await page.waitForFunction(() => window.__firstBoard !== undefined);
          const ms = await page.evaluate(() => window.__firstBoard);
          if (round >= 0) out[name][key].push(ms);
          if (name === 'board' && round >= 0) for (const path of await startFiles(page)) out.startFiles.add(path);
          if (key === 'first') await quiet(page, name === 'board');
        }
      });
    }
  }
  return out;
}

/** Waits until the page has stopped working after its first paint: its worker (if it has one) installed. */
async function quiet(page, hasWorker) {
  if (hasWorker) {
    await page
      .evaluate(() => Promise.race([navigator.serviceWorker.ready, new Promise((ok) => setTimeout(ok, 15_000))]))
      .catch(() => {});
  }
  await page.waitForTimeout(500);
}

/** The page's own scripts and styles that had come by the frame that showed the first board. */
const startFiles = (page) =>
  page.evaluate(() =>
    performance
      .getEntriesByType('resource')
      .filter((r) => r.responseEnd <= window.__firstBoard && /\.(js|css)$/.test(new URL(r.name).pathname))
      .map((r) => new URL(r.name).pathname),
  );

/** The scripts written into the host page itself: they come with it, before any file. */
async function inlineScripts() {
  const html = await readFile(join(DIST, 'index.html'), 'utf8');
  return [...html.matchAll(/<script(?![^>]*\bsrc=)[^>]*>([\s\S]*?)<\/script>/g)].map((m) => Buffer.from(m[1]));
}

/** Raw and Brotli bytes of built files and inline scripts (Brotli at the quality the shell embeds them with). */
async function sizes(paths, inline = []) {
  let raw = 0;
  let brotli = 0;
  for (const bytes of [...(await Promise.all(paths.map((path) => readFile(join(DIST, path))))), ...inline]) {
    raw += bytes.length;
    brotli += brotliCompressSync(bytes, { params: { [zlib.BROTLI_PARAM_QUALITY]: 11 } }).length;
  }
  return { files: paths.length, inline: inline.length, raw, brotli };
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

async function drags() {
  const out = { board: [], baseline: [], landed: true, cards: 0 };
  for (let i = 0; i < Math.max(1, Math.ceil(ROUNDS / 5)); i++) {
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
      // No offline worker: it would answer the baseline's address with the board.
    }, { workers: false });
  }
  return out;
}

const loadAtStart = machineLoad();
await copyDrawnBoard();
const paints = await firstPaints();
const dragged = await drags();
await server.close();

const kb = (n) => `${(n / 1000).toFixed(1)} KB`;
const share = (s, goal) => `${((100 * s.brotli) / FIRST_BUILD_BROTLI).toFixed(1)}% of the first build's ${FIRST_BUILD_BROTLI} B (goal ≤ ${goal}%)`;
const inline = await inlineScripts();
const atStart = await sizes([...paints.startFiles].sort(), inline);
const everything = await sizes(await allScriptsAndStyles(), inline);
console.log(
  `start-up scripts and styles (come by the first board): ${atStart.files} files and ${atStart.inline} inline script(s), ${kb(atStart.raw)} raw, ${kb(atStart.brotli)} Brotli, ${share(atStart, 40)}`,
);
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
  const p = paints.board[key];
  const c = paints.copy[key];
  const q = paints.baseline[key];
  const paired = spread(pairedRatios(p, c), '×', 2);
  console.log(`first board paint, ${label} (ms since navigation, median):`);
  console.log(`  the board:                                 ${spread(p)}`);
  console.log(`  the drawn board copied without its scripts: ${spread(c)}`);
  console.log(`  baseline, static page of ${NOTES} divs:          ${spread(q)}`);
  console.log(`  board ÷ copy, round by round: ${paired} (goal ≤ ${goal}×); ratio of the medians ${ratio(median(p), median(c))}`);
  console.log(`  board ÷ baseline: ${ratio(median(p), median(q))}; copy ÷ baseline: ${ratio(median(c), median(q))}`);
}
console.log(`machine: ${loadAtStart} at the start, ${machineLoad()} at the end`);
