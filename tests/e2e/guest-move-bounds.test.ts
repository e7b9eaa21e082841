// A guest's stored notes beyond what the service takes, moving into an account at sign-in (real service).
import { expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { readStoredBoards, readStoredMeta, writeStoredBoard } from './harness';
import { drawer, openNotebook } from './notebook-helpers';
import { useServedPage } from './servedPage';
import { signIn } from './service';

const env = useServedPage();

const LONG_DESCRIPTION = `${'a long read. '.repeat(1923)}the end`; // 25,006 characters
const LONG_BODY = 'x'.repeat(120_000);

/** Puts a notebook page into the page's own database, as another build or a hand outside the page might. */
const writeStoredPage = (page: Page, boardId: string, record: unknown) =>
  page.evaluate(
    ([id, value]) =>
      new Promise<void>((ok, fail) => {
        const open = indexedDB.open('marblequill');
        open.onsuccess = () => {
          const tx = open.result.transaction('notebook', 'readwrite');
          tx.objectStore('notebook').put([value], id as string);
          tx.oncomplete = () => {
            open.result.close();
            ok();
          };
          tx.onerror = () => fail(tx.error);
        };
      }),
    [boardId, record] as const,
  );

test('what the account refuses is named with the reason, shown to copy, not shown again unchanged, and kept for the guest', async () => {
  const browser = await env.profile();
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: env.host.origin });
  const page = await browser.context.newPage();
  await page.goto(env.host.url);
  await page.locator('[data-drop-target="todo"]').waitFor();
  // A real change marks the guest's data for the move.
  await page.getByRole('button', { name: 'New note', exact: true }).click();
  await page.getByRole('dialog', { name: 'Note details' }).getByPlaceholder('title').fill('fits');
  await page.keyboard.press('Enter');
  await expect.poll(async () => (await readStoredBoards(page))[0]?.tickets.length).toBe(4);
  // The mark is stored beside the note, in a write of its own that the reload must not cut off.
  await expect.poll(() => readStoredMeta(page, 'guestMode')).toBe(true);

  const [board] = await readStoredBoards(page);
  const now = new Date().toISOString();
  const note = (id: string, name: string, extra: object) => ({
    id, board_id: board.id, name, status: 'todo', description: null, assignee: null, color: null, drawing: null,
    checklist: null, position: 10 + board.tickets.length, rotation: 0, focus_count: 0, done_at: null, created_at: now, updated_at: now, ...extra,
  });
  const steps = Array.from({ length: 205 }, (_, i) => ({ id: crypto.randomUUID(), text: `step ${i + 1}`, done: false }));
  board.tickets.push(
    note(crypto.randomUUID(), 'long read', { description: LONG_DESCRIPTION }),
    note(crypto.randomUUID(), 'many steps', { checklist: steps }),
  );
  await writeStoredBoard(page, board);
  await writeStoredPage(page, board.id, { id: crypto.randomUUID(), board_id: board.id, title: 'essay', body: LONG_BODY, position: 1, created_at: now, updated_at: now });

  const { token } = await signIn(env.svc, 'bounds@example.com');
  await page.evaluate((t) => localStorage.setItem('marblequill.token', t), token);
  await page.reload();
  const alert = page.getByRole('alertdialog');
  const message = await alert.locator('p').textContent();
  expect(message).toBe(
    "3 items couldn't be moved into your account — they're still in this browser. " +
      'the note "long read": description is too long (at most 20000 characters); ' +
      'the note "many steps": checklist is too long (at most 200 steps); ' +
      'the notebook page "essay": body is too long.',
  );
  const details = await alert.getByLabel('Details').inputValue();
  expect(details).toContain(LONG_DESCRIPTION);
  expect(details).toContain('[ ] step 205');
  expect(details).toContain(LONG_BODY);
  await alert.getByRole('button', { name: 'copy them' }).click();
  await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe(details);
  // What fits moved.
  await page.getByRole('button', { name: 'Open note: fits' }).waitFor();

  await page.reload();
  await page.getByRole('button', { name: 'Open note: fits' }).waitFor();
  expect(await alert.count()).toBe(0);

  // Signed out, the guest finds them again, to shorten and bring along at the next sign-in.
  await page.getByRole('button', { name: 'bounds', exact: true }).click();
  await page.getByRole('menuitem', { name: 'log out' }).click();
  await page.locator('header').getByRole('button', { name: 'sign up free' }).waitFor();
  await page.getByRole('button', { name: 'Open note: long read' }).waitFor();
  await page.getByRole('button', { name: 'Open note: many steps' }).waitFor();
  await openNotebook(page);
  expect(await drawer(page).getByPlaceholder('scribble away…').inputValue()).toBe(LONG_BODY);
  await page.close();
});
