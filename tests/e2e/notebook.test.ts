// The notebook drawer as a guest uses it, in the built page (run `npm run build` first).
import { describe, expect, it, onTestFinished } from 'vitest';
import type { Page } from 'playwright-core';
import { launchBrowser, usePageHost } from './harness';
import { drawer, openNotebook, storedNotebooks } from './notebook-helpers';
import { watchConsole } from './visitors-support';

const env = usePageHost({ viewport: { width: 1100, height: 740 } });

async function openBoard(page: Page): Promise<void> {
  await page.goto(env.host.url);
  await page.locator('[data-drop-target="todo"]').waitFor();
}

describe('notebook drawer, guest', () => {
  it('a page written survives a reload; a page torn out stays gone', async () => {
    // A profile of its own: the notebook starts empty, whatever the other tests wrote and in what order.
    const fresh = await launchBrowser({ viewport: { width: 1100, height: 740 } });
    onTestFinished(() => fresh.close());
    const page = await fresh.context.newPage();
    const problems = watchConsole(page);
    await openBoard(page);
    await openNotebook(page);
    await drawer(page).getByRole('button', { name: 'start scribbling' }).click();
    // The made-up title is selected, so typing replaces it.
    await expect.poll(() => drawer(page).getByLabel('Page title').evaluate((el) => el === document.activeElement)).toBe(true);
    await page.keyboard.type('shopping');
    await drawer(page).getByPlaceholder('scribble away…').fill('milk, <b>eggs</b>\nbread');
    await drawer(page).getByText('saving…').waitFor();
    await drawer(page).getByText('saved ✓').waitFor();

    await drawer(page).getByRole('button', { name: 'New page' }).click();
    await expect.poll(() => drawer(page).getByLabel('Page title').inputValue()).toBe('page 2');
    await drawer(page).getByLabel('Delete page').click();
    await page.getByRole('button', { name: 'Tear out' }).click();
    await drawer(page).getByRole('button', { name: 'page 2' }).waitFor({ state: 'detached' });
    await expect.poll(async () => (await storedNotebooks(page)).flat().map((p) => p.title)).toEqual(['shopping']);

    await page.reload();
    await page.locator('[data-drop-target="todo"]').waitFor();
    await openNotebook(page);
    expect(await drawer(page).getByLabel('Page title').inputValue()).toBe('shopping');
    expect(await drawer(page).getByPlaceholder('scribble away…').inputValue()).toBe('milk, <b>eggs</b>\nbread');
    expect(await drawer(page).locator('.tab:not(.add)').allTextContents()).toEqual(['shopping']);
    expect(problems).toEqual([]);
    await page.close();
  });

  it.each([
    ['closed', (page: Page) => page.close()],
    ['reloaded', (page: Page) => page.reload()],
  ])('text typed just before the tab is %s is kept', async (how, leave) => {
    const page = await env.browser.context.newPage();
    await openBoard(page);
    await openNotebook(page);
    await drawer(page).getByRole('button', { name: /^(start scribbling|New page)$/ }).first().click();
    const typed = `last words before the tab is ${how}`;
    await drawer(page).getByPlaceholder('scribble away…').fill(typed);
    await leave(page);

    const check = page.isClosed() ? await env.browser.context.newPage() : page;
    if (check !== page) await openBoard(check);
    await expect.poll(async () => (await storedNotebooks(check)).flat().map((p) => p.body)).toContain(typed);
    await check.close();
  });

  it('the header button, Escape and a press beside the drawer each close it once', async () => {
    const page = await env.browser.context.newPage();
    await openBoard(page);
    const toggle = page.locator('[data-notebook-toggle]');
    await openNotebook(page);
    expect(await toggle.getAttribute('aria-label')).toBe('Close notebook');
    // The open drawer lies over the header, so the toggle is reached by keyboard, or pressed from script.
    await toggle.focus();
    await page.keyboard.press('Enter');
    await drawer(page).waitFor({ state: 'detached' });
    expect(await toggle.getAttribute('aria-label')).toBe('Open notebook');
    await openNotebook(page);
    await toggle.evaluate((el: HTMLElement) => {
      el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
      el.click();
    });
    await drawer(page).waitFor({ state: 'detached' });
    // The click that follows the press did not open it again.
    expect(await toggle.getAttribute('aria-label')).toBe('Open notebook');
    expect(await drawer(page).count()).toBe(0);

    await openNotebook(page);
    await page.keyboard.press('Escape');
    await drawer(page).waitFor({ state: 'detached' });

    await openNotebook(page);
    await page.mouse.click(60, 400);
    await drawer(page).waitFor({ state: 'detached' });
    await page.close();
  });

  it('works by keyboard alone: into the drawer from the header button and back out with Escape', async () => {
    const context = env.browser.context;
    const page = await context.newPage();
    await openBoard(page);
    const toggle = page.locator('[data-notebook-toggle]');
    await toggle.focus();
    await page.keyboard.press('Enter');
    await drawer(page).waitFor();
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Expand notebook');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    // The drawer may already hold pages from the other tests of this profile: then its first page's tab.
    const focused = await page.evaluate(() => document.activeElement?.textContent?.trim());
    const [firstPage] = await drawer(page).locator('.tab:not(.add)').allTextContents();
    expect(focused).toBe(firstPage?.trim() ?? 'start scribbling');
    if (focused !== 'start scribbling') await drawer(page).getByLabel('New page').focus();
    await page.keyboard.press('Enter');
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Page title');
    await page.keyboard.type('by keys');
    await page.keyboard.press('Tab');
    await page.keyboard.type('no mouse needed');
    await drawer(page).getByText('saved ✓').waitFor();
    // Escape: it slides out rather than vanishing, and the keyboard is back on the header button.
    const sliding = await page.evaluate(async () => {
      (document.activeElement ?? window).dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      for (let frame = 0; frame < 3; frame++) {
        const running = document.querySelector('.drawer')?.getAnimations().length ?? 0;
        if (running > 0) return running;
        await new Promise(requestAnimationFrame);
      }
      return 0;
    });
    expect(sliding).toBeGreaterThan(0);
    await drawer(page).waitFor({ state: 'detached' });
    expect(await page.evaluate(() => document.activeElement?.hasAttribute('data-notebook-toggle'))).toBe(true);
    await page.close();
  });

  it('Tab from a typed title goes on to the text: a line typed there never tears the page out', async () => {
    const page = await env.browser.context.newPage();
    await openBoard(page);
    await openNotebook(page);
    await drawer(page).getByRole('button', { name: /start scribbling|New page/ }).first().click();
    await expect.poll(() => drawer(page).getByLabel('Page title').evaluate((el) => el === document.activeElement)).toBe(true);
    await page.keyboard.type('errands');
    await page.keyboard.press('Tab');
    await page.keyboard.type('milk eggs');
    await page.keyboard.press('Enter');
    await page.keyboard.type('bread');
    // Every key has been handled once the text holds them; a question would be on screen by then.
    expect(await drawer(page).getByPlaceholder('scribble away…').inputValue()).toBe('milk eggs\nbread');
    expect(await page.getByRole('alertdialog').count()).toBe(0);
    // The tear-out button still takes the keyboard, after the text, and its question starts on "Tear out".
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Delete page');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.evaluate(() => document.activeElement?.textContent?.trim())).toBe('Tear out');
    await page.keyboard.press('Escape');
    await page.getByRole('alertdialog').waitFor({ state: 'detached' });
    expect(await drawer(page).getByRole('button', { name: 'errands' }).count()).toBe(1);
    await page.close();
  });

  it.each([
    [1100, 740, 430, true],
    [390, 844, 390, false],
  ])('at %i x %i the drawer is %i px wide (expand button: %s)', async (width, height, drawerWidth, expandable) => {
    const page = await env.browser.context.newPage();
    await page.setViewportSize({ width, height });
    const problems = watchConsole(page);
    await openBoard(page);
    await openNotebook(page);
    if ((await drawer(page).getByRole('button', { name: 'start scribbling' }).count()) > 0) {
      await drawer(page).getByRole('button', { name: 'start scribbling' }).click();
    }
    await drawer(page).getByPlaceholder('scribble away…').fill('first line\nsecond line sits on the ruling');
    await drawer(page).getByText('saved ✓').waitFor();
    // The slide has settled once the pad stands at the window's right edge.
    await expect
      .poll(() => drawer(page).evaluate((el) => Math.round(el.getBoundingClientRect().right)))
      .toBe(width);
    expect(await drawer(page).evaluate((el) => Math.round(el.getBoundingClientRect().width))).toBe(drawerWidth);
    expect(await drawer(page).getByLabel('Expand notebook').isVisible()).toBe(expandable);
    await page.screenshot({ path: `/tmp/mq-notebook-${width}x${height}.png` });
    if (expandable) {
      await drawer(page).getByLabel('Expand notebook').click();
      await expect.poll(() => drawer(page).evaluate((el) => Math.round(el.getBoundingClientRect().width))).toBe(780);
      await drawer(page).getByLabel('Shrink notebook').click();
    }
    expect(problems).toEqual([]);
    await page.close();
  });
});
