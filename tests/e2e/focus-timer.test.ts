// The focus timer in Chromium: a guest's phase end, two windows of one browser, guest and signed in.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { launchBrowser, readStoredNote, serveDist, type BrowserSession, type StaticHost } from './harness';
import { signIn, startService, type RunningService } from './service';
import { buildPageInto, pageFolder, untilCachedAsServed, untilStarterNotesServed, type BuiltPage } from './servedPage';
import { control, countEnds, endLog, FALLING, RISING, startFocus, trigger } from './focusPage';

const NOTE = 'click me to edit';
const T0 = new Date('2026-05-04T09:00:00Z');

let host: StaticHost;
let svc: RunningService;
let folder: BuiltPage;
const sessions: BrowserSession[] = [];

beforeAll(async () => {
  folder = await pageFolder();
  host = await serveDist(folder.dir);
  svc = await startService({ allowedOrigins: [host.origin] });
  await buildPageInto(folder, svc.apiUrl);
}, 180_000);
afterAll(async () => {
  for (const s of sessions) await s.close();
  await host?.close();
  await svc?.stop();
  await folder?.remove();
});

/** A fresh browser whose clock starts at T0 and that records every phase end. */
async function browser(): Promise<BrowserContext> {
  const session = await launchBrowser({ viewport: { width: 1100, height: 740 } });
  sessions.push(session);
  await session.context.clock.install({ time: T0 });
  await countEnds(session.context);
  return session.context;
}

async function openBoard(context: BrowserContext, token?: string): Promise<Page> {
  const p = await context.newPage();
  await p.goto(host.url);
  if (token) {
    await p.evaluate((t) => localStorage.setItem('marblequill.token', t), token);
    await p.reload();
    // The guest board cached before the token shows the same note first; the account's is made one note at a time.
    await untilStarterNotesServed(svc, token);
    await untilCachedAsServed(p, svc, token);
  }
  await expect.poll(() => p.getByText(NOTE).count(), { timeout: 20_000 }).toBe(1);
  return p;
}

const tally = (p: Page) => p.locator('.note', { hasText: NOTE }).locator('.focus-tally');

async function triggerState(p: Page) {
  const t = trigger(p);
  return { label: await t.getAttribute('aria-label'), classes: (await t.getAttribute('class'))?.split(/\s+/).filter((c) => ['active', 'break', 'paused'].includes(c)) };
}

describe('focus timer', () => {
  it('a guest focuses on a note: one notice, rising chime and notification; the count and the queued break survive a reload', async () => {
    const context = await browser();
    const p = await openBoard(context);
    await startFocus(p, 15, NOTE);
    expect(await triggerState(p)).toEqual({ label: 'Focus timer 15:00', classes: ['active'] });

    await context.clock.fastForward('15:00');
    await expect.poll(async () => (await endLog(p)).notices).toEqual([`focus done nice work on "${NOTE}"`]);
    const log = await endLog(p);
    expect(log.tones).toEqual(RISING);
    expect(log.notifications).toEqual([{ title: 'Focus session done', body: `"${NOTE}" - time for a break.` }]);
    await expect.poll(() => tally(p).textContent()).toContain('×1');
    expect(await tally(p).getAttribute('title')).toBe('1 focus sessions');
    expect(await triggerState(p)).toEqual({ label: 'Focus timer 5:00', classes: ['active', 'break', 'paused'] });
    await expect.poll(async () => (await readStoredNote(p, NOTE))?.focus_count).toBe(1);

    await p.reload();
    await expect.poll(() => tally(p).textContent(), { timeout: 20_000 }).toContain('×1');
    expect(await triggerState(p)).toEqual({ label: 'Focus timer 5:00', classes: ['active', 'break', 'paused'] });
    await trigger(p).click();
    await expect.poll(() => p.getByRole('dialog', { name: 'Focus timer' }).getByRole('button', { name: 'start', exact: true }).count()).toBe(1);
    expect((await endLog(p)).notices).toEqual([]);
  });

  for (const who of ['guest', 'signed in'] as const) {
    it(`two pages, ${who}: work, break, work give one end each; the count is 2 in both; stop idles the other`, async () => {
      const context = await browser();
      const token = who === 'signed in' ? (await signIn(svc, `focus-${Date.now()}@example.com`)).token : undefined;
      const a = await openBoard(context, token);
      const b = await openBoard(context);
      const pages = [a, b];

      await startFocus(a, 15, NOTE);
      await expect.poll(async () => (await triggerState(b)).label).toBe('Focus timer 15:00');

      const phases: { fromPage: Page; minutes: string; notice: string; tones: number[] }[] = [
        { fromPage: a, minutes: '15:00', notice: `focus done nice work on "${NOTE}"`, tones: RISING },
        { fromPage: b, minutes: '05:00', notice: 'break over back to it', tones: FALLING },
        { fromPage: a, minutes: '15:00', notice: `focus done nice work on "${NOTE}"`, tones: RISING },
      ];
      for (const [i, phase] of phases.entries()) {
        if (i > 0) {
          await control(phase.fromPage, 'start');
          const other = pages[1 - pages.indexOf(phase.fromPage)];
          await expect.poll(async () => (await triggerState(other)).classes).not.toContain('paused');
        }
        const before = await Promise.all(pages.map(endLog));
        await context.clock.fastForward(phase.minutes);
        const fresh = async () => {
          const now = await Promise.all(pages.map(endLog));
          return {
            notices: now.flatMap((l, j) => l.notices.slice(before[j].notices.length)),
            tones: now.flatMap((l, j) => l.tones.slice(before[j].tones.length)),
            notifications: now.reduce((n, l, j) => n + l.notifications.length - before[j].notifications.length, 0),
          };
        };
        await expect.poll(async () => (await fresh()).notices).toEqual([phase.notice]);
        // the losing page reloads 300 ms later; give it time to show a second end if it were to
        await context.clock.runFor(1000);
        expect(await fresh()).toEqual({ notices: [phase.notice], tones: phase.tones, notifications: 1 });
        for (const p of pages) await expect.poll(async () => (await triggerState(p)).classes).toContain('paused');
      }

      if (token) {
        const boards = await (await fetch(`${svc.apiUrl}/boards`, { headers: { Authorization: `Bearer ${token}` } })).json();
        expect(boards[0].tickets.find((t: any) => t.name === NOTE).focus_count).toBe(2);
      } else {
        // A guest's count lives in the database the pages share: stored before the reloads read it.
        await expect.poll(async () => (await readStoredNote(a, NOTE))?.focus_count).toBe(2);
      }
      for (const p of pages) {
        await p.reload();
        await expect.poll(() => tally(p).textContent(), { timeout: 20_000 }).toContain('×2');
      }

      await control(a, 'stop');
      await expect.poll(async () => (await triggerState(b)).label).toBe('Start a focus timer');
    });
  }

  it('an end handled 10 s late still shows its notice and gives idle', async () => {
    const context = await browser();
    const p = await openBoard(context);
    await startFocus(p, 15);
    await context.clock.setSystemTime(new Date(Date.parse(await p.evaluate(() => new Date().toISOString())) + 15 * 60_000 + 10_000));
    await context.clock.runFor(500);
    await expect.poll(async () => (await endLog(p)).notices).toEqual(['focus done nice work']);
    expect(await triggerState(p)).toEqual({ label: 'Start a focus timer', classes: [] });
    expect(await p.evaluate(() => localStorage.getItem('marblequill.pomodoro'))).toBeNull();
  });
});
