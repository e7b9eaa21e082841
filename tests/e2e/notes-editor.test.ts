import { expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { readStoredNote, usePageHost } from './harness';

const env = usePageHost();

async function openBoard(page: Page) {
  await page.goto(env.host.url);
  await page.locator('[data-drop-target="todo"]').waitFor();
}

const cardState = (page: Page, name: string) =>
  page.getByRole('button', { name: `Open note: ${name}` }).evaluate((card) => ({
    column: card.closest('[data-drop-target]')?.getAttribute('data-drop-target'),
    color: (card as HTMLElement).style.getPropertyValue('--note-color'),
    steps: [...card.querySelectorAll('.checklist li')].map((li) => ({
      text: li.textContent?.trim(),
      done: li.classList.contains('done'),
    })),
  }));

test('a guest writes a note with two steps, edits it, and the card keeps it all after a reload', async () => {
  const page = await env.browser.context.newPage();
  await openBoard(page);

  await page.keyboard.press('n');
  const editor = page.getByRole('dialog', { name: 'Note details' });
  await editor.waitFor();
  await expect.poll(() => editor.getByPlaceholder('title').evaluate((el) => el === document.activeElement)).toBe(true);
  await page.keyboard.type('paint the fence');
  await editor.getByTitle('Add a checklist step').click();
  await page.keyboard.type('buy paint');
  await page.keyboard.press('Enter');
  await page.keyboard.type('find a brush');
  await editor.getByPlaceholder('title').press('Enter');
  await editor.waitFor({ state: 'detached' });

  expect(await page.getByRole('button', { name: 'Open note: paint the fence' }).count()).toBe(1);
  expect(await cardState(page, 'paint the fence')).toEqual({
    column: 'todo',
    color: '#fdf07c',
    steps: [
      { text: 'buy paint', done: false },
      { text: 'find a brush', done: false },
    ],
  });

  await page.getByRole('button', { name: 'Open note: paint the fence' }).click();
  await editor.waitFor();
  await editor.getByRole('button', { name: 'Set color #9bd0e8' }).click();
  await editor.getByRole('button', { name: 'Mark step done' }).first().click();
  await editor.getByPlaceholder('assignee').fill('sam');
  await editor.getByRole('button', { name: 'Close' }).click();
  await editor.waitFor({ state: 'detached' });

  const expected = {
    column: 'todo',
    color: '#9bd0e8',
    steps: [
      { text: 'buy paint', done: true },
      { text: 'find a brush', done: false },
    ],
  };
  expect(await cardState(page, 'paint the fence')).toEqual(expected);
  // Shown before its write is in, which a reload at once would cut off.
  await expect.poll(async () => (await readStoredNote(page, 'paint the fence'))?.assignee).toBe('sam');
  await page.reload();
  await page.locator('[data-drop-target="todo"]').waitFor();
  expect(await cardState(page, 'paint the fence')).toEqual(expected);
  const assignee = await page.getByRole('button', { name: 'Open note: paint the fence' }).locator('.assignee').textContent();
  expect(assignee?.trim()).toBe('— sam');
  await page.close();
});

test('the editor opened from a column creates into that column; Escape makes nothing', async () => {
  const page = await env.browser.context.newPage();
  await openBoard(page);
  const before = await page.locator('.note').count();

  await page.getByRole('button', { name: 'New note in Doing' }).click();
  const editor = page.getByRole('dialog', { name: 'Note details' });
  await editor.getByPlaceholder('title').fill('thrown away');
  await page.keyboard.press('Escape');
  await editor.waitFor({ state: 'detached' });
  expect(await page.locator('.note').count()).toBe(before);

  await page.getByRole('button', { name: 'New note in Doing' }).click();
  await editor.getByPlaceholder('title').fill('   ');
  await page.keyboard.press('Control+Enter');
  await editor.waitFor({ state: 'detached' });
  expect((await cardState(page, 'untitled')).column).toBe('doing');
  await page.close();
});
