// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api, tokenStore } from './api';
import { authStore, captureInviteFromUrl, clearPendingInvite, getPendingInvite } from './auth.svelte';
import { boardsStore } from './boards.svelte';
import { cache } from './cache';
import { deferred, FakeService, freshBrowser, json } from './testSupport';
import { makeBoard, makeTicket } from './testRecords';
import type { Board, User } from './types';
import { session } from './session.svelte';
import { closedLogin, seedSessionCheck } from './testSeeds';

const USER: User = { id: 'u1', email: 'a@b.c', created_at: '2026-01-01T00:00:00.000Z', has_password: false };
const BOARD: Board = { id: 'b1', user_id: 'u0', name: 'old account', color: null, background_color: null, position: 1, created_at: 'x', tickets: [] };

let svc: FakeService;

beforeEach(async () => {
  await freshBrowser();
  svc = new FakeService().install();
  session.signedOut();
  seedSessionCheck(true);
  closedLogin();
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

async function signedInBefore() {
  tokenStore.set('tok');
  localStorage.setItem('marblequill.activeBoardId', 'b1');
  await cache.putBoard(BOARD);
}

describe('session check', () => {
  it('without a token makes no request and ends at once', async () => {
    await authStore.init();
    expect(svc.calls).toHaveLength(0);
    expect(authStore.loading).toBe(false);
    expect(authStore.isAuthenticated).toBe(false);
  });

  it.each([
    ['a valid token signs in and keeps everything', () => json(200, USER), true, true],
    ['an unreachable service keeps token and cache', () => Promise.reject(new TypeError('offline')), false, true],
    ['a server error keeps token and cache', () => json(500), false, true],
    // the cache holds the previous account's boards: a dead token wipes them
    ['a 401 drops token, active board and cache', () => json(401), false, false],
  ])('%s', async (_name, answer, signedIn, kept) => {
    await signedInBefore();
    svc.on(answer as () => Response);
    await authStore.init();
    expect(authStore.loading).toBe(false);
    expect(authStore.isAuthenticated).toBe(signedIn);
    expect(tokenStore.get()).toBe(kept ? 'tok' : null);
    expect(localStorage.getItem('marblequill.activeBoardId')).toBe(kept ? 'b1' : null);
    expect(await cache.getAllBoards()).toHaveLength(kept ? 1 : 0);
  });
});

describe('session check again, after a start the service did not answer', () => {
  let answer: () => Response | Promise<Response>;
  beforeEach(async () => {
    await signedInBefore();
    answer = () => Promise.reject(new TypeError('offline'));
    svc.on(() => answer());
    await authStore.init();
  });

  it.each([
    ['a valid token signs in', () => json(200, USER), true, 'u1', 'tok', 1],
    ['a dead token starts over as a guest, without the old cache', () => json(401), true, undefined, null, 0],
    ['a service still unreachable changes nothing', () => Promise.reject(new TypeError('offline')), false, undefined, 'tok', 1],
    ['a service still failing changes nothing', () => json(500), false, undefined, 'tok', 1],
  ])('%s', async (_name, again, changed, userId, token, cached) => {
    answer = again as () => Response;
    const reset = vi.spyOn(session, 'end');
    expect(await authStore.recheck()).toBe(changed);
    expect(authStore.user?.id).toBe(userId);
    expect(tokenStore.get()).toBe(token);
    expect(reset).toHaveBeenCalledTimes(changed ? 1 : 0);
    expect(await cache.getAllBoards()).toHaveLength(cached);
  });

  it('asks nothing of a page signed in, or without a token', async () => {
    const before = svc.calls.length;
    session.signedIn(USER);
    expect(await authStore.recheck()).toBe(false);
    session.signedOut();
    tokenStore.clear();
    expect(await authStore.recheck()).toBe(false);
    expect(svc.calls).toHaveLength(before);
  });
});

describe('sign-in', () => {
  it.each([
    ['by code', () => authStore.verifyCode('a@b.c', '12345', '#7a8c6b')],
    ['by password', () => authStore.loginPassword('a@b.c', 'longenough')],
  ])('%s stores token and user before the boards start over', async (_name, signIn) => {
    authStore.openLogin('signup');
    svc.on(() => json(200, { token: 'fresh', user: USER }));
    const seen: unknown[] = [];
    vi.spyOn(session, 'end').mockImplementation(() => {
      seen.push([tokenStore.get(), authStore.user?.id, authStore.showLogin]);
    });
    expect(await signIn()).toEqual(USER);
    expect(seen).toEqual([['fresh', 'u1', false]]);
  });

  it('a refused code changes nothing', async () => {
    authStore.openLogin();
    expect(authStore.loginMode).toBe('login');
    svc.on(() => json(400, { detail: 'wrong code' }));
    const reset = vi.spyOn(session, 'end');
    await expect(authStore.verifyCode('a@b.c', '00000', '#b6884f')).rejects.toThrow('wrong code');
    expect(tokenStore.get()).toBeNull();
    expect(authStore.user).toBeNull();
    expect(authStore.showLogin).toBe(true);
    expect(reset).not.toHaveBeenCalled();
  });

  it('preferences take the answered user and keep the old one on failure', async () => {
    session.signedIn(USER);
    svc.on((c) => (c.path === '/auth/email-preferences' ? json(200, { ...USER, marketing_emails_enabled: false }) : json(500)));
    await authStore.setEmailPreferences(false);
    expect(authStore.user?.marketing_emails_enabled).toBe(false);
    await expect(authStore.setArchivePreferences(7)).rejects.toThrow();
    expect(authStore.user?.marketing_emails_enabled).toBe(false);
  });
});

describe('sign-out and expiry', () => {
  it('sign-out while offline still wipes everything', async () => {
    await signedInBefore();
    session.signedIn(USER);
    svc.on(() => Promise.reject(new TypeError('offline')));
    const reset = vi.spyOn(session, 'end');
    await authStore.logout();
    expect(tokenStore.get()).toBeNull();
    expect(authStore.user).toBeNull();
    expect(localStorage.getItem('marblequill.activeBoardId')).toBeNull();
    expect(await cache.getAllBoards()).toEqual([]);
    expect(reset).toHaveBeenCalledOnce();
  });

  describe('with the guest mark set, sign-out keeps only guest notes the account does not hold', () => {
    const note = (id: string) => makeTicket({ id, board_id: 'g1' });
    const guestBoard = (...ids: string[]) => makeBoard({ id: 'g1', user_id: null, tickets: ids.map(note) });
    it.each([
      ['a guest board not yet moved stays whole', [guestBoard('n1', 'n2')], [], [guestBoard('n1', 'n2')]],
      ['a moved guest board keeps only the note written after the move', [guestBoard('n1', 'n2')], ['g1', 'n1'], [guestBoard('n2')]],
      ['a guest board the account holds entirely goes', [guestBoard('n1')], ['g1', 'n1'], []],
      ["the account's own boards go", [BOARD, guestBoard('n1')], [], [guestBoard('n1')]],
    ])('%s', async (_name, stored, held, kept) => {
      tokenStore.set('tok');
      session.signedIn(USER);
      svc.boards = held.includes('g1') ? [makeBoard({ id: 'g1', user_id: 'u1', tickets: held.slice(1).map(note) })] : [];
      await boardsStore.refresh();
      // What a guest tab wrote after the account's list came in.
      for (const b of stored) await cache.putBoard(b);
      await cache.putNotebook('g1', []);
      await cache.setMeta('guestMode', true);
      svc.on(() => json(204));
      await authStore.logout();
      expect(tokenStore.get()).toBeNull();
      expect(await cache.getAllBoards()).toEqual(kept);
      expect(await cache.getMeta('guestMode')).toBe(kept.length > 0 ? true : undefined);
      expect(await cache.getNotebook('g1')).toEqual([]);
    });
  });

  it('three calls answered 401 together wipe once; the user is gone before the callers catch', async () => {
    await signedInBefore();
    session.signedIn(USER);
    svc.on(() => json(401));
    const clear = vi.spyOn(cache, 'clear');
    const reset = vi.spyOn(session, 'end');
    const atCatch: unknown[] = [];
    await Promise.all(
      [api.listBoards(), api.deleteTicket('t'), api.getAccess('b1')].map((p) =>
        p.catch(() => atCatch.push([authStore.user, tokenStore.get()])),
      ),
    );
    await vi.waitFor(() => expect(reset).toHaveBeenCalled());
    expect(atCatch).toEqual([[null, null], [null, null], [null, null]]);
    expect(clear).toHaveBeenCalledOnce();
    expect(reset).toHaveBeenCalledOnce();
  });

  it('an old call answered 401 after a newer sign-in leaves the new session alone', async () => {
    tokenStore.set('old');
    const gate = deferred<Response>();
    svc.on((c) => (c.path === '/boards' ? gate.promise : json(200, { token: 'new', user: USER })));
    vi.spyOn(session, 'end').mockImplementation(() => undefined);
    const old = api.listBoards().catch(() => undefined);
    await authStore.loginPassword('a@b.c', 'longenough');
    gate.resolve(json(401));
    await old;
    expect(authStore.user).toEqual(USER);
    expect(tokenStore.get()).toBe('new');
  });
});

describe('pending invitation', () => {
  it.each([
    ['invite and another parameter with a fragment', '/app?x=1&invite=tok-1#top', 'tok-1', '/app?x=1#top'],
    ['invite alone loses the "?"', '/?invite=abc', 'abc', '/'],
    ['the first invite counts; all are removed', '/?invite=a&y=2&invite=b', 'a', '/?y=2'],
    ['encoded values are decoded and others re-encoded', '/?q=a+b&invite=t%2F1', 't/1', '/?q=a+b'],
    ['an empty invite is left as it is', '/?invite=&x=1', null, '/?invite=&x=1'],
    ['no invite', '/board#x', null, '/board#x'],
  ])('%s', (_name, address, token, after) => {
    window.history.replaceState(null, '', address);
    const entries = window.history.length;
    expect(captureInviteFromUrl()).toBe(token);
    expect(location.pathname + location.search + location.hash).toBe(after);
    expect(window.history.length).toBe(entries);
    expect(getPendingInvite()).toBe(token);
    clearPendingInvite();
    expect(getPendingInvite()).toBeNull();
  });

  it('session storage that fails: nothing kept, the address still cleaned', () => {
    vi.stubGlobal('sessionStorage', {
      getItem() {
        throw new Error('denied');
      },
      setItem() {
        throw new Error('denied');
      },
      removeItem() {
        throw new Error('denied');
      },
    });
    window.history.replaceState(null, '', '/?invite=abc');
    expect(captureInviteFromUrl()).toBe('abc');
    expect(location.search).toBe('');
    expect(getPendingInvite()).toBeNull();
  });
});
