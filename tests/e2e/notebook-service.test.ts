// The notebook drawer signed in, in Chromium against the real board service.
import { cp, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page, Route } from 'playwright-core';
import { launchBrowser, serveDist, type BrowserSession, type StaticHost } from './harness';
import { drawer, openNotebook } from './notebook-helpers';
import { signIn, startService, type RunningService } from './service';
import { untilCachedAsServed } from './servedPage';
import { buildPage, watchConsole } from './visitors-support';

let served: string;
let host: StaticHost;
let svc: RunningService;
const browsers: BrowserSession[] = [];

beforeAll(async () => {
  // The host's address goes to the service and the service's into the page, so the page comes last.
  served = await mkdtemp(join(tmpdir(), 'mq-notebook-page-'));
  host = await serveDist(served);
  svc = await startService({ allowedOrigins: [host.origin] });
  const built = await buildPage({ env: { VITE_API_BASE_URL: svc.apiUrl } });
  await cp(built.dir, served, { recursive: true });
  await built.remove();
}, 180_000);
afterAll(async () => {
  for (const b of browsers) await b.close();
  await svc?.stop();
  await host?.close();
  if (served) await rm(served, { recursive: true, force: true });
});

/** A signed-in page in a profile of its own; workers are blocked so `page.route` sees every call. */
async function signedInPage(email: string): Promise<Page> {
  const { token } = await signIn(svc, email);
  const browser = await launchBrowser({ viewport: { width: 1100, height: 740 }, serviceWorkers: 'block' });
  browsers.push(browser);
  const page = await browser.context.newPage();
  await page.goto(host.url);
  await page.evaluate((t) => localStorage.setItem('marblequill.token', t), token);
  await page.reload();
  await page.locator('[data-drop-target="todo"]').waitFor();
  // The drawer opens on the board shown: the account's, not the guest board cached before the token.
  await untilCachedAsServed(page, svc, token);
  return page;
}

const tokens = new Map<string, string>();

/** The account's notebook pages as the service holds them; one sign-in per account, as polls call it often. */
async function servedPages(email: string): Promise<{ title: string; body: string }[]> {
  if (!tokens.has(email)) tokens.set(email, (await signIn(svc, email)).token);
  const token = tokens.get(email)!;
  const auth = { Authorization: `Bearer ${token}` };
  const boards = (await (await fetch(`${svc.apiUrl}/boards`, { headers: auth })).json()) as { id: string }[];
  const pages = await fetch(`${svc.apiUrl}/boards/${boards[0].id}/notebook`, { headers: auth });
  return ((await pages.json()) as { title: string; body: string }[]).map(({ title, body }) => ({ title, body }));
}

const body = (page: Page) => drawer(page).getByPlaceholder('scribble away…');

describe('notebook drawer, signed in', () => {
  it('what is typed is on the service: after a reload and in a second profile', async () => {
    const page = await signedInPage('writer@example.com');
    const problems = watchConsole(page);
    await openNotebook(page);
    await drawer(page).getByRole('button', { name: 'start scribbling' }).click();
    await expect.poll(() => drawer(page).getByLabel('Page title').inputValue()).toBe('notes');
    await body(page).fill('call the printer');
    await drawer(page).getByText('saved ✓').waitFor();

    await page.reload();
    await page.locator('[data-drop-target="todo"]').waitFor();
    await openNotebook(page);
    await expect.poll(() => body(page).inputValue()).toBe('call the printer');

    const other = await signedInPage('writer@example.com');
    await openNotebook(other);
    await expect.poll(() => body(other).inputValue()).toBe('call the printer');
    // Workers are blocked on purpose here, and the page is told so.
    expect(problems.filter((p) => !p.includes('Service Worker registration blocked'))).toEqual([]);
  }, 180_000);

  it('text typed just before the tab closes or reloads reaches the service; a closing tab leaves a later save alone', async () => {
    const email = 'hasty@example.com';
    const first = await signedInPage(email);
    await openNotebook(first);
    await drawer(first).getByRole('button', { name: 'start scribbling' }).click();
    await expect.poll(() => drawer(first).getByLabel('Page title').inputValue()).toBe('notes');
    await body(first).fill('typed as the tab closed');
    await first.close();
    await expect.poll(() => servedPages(email)).toEqual([{ title: 'notes', body: 'typed as the tab closed' }]);

    const page = await signedInPage(email);
    await openNotebook(page);
    await expect.poll(() => body(page).inputValue()).toBe('typed as the tab closed');
    await body(page).fill('typed as the tab reloaded');
    await page.reload();
    await expect.poll(() => servedPages(email)).toEqual([{ title: 'notes', body: 'typed as the tab reloaded' }]);

    // Two tabs of one profile: the one closed last saved first, and must not send its text again.
    await page.locator('[data-drop-target="todo"]').waitFor();
    await openNotebook(page);
    await body(page).fill('from the tab closed later');
    await drawer(page).getByText('saved ✓').waitFor();
    const other = await page.context().newPage();
    await other.goto(host.url);
    await other.locator('[data-drop-target="todo"]').waitFor();
    await openNotebook(other);
    await expect.poll(() => body(other).inputValue()).toBe('from the tab closed later');
    await body(other).fill('from the other tab, saved last');
    await drawer(other).getByText('saved ✓').waitFor();
    await page.close();
    await other.waitForTimeout(1000);
    expect(await servedPages(email)).toEqual([{ title: 'notes', body: 'from the other tab, saved last' }]);
  }, 180_000);

  it('typing across a held save leaves the last text on the service', async () => {
    const page = await signedInPage('typist@example.com');
    await openNotebook(page);
    await drawer(page).getByRole('button', { name: 'start scribbling' }).click();
    await expect.poll(() => drawer(page).getByLabel('Page title').inputValue()).toBe('notes');

    const patches: string[] = [];
    let release!: () => void;
    const released = new Promise<void>((ok) => (release = ok));
    await page.route(`${svc.apiUrl}/boards/*/notebook/*`, async (route: Route) => {
      const request = route.request();
      if (request.method() === 'PATCH') {
        patches.push(JSON.parse(request.postData() ?? '{}').body);
        if (patches.length === 1) await released;
      }
      await route.continue();
    });

    await body(page).pressSequentially('one');
    await expect.poll(() => patches.length).toBe(1);
    await body(page).pressSequentially(' two three');
    // Its own wait has long passed, yet the second save waits for the first answer.
    await page.waitForTimeout(1500);
    expect(patches).toEqual(['one']);
    release();
    await expect.poll(() => patches).toEqual(['one', 'one two three']);
    await drawer(page).getByText('saved ✓').waitFor();
    await expect.poll(() => servedPages('typist@example.com')).toEqual([{ title: 'notes', body: 'one two three' }]);
  }, 180_000);
});
