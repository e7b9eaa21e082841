// Leaving the page while work is unsaved: the browser's own question, and never without such work.
import { describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { usePageHost } from './harness';
import { drawer, openNotebook } from './notebook-helpers';

const env = usePageHost({ viewport: { width: 1100, height: 740 } });

const editor = (page: Page) => page.getByRole('dialog', { name: 'Note details' });

async function openBoard(page: Page): Promise<void> {
  await page.goto(env.host.url);
  await page.locator('[data-drop-target="todo"]').waitFor();
}

async function newNote(page: Page): Promise<void> {
  await page.getByRole('button', { name: 'New note', exact: true }).click();
  await editor(page).waitFor();
}

async function openPad(page: Page): Promise<void> {
  await newNote(page);
  await editor(page).getByTitle('Draw this note instead').click();
  await page.locator('.draw-overlay').waitFor();
}

async function stroke(page: Page): Promise<void> {
  await page.mouse.move(400, 300);
  await page.mouse.down();
  await page.mouse.move(520, 360, { steps: 10 });
  await page.mouse.up();
}

/** Closes the tab as the user would, running the page's leave handlers: "closed", or the type of the dialog that held it. */
function closeAndListen(page: Page): Promise<string> {
  const outcome = new Promise<string>((ok) => {
    page.once('close', () => ok('closed'));
    page.once('dialog', (dialog) => {
      // Stay: the page must still be there, work and all.
      void dialog.dismiss().then(() => ok(dialog.type()));
    });
  });
  void page.close({ runBeforeUnload: true });
  return outcome;
}

describe('leaving the page', () => {
  const unsaved: [string, (page: Page) => Promise<void>][] = [
    ['ink on the pad', async (page) => {
      await openPad(page);
      await stroke(page);
    }],
    ['a new note with a title typed', async (page) => {
      await newNote(page);
      await page.keyboard.type('call the plumber');
    }],
    ['an open note with a changed description', async (page) => {
      await page.getByRole('button', { name: /^Open note: / }).first().click();
      await editor(page).getByPlaceholder('description').fill('changed, not yet saved');
    }],
    ['a notebook edit whose save is still waiting', async (page) => {
      await openNotebook(page);
      if ((await drawer(page).getByRole('button', { name: 'start scribbling' }).count()) > 0) {
        await drawer(page).getByRole('button', { name: 'start scribbling' }).click();
      }
      await drawer(page).getByPlaceholder('scribble away…').pressSequentially('half a thought');
    }],
  ];
  test.each(unsaved)('with %s, closing asks first and staying keeps it', async (_name, setUp) => {
    const page = await env.browser.context.newPage();
    await openBoard(page);
    await setUp(page);
    expect(await closeAndListen(page)).toBe('beforeunload');
    // The question answered, the page still answers in turn.
    expect(await page.evaluate(() => document.visibilityState)).toBe('visible');
    expect(page.isClosed()).toBe(false);
    await page.close();
  });

  const clean: [string, (page: Page) => Promise<void>][] = [
    // A click first: without one the browser would not ask even if the page wanted to.
    ['nothing open', async (page) => page.locator('.brand').click()],
    ['an open note left as it was', async (page) => {
      await page.getByRole('button', { name: /^Open note: / }).first().click();
      await editor(page).getByPlaceholder('description').click();
    }],
    ['an empty new note', newNote],
    ['the pad without ink', openPad],
    ['a notebook whose save is done', async (page) => {
      await openNotebook(page);
      if ((await drawer(page).getByRole('button', { name: 'start scribbling' }).count()) > 0) {
        await drawer(page).getByRole('button', { name: 'start scribbling' }).click();
      }
      await drawer(page).getByPlaceholder('scribble away…').pressSequentially('a whole thought');
      await drawer(page).getByText('saved ✓').waitFor();
    }],
  ];
  test.each(clean)('with %s, the page closes without a question', async (_name, setUp) => {
    const page = await env.browser.context.newPage();
    await openBoard(page);
    await setUp(page);
    expect(await closeAndListen(page)).toBe('closed');
  });
});
