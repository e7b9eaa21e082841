// A page served over plain HTTP from a local-network address is no secure context and has no
// crypto.randomUUID. Tests never serve beyond loopback, so the script takes it away instead.
import { describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { readStoredNote, usePageHost } from './harness';
import { drawer, openNotebook, storedNotebooks } from './notebook-helpers';
import { watchConsole } from './visitors-support';

const env = usePageHost({ viewport: { width: 1100, height: 740 } });

const editor = (page: Page) => page.getByRole('dialog', { name: 'Note details' });

async function insecurePage(): Promise<{ page: Page; problems: string[] }> {
  const page = await env.browser.context.newPage();
  await page.addInitScript(() => {
    delete (Crypto.prototype as { randomUUID?: unknown }).randomUUID;
  });
  const problems = watchConsole(page);
  await page.goto(env.host.url);
  await page.locator('[data-drop-target="todo"]').waitFor();
  expect(await page.evaluate(() => typeof crypto.randomUUID)).toBe('undefined');
  return { page, problems };
}

describe('without crypto.randomUUID', () => {
  test('a note gets its checklist steps, and they stay after a reload', async () => {
    const { page, problems } = await insecurePage();
    await page.getByRole('button', { name: 'New note', exact: true }).click();
    await editor(page).getByPlaceholder('title').fill('fix the gate');
    await editor(page).getByTitle('Add a checklist step').click();
    await page.keyboard.type('buy hinges');
    await page.keyboard.press('Enter');
    await page.keyboard.type('oil them');
    expect(await editor(page).locator('input.step-text').count()).toBe(2);
    await editor(page).getByPlaceholder('title').press('Enter');
    await editor(page).waitFor({ state: 'detached' });

    const steps = () => page.getByRole('button', { name: 'Open note: fix the gate' }).locator('.checklist li').allTextContents();
    await expect.poll(async () => (await steps()).map((t) => t.trim())).toEqual(['buy hinges', 'oil them']);
    // Shown before its write is in, which a reload at once would cut off.
    await expect.poll(async () => (await readStoredNote(page, 'fix the gate'))?.checklist?.map((s: { text: string }) => s.text)).toEqual(['buy hinges', 'oil them']);
    await page.reload();
    await page.locator('[data-drop-target="todo"]').waitFor();
    expect((await steps()).map((t) => t.trim())).toEqual(['buy hinges', 'oil them']);
    expect(problems).toEqual([]);
    await page.close();
  });

  test('the notebook makes pages', async () => {
    const { page, problems } = await insecurePage();
    await openNotebook(page);
    await drawer(page).getByRole('button', { name: 'start scribbling' }).click();
    await expect.poll(() => drawer(page).getByLabel('Page title').inputValue()).toBe('notes');
    await drawer(page).getByRole('button', { name: 'New page' }).click();
    await expect.poll(() => drawer(page).getByLabel('Page title').inputValue()).toBe('page 2');
    const storedIds = async () => (await storedNotebooks(page)).flat().map((p) => (p as { id?: string }).id);
    // Shown before they are stored.
    await expect.poll(async () => (await storedIds()).length).toBe(2);
    const ids = await storedIds();
    expect(new Set(ids).size).toBe(2);
    for (const id of ids) expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(await page.getByText("couldn't create a page").count()).toBe(0);
    expect(problems).toEqual([]);
    await page.close();
  });
});
