// Shared helpers for browser tests: a loopback static host for dist/ and Debian's Chromium.
import { afterAll, beforeAll, expect } from 'vitest';
import { createServer, type Server } from 'node:http';
import { readFile, stat, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import { chromium, type Browser, type BrowserContext, type Locator, type Page } from 'playwright-core';
import type { AddressInfo } from 'node:net';

export const DIST = resolve(__dirname, '../../dist');
export const CHROMIUM = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium';
export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--no-first-run',
  '--disable-quic',
  '--disable-sync',
];

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.ico': 'image/vnd.microsoft.icon',
  '.webmanifest': 'application/manifest+json',
};

async function isFile(p: string): Promise<boolean> {
  try {
    return (await stat(p)).isFile();
  } catch {
    return false;
  }
}

export interface StaticHost {
  url: string;
  origin: string;
  close(): Promise<void>;
}

/** Serves dist/ on a free loopback port with the same fallbacks as the shell: path, .html, /index.html, host page. */
export async function serveDist(root = DIST): Promise<StaticHost> {
  const server: Server = createServer(async (req, res) => {
    let path = '/';
    try {
      path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    } catch {
      path = '/';
    }
    const safe = normalize(path).replace(/^(\.\.[/\\])+/, '');
    const candidates = [safe, `${safe}.html`, join(safe, 'index.html'), '/index.html'];
    for (const c of candidates) {
      const file = join(root, c);
      if (!file.startsWith(root) || !(await isFile(file))) continue;
      const body = await readFile(file);
      res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream', 'Cache-Control': 'no-store' });
      res.end(body);
      return;
    }
    res.writeHead(404).end();
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address() as AddressInfo;
  const origin = `http://127.0.0.1:${port}`;
  return {
    url: `${origin}/`,
    origin,
    close: () => new Promise<void>((ok) => server.close(() => ok())),
  };
}

export interface BrowserSession {
  context: BrowserContext;
  close(): Promise<void>;
}

/** A persistent context on a fresh profile folder, so storage behaves as for a real user across reloads. */
export async function launchBrowser(options: Parameters<typeof chromium.launchPersistentContext>[1] = {}): Promise<BrowserSession> {
  const profile = await mkdtemp(join(tmpdir(), 'mq-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1280, height: 800 },
    ...options,
  });
  return {
    context,
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

export type { Browser };

/** Registers a static host for dist/ and a fresh browser for the whole test file. */
export function usePageHost(options: Parameters<typeof launchBrowser>[0] = {}): { host: StaticHost; browser: BrowserSession } {
  const env = {} as { host: StaticHost; browser: BrowserSession };
  beforeAll(async () => {
    env.host = await serveDist();
    env.browser = await launchBrowser(options);
  });
  afterAll(async () => {
    await env.browser?.close();
    await env.host?.close();
  });
  return env;
}

/** The board records the page keeps in its own database, as stored. */
export function readStoredBoards(page: Page): Promise<any[]> {
  return readStoredAll(page, 'boards');
}

/** The stored record of the note with that name, if any. */
export async function readStoredNote(page: Page, name: string): Promise<any> {
  return (await readStoredBoards(page)).flatMap((b) => b.tickets).find((t) => t.name === name);
}

/** The stored board records once there are any: a new guest's first board shows before its one write is in. */
export async function readStoredBoardsOnceMade(page: Page): Promise<any[]> {
  let boards: any[] = [];
  await expect.poll(async () => (boards = await readStoredBoards(page)).length).toBeGreaterThan(0);
  return boards;
}

/** One value (by key) or every value (`key` null) of an object store of the page's own database. */
function readStored(page: Page, store: string, key: string | null): Promise<any> {
  return page.evaluate(
    ([name, k]) =>
      new Promise<unknown>((ok, fail) => {
        const open = indexedDB.open('marblequill');
        open.onerror = () => fail(open.error);
        open.onsuccess = () => {
          const db = open.result;
          const objects = db.transaction(name).objectStore(name);
          const read = k === null ? objects.getAll() : objects.get(k);
          read.onsuccess = () => {
            db.close();
            ok(read.result ?? null);
          };
          read.onerror = () => fail(read.error);
        };
      }),
    [store, key] as const,
  );
}

/** Every value of one object store of the page's own database, as stored. */
export function readStoredAll(page: Page, store: string): Promise<any[]> {
  return readStored(page, store, null);
}

/** One value of the page's own database's "meta" store (the guest mark is "guestMode"), or null. */
export function readStoredMeta(page: Page, key: string): Promise<unknown> {
  return readStored(page, 'meta', key);
}

/** Replaces one board record in the page's own database. */
export function writeStoredBoard(page: Page, board: unknown): Promise<void> {
  return page.evaluate(
    (record) =>
      new Promise<void>((ok, fail) => {
        const open = indexedDB.open('marblequill');
        open.onerror = () => fail(open.error);
        open.onsuccess = () => {
          const db = open.result;
          const tx = db.transaction('boards', 'readwrite');
          tx.objectStore('boards').put(record);
          tx.oncomplete = () => {
            db.close();
            ok();
          };
          tx.onerror = () => fail(tx.error);
        };
      }),
    board,
  );
}

/** Until the page has drawn two frames: what its last input changed on screen is there by then. */
export const twoFrames = (page: Page) =>
  page.evaluate(() => new Promise<void>((ok) => requestAnimationFrame(() => requestAnimationFrame(() => ok()))));

/** Drags a note card with the mouse into a column ("todo", "doing", "done"), below whatever it holds. */
export async function dragToColumn(page: Page, card: Locator, column: string): Promise<void> {
  const from = (await card.boundingBox())!;
  const to = (await page.locator(`[data-drop-target="${column}"]`).boundingBox())!;
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(to.x + to.width / 2, to.y + 120, { steps: 15 });
  await page.mouse.up();
}
