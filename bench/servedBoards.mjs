// A signed-in board page against the real service binary, for the benches that need one: a loopback
// host, the service on a fresh database, the page built for that service, one account holding a
// small board and a board at the service's bound of 2,000 notes, all made through the API.
// The notes are the same on every run (tilts included), so screenshots of two builds compare pixel for pixel.
import { createServer } from 'node:http';
import { mkdtemp, readFile, rm, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

export const ROOT = resolve(import.meta.dirname ?? new URL('.', import.meta.url).pathname, '..');
export const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run'];
export const LARGE = 2000;

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.webmanifest': 'application/manifest+json',
};

/**
 * Serves a folder on a free loopback port with the shell's fallbacks (path, then the host page);
 * `extra` maps paths to HTML the bench makes itself. Nothing is cached.
 */
export async function serveFolder(dir, extra = {}) {
  const server = createServer(async (req, res) => {
    let path = '/';
    try {
      path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    } catch {}
    if (Object.hasOwn(extra, path)) {
      res.writeHead(200, { 'Content-Type': TYPES['.html'], 'Cache-Control': 'no-store' });
      res.end(typeof extra[path] === 'function' ? extra[path]() : extra[path]);
      return;
    }
    let file = join(dir, normalize(path));
    if (!file.startsWith(dir)) file = join(dir, 'index.html');
    try {
      if (!(await stat(file)).isFile()) throw new Error();
    } catch {
      file = join(dir, 'index.html');
    }
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream', 'Cache-Control': 'no-store' });
    res.end(await readFile(file));
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return { origin, url: `${origin}/`, close: () => new Promise((ok) => server.close(ok)) };
}

/** Runs `fn` with a browser on a fresh profile of its own, removed afterwards; `workers` false blocks offline workers. */
export async function inFreshProfile(fn, { viewport, workers = true }) {
  const dir = await mkdtemp(join(tmpdir(), 'mq-bench-'));
  const context = await chromium.launchPersistentContext(dir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    viewport,
    serviceWorkers: workers ? 'allow' : 'block',
  });
  try {
    return await fn(context);
  } finally {
    await context.close();
    await rm(dir, { recursive: true, force: true });
  }
}

/** The browser tests' service runner (TypeScript), bundled for Node. */
async function serviceRunner(work) {
  const { build } = await import('rolldown');
  const out = join(work, 'service.mjs');
  await build({ input: join(ROOT, 'tests/e2e/service.ts'), platform: 'node', output: { file: out, format: 'esm' }, logLevel: 'silent' });
  return import(pathToFileURL(out).href);
}

const STATUSES = ['todo', 'doing', 'done'];
const COLORS = [null, '#fbcf6a', null, '#f9b1c5', null, '#bbe09f', '#9bd0e8', null, '#fcb37a'];
const WORDS = ['call the printer', 'fix the gate', 'order more paper', 'plan the week', 'water the plants', 'draft the letter', 'sort receipts', 'book the hall'];
const DRAWING =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 400 400" width="400" height="400">' +
  '<path d="M60 300 C120 120 200 80 340 120" fill="none" stroke="#2a1c08" stroke-width="10" stroke-linecap="round"/>' +
  '<circle cx="200" cy="240" r="60" fill="none" stroke="#c0392b" stroke-width="8"/></svg>';
const uuid = (kind, i) => `00000000-0000-4000-${kind}-${String(i).padStart(12, '0')}`;

/** Note `i` of a board: every kind of card content turns up, spread the same way on every run. */
export function noteSeed(boardId, board, i) {
  return {
    id: uuid(`800${board}`, i),
    board_id: boardId,
    status: STATUSES[i % 3],
    name: i % 11 === 0 ? `${WORDS[i % WORDS.length]} and then ${WORDS[(i + 3) % WORDS.length]} (${i})` : `${WORDS[i % WORDS.length]} ${i}`,
    description: i % 2 ? `a line of description for ${i}` : i % 13 === 0 ? 'two lines\nof description' : null,
    assignee: i % 7 === 0 ? 'sam' : null,
    color: COLORS[i % COLORS.length],
    drawing: i % 25 === 12 ? DRAWING : null,
    checklist: i % 5 === 0 ? Array.from({ length: 1 + (i % 7) }, (_, k) => ({ id: `s${i}-${k}`, text: `step ${k + 1}`, done: k % 3 === 0 })) : null,
    position: i + 1,
    rotation: ((i * 37) % 600) / 100 - 3,
  };
}

/**
 * Starts everything; `root` is the source tree whose page is built (another checkout for a before
 * and after), `extra` pages of the bench's own served beside it (see serveFolder); `minify` false
 * keeps the names in the page's scripts, for a readable profile.
 * Gives { url, origin, token, small, large (board ids), close }.
 */
export async function servedBoards({ root = ROOT, largeNotes = LARGE, extra = {}, minify = true } = {}) {
  const work = await mkdtemp(join(tmpdir(), 'mq-bench-served-'));
  const pageDir = join(work, 'page');
  const host = await serveFolder(pageDir, extra);
  process.env.MQ_SERVICE_BIN ??= join(ROOT, 'build/service/marblequill-service');
  const { startService, signIn, callService } = await serviceRunner(work);
  const svc = await startService({ allowedOrigins: [host.origin], appUrl: host.url });
  try {
    const { build } = await import('vite');
    process.env.VITE_API_BASE_URL = svc.apiUrl;
    await build({ configFile: join(root, 'vite.config.ts'), root: join(root, 'web'), logLevel: 'silent', build: { outDir: pageDir, emptyOutDir: true, minify } });

    const { token } = await signIn(svc, 'bench@example.com');
    const call = (method, path, body) => callService(svc, token, method, path, body);
    const small = uuid('8000', 1);
    const large = uuid('8000', 2);
    await call('POST', '/boards', { id: small, name: 'a few notes', position: 1 });
    await call('POST', '/boards', { id: large, name: 'everything', position: 2 });
    for (let i = 0; i < 3; i++) await call('POST', '/tickets', noteSeed(small, 1, i));
    // A few at a time: the service takes them in turn anyway, and the bench starts sooner.
    for (let i = 0; i < largeNotes; i += 8) {
      await Promise.all(Array.from({ length: Math.min(8, largeNotes - i) }, (_, k) => call('POST', '/tickets', noteSeed(large, 2, i + k))));
    }
    return {
      url: host.url,
      origin: host.origin,
      token,
      small,
      large,
      async close() {
        await svc.stop();
        await host.close();
        await rm(work, { recursive: true, force: true });
      },
    };
  } catch (e) {
    await svc.stop();
    await host.close();
    await rm(work, { recursive: true, force: true });
    throw e;
  }
}

/** An init script for a context: every page of it opens signed in as the bench's account, on board `boardId`. */
export const signedInOn = (token, boardId) => ({
  content: `try { localStorage.setItem('marblequill.token', ${JSON.stringify(token)}); localStorage.setItem('marblequill.activeBoardId', ${JSON.stringify(boardId)}); } catch {}`,
});
