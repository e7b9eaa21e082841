import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api, ApiError, request, SESSION_EXPIRED_EVENT, tokenStore } from './api';
import { countSyncNotices, FakeService, freshBrowser, json } from './testSupport';

let svc: FakeService;
let notices: { count: number };

beforeEach(async () => {
  await freshBrowser();
  svc = new FakeService().install();
  notices = countSyncNotices();
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

function answer(res: () => Response) {
  svc.on(() => res());
}

describe('error messages', () => {
  it.each([
    ['detail given', () => json(400, { detail: 'bad address' }), 'bad address'],
    ['detail empty', () => json(400, { detail: '' }), 'PATCH /tickets/t1 -> 400'],
    ['detail not a string', () => json(400, { detail: [{ msg: 'x' }] }), 'PATCH /tickets/t1 -> 400'],
    ['no detail', () => json(500, { error: 'x' }), 'PATCH /tickets/t1 -> 500'],
    ['not JSON', () => new Response('<html>oops</html>', { status: 502 }), 'PATCH /tickets/t1 -> 502'],
    ['empty body', () => new Response('', { status: 503 }), 'PATCH /tickets/t1 -> 503'],
  ])('%s', async (_name, res, message) => {
    answer(res);
    const err = await api.updateTicket('t1', { name: 'x' }).catch((e) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect(err.message).toBe(message);
  });

  it('a failure to reach the service is not an ApiError and posts nothing', async () => {
    svc.on(() => Promise.reject(new TypeError('Failed to fetch')));
    const err = await api.deleteTicket('t1').catch((e) => e);
    expect(err).toBeInstanceOf(TypeError);
    expect(notices.count).toBe(0);
  });
});

describe('session expiry on 401', () => {
  it.each([
    ['a board call with a token', 'tok', () => api.listBoards(), 1],
    ['the session check with a token', 'tok', () => api.me(), 1],
    ['a call without a token', null, () => api.listBoards(), 0],
    ['wrong password', 'tok', () => api.loginPassword('a@b.c', 'nope'), 0],
    ['a bad code', 'tok', () => api.verifyCode('a@b.c', '12345', '#b6884f'), 0],
    ['a code request', 'tok', () => api.requestCode('a@b.c'), 0],
    ['sign-out', 'tok', () => api.logout(), 0],
  ])('%s', async (_name, token, call, events) => {
    if (token) tokenStore.set(token);
    svc.on(() => json(401, { detail: 'expired' }));
    const seen: unknown[] = [];
    window.addEventListener(SESSION_EXPIRED_EVENT, (e) => seen.push((e as CustomEvent).detail));
    const err = await call().catch((e) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect(err.status).toBe(401);
    expect(seen).toHaveLength(events);
  });

  it('is delivered before the caller sees the failure, with the path', async () => {
    tokenStore.set('tok');
    svc.on(() => json(401));
    const order: string[] = [];
    window.addEventListener(SESSION_EXPIRED_EVENT, (e) => order.push(`event ${(e as CustomEvent).detail.path}`));
    await api.fetchHistory({ board_id: 'b1' }).catch(() => order.push('catch'));
    expect(order).toEqual(['event /tickets/history?board_id=b1', 'catch']);
  });

  it('does not end a newer session when the stored token changed while the call was out', async () => {
    tokenStore.set('old');
    svc.on(() => {
      tokenStore.set('new');
      return json(401);
    });
    const seen = vi.fn();
    window.addEventListener(SESSION_EXPIRED_EVENT, seen);
    await api.listBoards().catch(() => undefined);
    expect(seen).not.toHaveBeenCalled();
  });
});

describe('change notices', () => {
  it.each([
    ['DELETE answered 204', () => api.deleteTicket('t1'), () => json(204), 1],
    ['PATCH under /boards', () => api.updateBoard('b1', { name: 'x' }), () => json(204), 1],
    ['notebook page under /boards', () => api.createNotebookPage('b1'), () => json(201, { id: 'p1' }), 1],
    ['accepting an invitation', () => api.acceptInvitation('tk'), () => json(200, { board_id: 'b', board_name: 'n' }), 1],
    ['a change answered with an error', () => api.deleteBoard('b1'), () => json(500), 0],
    ['a GET', () => api.listBoards(), () => json(200, []), 0],
    ['a focus session', () => api.recordFocusSession({ duration_seconds: 1500, started_at: 'x' }), () => json(200, { ticket_focus_count: null }), 0],
    ['an auth call', () => api.setPassword('secret123'), () => json(200, { id: 'u' }), 0],
  ])('%s', async (_name, call, res, expected) => {
    answer(res);
    await call().catch(() => undefined);
    expect(notices.count).toBe(expected);
  });

  it('a success answer that is not JSON fails after the notice went out', async () => {
    answer(() => new Response('ok', { status: 200 }));
    await expect(api.updateTicket('t1', { name: 'x' })).rejects.toThrow();
    expect(notices.count).toBe(1);
  });

  it('a 204 completes with no value', async () => {
    answer(() => json(204));
    await expect(request('DELETE', '/tickets/t1')).resolves.toBeUndefined();
  });
});

describe('what goes on the wire', () => {
  it('sign-out: POST with the bearer header and no body or content type', async () => {
    tokenStore.set('tok');
    answer(() => json(204));
    await api.logout();
    const [call] = svc.calls;
    expect(call.method).toBe('POST');
    expect(call.body).toBeUndefined();
    expect(call.headers).toEqual({ Authorization: 'Bearer tok' });
  });

  it.each([
    ['createNotebookPage without a page', () => api.createNotebookPage('b1'), 'POST', '/boards/b1/notebook', {}],
    ['focus session of no note', () => api.recordFocusSession({ duration_seconds: 1500, started_at: 's' }), 'POST', '/focus/sessions', { duration_seconds: 1500, started_at: 's' }],
    ['focus session of a note', () => api.recordFocusSession({ ticket_id: 't', duration_seconds: 60, started_at: 's' }), 'POST', '/focus/sessions', { duration_seconds: 60, started_at: 's', ticket_id: 't' }],
    ['history, empty filter', () => api.fetchHistory({}), 'GET', '/tickets/history', undefined],
    ['history, full filter', () => api.fetchHistory({ board_id: 'b 1', from: '2026-01-01T00:00:00.000Z', to: '' }), 'GET', '/tickets/history?board_id=b+1&from=2026-01-01T00%3A00%3A00.000Z', undefined],
    ['verify without password', () => api.verifyCode('a@b.c', '01234', '#7a8c6b'), 'POST', '/auth/verify', { email: 'a@b.c', code: '01234', landing_background_on_register: '#7a8c6b' }],
    ['verify when signing up', () => api.verifyCode('a@b.c', '01234', '#7a8c6b', 'longenough'), 'POST', '/auth/verify', { email: 'a@b.c', code: '01234', landing_background_on_register: '#7a8c6b', password: 'longenough' }],
    ['invite adds the role', () => api.inviteMember('b1', 'x@y.z'), 'POST', '/boards/b1/invitations', { email: 'x@y.z', role: 'editor' }],
    ['archive never', () => api.updateArchivePreferences(null), 'PATCH', '/auth/archive-preferences', { archive_done_after_days: null }],
    ['a usual UUID path is unchanged', () => api.updateTicket('0f8fad5b-d9cb-469f-a165-70867728950e', { position: 1.5 }), 'PATCH', '/tickets/0f8fad5b-d9cb-469f-a165-70867728950e', { position: 1.5 }],
    ['an invitation token with path characters stays one segment', () => api.peekInvitation('../boards?x=1#y'), 'GET', '/invitations/..%2Fboards%3Fx%3D1%23y', undefined],
    ['member ids are one segment', () => api.removeMember('b/1', 'u/2'), 'DELETE', '/boards/b%2F1/members/u%2F2', undefined],
  ])('%s', async (_name, call, method, path, body) => {
    answer(() => json(200, {}));
    await call();
    expect(svc.calls[0]).toMatchObject({ method, path });
    expect(svc.calls[0].body).toEqual(body);
    expect('Content-Type' in svc.calls[0].headers).toBe(body !== undefined);
  });
});

describe('ids that would leave their path segment', () => {
  it.each([
    ['an invitation token ".."', () => api.peekInvitation('..')],
    ['a member id "."', () => api.removeMember('b1', '.')],
    ['a board id ".."', () => api.deleteBoard('..')],
    ['a notebook page id ".."', () => api.deleteNotebookPage('b1', '..')],
  ])('%s: the call fails without going out', async (_name, call) => {
    tokenStore.set('tok');
    answer(() => json(204));
    const err = await call().catch((e) => e);
    expect(err).toBeInstanceOf(TypeError);
    expect(svc.calls).toEqual([]);
    expect(notices.count).toBe(0);
  });

  it('dots inside an id still pass', async () => {
    answer(() => json(200, {}));
    await api.peekInvitation('a..b.c');
    expect(svc.calls[0].path).toBe('/invitations/a..b.c');
  });
});
