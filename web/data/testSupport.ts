// Doubles for the data-layer tests: browser storage, window events, a fresh
// IndexedDB per test and a scripted board service behind fetch.
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { vi } from 'vitest';
import { resetCacheForTests } from './cache';
import { syncChannel } from './sync';
import type { Board, NotebookPage, Ticket } from './types';

export class MemoryStorage implements Storage {
  private map = new Map<string, string>();
  get length(): number {
    return this.map.size;
  }
  clear(): void {
    this.map.clear();
  }
  getItem(key: string): string | null {
    return this.map.has(key) ? this.map.get(key)! : null;
  }
  key(index: number): string | null {
    return [...this.map.keys()][index] ?? null;
  }
  removeItem(key: string): void {
    this.map.delete(key);
  }
  setItem(key: string, value: string): void {
    this.map.set(key, String(value));
  }
}

/** Storage, a window that takes events and an empty database; call in beforeEach. */
export async function freshBrowser(): Promise<void> {
  await resetCacheForTests();
  vi.stubGlobal('indexedDB', new IDBFactory());
  vi.stubGlobal('localStorage', new MemoryStorage());
  vi.stubGlobal('sessionStorage', new MemoryStorage());
  if (typeof window === 'undefined') vi.stubGlobal('window', new EventTarget());
}

export interface Call {
  method: string;
  path: string;
  body: unknown;
  headers: Record<string, string>;
  /** Set when the request was to outlive its page. */
  keepalive?: true;
}

export function json(status: number, value?: unknown): Response {
  if (status === 204) return new Response(null, { status });
  return new Response(value === undefined ? '' : JSON.stringify(value), {
    status,
    headers: { 'Content-Type': 'application/json' },
  });
}

export function deferred<T = void>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

type Answer = Response | Promise<Response> | undefined;
type Override = (call: Call) => Answer;

/**
 * An in-memory board service reached through fetch. `on` scripts an answer for
 * matching calls (return undefined to fall through to the normal behaviour).
 */
export class FakeService {
  calls: Call[] = [];
  boards: Board[] = [];
  pages = new Map<string, NotebookPage[]>();
  private overrides: Override[] = [];
  private clock = Date.parse('2026-01-01T00:00:00.000Z');

  install(): this {
    vi.stubGlobal('fetch', (url: string, init: RequestInit = {}) => this.fetch(url, init));
    return this;
  }

  on(override: Override): this {
    this.overrides.push(override);
    return this;
  }

  /** Answers calls whose "METHOD /path" starts with the pattern with the given status. */
  fail(pattern: string, status = 500, times = Infinity): this {
    let left = times;
    return this.on((c) => {
      if (left > 0 && `${c.method} ${c.path}`.startsWith(pattern)) {
        left--;
        return json(status, { detail: 'scripted failure' });
      }
      return undefined;
    });
  }

  writes(): string[] {
    return this.calls.filter((c) => c.method !== 'GET').map((c) => `${c.method} ${c.path}`);
  }

  private now(): string {
    this.clock += 1000;
    return new Date(this.clock).toISOString();
  }

  private async fetch(url: string, init: RequestInit): Promise<Response> {
    const path = url.replace(/^https?:\/\/[^/]+\/api/, '');
    const call: Call = {
      method: init.method ?? 'GET',
      path,
      body: typeof init.body === 'string' ? JSON.parse(init.body) : undefined,
      headers: { ...(init.headers as Record<string, string>) },
      ...(init.keepalive ? { keepalive: true as const } : {}),
    };
    this.calls.push(call);
    for (const o of this.overrides) {
      const answer = o(call);
      if (answer !== undefined) return answer;
    }
    return this.serve(call);
  }

  private serve({ method, path, body }: Call): Response {
    const b = body as Record<string, unknown>;
    const seg = path.split('/').map(decodeURIComponent);
    if (method === 'GET' && path === '/boards') return json(200, this.boards);
    if (method === 'POST' && path === '/boards') {
      const board: Board = {
        id: b.id as string,
        user_id: 'u1',
        name: b.name as string,
        color: (b.color as string) ?? '#fdf07c',
        background_color: (b.background_color as string) ?? '#b6884f',
        position: (b.position as number) ?? this.boards.length + 1,
        created_at: this.now(),
        tickets: [],
      };
      this.boards.push(board);
      return json(201, { ...board, tickets: [] });
    }
    if (seg[1] === 'boards' && seg.length === 3) {
      const board = this.boards.find((x) => x.id === seg[2]);
      if (!board) return json(404, { detail: 'no board' });
      if (method === 'PATCH') Object.assign(board, b);
      if (method === 'DELETE') this.boards = this.boards.filter((x) => x !== board);
      return json(204);
    }
    if (seg[1] === 'boards' && seg[3] === 'notebook' && seg.length === 4 && method === 'GET') {
      return json(200, this.pages.get(seg[2]) ?? []);
    }
    if (seg[1] === 'boards' && seg[3] === 'notebook' && seg.length === 5) {
      const list = this.pages.get(seg[2]) ?? [];
      const page = list.find((p) => p.id === seg[4]);
      if (!page) return json(404, { detail: 'no page' });
      if (method === 'DELETE') {
        this.pages.set(seg[2], list.filter((p) => p !== page));
        return json(204);
      }
      Object.assign(page, b, { updated_at: this.now() });
      return json(200, page);
    }
    if (seg[1] === 'boards' && seg[3] === 'notebook' && method === 'POST') {
      const list = this.pages.get(seg[2]) ?? [];
      const page = { id: `p${list.length + 1}`, board_id: seg[2], title: '', body: '', position: list.length + 1, created_at: this.now(), updated_at: this.now(), ...b } as NotebookPage;
      list.push(page);
      this.pages.set(seg[2], list);
      return json(201, page);
    }
    if (method === 'POST' && path === '/tickets') {
      const board = this.boards.find((x) => x.id === b.board_id);
      if (!board) return json(404, { detail: 'no board' });
      const time = this.now();
      const ticket = {
        description: null, assignee: null, color: null, drawing: null, checklist: null,
        ...b, focus_count: 0, created_at: time, updated_at: time, done_at: b.status === 'done' ? time : null,
      } as Ticket;
      board.tickets.push(ticket);
      return json(201, ticket);
    }
    if (seg[1] === 'tickets' && seg.length === 3) {
      for (const board of this.boards) {
        const ticket = board.tickets.find((t) => t.id === seg[2]);
        if (!ticket) continue;
        if (method === 'DELETE') {
          board.tickets = board.tickets.filter((t) => t !== ticket);
          return json(204);
        }
        const wasDone = ticket.status === 'done';
        Object.assign(ticket, b, { updated_at: this.now() });
        if (ticket.status === 'done' && !wasDone) ticket.done_at = ticket.updated_at;
        if (ticket.status !== 'done') ticket.done_at = null;
        return json(200, ticket);
      }
      return json(404, { detail: 'no note' });
    }
    return json(404, { detail: `unscripted ${method} ${path}` });
  }
}

/** Exclusive locks by name, granted in the order asked, as one browser's lock manager does; gives the names in the order they were granted. */
export function installLocks(): string[] {
  const granted: string[] = [];
  const tails = new Map<string, Promise<unknown>>();
  vi.stubGlobal('navigator', {
    locks: {
      request(name: string, _options: unknown, job: () => Promise<unknown>) {
        const run = (tails.get(name) ?? Promise.resolve()).then(() => {
          granted.push(name);
          return job();
        });
        tails.set(name, run.catch(() => undefined));
        return run;
      },
    },
  });
  return granted;
}

/** Counts notices to other windows instead of sending them; set count to 0 to start over. */
export function countSyncNotices(): { count: number } {
  const seen = { count: 0 };
  vi.spyOn(syncChannel, 'notify').mockImplementation(() => {
    seen.count++;
  });
  return seen;
}
