import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { makeTicket } from '../../web/data/testRecords';
import type { Ticket } from '../../web/data/types';
import { launchBrowser, readStoredBoards, readStoredBoardsOnceMade, serveDist, twoFrames, writeStoredBoard, type BrowserSession, type StaticHost } from './harness';

let host: StaticHost;
let browser: BrowserSession;

beforeAll(async () => {
  host = await serveDist();
});
// Each test starts on a fresh profile: a new guest with only the starter board.
beforeEach(async () => {
  // 1000 px wide: each column holds one card per row, so "between two cards" is a vertical gap.
  browser = await launchBrowser({ viewport: { width: 1000, height: 1400 } });
});
afterEach(async () => {
  await browser?.close();
});
afterAll(async () => {
  await host?.close();
});

/** A page that records every script error and console error it shows. */
async function openBoard(): Promise<{ page: Page; errors: string[] }> {
  const page = await browser.context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => {
    // The installable-app manifest is served by the web host, not by this test's static host.
    if (m.type() === 'error' && !m.text().startsWith('Manifest:')) errors.push(m.text());
  });
  await page.goto(host.url);
  await page.locator('[data-drop-target="todo"] .note').first().waitFor();
  return { page, errors };
}

/** The note names of each column, in the order the page shows them. */
const columns = (page: Page) =>
  page.evaluate(() =>
    Object.fromEntries(
      ['todo', 'doing', 'done'].map((s) => [
        s,
        [...document.querySelectorAll(`[data-drop-target="${s}"] .note`)].map((n) => n.getAttribute('aria-label')!.slice('Open note: '.length)),
      ]),
    ),
  );

/** Rewrites the guest's stored board in the page's own database, then reloads so the page reads them. */
async function editStoredBoard(page: Page, extra: Partial<Ticket>[], boardPatch: Record<string, unknown> = {}): Promise<void> {
  const [board] = await readStoredBoardsOnceMade(page);
  Object.assign(board, boardPatch);
  for (const n of extra) board.tickets.push(makeTicket({ board_id: board.id, rotation: 0, ...n }));
  await writeStoredBoard(page, board);
  await page.reload();
  await page.locator('[data-drop-target="todo"] .note').first().waitFor();
}

/** Resolves after the page has drawn twice: any click the last input caused has been handled and shown. */

/** The status the page's database holds for the guest's note of that name. */
const storedStatus = async (page: Page, name: string) =>
  (await readStoredBoards(page)).flatMap((b) => b.tickets).find((t) => t.name === name)?.status ?? null;

const card = (page: Page, name: string) => page.getByRole('button', { name: `Open note: ${name}`, exact: true });

async function centre(page: Page, name: string) {
  const box = (await card(page, name).boundingBox())!;
  return { x: box.x + box.width / 2, y: box.y + box.height / 2, box };
}

/** Presses on a note and moves the mouse by (dx, dy) in small steps before letting go. */
async function pressMove(page: Page, name: string, dx: number, dy: number, steps = 12) {
  const { x, y } = await centre(page, name);
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx, y + dy, { steps });
  await page.mouse.up();
}

describe('the guest board', () => {
  test('a guest sees "My board" with its three starter notes in their columns', async () => {
    const { page, errors } = await openBoard();
    expect(await columns(page)).toEqual({
      todo: ['drag me to done →', 'click me to edit'],
      doing: ['press n for a new note'],
      done: [],
    });
    expect(await page.getByText('My board', { exact: true }).isVisible()).toBe(true);
    expect(await page.locator('[data-drop-target="done"] .empty').textContent()).toBe('drop here');
    const activeKey = await page.evaluate(() => localStorage.getItem('marblequill.activeBoardId'));
    expect(activeKey).toMatch(/^[0-9a-f-]{36}$/);
    expect(errors).toEqual([]);
    await page.close();
  });

  test('a press that moves 3 px opens the note; 4 px drags it and opens nothing', async () => {
    const { page } = await openBoard();
    const editor = page.getByRole('dialog', { name: 'Note details' });
    await pressMove(page, 'click me to edit', 3, 0, 3);
    await editor.waitFor();
    await page.keyboard.press('Escape');
    await editor.waitFor({ state: 'detached' });

    await pressMove(page, 'click me to edit', 0, 4, 4);
    await twoFrames(page);
    expect(await editor.count()).toBe(0);
    expect(await page.locator('body.is-dragging, .note.dragging, .drop-active').count()).toBe(0);
    expect((await columns(page)).todo).toEqual(['drag me to done →', 'click me to edit']);
    await page.close();
  });
});

describe('dragging a note across columns', () => {
  test('lands between the cards it was dropped between, survives a reload, reaches the other page and undoes', async () => {
    // A clock of the test's own, running at normal speed, so the other page's 1.5 s refresh gap can be
    // skipped instead of slept through.
    await browser.context.clock.install();
    const { page, errors } = await openBoard();
    await editStoredBoard(page, [
      { id: '00000000-0000-4000-8000-000000000001', status: 'done', name: 'water plants', position: 1 },
      { id: '00000000-0000-4000-8000-000000000002', status: 'done', name: 'post letter', position: 2 },
    ]);
    const other = await browser.context.newPage();
    await other.goto(host.url);
    await other.locator('[data-drop-target="done"] .note').first().waitFor();
    // A page in the background gets its input slowly; drag on the one in front.
    await page.bringToFront();
    // Past the other page's own start-up refreshes, so the change notice is not inside their 1.5 s gap.
    await browser.context.clock.fastForward(1600);

    const from = await centre(page, 'drag me to done →');
    const first = await centre(page, 'water plants');
    const second = await centre(page, 'post letter');
    const gapY = (first.box.y + first.box.height + second.box.y) / 2;
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(first.x, gapY, { steps: 5 });
    expect(await page.locator('[data-drop-target="done"].drop-active').count()).toBe(1);
    await page.mouse.up();

    const expected = { todo: ['click me to edit'], doing: ['press n for a new note'], done: ['water plants', 'drag me to done →', 'post letter'] };
    expect(await columns(page)).toEqual(expected);
    // The click that follows the drop must not open the note's new card under the pointer.
    await twoFrames(page);
    expect(await page.getByRole('dialog', { name: 'Note details' }).count()).toBe(0);
    expect(await page.locator('body.is-dragging, .note.dragging, .drop-active, [data-over-target]').count()).toBe(0);
    expect(await card(page, 'drag me to done →').getAttribute('data-position')).toBe('1.5');

    await expect.poll(() => columns(other)).toEqual(expected);

    await page.reload();
    await page.locator('[data-drop-target="done"] .note').first().waitFor();
    expect(await columns(page)).toEqual(expected);

    // Undo lives in memory: after the reload there is nothing to undo, so move it again, then undo.
    await page.mouse.move(0, 0);
    const again = await centre(page, 'post letter');
    const back = await centre(page, 'click me to edit');
    await page.mouse.move(again.x, again.y);
    await page.mouse.down();
    await page.mouse.move(back.x, back.box.y + back.box.height + 20, { steps: 5 });
    await page.mouse.up();
    expect((await columns(page)).todo).toEqual(['click me to edit', 'post letter']);
    // The undo step is recorded once the move is written to the page's database.
    await expect.poll(() => storedStatus(page, 'post letter')).toBe('todo');
    await page.keyboard.press('Control+z');
    await expect.poll(() => columns(page)).toEqual(expected);
    expect(errors).toEqual([]);
    await other.close();
    await page.close();
  });

  test('a hostile drawing shows as an inert image and the board keeps working', async () => {
    const { page, errors } = await openBoard();
    const hostile =
      '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10" onload="window.pwned=1">' +
      '<script>window.pwned=2</script><image href="x" onerror="window.pwned=3"/>' +
      '<foreignObject><img src="x" onerror="window.pwned=4"/></foreignObject>' +
      '<text>\uD800 lone</text></svg>';
    // Stored colours that are not colours must not reach a style rule (a url() would fetch from anywhere).
    await editStoredBoard(
      page,
      [{ id: '00000000-0000-4000-8000-0000000000aa', status: 'doing', name: 'evil', position: 2, drawing: hostile, color: 'red;background:url(http://127.0.0.1:9/x.png)' }],
      { background_color: 'url(http://127.0.0.1:9/z.png)' },
    );
    const evil = card(page, 'evil');
    const img = evil.locator('img.drawing');
    expect(await img.getAttribute('src')).toMatch(/^data:image\/svg\+xml,%3Csvg/);
    expect(await evil.locator('script, svg, foreignObject').count()).toBe(0);
    // Once the image is decoded, anything in it that could run would have run.
    await img.evaluate((el) => (el as HTMLImageElement).decode().catch(() => {}));
    await twoFrames(page);
    expect(await page.evaluate(() => (window as { pwned?: number }).pwned)).toBeUndefined();
    expect(await evil.evaluate((el) => (el as HTMLElement).style.getPropertyValue('--note-color'))).toBe('#fdf07c');
    expect(await page.evaluate(() => document.documentElement.style.getPropertyValue('--board-bg'))).toBe('#b6884f');
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe('rgb(182, 136, 79)');

    const done = (await page.locator('[data-drop-target="done"]').boundingBox())!;
    const { x, y } = await centre(page, 'evil');
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(done.x + done.width / 2, done.y + 120, { steps: 15 });
    await page.mouse.up();
    expect((await columns(page)).done).toEqual(['evil']);
    expect(errors).toEqual([]);
    await page.close();
  });
});

describe('cards coming in', () => {
  /** For each card of the column, whether it is animating in the frame after the last change. */
  const entering = (page: Page, status: string) =>
    page.evaluate(
      (status) =>
        new Promise<boolean[]>((ok) =>
          requestAnimationFrame(() => ok([...document.querySelectorAll(`[data-drop-target="${status}"] .note`)].map((n) => n.getAnimations().length > 0))),
        ),
      status,
    );

  test('a board switch drops in the cards on screen but not those far below; a reload draws them still', async () => {
    const { page, errors } = await openBoard();
    const [board] = await readStoredBoardsOnceMade(page);
    const id = '00000000-0000-4000-8000-00000000b0a2';
    await writeStoredBoard(page, {
      ...board,
      id,
      name: 'long',
      position: board.position + 1,
      tickets: Array.from({ length: 40 }, (_, i) =>
        makeTicket({ id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`, board_id: id, name: `long ${i}`, position: i + 1, rotation: 0 }),
      ),
    });
    await page.reload();
    await page.locator('[data-drop-target="todo"] .note').first().waitFor();

    await page.getByRole('button', { name: 'long', exact: true }).click();
    const moving = await entering(page, 'todo');
    // One card a row, 1,400 px high: the first rows are on screen, the last ones thousands of pixels below.
    expect(moving).toHaveLength(40);
    expect(moving.slice(0, 4)).toEqual([true, true, true, true]);
    expect(moving.slice(-10)).toEqual(Array(10).fill(false));

    await page.reload();
    await page.locator('[data-drop-target="todo"] .note').first().waitFor();
    expect(await entering(page, 'todo')).toEqual(Array(40).fill(false));
    expect(errors).toEqual([]);
    await page.close();
  });
});

test('with the marker font applied everywhere, every text but the brand uses it, from the page\'s own files', async () => {
  const { page } = await openBoard();
  await page.evaluate(() => {
    localStorage.setItem('marblequill.font', 'marker');
    localStorage.setItem('marblequill.font.everywhere', 'true');
  });
  await page.reload();
  await page.locator('[data-drop-target="todo"] .note').first().waitFor();
  const fonts = await page.evaluate(async () => {
    await document.fonts.ready;
    const family = (sel: string) => getComputedStyle(document.querySelector(sel)!).fontFamily;
    return {
      note: family('.note .title'),
      column: family('.column .title'),
      button: family('.new-note'),
      brand: family('.brand'),
      markerLoaded: [...document.fonts].some((f) => f.family.includes('Permanent Marker') && f.status === 'loaded'),
    };
  });
  const marker = '"Permanent Marker", Caveat, cursive';
  expect(fonts).toEqual({ note: marker, column: marker, button: marker, brand: 'Caveat, "Patrick Hand", cursive', markerLoaded: true });
  await page.close();
});
