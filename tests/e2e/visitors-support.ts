// Helpers for the visitor and delivery browser tests: a page build with chosen settings, a static host
// whose files a test can change, a guest's first finished note, and a console that must stay quiet.
import { execFile } from 'node:child_process';
import { createServer, type IncomingMessage } from 'node:http';
import { mkdtemp, readFile, rm, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
import { promisify } from 'node:util';
import type { AddressInfo } from 'node:net';
import type { Page } from 'playwright-core';

const ROOT = resolve(__dirname, '../..');
const run = promisify(execFile);

/** Builds the page into a fresh temporary folder, with extra settings or as the extension's folder. */
export async function buildPage(options: { env?: Record<string, string>; extension?: boolean } = {}): Promise<{ dir: string; remove(): Promise<void> }> {
  const dir = await mkdtemp(join(tmpdir(), 'mq-build-'));
  const args = ['vite', 'build', '--outDir', dir, '--emptyOutDir', '--logLevel', 'error'];
  if (options.extension) args.push('--mode', 'extension');
  await run('npx', args, { cwd: ROOT, env: { ...process.env, ...options.env }, maxBuffer: 16 << 20 });
  return { dir, remove: () => rm(dir, { recursive: true, force: true }) };
}

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.webmanifest': 'application/manifest+json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
};

export interface ChangeableHost {
  url: string;
  origin: string;
  /** Paths requested so far, with their query. */
  requests: string[];
  /** Serves `body` for `path` from now on instead of the folder's file. */
  replace(path: string, body: string): void;
  close(): Promise<void>;
}

/** Serves a folder on a free loopback port, resolving clean paths as a web host does ("/faq" is "/faq.html"). */
export async function serveFolder(root: string): Promise<ChangeableHost> {
  const replaced = new Map<string, string>();
  const requests: string[] = [];
  const answer = async (req: IncomingMessage) => {
    const url = new URL(req.url ?? '/', 'http://host');
    requests.push(url.pathname + url.search);
    const path = url.pathname;
    if (replaced.has(path)) return { type: TYPES[extname(path)] ?? 'text/javascript', body: Buffer.from(replaced.get(path)!) };
    for (const candidate of [path, `${path}.html`, join(path, 'index.html')]) {
      const file = join(root, candidate);
      if (!file.startsWith(root)) break;
      try {
        if ((await stat(file)).isFile()) return { type: TYPES[extname(file)] ?? 'application/octet-stream', body: await readFile(file) };
      } catch {
        // try the next candidate
      }
    }
    return null;
  };
  const server = createServer((req, res) => {
    void answer(req).then((hit) => {
      if (!hit) return void res.writeHead(404).end();
      res.writeHead(200, { 'Content-Type': hit.type, 'Cache-Control': 'no-cache' });
      res.end(hit.body);
    });
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return {
    url: `${origin}/`,
    origin,
    requests,
    replace: (path, body) => replaced.set(path, body),
    close: () =>
      new Promise<void>((ok) => {
        server.closeAllConnections();
        server.close(() => ok());
      }),
  };
}

/** Collects every script error, console error and warning, and every failed request, of a page. */
export function watchConsole(page: Page): string[] {
  const noise: string[] = [];
  page.on('pageerror', (e) => noise.push(`pageerror: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error' || m.type() === 'warning') noise.push(`${m.type()}: ${m.text()}`);
  });
  page.on('requestfailed', (r) => {
    const error = r.failure()?.errorText;
    // The browser fetches the tab's icon on its own after a load; a reload or a link followed at
    // once cuts that fetch off, which is no fault of the page.
    if (error === 'net::ERR_ABORTED' && new URL(r.url()).pathname === '/favicon.svg') return;
    noise.push(`failed: ${r.url()} ${error}`);
  });
  return noise;
}

/** Waits for the guest's starter board. */
export async function boardShown(page: Page): Promise<void> {
  await page.locator('[data-drop-target="todo"] .note').first().waitFor();
}

/** Drags the starter note "drag me to done →" into the "Done" column. */
export async function finishStarterNote(page: Page): Promise<void> {
  const note = (await page.getByRole('button', { name: 'Open note: drag me to done →', exact: true }).boundingBox())!;
  const done = (await page.locator('[data-drop-target="done"]').boundingBox())!;
  await page.mouse.move(note.x + note.width / 2, note.y + note.height / 2);
  await page.mouse.down();
  await page.mouse.move(done.x + done.width / 2, done.y + 60, { steps: 12 });
  await page.mouse.up();
  await page.locator('[data-drop-target="done"] .note').first().waitFor();
}
