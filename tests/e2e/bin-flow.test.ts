import { expect, test } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { readStoredNote, twoFrames, usePageHost } from './harness';

const env = usePageHost();

async function openBoard(page: Page) {
  await page.goto(env.host.url);
  await page.locator('[data-drop-target="todo"]').waitFor();
}

async function dragOnto(page: Page, from: Locator, to: Locator) {
  const a = (await from.boundingBox())!;
  const b = (await to.boundingBox())!;
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
  await page.mouse.down();
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 12 });
  await page.mouse.up();
}

const card = (page: Page, name: string) => page.getByRole('button', { name: `Open note: ${name}` });
const binButton = (page: Page) => page.locator('[data-drop-target="bin"]');
const binDialog = (page: Page) => page.getByRole('dialog', { name: 'Bin' });

test('a note dragged onto the bin can be restored to "To do"; "empty bin" removes the rest for good', async () => {
  const page = await env.browser.context.newPage();
  await openBoard(page);
  await page.getByRole('button', { name: 'New note in Done' }).click();
  await page.getByRole('dialog', { name: 'Note details' }).getByPlaceholder('title').fill('old news');
  await page.keyboard.press('Enter');
  await card(page, 'old news').waitFor();
  expect(await binButton(page).getAttribute('aria-label')).toBe('Bin (empty)');

  await dragOnto(page, card(page, 'old news'), binButton(page));
  await card(page, 'old news').waitFor({ state: 'detached' });
  expect(await binButton(page).getAttribute('aria-label')).toBe('Open bin (1)');
  expect(await binButton(page).locator('.strip').count()).toBe(1);

  await binButton(page).click();
  const paper = binDialog(page).getByRole('button', { name: /old news/ });
  await paper.click();
  await paper.waitFor({ state: 'detached' });
  await binDialog(page).getByText('empty', { exact: true }).waitFor();
  expect(await binDialog(page).isVisible()).toBe(true);
  // Restored into "To do", not back into "Done".
  expect(await card(page, 'old news').evaluate((el) => el.closest('[data-drop-target]')?.getAttribute('data-drop-target'))).toBe('todo');
  await binDialog(page).getByRole('button', { name: 'Close' }).click();
  await binDialog(page).waitFor({ state: 'detached' });

  await dragOnto(page, card(page, 'old news'), binButton(page));
  await expect.poll(() => binButton(page).getAttribute('aria-label')).toBe('Open bin (1)');
  await binButton(page).click();
  await binDialog(page).getByRole('button', { name: 'empty bin' }).click();
  await binDialog(page).waitFor({ state: 'detached' });
  expect(await binButton(page).getAttribute('aria-label')).toBe('Bin (empty)');
  await expect.poll(() => readStoredNote(page, 'old news')).toBeUndefined();

  await page.reload();
  await page.locator('[data-drop-target="todo"]').waitFor();
  expect(await binButton(page).getAttribute('aria-label')).toBe('Bin (empty)');
  expect(await card(page, 'old news').count()).toBe(0);
  await page.close();
});

test('while the bin is open "n" opens no editor under it; after Escape closes the bin it does', async () => {
  const page = await env.browser.context.newPage();
  await openBoard(page);
  const editor = page.getByRole('dialog', { name: 'Note details' });
  // The editor's code at hand, so an editor the key opened would be drawn in the next frames.
  await page.keyboard.press('n');
  await editor.waitFor();
  await page.keyboard.press('Escape');
  await editor.waitFor({ state: 'detached' });
  await binButton(page).click();
  await binDialog(page).waitFor();

  // With the focus inside the bin and with it nowhere.
  await page.keyboard.press('n');
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  await page.keyboard.press('n');
  await twoFrames(page);
  expect(await editor.count()).toBe(0);

  await page.keyboard.press('Escape');
  await binDialog(page).waitFor({ state: 'detached' });
  await page.keyboard.press('n');
  await editor.waitFor();
  await page.keyboard.press('Escape');
  await editor.waitFor({ state: 'detached' });
  await page.close();
});
