import { expect, test } from 'vitest';
import type { CDPSession, Locator, Page } from 'playwright-core';
import { usePageHost } from './harness';

const env = usePageHost({ hasTouch: true });

const tabNames = (page: Page) => page.locator('.tab-wrap').evaluateAll((els) => els.map((el) => el.textContent?.trim()));
const tab = (page: Page, name: string) => page.locator('.tab-wrap', { hasText: name }).locator('.tab');
const activeName = (page: Page) => page.locator('.tab.active').textContent().then((t) => t?.trim());

async function centre(l: Locator) {
  const b = (await l.boundingBox())!;
  return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
}

async function touch(cdp: CDPSession, type: 'touchStart' | 'touchMove' | 'touchEnd', x: number, y: number) {
  await cdp.send('Input.dispatchTouchEvent', { type, touchPoints: type === 'touchEnd' ? [] : [{ x, y }] });
}

test('boards: create with "+", rename, reorder by mouse and by long press, switch by key, colour, delete', async () => {
  const page = await env.browser.context.newPage();
  await page.goto(env.host.url);
  await page.locator('[data-drop-target="todo"]').waitFor();
  expect(await tabNames(page)).toEqual(['My board']);
  // The active tab holds its options button, yet is named by its board alone, and both take the keyboard.
  expect(await page.getByRole('button', { name: 'My board', exact: true }).count()).toBe(1);
  await tab(page, 'My board').focus();
  await page.keyboard.press('Tab');
  expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Board options');

  // "+" makes an "untitled" board whose tab opens for renaming; the shown board stays.
  await page.getByRole('button', { name: 'Create new board' }).click();
  const field = page.getByPlaceholder('board name');
  await field.waitFor();
  expect(await field.inputValue()).toBe('');
  expect(await activeName(page)).toBe('My board');
  await page.keyboard.press('Escape');
  await field.waitFor({ state: 'detached' });
  expect(await tabNames(page)).toEqual(['My board', 'untitled']);

  await tab(page, 'untitled').dblclick();
  await page.keyboard.type('Ideas');
  await page.keyboard.press('Enter');
  await field.waitFor({ state: 'detached' });
  expect(await tabNames(page)).toEqual(['My board', 'Ideas']);
  await tab(page, 'My board').click();
  expect(await activeName(page)).toBe('My board');

  // Mouse drag: "Ideas" to the left of "My board"; the click at its end activates nothing.
  const from = await centre(tab(page, 'Ideas'));
  const left = await tab(page, 'My board').boundingBox();
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(left!.x + 4, from.y, { steps: 10 });
  await page.mouse.up();
  await expect.poll(() => tabNames(page)).toEqual(['Ideas', 'My board']);
  expect(await activeName(page)).toBe('My board');

  // A mouse pressed on a tab and let go outside every tab leaves nothing armed.
  const ideas = await centre(tab(page, 'Ideas'));
  await page.mouse.move(ideas.x, ideas.y);
  await page.mouse.down();
  await page.mouse.move(ideas.x, ideas.y - 200, { steps: 4 });
  await page.mouse.up();
  await page.mouse.move(ideas.x + 150, ideas.y - 200, { steps: 4 });
  await page.mouse.move(ideas.x + 150, ideas.y, { steps: 4 });
  expect(await page.locator('.tab-wrap.dragging').count()).toBe(0);
  expect(await tabNames(page)).toEqual(['Ideas', 'My board']);

  // Touch: held 350 ms the tab is picked up and follows the finger; the browser's pan must not steal it.
  const cdp = await page.context().newCDPSession(page);
  const mine = await centre(tab(page, 'My board'));
  const first = await tab(page, 'Ideas').boundingBox();
  await touch(cdp, 'touchStart', mine.x, mine.y);
  await page.locator('.tab-wrap.dragging').waitFor();
  for (let i = 1; i <= 10; i++) await touch(cdp, 'touchMove', mine.x - ((mine.x - first!.x - 4) * i) / 10, mine.y);
  expect(await page.locator('.tab-wrap.dragging').count()).toBe(1);
  await touch(cdp, 'touchEnd', first!.x + 4, mine.y);
  await expect.poll(() => tabNames(page)).toEqual(['My board', 'Ideas']);

  // A touch that moves before the long press is no drag.
  const now = await centre(tab(page, 'Ideas'));
  await touch(cdp, 'touchStart', now.x, now.y);
  await touch(cdp, 'touchMove', now.x - 40, now.y);
  await page.waitForTimeout(450);
  expect(await page.locator('.tab-wrap.dragging').count()).toBe(0);
  await touch(cdp, 'touchEnd', now.x - 40, now.y);
  expect(await tabNames(page)).toEqual(['My board', 'Ideas']);

  // Digits switch boards in tab order.
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  await page.keyboard.press('2');
  await expect.poll(() => activeName(page)).toBe('Ideas');
  await page.keyboard.press('1');
  await expect.poll(() => activeName(page)).toBe('My board');
  await page.keyboard.press('2');
  await expect.poll(() => activeName(page)).toBe('Ideas');

  // Background from the board menu; the menu stays open on a swatch.
  await page.getByRole('button', { name: 'Board options', exact: true }).click();
  const menu = page.getByRole('menu');
  await menu.getByRole('button', { name: 'Set background #3a3530' }).click();
  expect(await menu.getByRole('button', { name: 'Set background #3a3530' }).getAttribute('class')).toContain('active');
  await expect.poll(() => page.evaluate(() => document.documentElement.style.getPropertyValue('--board-bg'))).toBe('#3a3530');
  await page.keyboard.press('Escape');
  await menu.waitFor({ state: 'detached' });

  // Delete through its question.
  await page.getByRole('button', { name: 'Board options', exact: true }).click();
  await menu.getByRole('menuitem', { name: 'delete board' }).click();
  const question = page.getByRole('alertdialog');
  await question.getByText('"Ideas" and all of its notes will be permanently deleted.').waitFor();
  await question.getByRole('button', { name: 'Delete' }).click();
  await expect.poll(() => tabNames(page)).toEqual(['My board']);
  expect(await activeName(page)).toBe('My board');

  // The last board cannot go.
  await page.getByRole('button', { name: 'Board options', exact: true }).click();
  await menu.getByRole('menuitem', { name: 'delete board' }).click();
  await question.getByText('You need at least one board.').waitFor();
  await question.getByRole('button', { name: 'OK' }).click();
  expect(await tabNames(page)).toEqual(['My board']);

  await page.reload();
  await page.locator('[data-drop-target="todo"]').waitFor();
  expect(await tabNames(page)).toEqual(['My board']);
  await page.close();
});
