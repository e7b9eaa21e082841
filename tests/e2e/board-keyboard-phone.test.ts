// The board as keyboard users, phone users and people with unusual notes meet it.
import { afterAll, afterEach, beforeAll, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { launchBrowser, readStoredBoards, serveDist, twoFrames, type BrowserSession, type StaticHost } from './harness';
import { columnOf, seedBoard, touchscreen } from './boardSeed';

let host: StaticHost;
let browser: BrowserSession | undefined;

beforeAll(async () => {
  host = await serveDist();
});
afterEach(async () => {
  await browser?.close();
  browser = undefined;
});
afterAll(async () => {
  await host?.close();
});

/** A new guest's board in a fresh browser; `touch` makes it a phone. */
async function openBoard(viewport = { width: 1100, height: 740 }, touch = false): Promise<Page> {
  browser = await launchBrowser({ viewport, hasTouch: touch, isMobile: touch });
  const page = await browser.context.newPage();
  await page.goto(host.url);
  await page.locator('[data-drop-target="todo"] .note').first().waitFor();
  return page;
}

const card = (page: Page, name: string) => page.getByRole('button', { name: `Open note: ${name}`, exact: true });
const editor = (page: Page) => page.getByRole('dialog', { name: 'Note details' });
const focusIn = (page: Page, selector: string) =>
  page.evaluate((sel) => !!document.activeElement?.closest(sel), selector);
const storedNote = async (page: Page, name: string) =>
  (await readStoredBoards(page)).flatMap((b) => b.tickets).find((t) => t.name === name);
const activeTab = (page: Page) => page.locator('.tab.active').getAttribute('aria-label');

test('by keyboard alone an edit is never lost to the cards behind the editor', async () => {
  const page = await openBoard();
  await seedBoard(page, [{ name: 'first' }, { name: 'second' }, { name: 'third', status: 'done' }]);

  await card(page, 'first').focus();
  await page.keyboard.press('Enter');
  await editor(page).waitFor();
  await page.keyboard.press('ControlOrMeta+a');
  await page.keyboard.type('first, rewritten');
  // Tab cycles inside the editor however often it is pressed; Enter then acts inside it too.
  for (let i = 0; i < 20; i++) await page.keyboard.press('Tab');
  expect(await focusIn(page, '[aria-label="Note details"]')).toBe(true);
  await page.keyboard.press('Enter');
  if (await editor(page).isVisible()) {
    expect(await editor(page).getByPlaceholder('title').inputValue()).toBe('first, rewritten');
    await page.keyboard.press('Escape');
  }
  await editor(page).waitFor({ state: 'detached' });
  await expect.poll(async () => (await storedNote(page, 'first, rewritten'))?.status).toBeTruthy();
  // Closed, the focus is back on the card that opened it.
  expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Open note: first, rewritten');

  // Shift+Tab wraps backwards too.
  await page.keyboard.press('Enter');
  await editor(page).waitFor();
  for (let i = 0; i < 7; i++) await page.keyboard.press('Shift+Tab');
  expect(await focusIn(page, '[aria-label="Note details"]')).toBe(true);
  await page.keyboard.press('Escape');
  await editor(page).waitFor({ state: 'detached' });
});

test('while the editor, the bin, the menu or a question is open, no shortcut and no card acts', async () => {
  const page = await openBoard();
  await seedBoard(page, [{ name: 'only' }], { extraBoards: ['second'] });
  const boardsBefore = (await readStoredBoards(page)).length;

  // A step removed by its ×: the focus falls out of the editor, and still "2" and "n" do nothing.
  await card(page, 'only').click();
  await editor(page).getByRole('button', { name: 'step' }).click();
  await page.keyboard.type('a step');
  const row = editor(page).locator('.step').first();
  await row.hover();
  await row.getByRole('button', { name: 'Remove step' }).click();
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  for (const key of ['2', 'n', 'b']) await page.keyboard.press(key);
  expect(await activeTab(page)).toBe('My board');
  await page.keyboard.press('Escape');
  await editor(page).waitFor({ state: 'detached' });
  await twoFrames(page);
  expect(await editor(page).count()).toBe(0);

  // The bin takes the focus when it opens, keeps Tab inside, and gives the focus back on Escape.
  await page.locator('.bin').focus();
  await page.keyboard.press('Enter');
  const bin = page.getByRole('dialog', { name: 'Bin' });
  await bin.waitFor();
  expect(await focusIn(page, '[aria-label="Bin"]')).toBe(true);
  for (let i = 0; i < 5; i++) await page.keyboard.press('Tab');
  expect(await focusIn(page, '[aria-label="Bin"]')).toBe(true);
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  for (const key of ['n', 'b', '2']) await page.keyboard.press(key);
  expect(await editor(page).count()).toBe(0);
  await page.keyboard.press('Escape');
  await bin.waitFor({ state: 'detached' });
  expect(await page.evaluate(() => document.activeElement?.classList.contains('bin'))).toBe(true);

  // The board menu: arrows walk it, Tab stays in it, Escape hands the focus back to its button.
  await page.getByRole('button', { name: 'Board options' }).focus();
  await page.keyboard.press('Enter');
  const menu = page.getByRole('menu', { name: 'Board options' });
  await menu.waitFor();
  await expect.poll(() => page.evaluate(() => document.activeElement?.textContent?.trim())).toBe('rename');
  await page.keyboard.press('ArrowDown');
  expect(await page.evaluate(() => document.activeElement?.textContent?.trim())).toBe('share / manage access');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  expect(await page.evaluate(() => document.activeElement?.textContent?.trim())).toBe('delete board');
  for (let i = 0; i < 16; i++) await page.keyboard.press('Tab');
  expect(await focusIn(page, '[role="menu"]')).toBe(true);
  await page.keyboard.press('b');
  await page.keyboard.press('Escape');
  await menu.waitFor({ state: 'detached' });
  expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Board options');

  // "Delete board?": Tab and Space stay in the question; Escape declines and the focus comes home.
  const question = page.getByRole('alertdialog', { name: 'Delete board?' });
  const askToDelete = async () => {
    await page.keyboard.press('Enter');
    await menu.waitFor();
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await question.waitFor();
  };
  await askToDelete();
  for (let i = 0; i < 5; i++) await page.keyboard.press('Tab');
  expect(await focusIn(page, '[role="alertdialog"]')).toBe(true);
  await page.keyboard.press('Escape');
  await question.waitFor({ state: 'detached' });
  expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Board options');

  // A card under the question cannot even take the focus (Space would answer the question), and "n" opens nothing.
  await askToDelete();
  await card(page, 'only').evaluate((el: HTMLElement) => el.focus());
  expect(await focusIn(page, '[role="alertdialog"]')).toBe(true);
  await page.keyboard.press('n');
  await question.waitFor();
  await page.keyboard.press('Escape');
  await question.waitFor({ state: 'detached' });
  expect(await editor(page).count()).toBe(0);
  expect((await readStoredBoards(page)).length).toBe(boardsBefore);
});

test('a held "b" makes one board', async () => {
  const page = await openBoard();
  for (let i = 0; i < 30; i++) await page.keyboard.down('b');
  await page.keyboard.up('b');
  await page.keyboard.press('Escape');
  await expect.poll(async () => (await readStoredBoards(page)).length).toBe(2);
  // A board is on screen as soon as it is made: two tabs, drawn after the last key, mean no third is coming.
  await twoFrames(page);
  expect(await page.locator('.tab-wrap').count()).toBe(2);
  expect((await readStoredBoards(page)).length).toBe(2);
});

test('a note let go low in a column lands there, also right after another drop', async () => {
  const page = await openBoard();
  await seedBoard(page, [{ name: 'a' }, { name: 'b' }, { name: 'c', status: 'done' }, { name: 'd', status: 'done' }]);
  const done = (await page.locator('[data-drop-target="done"]').boundingBox())!;
  const doneX = done.x + done.width / 2;
  // The drop area reaches the bottom of the window.
  expect(done.y + done.height).toBeGreaterThanOrEqual(735);

  const drag = async (name: string, x: number, y: number) => {
    const box = (await card(page, name).boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(x, y, { steps: 3 });
    await page.mouse.up();
  };
  await drag('a', doneX, 700);
  await expect.poll(() => columnOf(page, 'a')).toBe('done');

  // "c" let go low goes to the end, into the slot "a" holds now, and glides up there; at once "b"
  // is let go just below that slot's middle: after "c" by where "c" will be, not before it by
  // where it is mid-glide.
  const slot = (await card(page, 'a').boundingBox())!;
  // Both drags run inside the page, so the second surely starts while the first card still glides.
  await page.evaluate(
    async ([x, lowY, slotY]) => {
      const cardOf = (name: string) => document.querySelector<HTMLElement>(`[aria-label="Open note: ${name}"]`)!;
      const dragTo = (el: HTMLElement, toX: number, toY: number) => {
        const r = el.getBoundingClientRect();
        const at = (type: string, cx: number, cy: number) =>
          el.dispatchEvent(new PointerEvent(type, { bubbles: true, pointerId: 7, pointerType: 'mouse', button: 0, clientX: cx, clientY: cy }));
        at('pointerdown', r.x + r.width / 2, r.y + r.height / 2);
        at('pointermove', (r.x + r.width / 2 + toX) / 2, (r.y + r.height / 2 + toY) / 2);
        at('pointermove', toX, toY);
        at('pointerup', toX, toY);
      };
      const frame = () => new Promise((ok) => requestAnimationFrame(ok));
      dragTo(cardOf('c'), x, lowY);
      await frame();
      await frame();
      await new Promise((ok) => setTimeout(ok, 40));
      dragTo(cardOf('b'), x, slotY);
    },
    [doneX, 700, slot.y + slot.height / 2 + 12],
  );
  await expect.poll(() => columnOf(page, 'b')).toBe('done');
  const order = await page.evaluate(() =>
    [...document.querySelectorAll('[data-drop-target="done"] .note')].map((n) => n.getAttribute('aria-label')!.slice('Open note: '.length)),
  );
  expect(order).toEqual(['d', 'a', 'c', 'b']);
  // Shown before the last move's write is in.
  await expect.poll(async () => (await Promise.all(order.map((n) => storedNote(page, n)))).every((t) => t.status === 'done')).toBe(true);
});

test('on a phone a note dragged by touch to the bottom edge scrolls the board down to "Done"', async () => {
  const page = await openBoard({ width: 390, height: 844 }, true);
  await seedBoard(page, [
    ...Array.from({ length: 14 }, (_, i) => ({ name: `t${i + 1}` })),
    ...Array.from({ length: 14 }, (_, i) => ({ name: `d${i + 1}`, status: 'doing' })),
    { name: 'z1', status: 'done' },
  ]);
  const doneTop = (await page.locator('[data-drop-target="done"]').boundingBox())!.y;
  expect(doneTop).toBeGreaterThan(844);

  const box = (await card(page, 't1').boundingBox())!;
  const x = box.x + box.width / 2;
  const touch = await touchscreen(page);
  await touch.start(x, box.y + box.height / 2);
  for (let y = box.y + box.height / 2; y <= 830; y += 40) await touch.move(x, y);
  await touch.move(x, 832);
  // Held still at the edge, the board keeps scrolling until "Done" is under the finger.
  await expect
    .poll(() => page.evaluate(() => document.querySelector('.note.dragging')?.getAttribute('data-over-target')), { timeout: 15_000 })
    .toBe('done');
  expect(await page.evaluate(() => window.scrollY)).toBeGreaterThan(0);
  await touch.move(x, 831);
  await touch.end();
  await expect.poll(async () => (await storedNote(page, 't1'))?.status).toBe('done');
  await touch.detach();
});

test('thirty boards: the wheel reaches the last tab and "1" brings the first one back into view', async () => {
  const page = await openBoard();
  await seedBoard(page, [{ name: 'x' }], { extraBoards: Array.from({ length: 29 }, (_, i) => `board number ${i + 2}`) });
  const strip = page.locator('nav.strip');
  const stripBox = (await strip.boundingBox())!;
  const inView = (name: string) =>
    page.evaluate((label) => {
      const s = document.querySelector('nav.strip')!.getBoundingClientRect();
      const tab = [...document.querySelectorAll('.tab')].find((t) => t.getAttribute('aria-label') === label)!;
      const r = tab.getBoundingClientRect();
      return r.left >= s.left - 1 && r.right <= s.right + 1;
    }, name);
  expect(await inView('board number 30')).toBe(false);

  await page.mouse.move(stripBox.x + stripBox.width / 2, stripBox.y + stripBox.height / 2);
  for (let i = 0; i < 40 && !(await inView('board number 30')); i++) await page.mouse.wheel(0, 240);
  expect(await inView('board number 30')).toBe(true);
  await page.getByRole('button', { name: 'board number 30', exact: true }).click();
  expect(await activeTab(page)).toBe('board number 30');

  await page.keyboard.press('1');
  await expect.poll(() => activeTab(page)).toBe('My board');
  await expect.poll(() => inView('My board')).toBe(true);
  await page.keyboard.press('9');
  await expect.poll(() => inView('board number 9')).toBe(true);
});

const drawing = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 400 400" width="400" height="400"><path d="M40 200 L360 200" stroke="#1a1208" stroke-width="6"/></svg>`;

test('unusual content: a 40-line note, a sketch, right-to-left text and a blank board name', async () => {
  const page = await openBoard();
  const long = Array.from({ length: 40 }, (_, i) => `line ${i + 1}`).join('\n');
  await seedBoard(
    page,
    [
      { name: 'long', description: long },
      { name: 'short' },
      { name: 'مهمة جديدة', description: 'שלום עולם', checklist: [{ id: 's1', text: 'خطوة', done: false }] },
      { name: 'sketch', drawing, status: 'doing' },
    ],
    { boardPatch: { name: '   ' } },
  );
  const longBox = (await card(page, 'long').boundingBox())!;
  const shortBox = (await card(page, 'short').boundingBox())!;
  // Same row, each its own height, the long one bounded.
  expect(Math.abs(longBox.y - shortBox.y)).toBeLessThan(20);
  expect(shortBox.height).toBeLessThan(200);
  expect(longBox.height).toBeLessThan(320);
  // The editor shows it whole.
  await card(page, 'long').click();
  expect(await editor(page).locator('textarea').inputValue()).toBe(long);
  await page.keyboard.press('Escape');
  await editor(page).waitFor({ state: 'detached' });

  const directions = await card(page, 'مهمة جديدة').evaluate((el) =>
    ['.title', '.description', '.step'].map((s) => getComputedStyle(el.querySelector(s)!).direction),
  );
  expect(directions).toEqual(['rtl', 'rtl', 'rtl']);
  expect(await card(page, 'short').evaluate((el) => getComputedStyle(el.querySelector('.title')!).direction)).toBe('ltr');

  // A stored blank name reads "untitled", like a blank rename.
  expect(await page.locator('.tab.active .label').textContent()).toBe('untitled');

  // The sketch note's editor fits the window: its buttons are on screen.
  await card(page, 'sketch').click();
  await editor(page).waitFor();
  for (const name of ['done', 'send to bin']) {
    const b = (await editor(page).getByRole('button', { name, exact: true }).boundingBox())!;
    expect(b.y + b.height).toBeLessThanOrEqual(740);
  }
  await page.keyboard.press('Escape');

  // The empty bin is no larger than what it holds.
  await page.locator('.bin').click();
  const bin = (await page.getByRole('dialog', { name: 'Bin' }).boundingBox())!;
  expect(bin.height).toBeLessThan(400);
});
