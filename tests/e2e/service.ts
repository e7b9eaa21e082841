// Runs the board service binary for browser tests: a free loopback port, a fresh temp database and mail folder.
//
// startService(opts)
//   opts.allowedOrigins  extra browser origins the service answers with CORS headers, beside its defaults
//                        ("marblequill://localhost", http://127.0.0.1:5175, http://localhost:5175,
//                        http://127.0.0.1:4173, http://localhost:4173). Pass the serveDist() origin here.
//   opts.appUrl          the application address put into invitation links (default http://127.0.0.1:4173/)
//   opts.binary          the service binary (default build/service/marblequill-service, or $MQ_SERVICE_BIN)
// The answer's stop() ends the process; halt() ends it but keeps its port, database and mail folder, and
// restart() starts it again on them.
//
// latestCode(svc, email) / latestInviteToken(svc, email) read the newest mail sent to the address
// (one RFC 5322 file per message in svc.mailDir) and wait up to `timeoutMs` for it to appear.
// signIn(svc, email) signs in (creating the account when needed) and gives { token, user }, for seeding data
// through the API; put the token into localStorage "marblequill.token" to open the page signed in.
// callService(svc, token, method, path, body) makes one such call and gives its JSON answer.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

export const SERVICE_BIN = process.env.MQ_SERVICE_BIN ?? resolve(__dirname, '../../build/service/marblequill-service');

export const DEFAULT_ORIGINS = [
  'marblequill://localhost',
  'http://127.0.0.1:5175',
  'http://localhost:5175',
  'http://127.0.0.1:4173',
  'http://localhost:4173',
];

export interface StartOptions {
  allowedOrigins?: string[];
  appUrl?: string;
  binary?: string;
}

export interface RunningService {
  /** e.g. http://127.0.0.1:PORT/api */
  apiUrl: string;
  /** e.g. http://127.0.0.1:PORT */
  origin: string;
  mailDir: string;
  dbPath: string;
  stop(): Promise<void>;
  /** Ends the process and keeps its port and database for `restart`: the service is unreachable meanwhile. */
  halt(): Promise<void>;
  /** Stops and starts the binary again on the same port and database. */
  restart(): Promise<void>;
}

// A test run that ends without stop() must not leave services behind.
const running = new Set<ChildProcess>();
process.once('exit', () => {
  for (const child of running) child.kill('SIGKILL');
});

function launch(bin: string, args: string[]): Promise<{ child: ChildProcess; port: number }> {
  return new Promise((ok, fail) => {
    const child = spawn(bin, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    running.add(child);
    child.once('exit', () => running.delete(child));
    let out = '';
    let err = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      fail(new Error(`service did not start in time: ${err || out}`));
    }, 10_000);
    child.stdout!.on('data', (chunk: Buffer) => {
      out += chunk.toString();
      const m = /listening on http:\/\/[^:\s]+:(\d+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        ok({ child, port: Number(m[1]) });
      }
    });
    child.stderr!.on('data', (chunk: Buffer) => {
      err += chunk.toString();
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      fail(new Error(`service exited with ${code}: ${err || out}`));
    });
    child.once('error', (e) => {
      clearTimeout(timer);
      fail(e);
    });
  });
}

function halt(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((ok) => {
    const force = setTimeout(() => child.kill('SIGKILL'), 5_000);
    child.once('exit', () => {
      clearTimeout(force);
      ok();
    });
    child.kill('SIGTERM');
  });
}

export async function startService(opts: StartOptions = {}): Promise<RunningService> {
  const bin = opts.binary ?? SERVICE_BIN;
  if (!existsSync(bin)) throw new Error(`service binary missing: ${bin} (build it with scripts/setup.sh)`);
  const dir = await mkdtemp(join(tmpdir(), 'mq-service-'));
  const dbPath = join(dir, 'marblequill.db');
  const mailDir = join(dir, 'mail');
  const origins = [...new Set([...DEFAULT_ORIGINS, ...(opts.allowedOrigins ?? [])])];
  const args = (port: number) => [
    '--host', '127.0.0.1',
    '--port', String(port),
    '--db', dbPath,
    '--mail-dir', mailDir,
    '--app-url', opts.appUrl ?? 'http://127.0.0.1:4173/',
    ...origins.flatMap((o) => ['--allow-origin', o]),
  ];

  let { child, port } = await launch(bin, args(0));
  const origin = `http://127.0.0.1:${port}`;
  let stopped = false;
  return {
    apiUrl: `${origin}/api`,
    origin,
    mailDir,
    dbPath,
    async stop() {
      await halt(child);
      if (!stopped) {
        stopped = true;
        await rm(dir, { recursive: true, force: true });
      }
    },
    async halt() {
      await halt(child);
    },
    async restart() {
      if (stopped) throw new Error('service was stopped');
      await halt(child);
      ({ child } = await launch(bin, args(port)));
    },
  };
}

interface Mail {
  name: string;
  headers: Record<string, string>;
  body: string;
}

async function mailsTo(svc: RunningService, email: string): Promise<Mail[]> {
  const want = email.trim().toLowerCase();
  let names: string[];
  try {
    names = (await readdir(svc.mailDir)).filter((n) => n.endsWith('.eml')).sort();
  } catch {
    return [];
  }
  const found: Mail[] = [];
  for (const name of names) {
    const text = (await readFile(join(svc.mailDir, name), 'utf8')).replace(/\r\n/g, '\n');
    const cut = text.indexOf('\n\n');
    const head = cut < 0 ? text : text.slice(0, cut);
    const headers: Record<string, string> = {};
    for (const line of head.split('\n')) {
      const i = line.indexOf(':');
      if (i > 0) headers[line.slice(0, i).toLowerCase()] = line.slice(i + 1).trim();
    }
    if ((headers['to'] ?? '').toLowerCase().includes(want)) found.push({ name, headers, body: cut < 0 ? '' : text.slice(cut + 2) });
  }
  return found;
}

async function newest<T>(svc: RunningService, email: string, pick: (m: Mail) => T | null, timeoutMs: number): Promise<T> {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const mails = await mailsTo(svc, email);
    for (let i = mails.length - 1; i >= 0; i--) {
      const v = pick(mails[i]);
      if (v !== null) return v;
    }
    if (Date.now() > until) throw new Error(`no matching mail to ${email} in ${svc.mailDir}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** The newest sign-in code mailed to the address. */
export function latestCode(svc: RunningService, email: string, timeoutMs = 3_000): Promise<string> {
  return newest(svc, email, (m) => /sign-in code/i.test(m.headers['subject'] ?? '') ? (/\b(\d{5})\b/.exec(m.body)?.[1] ?? null) : null, timeoutMs);
}

/** The invitation token of the newest invitation mailed to the address (the link's "invite" parameter). */
export function latestInviteToken(svc: RunningService, email: string, timeoutMs = 3_000): Promise<string> {
  return newest(svc, email, (m) => /[?&]invite=([A-Za-z0-9_-]+)/.exec(m.body)?.[1] ?? null, timeoutMs);
}

/** Signs in by e-mail code (the account is made on first use); the token and user the page would store. */
export async function signIn(svc: RunningService, email: string): Promise<{ token: string; user: Record<string, unknown> }> {
  const post = (path: string, body: unknown) =>
    fetch(`${svc.apiUrl}${path}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  const asked = await post('/auth/request-code', { email });
  if (asked.status !== 204) throw new Error(`request-code answered ${asked.status}`);
  const code = await latestCode(svc, email);
  const verified = await post('/auth/verify', { email, code, landing_background_on_register: '#b6884f' });
  if (verified.status !== 200) throw new Error(`verify answered ${verified.status}`);
  return (await verified.json()) as { token: string; user: Record<string, unknown> };
}

/** One call as the holder of `token`: the JSON answer, nothing for 204; any other failing status throws. */
export async function callService<T = any>(svc: RunningService, token: string, method: string, path: string, body?: unknown): Promise<T> {
  const res = await fetch(`${svc.apiUrl}${path}`, {
    method,
    headers: { Authorization: `Bearer ${token}`, ...(body ? { 'Content-Type': 'application/json' } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  });
  if (!res.ok) throw new Error(`${method} ${path} -> ${res.status}`);
  return (res.status === 204 ? undefined : await res.json()) as T;
}
