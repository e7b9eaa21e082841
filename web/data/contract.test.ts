// The page's service client against the real board service binary: every operation of `api`, with each
// answer checked for the fields, types and nulls that the stores and dialogs read.
import { execFileSync } from 'node:child_process';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { latestCode, latestInviteToken, startService, type RunningService } from '../../tests/e2e/service';
import { api, ApiError, SESSION_EXPIRED_EVENT, tokenStore } from './api';
import * as limits from './limits';
import { MemoryStorage } from './testSupport';
import type { Board, BoardAccess, NotebookPage, SignInResult, Ticket, User } from './types';

const target = vi.hoisted(() => ({ url: 'http://127.0.0.1:9/api' }));
vi.mock('../config', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../config')>()),
  get API_BASE_URL() {
    return target.url;
  },
}));

let svc: RunningService;
let expired: string[] = [];

beforeAll(async () => {
  vi.stubGlobal('localStorage', new MemoryStorage());
  const win = new EventTarget();
  win.addEventListener(SESSION_EXPIRED_EVENT, (e) => expired.push((e as CustomEvent<{ path: string }>).detail.path));
  vi.stubGlobal('window', win);
  svc = await startService();
  target.url = svc.apiUrl;
}, 20_000);

afterAll(async () => {
  await svc?.stop();
  vi.unstubAllGlobals();
});

beforeEach(() => {
  expired = [];
  tokenStore.clear();
});

// ---- what the page reads, checked field by field ----

const ISO_MS_Z = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/;
const COLOR = /^#[0-9a-f]{6}$/;

function expectTime(v: unknown) {
  expect(v).toMatch(ISO_MS_Z);
  expect(Number.isNaN(Date.parse(v as string))).toBe(false);
}
function expectTextOrNull(v: unknown) {
  expect(v === null || typeof v === 'string').toBe(true);
}
function expectColorOrNull(v: unknown) {
  if (v !== null) expect(v).toMatch(COLOR);
}

function expectUser(u: User) {
  expect(typeof u.id).toBe('string');
  expect(typeof u.email).toBe('string');
  expectTime(u.created_at);
  expect(typeof u.has_password).toBe('boolean');
  expect(typeof u.marketing_emails_enabled).toBe('boolean');
  expect([null, 1, 7, 30]).toContain(u.archive_done_after_days);
}

function expectTicket(t: Ticket) {
  expect(Object.keys(t).sort()).toEqual(
    ['assignee', 'board_id', 'checklist', 'color', 'created_at', 'description', 'done_at', 'drawing', 'focus_count', 'id', 'name', 'position', 'rotation', 'status', 'updated_at'],
  );
  expect(typeof t.id).toBe('string');
  expect(typeof t.board_id).toBe('string');
  expect(['todo', 'doing', 'done', 'bin']).toContain(t.status);
  expect(typeof t.name).toBe('string');
  expectTextOrNull(t.description);
  expectTextOrNull(t.assignee);
  expectColorOrNull(t.color);
  expectTextOrNull(t.drawing);
  if (t.checklist !== null) {
    expect(Array.isArray(t.checklist)).toBe(true);
    for (const item of t.checklist) {
      expect(typeof item.id).toBe('string');
      expect(typeof item.text).toBe('string');
      expect(typeof item.done).toBe('boolean');
    }
  }
  expect(Number.isInteger(t.focus_count)).toBe(true);
  expect(Number.isFinite(t.position)).toBe(true);
  expect(Number.isFinite(t.rotation)).toBe(true);
  expectTime(t.created_at);
  expectTime(t.updated_at);
  if (t.status === 'done') expectTime(t.done_at);
  else expect(t.done_at).toBeNull();
}

function expectBoard(b: Board, owner: string) {
  expect(typeof b.id).toBe('string');
  expect(b.user_id).toBe(owner);
  expect(typeof b.name).toBe('string');
  expectColorOrNull(b.color);
  expectColorOrNull(b.background_color);
  expect(Number.isFinite(b.position)).toBe(true);
  expectTime(b.created_at);
  expect(Array.isArray(b.tickets)).toBe(true);
  for (const t of b.tickets) {
    expectTicket(t);
    expect(t.board_id).toBe(b.id);
  }
}

function expectPage(p: NotebookPage, board: string) {
  expect(typeof p.id).toBe('string');
  expect(p.board_id).toBe(board);
  expect(typeof p.title).toBe('string');
  expect(typeof p.body).toBe('string');
  expect(Number.isFinite(p.position)).toBe(true);
  expectTime(p.created_at);
  expectTime(p.updated_at);
}

function expectAccess(a: BoardAccess) {
  for (const m of a.members) {
    expect(typeof m.user_id).toBe('string');
    expect(typeof m.email).toBe('string');
    expect(['owner', 'editor']).toContain(m.role);
  }
  for (const i of a.invitations) {
    expect(typeof i.id).toBe('string');
    expect(typeof i.email).toBe('string');
    expectTime(i.expires_at);
  }
}

async function failure(p: Promise<unknown>): Promise<ApiError> {
  const err = await p.then(
    () => new Error('expected the call to fail'),
    (e: unknown) => e,
  );
  expect(err).toBeInstanceOf(ApiError);
  return err as ApiError;
}

// ---- sessions ----

/** Signs in by e-mail code as the sign-in dialog does, leaving the token stored. */
async function signUp(email: string, password?: string): Promise<SignInResult> {
  tokenStore.clear();
  expect(await api.requestCode(email)).toBeUndefined();
  const code = await latestCode(svc, email);
  expect(code).toMatch(/^\d{5}$/);
  const res = await api.verifyCode(email, code, '#7a8c6b', password);
  expect(typeof res.token).toBe('string');
  expect(res.token).not.toBe('');
  expectUser(res.user);
  tokenStore.set(res.token);
  return res;
}

function as(session: SignInResult) {
  tokenStore.set(session.token);
}

const uuid = () => crypto.randomUUID();

/** Runs one statement on the service's database, for what only time would do (finished notes growing old). */
function sql(statement: string, ...params: string[]) {
  const script = 'import sqlite3, sys\nc = sqlite3.connect(sys.argv[1])\nc.execute(sys.argv[2], sys.argv[3:])\nc.commit()';
  execFileSync('python3', ['-c', script, svc.dbPath, statement, ...params]);
}

// Password hashes take real seconds on a busy machine, and the service spends one on every password sign-in.
describe('sign-in, session and account settings', { timeout: 30_000 }, () => {
  it('code sign-up with a password, password login, me, and logout ending the token', async () => {
    const { user } = await signUp('pat@example.com', 'longenough');
    expect(user).toMatchObject({ email: 'pat@example.com', has_password: true, marketing_emails_enabled: true, archive_done_after_days: null });

    tokenStore.clear();
    const login = await api.loginPassword('pat@example.com', 'longenough');
    expectUser(login.user);
    expect(login.user.id).toBe(user.id);
    tokenStore.set(login.token);
    expect(await api.me()).toEqual(login.user);

    expect(await api.logout()).toBeUndefined();
    expect(expired).toEqual([]);
    const err = await failure(api.me());
    expect(err.status).toBe(401);
    expect(expired).toEqual(['/auth/me']);
  });

  it.each([
    ['a wrong password', () => api.loginPassword('pat@example.com', 'not the one')],
    ['an address without an account', () => api.loginPassword('nobody@example.com', 'longenough')],
    ['a wrong code', () => api.verifyCode('pat@example.com', '00000', '#b6884f')],
  ])('sign-in with %s is a 401 that ends no session', async (_name, call) => {
    tokenStore.set('a-stale-token');
    const err = await failure(call());
    expect(err.status).toBe(401);
    expect(err.message).not.toBe('');
    expect(expired).toEqual([]);
  });

  it('a session call without a token is a 401 and raises no expiry', async () => {
    expect((await failure(api.listBoards())).status).toBe(401);
    expect((await failure(api.me())).status).toBe(401);
    expect(expired).toEqual([]);
  });

  it('password and preferences answer the changed user, and me agrees', async () => {
    const { user } = await signUp('quinn@example.com');
    expect(user.has_password).toBe(false);

    expect(await api.setPassword('a new password')).toMatchObject({ id: user.id, has_password: true });
    const off = await api.updateEmailPreferences(false);
    expectUser(off);
    expect(off.marketing_emails_enabled).toBe(false);
    for (const days of [1, 7, 30, null] as const) {
      const changed = await api.updateArchivePreferences(days);
      expectUser(changed);
      expect(changed.archive_done_after_days).toBe(days);
    }
    expect(await api.updateArchivePreferences(30)).toMatchObject({ archive_done_after_days: 30 });
    expect(await api.me()).toMatchObject({ has_password: true, marketing_emails_enabled: false, archive_done_after_days: 30 });

    tokenStore.clear();
    expect((await api.loginPassword('quinn@example.com', 'a new password')).user.id).toBe(user.id);
  });
});

describe('a session that has ended', () => {
  it('every call that needs a session is answered 401 and ends the page session with its own path', async () => {
    const me = await signUp('ended@example.com');
    const board = uuid();
    const note = uuid();
    await api.createBoard({ id: board, name: 'left behind' });
    await api.createTicket({ id: note, board_id: board, name: 'still here', status: 'done', position: 1, rotation: 0 });
    const page = await api.createNotebookPage(board);
    const invitation = uuid();
    await api.logout();
    tokenStore.set(me.token);

    const calls: [string, () => Promise<unknown>][] = [
      ['/auth/set-password', () => api.setPassword('longenough')],
      ['/auth/email-preferences', () => api.updateEmailPreferences(false)],
      ['/auth/archive-preferences', () => api.updateArchivePreferences(7)],
      ['/auth/me', () => api.me()],
      ['/boards', () => api.listBoards()],
      ['/boards', () => api.createBoard({ id: uuid(), name: 'new' })],
      [`/boards/${board}`, () => api.updateBoard(board, { name: 'renamed' })],
      [`/boards/${board}`, () => api.deleteBoard(board)],
      ['/tickets', () => api.createTicket({ id: uuid(), board_id: board, name: 'n', status: 'todo', position: 2, rotation: 0 })],
      [`/tickets/${note}`, () => api.updateTicket(note, { name: 'renamed' })],
      [`/tickets/${note}`, () => api.deleteTicket(note)],
      ['/focus/sessions', () => api.recordFocusSession({ ticket_id: note, duration_seconds: 1500, started_at: new Date().toISOString() })],
      [`/boards/${board}/notebook`, () => api.listNotebook(board)],
      [`/boards/${board}/notebook`, () => api.createNotebookPage(board, { title: 'x' })],
      [`/boards/${board}/notebook/${page.id}`, () => api.updateNotebookPage(board, page.id, { title: 'x', body: '' })],
      [`/boards/${board}/notebook/${page.id}`, () => api.deleteNotebookPage(board, page.id)],
      [`/tickets/history?board_id=${board}`, () => api.fetchHistory({ board_id: board })],
      [`/tickets/${note}/restore`, () => api.restoreTicket(note)],
      [`/boards/${board}/access`, () => api.getAccess(board)],
      [`/boards/${board}/invitations`, () => api.inviteMember(board, 'someone@example.com')],
      [`/boards/${board}/invitations/${invitation}`, () => api.revokeInvitation(board, invitation)],
      [`/boards/${board}/members/${me.user.id}`, () => api.removeMember(board, me.user.id)],
      ['/invitations/accept', () => api.acceptInvitation('some-token')],
    ];
    for (const [path, call] of calls) {
      expired = [];
      const err = await failure(call());
      expect({ path, status: err.status }).toEqual({ path, status: 401 });
      expect(expired).toEqual([path]);
    }

    // The refused calls changed nothing.
    const back = await signUp('ended@example.com');
    expect(back.user).toMatchObject({ id: me.user.id, has_password: false, marketing_emails_enabled: true, archive_done_after_days: null });
    const [kept] = await api.listBoards();
    expect(kept).toMatchObject({ id: board, name: 'left behind' });
    expect(kept.tickets).toEqual([expect.objectContaining({ id: note, name: 'still here', status: 'done', focus_count: 0 })]);
    expect(await api.listNotebook(board)).toEqual([page]);
  });
});

describe('boards and notes', () => {
  it('creation keeps the page ids and fills what the page leaves out', async () => {
    const me = await signUp('rae@example.com');
    const plainId = uuid();
    const plain = await api.createBoard({ id: plainId, name: 'My board' });
    expectBoard(plain, me.user.id);
    expect(plain).toMatchObject({ id: plainId, name: 'My board', color: '#fdf07c', background_color: '#b6884f' });

    // A guest board moved into the account comes with every field.
    const movedId = uuid();
    const moved = await api.createBoard({ id: movedId, name: 'moved', color: '#9bd0e8', background_color: '#3a3530', position: 0.5 });
    expect(moved).toMatchObject({ id: movedId, color: '#9bd0e8', background_color: '#3a3530', position: 0.5 });

    const noteId = uuid();
    const note = await api.createTicket({ id: noteId, board_id: plainId, name: 'call the bank', status: 'todo', position: 1, rotation: -1.25 });
    expectTicket(note);
    expect(note).toMatchObject({
      id: noteId, board_id: plainId, name: 'call the bank', status: 'todo', description: null, assignee: null,
      color: null, drawing: null, checklist: null, focus_count: 0, position: 1, rotation: -1.25, done_at: null,
    });

    const full = await api.createTicket({
      id: uuid(), board_id: movedId, name: 'moved note', status: 'done', description: 'from before', assignee: null,
      color: '#f37070', drawing: '<svg xmlns="http://www.w3.org/2000/svg"/>', checklist: [{ id: uuid(), text: 'step', done: true }],
      position: 2.5, rotation: 3,
    });
    expectTicket(full);
    expect(full).toMatchObject({ status: 'done', description: 'from before', assignee: null, color: '#f37070', rotation: 3 });
    expect(full.checklist).toHaveLength(1);

    // The tabs' order is the list's order: ascending position, not sorted again by the page.
    const list = await api.listBoards();
    for (const b of list) expectBoard(b, me.user.id);
    expect(list.map((b) => b.id)).toEqual([movedId, plainId]);
    expect(list[1].tickets.map((t) => t.id)).toEqual([noteId]);
    expect(list[0].tickets[0]).toEqual(full);
  });

  it('board changes of one field each are answered with nothing and show in the list', async () => {
    const me = await signUp('sol@example.com');
    const a = uuid();
    const b = uuid();
    await api.createBoard({ id: a, name: 'first' });
    await api.createBoard({ id: b, name: 'second' });
    const changes = [{ name: 'renamed' }, { color: '#bbe09f' }, { background_color: '#6e7d8a' }, { position: 10 }] as const;
    for (const fields of changes) expect(await api.updateBoard(a, fields)).toBeUndefined();

    const list = await api.listBoards();
    expect(list.map((x) => x.id)).toEqual([b, a]);
    expectBoard(list[1], me.user.id);
    expect(list[1]).toMatchObject({ name: 'renamed', color: '#bbe09f', background_color: '#6e7d8a', position: 10 });

    expect(await api.deleteBoard(a)).toBeUndefined();
    expect((await api.listBoards()).map((x) => x.id)).toEqual([b]);
  });

  it.each([
    ['quotes and backslashes', 'say "hi" \\ back'],
    ['line breaks and tabs', 'one\ntwo\r\n\tthree'],
    ['control characters', 'a\u0001b\u001fc\u007f'],
    ['a NUL character', 'before\u0000after'],
    ['emoji and other scripts', '📌 ready → 完了 ✓'],
    ['line and paragraph separators', 'a\u2028b\u2029c'],
  ])('text with %s comes back as it was sent', async (_name, text) => {
    await signUp(`text-${uuid().slice(0, 8)}@example.com`);
    const board = uuid();
    await api.createBoard({ id: board, name: `board ${text}` });
    const id = uuid();
    const fields = { name: text, description: text, assignee: text, drawing: `<svg><text>${text}</text></svg>` };
    const created = await api.createTicket({ id, board_id: board, status: 'todo', position: 1, rotation: 0, ...fields });
    expect(created).toMatchObject(fields);
    const checklist = [{ id: uuid(), text, done: false }];
    expect((await api.updateTicket(id, { checklist })).checklist).toEqual(checklist);
    const [listed] = await api.listBoards();
    expect(listed.name).toBe(`board ${text}`.trim());
    expect(listed.tickets[0]).toMatchObject({ ...fields, checklist });

    const page = await api.createNotebookPage(board, { title: 'notes', body: text });
    expect((await api.listNotebook(board))[0]).toMatchObject({ id: page.id, body: text });
  });

  it('a note change answers the note as it stands, keeping done_at with the status', async () => {
    await signUp('tam@example.com');
    const board = uuid();
    await api.createBoard({ id: board, name: 'work' });
    const id = uuid();
    const created = await api.createTicket({ id, board_id: board, name: 'draft', status: 'todo', position: 1, rotation: 0 });

    const done = await api.updateTicket(id, { status: 'done', position: 3 });
    expectTicket(done);
    expect(done).toMatchObject({ status: 'done', position: 3 });
    expect(Date.parse(done.updated_at)).toBeGreaterThanOrEqual(Date.parse(created.updated_at));

    // Reordering inside "done" keeps the finishing time.
    const reordered = await api.updateTicket(id, { position: 2 });
    expect(reordered.done_at).toBe(done.done_at);

    const edited = await api.updateTicket(id, {
      name: 'final', description: 'notes', assignee: 'kim', color: '#fbcf6a', checklist: [{ id: uuid(), text: 'one', done: false }],
    });
    expectTicket(edited);
    expect(edited).toMatchObject({ name: 'final', description: 'notes', assignee: 'kim', color: '#fbcf6a', status: 'done' });

    const cleared = await api.updateTicket(id, { status: 'doing', position: 1, description: null, assignee: null, color: null, checklist: [] });
    expectTicket(cleared);
    expect(cleared).toMatchObject({ status: 'doing', done_at: null, description: null, assignee: null, color: null, checklist: [] });
    expect((await api.updateTicket(id, { checklist: null })).checklist).toBeNull();

    const binned = await api.updateTicket(id, { status: 'bin', position: 1 });
    expect(binned).toMatchObject({ status: 'bin', done_at: null });
    expect((await api.listBoards())[0].tickets.map((t) => t.status)).toEqual(['bin']);

    expect(await api.deleteTicket(id)).toBeUndefined();
    expect((await api.listBoards())[0].tickets).toEqual([]);
    expect((await failure(api.updateTicket(id, { name: 'gone' }))).status).toBe(404);
  });
});

describe('history and restore', () => {
  it('gives the finished notes of the board in the period, in done_at order, and restores into todo', async () => {
    await signUp('uma@example.com');
    const board = uuid();
    const other = uuid();
    await api.createBoard({ id: board, name: 'home' });
    await api.createBoard({ id: other, name: 'elsewhere' });
    const ids = [uuid(), uuid(), uuid()];
    for (const id of ids) {
      await api.createTicket({ id, board_id: board, name: `task ${id.slice(0, 4)}`, status: 'todo', position: 1, rotation: 0 });
      await api.updateTicket(id, { status: 'done', position: 1 });
      await new Promise((r) => setTimeout(r, 5));
    }
    const open = uuid();
    await api.createTicket({ id: open, board_id: board, name: 'still open', status: 'doing', position: 1, rotation: 0 });
    await api.createTicket({ id: uuid(), board_id: other, name: 'other board', status: 'done', position: 1, rotation: 0 });

    const now = new Date();
    const from = new Date(now.getTime() - 86_400_000).toISOString();
    const history = await api.fetchHistory({ board_id: board, from, to: new Date(now.getTime() + 1000).toISOString() });
    for (const t of history) {
      expectTicket(t);
      expect(t.status).toBe('done');
    }
    expect(new Set(history.map((t) => t.id))).toEqual(new Set(ids));
    const times = history.map((t) => Date.parse(t.done_at!));
    const ascending = [...times].sort((x, y) => x - y);
    expect([ascending, [...ascending].reverse()]).toContainEqual(times);

    const before = await api.fetchHistory({ board_id: board, from: '2020-01-01T00:00:00.000Z', to: '2020-01-02T00:00:00.000Z' });
    expect(before).toEqual([]);
    expect((await api.fetchHistory({})).length).toBe(4);

    expect(await api.restoreTicket(ids[0])).toBeUndefined();
    const restored = (await api.listBoards()).find((b) => b.id === board)!.tickets.find((t) => t.id === ids[0])!;
    expectTicket(restored);
    expect(restored).toMatchObject({ status: 'todo', done_at: null });
    expect((await api.fetchHistory({ board_id: board, from, to: new Date().toISOString() })).map((t) => t.id)).not.toContain(ids[0]);
  });
});

describe('archive threshold', () => {
  it('keeps notes finished longer ago than the setting off the list, while history still has them', async () => {
    await signUp('ash@example.com');
    const board = uuid();
    await api.createBoard({ id: board, name: 'archive' });
    const [old, fresh, open] = [uuid(), uuid(), uuid()];
    for (const [id, status] of [[old, 'done'], [fresh, 'done'], [open, 'todo']] as const)
      await api.createTicket({ id, board_id: board, name: id, status, position: 1, rotation: 0 });
    sql('UPDATE tickets SET done_at = done_at - 2 * 86400000 WHERE id = ?', old);
    const onBoard = async () => new Set((await api.listBoards())[0].tickets.map((t) => t.id));

    expect(await onBoard()).toEqual(new Set([old, fresh, open]));
    await api.updateArchivePreferences(1);
    expect(await onBoard()).toEqual(new Set([fresh, open]));
    await api.updateArchivePreferences(7);
    expect(await onBoard()).toEqual(new Set([old, fresh, open]));

    await api.updateArchivePreferences(1);
    const week = new Date(Date.now() - 7 * 86_400_000).toISOString();
    const history = await api.fetchHistory({ board_id: board, from: week, to: new Date().toISOString() });
    expect(new Set(history.map((t) => t.id))).toEqual(new Set([old, fresh]));
    await api.restoreTicket(old);
    expect(await onBoard()).toEqual(new Set([old, fresh, open]));
  });
});

describe('focus sessions', () => {
  it('counts a session on its note and answers null for one without a note', async () => {
    await signUp('vic@example.com');
    const board = uuid();
    await api.createBoard({ id: board, name: 'focus' });
    const id = uuid();
    await api.createTicket({ id, board_id: board, name: 'deep work', status: 'doing', position: 1, rotation: 0 });
    const startedAt = new Date(Date.now() - 25 * 60_000).toISOString();

    expect(await api.recordFocusSession({ ticket_id: id, duration_seconds: 25 * 60, started_at: startedAt })).toEqual({ ticket_focus_count: 1 });
    expect(await api.recordFocusSession({ ticket_id: id, duration_seconds: 50 * 60, started_at: startedAt })).toEqual({ ticket_focus_count: 2 });
    expect(await api.recordFocusSession({ duration_seconds: 15 * 60, started_at: startedAt })).toEqual({ ticket_focus_count: null });
    expect((await api.listBoards())[0].tickets[0].focus_count).toBe(2);
  });
});

describe('notebook pages', () => {
  it('creates pages with the service ids and titles, edits and tears them out', async () => {
    await signUp('wren@example.com');
    const board = uuid();
    await api.createBoard({ id: board, name: 'notes board' });
    expect(await api.listNotebook(board)).toEqual([]);

    const first = await api.createNotebookPage(board);
    expectPage(first, board);
    expect(first).toMatchObject({ title: 'notes', body: '' });
    const second = await api.createNotebookPage(board, { title: 'page 2' });
    expectPage(second, board);
    expect(second.title).toBe('page 2');
    // A guest's page moved into the account: a new id from the service, its text kept.
    const guestId = uuid();
    const moved = await api.createNotebookPage(board, { title: 'ideas', body: 'line one\nline two' });
    expect(moved.id).not.toBe(guestId);
    expect(moved).toMatchObject({ title: 'ideas', body: 'line one\nline two' });

    const listed = await api.listNotebook(board);
    for (const p of listed) expectPage(p, board);
    expect(listed.map((p) => p.id)).toEqual([first.id, second.id, moved.id]);

    const saved = await api.updateNotebookPage(board, second.id, { title: 'plans', body: 'write it down' });
    expectPage(saved, board);
    expect(saved).toMatchObject({ id: second.id, title: 'plans', body: 'write it down' });
    expect(Date.parse(saved.updated_at)).toBeGreaterThanOrEqual(Date.parse(second.updated_at));
    expect((await api.updateNotebookPage(board, second.id, { title: 'notes', body: '' })).title).toBe('notes');

    expect(await api.deleteNotebookPage(board, first.id)).toBeUndefined();
    expect((await api.listNotebook(board)).map((p) => p.id)).toEqual([second.id, moved.id]);
  });
});

describe('sharing and invitations', () => {
  it('invite by e-mail, preview, accept, list, remove, and leave', async () => {
    const owner = await signUp('owner@example.com');
    // The address as typed at sign-in, not as the owner wrote it in the invitation.
    const guestA = await signUp(' Ann@Example.COM ');
    const guestB = await signUp('ben@example.com');

    as(owner);
    const board = uuid();
    await api.createBoard({ id: board, name: 'shared plans' });
    const alone = await api.getAccess(board);
    expectAccess(alone);
    expect(alone).toEqual({ members: [{ user_id: owner.user.id, email: 'owner@example.com', role: 'owner' }], invitations: [] });

    expect(await api.inviteMember(board, 'ann@example.com')).toBeUndefined();
    const pending = await api.getAccess(board);
    expectAccess(pending);
    expect(pending.invitations).toEqual([{ id: expect.any(String), email: 'ann@example.com', expires_at: expect.any(String) }]);
    expect(Date.parse(pending.invitations[0].expires_at)).toBeGreaterThan(Date.now());

    // The link in the mail is previewed before anyone signs in.
    const token = await latestInviteToken(svc, 'ann@example.com');
    tokenStore.clear();
    expect(await api.peekInvitation(token)).toEqual({ email: 'ann@example.com', inviter_email: 'owner@example.com', board_name: 'shared plans' });

    as(guestB);
    expect((await failure(api.acceptInvitation(token))).status).toBe(403);

    as(guestA);
    expect(await api.acceptInvitation(token)).toEqual({ board_id: board, board_name: 'shared plans' });
    const joined = await api.listBoards();
    expect(joined.map((b) => b.id)).toEqual([board]);
    expectBoard(joined[0], owner.user.id);
    const withAnn = await api.getAccess(board);
    expectAccess(withAnn);
    expect(withAnn.members).toContainEqual({ user_id: guestA.user.id, email: 'ann@example.com', role: 'editor' });
    expect((await failure(api.peekInvitation(token))).status).toBe(410);

    as(owner);
    expect((await failure(api.inviteMember(board, 'ann@example.com'))).status).toBe(409);
    const bad = await failure(api.inviteMember(board, 'not an address'));
    expect(bad.status).toBe(400);
    expect(bad.message).not.toMatch(/->/);

    // A revoked invitation can no longer be previewed or taken up.
    await api.inviteMember(board, 'ben@example.com');
    const benToken = await latestInviteToken(svc, 'ben@example.com');
    const benInvite = (await api.getAccess(board)).invitations.find((i) => i.email === 'ben@example.com')!;
    expect(await api.revokeInvitation(board, benInvite.id)).toBeUndefined();
    expect((await api.getAccess(board)).invitations).toEqual([]);
    expect((await failure(api.peekInvitation(benToken))).status).toBe(410);
    as(guestB);
    expect((await failure(api.acceptInvitation(benToken))).status).toBe(410);
    expect((await failure(api.acceptInvitation('no-such-token'))).status).toBe(404);
    tokenStore.clear();
    expect((await failure(api.peekInvitation('no-such-token'))).status).toBe(404);
    // A token comes from the page's address: it must stay inside its own path, never reach another route.
    as(owner);
    for (const crafted of ['../boards', '..%2Fboards', 'x?y=1', 'a#b'])
      expect((await failure(api.peekInvitation(crafted))).status).toBe(404);

    as(owner);
    expect(await api.removeMember(board, guestA.user.id)).toBeUndefined();
    as(guestA);
    expect(await api.listBoards()).toEqual([]);

    // Leaving is removing oneself.
    as(owner);
    await api.inviteMember(board, 'ben@example.com');
    const again = await latestInviteToken(svc, 'ben@example.com');
    as(guestB);
    const own = uuid();
    await api.createBoard({ id: own, name: 'ben alone' });
    await api.acceptInvitation(again);
    expect((await api.listBoards()).map((b) => b.id)).toEqual([own, board]);
    // An editor orders their own tabs and works on the shared board's notes and notebook.
    expect(await api.updateBoard(board, { position: 0.5 })).toBeUndefined();
    expect((await api.listBoards()).map((b) => b.id)).toEqual([board, own]);
    const benNote = uuid();
    await api.createTicket({ id: benNote, board_id: board, name: 'from ben', status: 'todo', position: 1, rotation: 0 });
    await api.createNotebookPage(board, { title: 'ben page' });
    as(owner);
    const seen = (await api.listBoards()).find((b) => b.id === board)!;
    expect(seen.position).not.toBe(0.5);
    expect(seen.tickets.map((t) => t.id)).toContain(benNote);
    expect((await api.listNotebook(board)).map((p) => p.title)).toContain('ben page');
    as(guestB);
    expect(await api.removeMember(board, guestB.user.id)).toBeUndefined();
    expect((await api.listBoards()).map((b) => b.id)).toEqual([own]);
    as(owner);
    expect((await api.getAccess(board)).members.map((m) => m.email)).toEqual(['owner@example.com']);
  });
});

describe("the page's bounds are the service's", () => {
  /** `n` UTF-16 code units, as `maxlength` counts them: characters outside the BMP take two each. */
  const units = (n: number) => '🙂'.repeat(Math.floor(n / 2)) + (n % 2 ? 'x' : '');
  const step = (text: string) => ({ id: uuid(), text, done: false });
  let board = '';
  let note = '';
  let me: SignInResult;

  beforeAll(async () => {
    me = await signUp('bounds@example.com');
    board = uuid();
    note = uuid();
    await api.createBoard({ id: board, name: 'bounds' });
    await api.createTicket({ id: note, board_id: board, name: 'n', status: 'todo', position: 1, rotation: 0 });
  }, 30_000);
  beforeEach(() => as(me));

  const page = async (body: { title?: string; body?: string }) => {
    const made = await api.createNotebookPage(board, body);
    await api.deleteNotebookPage(board, made.id);
  };

  it.each([
    { field: 'board name', max: limits.BOARD_NAME_MAX, send: (n: number) => api.updateBoard(board, { name: units(n) }) },
    { field: 'note name', max: limits.NOTE_NAME_MAX, send: (n: number) => api.updateTicket(note, { name: units(n) }) },
    { field: 'description', max: limits.DESCRIPTION_MAX, send: (n: number) => api.updateTicket(note, { description: units(n) }) },
    { field: 'assignee', max: limits.ASSIGNEE_MAX, send: (n: number) => api.updateTicket(note, { assignee: units(n) }) },
    { field: 'step text', max: limits.STEP_TEXT_MAX, send: (n: number) => api.updateTicket(note, { checklist: [step(units(n))] }) },
    {
      field: 'checklist steps',
      max: limits.CHECKLIST_STEPS_MAX,
      send: (n: number) => api.updateTicket(note, { checklist: Array.from({ length: n }, () => step('x')) }),
    },
    { field: 'page title', max: limits.PAGE_TITLE_MAX, send: (n: number) => page({ title: units(n) }) },
    { field: 'page body', max: limits.PAGE_BODY_MAX, send: (n: number) => page({ body: units(n) }) },
    {
      field: 'drawing',
      max: limits.DRAWING_MAX,
      send: (n: number) =>
        api.createTicket({ id: uuid(), board_id: board, name: 'sketch', status: 'todo', position: 2, rotation: 0, drawing: units(n) }),
    },
  ])('$field: $max is kept, one more is refused with 422', async ({ max, send }) => {
    await send(max);
    const refused = await send(max + 1).then(() => null, (e: unknown) => e);
    expect(refused).toBeInstanceOf(ApiError);
    expect((refused as ApiError).status).toBe(422);
  });
});
