// The service's bounds in the page's fields, against the real service binary: a field takes no more
// than the service keeps, for an account and for a guest, and a refusal that still comes back keeps
// the typed text on screen.
import { describe, expect, test } from 'vitest';
import type { Page, Route } from 'playwright-core';
import { readStoredNote } from './harness';
import { callService, signIn } from './service';
import { useServedPage } from './servedPage';

const DESCRIPTION_MAX = 20_000;

const env = useServedPage();

const api = <T = any>(token: string, method: string, path: string, body?: unknown): Promise<T> =>
  callService<T>(env.svc, token, method, path, body);

/** A page in a browser of its own, signed in when given a token. */
async function openPage(token?: string): Promise<Page> {
  const browser = await env.profile({ serviceWorkers: 'block' });
  const page = await browser.context.newPage();
  await page.goto(env.host.url);
  if (token) {
    await page.evaluate((t) => localStorage.setItem('marblequill.token', t), token);
    await page.reload();
  }
  await page.locator('[data-drop-target="todo"]').waitFor();
  return page;
}

/** `units` UTF-16 code units of text, with characters outside the BMP (two units each) among them. */
const textOf = (units: number) => '🙂 '.repeat(Math.floor(units / 3)) + 'x'.repeat(units % 3);

async function seedNote(email: string, description: string): Promise<{ token: string; noteId: string }> {
  const { token } = await signIn(env.svc, email);
  const board = await api(token, 'POST', '/boards', { id: crypto.randomUUID(), name: 'Long reads' });
  const noteId = crypto.randomUUID();
  await api(token, 'POST', '/tickets', { id: noteId, board_id: board.id, name: 'essay', status: 'todo', position: 1, rotation: 0, description });
  return { token, noteId };
}

const servedDescription = async (token: string, noteId: string): Promise<string | null> => {
  const boards = await api<any[]>(token, 'GET', '/boards');
  return boards.flatMap((b) => b.tickets).find((t) => t.id === noteId)?.description ?? null;
};

const editor = (page: Page) => page.getByRole('dialog', { name: 'Note details' });
const descriptionField = (page: Page) => editor(page).getByPlaceholder('description');
const FULL = "that's the most a description can hold";

describe('a description at the service bound', () => {
  test.each([
    { name: 'full: " END" adds nothing', stored: DESCRIPTION_MAX, added: '' },
    { name: 'two short: " E" of " END" fits', stored: DESCRIPTION_MAX - 2, added: ' E' },
  ])('$name, the field says so, and what it shows is what the service keeps', async ({ stored, added }) => {
    const description = textOf(stored);
    expect(description).toHaveLength(stored);
    const { token, noteId } = await seedNote(`bound-${stored}@example.com`, description);
    const page = await openPage(token);

    await page.getByRole('button', { name: 'Open note: essay' }).click();
    await descriptionField(page).click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type(' END');
    const shown = await descriptionField(page).inputValue();
    expect(shown).toBe(description + added);
    await editor(page).getByText(FULL).waitFor();

    await page.keyboard.press('Escape');
    await editor(page).waitFor({ state: 'detached' });
    await expect.poll(() => servedDescription(token, noteId)).toBe(shown);
    expect(await page.getByRole('alertdialog').count()).toBe(0);
    await page.getByRole('button', { name: 'Open note: essay' }).click();
    expect(await descriptionField(page).inputValue()).toBe(shown);
  }, 60_000);

  test('a refusal that still comes back opens the editor again with the typed text, which a later close saves', async () => {
    const { token, noteId } = await seedNote('refused@example.com', 'short');
    const page = await openPage(token);
    const refuse = (route: Route) =>
      route.request().method() === 'PATCH'
        ? route.fulfill({
            status: 422,
            contentType: 'application/json',
            headers: { 'Access-Control-Allow-Origin': env.host.origin },
            body: JSON.stringify({ detail: 'description is too long (at most 20000 characters)' }),
          })
        : route.continue();
    await page.route(`${env.svc.apiUrl}/tickets/*`, refuse);

    await page.getByRole('button', { name: 'Open note: essay' }).click();
    await descriptionField(page).fill('short, and then some more');
    await page.keyboard.press('Escape');
    await editor(page).getByRole('alert').filter({ hasText: "couldn't save your changes — they're still here" }).waitFor();
    expect(await descriptionField(page).inputValue()).toBe('short, and then some more');
    expect(await page.getByRole('alertdialog').count()).toBe(0);
    expect(await page.locator('[data-drop-target="todo"] .note').first().textContent()).not.toContain('some more');
    expect(await servedDescription(token, noteId)).toBe('short');

    await page.unroute(`${env.svc.apiUrl}/tickets/*`, refuse);
    await page.keyboard.press('Escape');
    await editor(page).waitFor({ state: 'detached' });
    await expect.poll(() => servedDescription(token, noteId)).toBe('short, and then some more');
    expect(await page.getByRole('alertdialog').count()).toBe(0);
  }, 60_000);
});

test("a guest's field holds no more than the service keeps, so the note moves into an account whole", async () => {
  const page = await openPage();
  await page.getByRole('button', { name: 'Open note: click me to edit' }).click();
  await descriptionField(page).fill(textOf(DESCRIPTION_MAX + 5_000));
  expect(await descriptionField(page).inputValue()).toHaveLength(DESCRIPTION_MAX);
  await editor(page).getByText(FULL).waitFor();
  await page.keyboard.press('Escape');
  await editor(page).waitFor({ state: 'detached' });
  // What the reload into the account moves is what is stored.
  await expect.poll(async () => (await readStoredNote(page, 'click me to edit'))?.description?.length).toBe(DESCRIPTION_MAX);

  const { token } = await signIn(env.svc, 'guest-moves@example.com');
  await page.evaluate((t) => localStorage.setItem('marblequill.token', t), token);
  await page.reload();
  await page.locator('header').getByRole('button', { name: 'guest-moves', exact: true }).waitFor();
  await expect
    .poll(async () => (await api<any[]>(token, 'GET', '/boards')).flatMap((b) => b.tickets).map((t) => [t.name, t.description?.length ?? 0]))
    .toContainEqual(['click me to edit', DESCRIPTION_MAX]);
  expect(await page.getByRole('alertdialog').count()).toBe(0);
}, 60_000);
