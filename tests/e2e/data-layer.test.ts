import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { buildDataFixture, type Fixture } from './data-fixture';
import { launchBrowser, serveDist, type BrowserSession, type StaticHost } from './harness';

let fixture: Fixture;
let host: StaticHost;
let browser: BrowserSession;

beforeAll(async () => {
  fixture = await buildDataFixture();
  host = await serveDist(fixture.dir);
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  await host?.close();
  await fixture?.remove();
});

async function open(path = '/'): Promise<Page> {
  const page = await browser.context.newPage();
  await page.goto(host.origin + path);
  await page.waitForFunction(() => document.title === 'data layer ready');
  return page;
}

describe('data layer in Chromium', () => {
  it('a change notice from one page reaches the other page and not itself', async () => {
    const a = await open();
    const b = await open();
    await a.evaluate(() => (window as any).data.syncChannel.notify({ type: 'boards-changed' }));
    await expect.poll(() => b.evaluate(() => (window as any).data.received)).toEqual([{ type: 'boards-changed' }]);
    // B's notice, sent later, reaches A after A's own would have: A hears that one only.
    await b.evaluate(() => (window as any).data.syncChannel.notify({ type: 'boards-changed' }));
    await expect.poll(() => a.evaluate(() => (window as any).data.received.length)).toBeGreaterThan(0);
    expect(await a.evaluate(() => (window as any).data.received)).toEqual([{ type: 'boards-changed' }]);
    await a.close();
    await b.close();
  });

  it("a guest's boards survive a reload", async () => {
    const page = await open();
    const made = await page.evaluate(async () => {
      const { boardsStore } = (window as any).data;
      await boardsStore.load();
      const b = boardsStore.activeBoard;
      await boardsStore.addTicket(b.id, 'doing', 'kept across reloads');
      return b.id;
    });
    await page.reload();
    await page.waitForFunction(() => document.title === 'data layer ready');
    const after = await page.evaluate(async () => {
      const { boardsStore, cache } = (window as any).data;
      await boardsStore.load();
      return {
        boards: boardsStore.boards.map((b: any) => b.id),
        notes: boardsStore.activeBoard.tickets.map((t: any) => t.name),
        mark: await cache.getMeta('guestMode'),
      };
    });
    expect(after.boards).toEqual([made]);
    expect(after.notes).toContain('kept across reloads');
    expect(after.notes).toHaveLength(4);
    expect(after.mark).toBe(true);
    await page.evaluate(() => (window as any).data.cache.clear());
    await page.close();
  });

  it('the invitation parameter leaves the address without a reload', async () => {
    const page = await open('/?tab=2&invite=inv-123#notes');
    const result = await page.evaluate(() => {
      (window as any).marker = 'same document';
      const { captureInviteFromUrl, getPendingInvite } = (window as any).data;
      const token = captureInviteFromUrl();
      return { token, stored: getPendingInvite(), href: location.href, entries: history.length };
    });
    expect(result.token).toBe('inv-123');
    expect(result.stored).toBe('inv-123');
    expect(result.href).toBe(`${host.origin}/?tab=2#notes`);
    expect(await page.evaluate(() => (window as any).marker)).toBe('same document');
    await page.close();
  });
});
