// The data layer inside the real built page (run `npm run build` first).
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { readStoredBoardsOnceMade, usePageHost } from './harness';

const env = usePageHost();

/** The boards as stored in the page's database, with their note ids. */
async function storedBoards(page: Page) {
  return (await readStoredBoardsOnceMade(page)).map((b) => ({ id: b.id, name: b.name, notes: b.tickets.map((t: any) => t.id).sort() }));
}

describe('data layer in the built page', () => {
  it("a guest's first board is stored and comes back from the database after a reload", async () => {
    const page = await env.browser.context.newPage();
    await page.goto(env.host.url);
    await expect.poll(() => page.getByText('drag me to done →').count()).toBe(1);
    const before = await storedBoards(page);
    expect(before).toHaveLength(1);
    expect(before[0]).toMatchObject({ name: 'My board' });
    expect(before[0].notes).toHaveLength(3);

    await page.reload();
    await expect.poll(() => page.getByText('press n for a new note').count()).toBe(1);
    expect(await storedBoards(page)).toEqual(before);
    await page.close();
  });

  it('the invitation parameter leaves the address without a reload and is kept for the tab', async () => {
    const page = await env.browser.context.newPage();
    // Counts the tab's documents: an address changed by loading the page again shows only in a new one.
    await page.addInitScript(() => sessionStorage.setItem('test.documents', String(Number(sessionStorage.getItem('test.documents') ?? 0) + 1)));
    await page.goto(`${env.host.origin}/?ref=mail&invite=inv-42#board`);
    await expect.poll(() => page.evaluate(() => location.href)).toBe(`${env.host.origin}/?ref=mail#board`);
    expect(await page.evaluate(() => sessionStorage.getItem('marblequill.pendingInvite'))).toBe('inv-42');
    expect(await page.evaluate(() => sessionStorage.getItem('test.documents'))).toBe('1');
    await page.close();
  });
});
