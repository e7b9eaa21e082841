import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { tokenStore } from '../data/api';
import { authStore } from '../data/auth.svelte';
import { cache } from '../data/cache';
import { confirmStore } from '../data/confirm.svelte';
import { syncChannel } from '../data/sync';
import { deferred, FakeService, json, type Call } from '../data/testSupport';
import { freshSignedOut } from '../data/testStores';
import { LATE_EDITS_KEY } from '../data/lateNotebookEdits';
import { flushUnsavedWork, hasUnsavedWork } from '../data/unsavedWork';
import type { NotebookPage, User } from '../data/types';
import { Notebook, readPages, SAVE_DELAY_MS } from './notebook.svelte';
import { session } from '../data/session.svelte';

const USER: User = { id: 'u1', email: 'a@b.c', created_at: '2026-01-01T00:00:00.000Z' };

let svc: FakeService;

function page(id: string, title: string, body = '', boardId = 'b1'): NotebookPage {
  return { id, board_id: boardId, title, body, position: 1, created_at: 't', updated_at: 't' };
}

function signIn(): void {
  tokenStore.set('tok');
  session.signedIn(USER);
}

async function opened(boardId = 'b1'): Promise<Notebook> {
  const nb = new Notebook(boardId);
  await nb.load();
  return nb;
}

/** Signed in, with the service holding these pages of board b1. */
function openedSignedIn(...pages: NotebookPage[]): Promise<Notebook> {
  signIn();
  svc.pages.set('b1', pages);
  return opened();
}

/** Puts text into the active page's fields as the inputs do, then reports the input. */
function type(nb: Notebook, fields: { title?: string; body?: string }): void {
  Object.assign(nb.activePage!, fields);
  nb.scheduleSave();
}

/** Waits until no edit waits and no write runs; a busy machine may take a while. */
const allSaved = () => vi.waitFor(() => expect(hasUnsavedWork()).toBe(false), { timeout: 10_000 });
const patches = () => svc.calls.filter((c) => c.method === 'PATCH');

beforeEach(async () => {
  svc = await freshSignedOut();
  vi.spyOn(syncChannel, 'notify').mockImplementation(() => {});
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('autosave', () => {
  it('typing without pause saves once, 700 ms after the last key, with "saving" from the first', async () => {
    const nb = await openedSignedIn(page('p1', 'notes'));
    for (const body of ['h', 'he', 'hel', 'hell', 'hello']) {
      type(nb, { body });
      expect(nb.saveState).toBe('saving');
      await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS - 100);
    }
    expect(patches()).toHaveLength(0);
    expect(hasUnsavedWork()).toBe(true);
    await vi.advanceTimersByTimeAsync(100);
    await allSaved();
    expect(patches().map((c) => c.body)).toEqual([{ title: 'notes', body: 'hello' }]);
    expect(nb.saveState).toBe('saved');
    expect((await cache.getNotebook('b1'))[0].body).toBe('hello');
  });

  it.each([
    ['guest, blank', false, '   ', 'notes', 'notes'],
    ['guest, blanks around', false, '  plan  ', 'plan', 'plan'],
    ['signed in, blank', true, '   ', 'notes', '   '],
    ['signed in, blanks around', true, '  plan  ', 'plan', '  plan  '],
  ])('title rule: %s', async (_name, signedIn, typed, saved, shown) => {
    if (signedIn) signIn();
    await cache.putNotebook('b1', [page('p1', 'notes')]);
    svc.pages.set('b1', [page('p1', 'notes')]);
    const nb = await opened();
    type(nb, { title: typed });
    await nb.flushSave();
    if (signedIn) expect(patches().at(-1)?.body).toEqual({ title: saved, body: '' });
    else expect(patches()).toHaveLength(0);
    expect(nb.activePage?.title).toBe(shown);
    if (!signedIn) expect((await cache.getNotebook('b1'))[0].title).toBe(saved);
  });

  it('a save due while a PATCH is out goes after its answer, with the last text', async () => {
    signIn();
    svc.pages.set('b1', [page('p1', 'notes')]);
    const held = deferred<Response>();
    let first = true;
    svc.on((c) => {
      if (c.method !== 'PATCH' || !first) return undefined;
      first = false;
      return held.promise;
    });
    const nb = await opened();
    type(nb, { body: 'one' });
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    for (const body of ['one t', 'one tw', 'one two']) {
      type(nb, { body });
      await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    }
    expect(patches()).toHaveLength(1);
    expect(nb.saveState).toBe('saving');
    expect(hasUnsavedWork()).toBe(true);

    held.resolve(json(200, { ...page('p1', 'notes', 'one'), updated_at: 'later' }));
    await allSaved();
    expect(patches().map((c) => (c.body as { body: string }).body)).toEqual(['one', 'one two']);
    expect(svc.pages.get('b1')![0].body).toBe('one two');
    expect(nb.activePage?.body).toBe('one two');
    expect(nb.saveState).toBe('saved');
    expect(hasUnsavedWork()).toBe(false);
  });

  it('a failed save says so and keeps the text; the next key saves the whole page again', async () => {
    const nb = await openedSignedIn(page('p1', 'notes'));
    svc.fail('PATCH', 500, 1);
    type(nb, { body: 'lost?' });
    await nb.flushSave();
    expect(nb.saveState).toBe('error');
    expect(nb.activePage?.body).toBe('lost?');
    expect((await cache.getNotebook('b1'))[0].body).toBe('');
    type(nb, { title: 'plans' });
    await nb.flushSave();
    expect(patches().at(-1)?.body).toEqual({ title: 'plans', body: 'lost?' });
    expect(nb.saveState).toBe('saved');
  });
});

describe('pages', () => {
  it.each([false, true])('new titles count the pages, so a title can repeat after a tear-out (signed in: %s)', async (signedIn) => {
    if (signedIn) signIn();
    const nb = await opened();
    for (let i = 0; i < 3; i++) await nb.addPage();
    expect(nb.pages.map((p) => p.title)).toEqual(['notes', 'page 2', 'page 3']);
    expect(nb.activePage?.title).toBe('page 3');
    vi.spyOn(confirmStore, 'show').mockResolvedValue(true);
    await nb.tearOutPage(nb.pages[1]);
    await nb.addPage();
    expect(nb.pages.map((p) => p.title)).toEqual(['notes', 'page 3', 'page 3']);
    expect((await cache.getNotebook('b1')).map((p) => p.title)).toEqual(['notes', 'page 3', 'page 3']);
    if (signedIn) {
      expect(svc.calls.filter((c) => c.method === 'POST').map((c) => c.body)).toEqual(
        ['notes', 'page 2', 'page 3', 'page 3'].map((title) => ({ title })),
      );
    }
  });

  it('switching or adding within the wait saves first; tearing out the edited page sends nothing for it', async () => {
    const nb = await openedSignedIn(page('p1', 'notes'), page('p2', 'page 2'));
    type(nb, { body: 'first' });
    await nb.selectPage('p2');
    expect(patches().map((c) => c.path)).toEqual(['/boards/b1/notebook/p1']);
    expect(nb.saveState).toBe('idle');

    type(nb, { body: 'second' });
    await nb.addPage();
    expect(patches().map((c) => c.path)).toEqual(['/boards/b1/notebook/p1', '/boards/b1/notebook/p2']);
    expect(nb.activePage?.title).toBe('page 3');

    type(nb, { body: 'doomed' });
    vi.spyOn(confirmStore, 'show').mockResolvedValue(true);
    await nb.tearOutPage(nb.activePage!);
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS * 2);
    expect(patches()).toHaveLength(2);
    expect(svc.writes().at(-1)).toBe('DELETE /boards/b1/notebook/p3');
    expect(nb.activeId).toBe('p1');
    expect(hasUnsavedWork()).toBe(false);
  });

  it('a page that could not be torn out stays, with an alert', async () => {
    const nb = await openedSignedIn(page('p1', 'notes'));
    vi.spyOn(confirmStore, 'show').mockResolvedValue(true);
    const alert = vi.spyOn(confirmStore, 'alert').mockResolvedValue(true);
    svc.fail('DELETE');
    await nb.tearOutPage(nb.pages[0]);
    expect(alert).toHaveBeenCalledWith("couldn't delete the page — try again");
    expect(nb.pages.map((p) => p.id)).toEqual(['p1']);
  });

  it('a service list arriving after typing began in a cached page keeps the typed text', async () => {
    signIn();
    await cache.putNotebook('b1', [page('p1', 'cached', 'old')]);
    svc.pages.set('b1', [page('p1', 'served', 'served body'), page('p2', 'other')]);
    const list = deferred<Response>();
    svc.on((c) => (c.method === 'GET' ? list.promise : undefined));
    const nb = new Notebook('b1');
    const loading = nb.load();
    await vi.waitUntil(() => nb.pages.length > 0, { timeout: 10_000 });
    type(nb, { title: 'mine', body: 'typed' });
    list.resolve(json(200, svc.pages.get('b1')));
    await loading;
    expect(nb.pages.map((p) => [p.title, p.body])).toEqual([['mine', 'typed'], ['other', '']]);
    await nb.flushSave();
    expect(svc.pages.get('b1')![0]).toMatchObject({ title: 'mine', body: 'typed' });
  });
});

describe('sessions and windows', () => {
  it('at sign-out a waiting edit and a late answer reach neither the cache nor the service', async () => {
    signIn();
    svc.pages.set('b1', [page('p1', 'notes')]);
    const held = deferred<Response>();
    svc.on((c) => (c.method === 'PATCH' ? held.promise : undefined));
    const nb = await opened();
    type(nb, { body: 'in flight' });
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    type(nb, { body: 'queued' });
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    type(nb, { body: 'waiting' });

    await authStore.logout();
    expect(await cache.getNotebook('b1')).toEqual([]);
    held.resolve(json(200, page('p1', 'notes', 'in flight')));
    await allSaved();
    nb.destroy();
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS * 2);

    const notebookCalls = svc.calls.filter((c: Call) => c.path.includes('notebook'));
    expect(notebookCalls.map((c) => `${c.method} ${(c.body as { body?: string } | undefined)?.body ?? ''}`)).toEqual(['GET ', 'PATCH in flight']);
    expect(notebookCalls.every((c) => c.headers.Authorization === 'Bearer tok')).toBe(true);
    expect(await cache.getNotebook('b1')).toEqual([]);
    expect(hasUnsavedWork()).toBe(false);
  });

  it.each([
    ['the served list', 'GET', (_nb: Notebook, loading: Promise<void>) => loading],
    ['a new page', 'POST', (nb: Notebook) => nb.addPage()],
  ])("%s answered after another tab's sign-out wiped the database, before this tab hears of it, stays out of it", async (_name, method, start) => {
    signIn();
    svc.pages.set('b1', [page('p1', 'notes', 'served')]);
    const held = deferred<void>();
    svc.on((c) => (c.method === method ? held.promise.then(() => json(200, method === 'GET' ? svc.pages.get('b1') : page('p2', 'page 2'))) : undefined));
    const nb = new Notebook('b1');
    const loading = nb.load();
    if (method !== 'GET') await loading;
    const answered = start(nb, loading);
    await vi.waitUntil(() => svc.calls.some((c) => c.method === method), { timeout: 10_000 });
    // The other tab's wipe took the token and the records; no storage event reaches this tab yet.
    localStorage.removeItem('marblequill.token');
    await cache.clear();
    held.resolve();
    await answered;
    expect(session.isAuthenticated).toBe(true);
    expect(await cache.getNotebook('b1')).toEqual([]);
    nb.destroy();
  });

  it("an account's board with no session confirmed: every write fails as offline and nothing is marked or stored", async () => {
    await cache.putNotebook('b1', [page('p1', 'route')]);
    const nb = new Notebook('b1', true);
    await nb.load();
    type(nb, { body: 'south first' });
    await nb.flushSave();
    expect(nb.saveState).toBe('error');
    expect(await nb.addPage()).toBeNull();
    expect(confirmStore.options?.message).toBe("couldn't create a page — are you offline?");
    confirmStore.confirm();
    const tearing = nb.tearOutPage(nb.pages[0]);
    await vi.waitFor(() => expect(confirmStore.open).toBe(true));
    confirmStore.confirm();
    await tearing;
    expect(confirmStore.options?.message).toBe("couldn't delete the page — try again");
    expect(nb.pages.map((p) => [p.title, p.body])).toEqual([['route', 'south first']]);
    expect(svc.calls).toEqual([]);
    expect(await cache.getNotebook('b1')).toEqual([page('p1', 'route')]);
    expect(await cache.getMeta('guestMode')).toBeUndefined();
  });

  it("a guest's two drawers on one board keep both windows' pages", async () => {
    await cache.putNotebook('b1', [page('p1', 'notes')]);
    const a = await opened();
    const b = await opened();
    await a.addPage();
    type(b, { body: 'from B' });
    await b.flushSave();
    const stored = await cache.getNotebook('b1');
    expect(stored.map((p) => [p.title, p.body])).toEqual([['notes', 'from B'], ['page 2', '']]);
    expect(await cache.getMeta('guestMode')).toBe(true);
  });
});

describe('leaving the page', () => {
  const sent = () => patches().map((c) => [(c.body as { body: string }).body, c.keepalive ?? false]);

  it.each([
    ['hidden', false],
    ['gone', true],
  ])('%s: the waiting edit goes at once, on a request that outlives the page; nothing waiting sends nothing', async (_name, gone) => {
    const nb = await openedSignedIn(page('p1', 'notes'));
    flushUnsavedWork(gone);
    type(nb, { body: 'last words' });
    flushUnsavedWork(gone);
    flushUnsavedWork(gone);
    await allSaved();
    expect(sent()).toEqual([['last words', true]]);
    expect(svc.pages.get('b1')![0].body).toBe('last words');
  });

  it('gone with a save out: the queued edit does not wait for an answer that will never be read', async () => {
    signIn();
    svc.pages.set('b1', [page('p1', 'notes')]);
    const held = deferred<Response>();
    svc.on((c) => (c.method === 'PATCH' && (c.body as { body: string }).body === 'one' ? held.promise : undefined));
    const nb = await opened();
    type(nb, { body: 'one' });
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    type(nb, { body: 'one two' });
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    type(nb, { body: 'one two three' });
    flushUnsavedWork(true);
    await vi.waitFor(() => expect(sent()).toEqual([['one', false], ['one two three', true]]));
    held.resolve(json(200, page('p1', 'notes', 'one')));
    await allSaved();
    expect(patches()).toHaveLength(2);
  });

  it('a body too large to outlive the page is still sent, as an ordinary request', async () => {
    const nb = await openedSignedIn(page('p1', 'notes'));
    type(nb, { body: 'x'.repeat(70_000) });
    flushUnsavedWork(true);
    await allSaved();
    expect(patches().map((c) => c.keepalive ?? false)).toEqual([false]);
    expect(svc.pages.get('b1')![0].body).toHaveLength(70_000);
  });

  it("gone, a guest's text still on its way into the database is also kept aside until the write lands", async () => {
    await cache.putNotebook('b1', [page('p1', 'notes')]);
    const nb = await opened();
    type(nb, { body: 'caught at the door' });
    flushUnsavedWork(true);
    expect(JSON.parse(localStorage.getItem(LATE_EDITS_KEY)!)).toMatchObject([{ boardId: 'b1', id: 'p1', body: 'caught at the door' }]);
    await allSaved();
    expect(localStorage.getItem(LATE_EDITS_KEY)).toBe('[]');
    expect((await cache.getNotebook('b1'))[0].body).toBe('caught at the door');
  });

  it("a guest's waiting edit reaches the cache, and only that page: another window's later save stays", async () => {
    await cache.putNotebook('b1', [page('p1', 'notes'), page('p2', 'page 2')]);
    const a = await opened();
    const b = await opened();
    type(a, { body: 'from A' });
    await b.selectPage('p2');
    type(b, { body: 'from B' });
    await b.flushSave();
    flushUnsavedWork(true);
    await allSaved();
    expect((await cache.getNotebook('b1')).map((p) => p.body)).toEqual(['from A', 'from B']);
  });
});

describe('stored and served lists', () => {
  it.each([
    ['no list', { pages: 1 }, []],
    ['unusable entries and repeated ids', [null, 'x', { title: 'no id' }, { id: 'a', title: 1, body: null }, { id: 'a', title: 'again' }], [['a', '', '']]],
    ['markup stays text', [{ id: 'b', title: '<img src=x onerror=alert(1)>', body: 'ok' }], [['b', '<img src=x onerror=alert(1)>', 'ok']]],
  ])('%s', (_name, raw, expected) => {
    expect(readPages(raw, 'b1').map((p) => [p.id, p.title, p.body])).toEqual(expected);
  });
});
