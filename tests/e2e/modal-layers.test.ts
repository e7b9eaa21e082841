// Every dialog that stands over the page keeps the keyboard to itself: Tab and Shift+Tab wrap
// inside it and never reach the page beneath, and closing one gives the layer beneath its focus back.
// The page is built against the real service binary, so the signed-in dialogs run too.
import { beforeAll, describe, expect, test } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import type { BrowserSession } from './harness';
import { untilCachedAsServed, useServedPage } from './servedPage';
import { signIn } from './service';
import { drawer, openNotebook } from './notebook-helpers';

const env = useServedPage();
let memberToken = '';
let memberProfile: BrowserSession | undefined;

beforeAll(async () => {
  memberToken = (await signIn(env.svc, 'layers@example.com')).token;
});

const editor = (page: Page) => page.getByRole('dialog', { name: 'Note details' });
const question = (page: Page) => page.getByRole('alertdialog');
const pad = (page: Page) => page.getByRole('dialog', { name: 'Sketch pad' });

/**
 * A fresh page on the board, as a guest or signed in. The member has a profile of their own: a guest page
 * over the account's cached boards would be an account's page that cannot reach the service.
 */
async function board(as: 'guest' | 'member'): Promise<Page> {
  if (as === 'guest') {
    const page = await env.browser.context.newPage();
    await page.goto(env.host.url);
    await page.locator('[data-drop-target="todo"]').waitFor();
    return page;
  }
  memberProfile ??= await env.profile();
  const page = await memberProfile.context.newPage();
  await page.addInitScript((token) => localStorage.setItem('marblequill.token', token), memberToken);
  await page.goto(env.host.url);
  await page.locator('[data-drop-target="todo"]').waitFor();
  await untilCachedAsServed(page, env.svc, memberToken);
  return page;
}

/** A short name for the focused element, and whether it lies inside `layer`. */
function focusIn(layer: Locator): Promise<{ inside: boolean; name: string }> {
  return layer.evaluate((el) => {
    const a = document.activeElement as HTMLElement | null;
    const name = a ? `${a.tagName.toLowerCase()} ${a.getAttribute('aria-label') ?? a.getAttribute('placeholder') ?? a.textContent?.trim().slice(0, 30) ?? ''}` : 'none';
    return { inside: !!a && el.contains(a), name };
  });
}

/**
 * Presses `key` `times` times and gives the focus after each press; fails at the first press that
 * leaves the layer, naming where the focus went.
 */
async function walk(page: Page, layer: Locator, key: 'Tab' | 'Shift+Tab', times = 40): Promise<string[]> {
  const seen: string[] = [];
  for (let i = 0; i < times; i++) {
    await page.keyboard.press(key);
    const at = await focusIn(layer);
    expect(at.inside, `${key} #${i + 1} left the layer for ${at.name}`).toBe(true);
    seen.push(at.name);
  }
  return seen;
}

/** Tab and Shift+Tab each go round the layer's controls and come back to where they began. */
async function expectTrapped(page: Page, layer: Locator): Promise<void> {
  await layer.waitFor();
  expect((await focusIn(layer)).inside).toBe(true);
  for (const key of ['Tab', 'Shift+Tab'] as const) {
    const seen = await walk(page, layer, key);
    const round = new Set(seen).size;
    // Wrapping round: the walk repeats with the period of the number of controls.
    expect(seen.slice(round)).toEqual(seen.slice(0, seen.length - round));
  }
}

interface Layer {
  name: string;
  as: 'guest' | 'member';
  open: (page: Page) => Promise<Locator>;
}

async function openEditor(page: Page): Promise<Locator> {
  await page.keyboard.press('n');
  await editor(page).getByPlaceholder('title').fill('layered');
  await editor(page).getByPlaceholder('title').press('Enter');
  await editor(page).waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'Open note: layered', exact: true }).first().click();
  return editor(page);
}

async function openPad(page: Page): Promise<Locator> {
  await page.keyboard.press('n');
  await editor(page).getByTitle('Draw this note instead').click();
  // The pad's code comes on its first use: a stroke drawn before the pad stands lands on the editor.
  await pad(page).locator('canvas.surface').waitFor();
  return pad(page);
}

async function accountItem(page: Page, item: string): Promise<void> {
  await page.getByRole('button', { name: 'layers', exact: true }).click();
  await page.getByRole('menuitem', { name: item }).click();
}

async function boardMenuItem(page: Page, item: string): Promise<void> {
  await page.getByRole('button', { name: 'Board options' }).click();
  await page.getByRole('menuitem', { name: item }).click();
}

const LAYERS: Layer[] = [
  { name: 'note editor', as: 'guest', open: openEditor },
  {
    name: 'bin',
    as: 'guest',
    open: async (page) => {
      await openEditor(page);
      await editor(page).getByRole('button', { name: 'send to bin' }).click();
      // A click may have scrolled the page to reach its target, and the bin fades out on a page scrolled down.
      await page.evaluate(() => window.scrollTo(0, 0));
      await page.locator('.chrome:not(.faded)').waitFor({ state: 'attached' });
      await page.locator('button.bin').click();
      return page.getByRole('dialog', { name: 'Bin' });
    },
  },
  {
    name: 'question',
    as: 'guest',
    open: async (page) => {
      await boardMenuItem(page, 'share / manage access');
      return question(page);
    },
  },
  {
    name: 'sign-in card',
    as: 'guest',
    open: async (page) => {
      await page.locator('header').getByRole('button', { name: 'log in', exact: true }).click();
      return page.getByRole('dialog', { name: 'Log in' });
    },
  },
  { name: 'sketch pad', as: 'guest', open: openPad },
  {
    name: 'settings card',
    as: 'member',
    open: async (page) => {
      await accountItem(page, 'settings');
      return page.getByRole('dialog', { name: 'Settings' });
    },
  },
  {
    name: 'password card over the settings card',
    as: 'member',
    open: async (page) => {
      await accountItem(page, 'settings');
      await page.getByRole('dialog', { name: 'Settings' }).getByRole('button', { name: /set a password/ }).click();
      return page.getByRole('dialog', { name: 'Set a password' });
    },
  },
  {
    name: 'share',
    as: 'member',
    open: async (page) => {
      await boardMenuItem(page, 'share / manage access');
      return page.getByRole('dialog', { name: 'Share board' });
    },
  },
  {
    name: 'history',
    as: 'member',
    open: async (page) => {
      await accountItem(page, 'history');
      return page.getByRole('dialog', { name: 'History' });
    },
  },
];

describe('modal layers in the browser', () => {
  test.each(LAYERS)('$name: 40 Tabs and 40 Shift+Tabs never leave it', async ({ as, open }) => {
    const page = await board(as);
    await expectTrapped(page, await open(page));
    await page.close();
  });

  test('a question over the pad over the editor: each closing gives the layer beneath its focus back', async () => {
    const page = await board('guest');
    await openPad(page);
    await page.mouse.move(300, 300);
    await page.mouse.down();
    await page.mouse.move(500, 340, { steps: 8 });
    await page.mouse.up();
    await page.keyboard.press('Escape');
    await expectTrapped(page, question(page));

    await question(page).getByRole('button', { name: 'Keep drawing' }).click();
    await question(page).waitFor({ state: 'detached' });
    expect((await focusIn(pad(page))).inside).toBe(true);
    await expectTrapped(page, pad(page));

    await page.keyboard.press('Escape');
    await question(page).getByRole('button', { name: 'Discard' }).click();
    await pad(page).waitFor({ state: 'detached' });
    expect(await focusIn(editor(page))).toEqual({ inside: true, name: 'button sketch' });
    await expectTrapped(page, editor(page));
    await page.close();
  });

  test('the bin opened from the notebook: closing it hands the keyboard back to the drawer', async () => {
    const page = await board('guest');
    await openNotebook(page);
    // From the drawer's first control Shift+Tab goes back along the page to the bin.
    await drawer(page).getByRole('button', { name: 'Expand notebook' }).focus();
    for (let i = 0; i < 6 && !(await page.evaluate(() => document.activeElement?.classList.contains('bin'))); i++) {
      await page.keyboard.press('Shift+Tab');
    }
    await page.keyboard.press('Enter');
    const bin = page.getByRole('dialog', { name: 'Bin' });
    await expectTrapped(page, bin);
    // The drawer stays open beneath; Escape closes only the bin.
    await page.keyboard.press('Escape');
    await bin.waitFor({ state: 'detached' });
    expect(await page.evaluate(() => document.activeElement?.classList.contains('bin'))).toBe(true);
    await drawer(page).getByRole('button', { name: 'Expand notebook' }).focus();
    expect(await drawer(page).getByRole('button', { name: 'Expand notebook' }).evaluate((el) => el === document.activeElement)).toBe(true);
    await page.close();
  });
});
