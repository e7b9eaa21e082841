import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { launchBrowser, readStoredBoards, serveDist, usePageHost, type BrowserSession, type StaticHost } from './harness';
import { buildPageInto, pageFolder, untilCachedAsServed, untilStarterNotesServed, type BuiltPage } from './servedPage';
import { signIn, startService, type RunningService } from './service';

const env = usePageHost({ viewport: { width: 1100, height: 740 } });

const pad = (page: Page) => page.locator('.draw-overlay');
const editor = (page: Page) => page.getByRole('dialog', { name: 'Note details' });

/** The board, then "new note" with a typed title, then "sketch": the pad stands open. */
async function openPad(page: Page, title: string, description?: string) {
  await page.locator('[data-drop-target="todo"]').waitFor();
  await page.getByRole('button', { name: 'New note', exact: true }).click();
  await editor(page).getByPlaceholder('title').fill(title);
  if (description !== undefined) await editor(page).getByPlaceholder('description').fill(description);
  await editor(page).getByTitle('Draw this note instead').click();
  await pad(page).waitFor();
}

async function mouseStroke(page: Page, from: [number, number], to: [number, number]) {
  await page.mouse.move(...from);
  await page.mouse.down();
  await page.mouse.move(...to, { steps: 12 });
  await page.mouse.up();
}

const surfaceSize = (page: Page) =>
  page.locator('canvas.surface').evaluate((c) => {
    const r = c.getBoundingClientRect();
    return `${r.width} ${r.height}`;
  });

/**
 * Long scribbled strokes laid straight onto the surface, far quicker than a mouse could draw them:
 * forty of them make a drawing of about 4.6 MB, past even what the service reads of a request.
 */
const scribble = (page: Page, strokes: number, samples = 2300) =>
  page.locator('canvas.surface').evaluate(
    (surface, [strokes, samples]) => {
      const r = surface.getBoundingClientRect();
      const at = (type: string, x: number, y: number) =>
        surface.dispatchEvent(
          new PointerEvent(type, { pointerId: 7, pointerType: 'mouse', clientX: r.left + x, clientY: r.top + y, pressure: 0.5, bubbles: true }),
        );
      for (let s = 0; s < strokes; s++) {
        const top = 80 + ((s * 13) % (r.height - 200));
        at('pointerdown', 40, top);
        for (let i = 1; i <= samples; i++) at('pointermove', 40 + ((i * 7) % (r.width - 80)), top + 40 * Math.sin(i / 3));
        at('pointerup', 40, top);
      }
    },
    [strokes, samples],
  );

const TOO_LARGE = 'too large to save — erase some strokes';

/** The stored drawing of the named note, from the page's own database. */
async function storedDrawing(page: Page, name: string): Promise<string | null> {
  const boards = await readStoredBoards(page);
  const note = boards.flatMap((b) => b.tickets).find((t: { name: string }) => t.name === name);
  return note?.drawing ?? null;
}

/** True once the card's drawing image has decoded to a picture. */
const cardImageShows = (page: Page, name: string) =>
  page
    .getByRole('button', { name: `Open note: ${name}` })
    .locator('img')
    .evaluate(async (img: HTMLImageElement) => {
      await img.decode();
      return img.naturalWidth > 0;
    });

describe('a guest', () => {
  test('draws "cat" on the board-coloured paper; the card shows it in To do, also after a reload', async () => {
    const page = await env.browser.context.newPage();
    await page.goto(env.host.url);
    await openPad(page, 'cat');
    await expect.poll(() => pad(page).getByPlaceholder('name your sketch').inputValue()).toBe('cat');
    const paper = await pad(page).evaluate((el) => getComputedStyle(el).backgroundColor);
    expect(paper).toBe('rgb(253, 240, 124)');
    const size = await surfaceSize(page);

    await mouseStroke(page, [200, 300], [500, 360]);
    await pad(page).getByRole('button', { name: 'save note' }).click();
    await pad(page).waitFor({ state: 'detached' });
    await editor(page).waitFor({ state: 'detached' });

    const card = page.locator('[data-drop-target="todo"]').getByRole('button', { name: 'Open note: cat' });
    expect(await card.count()).toBe(1);
    expect(await cardImageShows(page, 'cat')).toBe(true);
    const drawing = await storedDrawing(page, 'cat');
    expect(drawing?.startsWith(`<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${size}">`)).toBe(true);
    expect(drawing).toMatch(/<path d="M [^"]+ Z" fill="#2a1c08"\/><\/svg>$/);

    await page.reload();
    await page.locator('[data-drop-target="todo"]').getByRole('button', { name: 'Open note: cat' }).waitFor();
    expect(await cardImageShows(page, 'cat')).toBe(true);
    await page.close();
  });

  test('keys act at once: "e", Ctrl+Z, Escape; Tab stays in the pad; cancel gives the editor back its text', async () => {
    const page = await env.browser.context.newPage();
    await page.goto(env.host.url);
    await openPad(page, 'keys', 'kept words');
    const surface = page.locator('canvas.surface');

    await page.keyboard.press('e');
    expect(await surface.getAttribute('class')).toContain('eraser-mode');
    await page.keyboard.press('p');
    await mouseStroke(page, [300, 300], [400, 300]);
    const save = pad(page).getByRole('button', { name: 'save note' });
    expect(await save.isEnabled()).toBe(true);
    await page.keyboard.press('Control+z');
    expect(await save.isEnabled()).toBe(false);

    for (let i = 0; i < 30; i++) {
      await page.keyboard.press('Tab');
      expect(await page.evaluate(() => !!document.activeElement?.closest('.draw-overlay'))).toBe(true);
    }
    await pad(page).evaluate((el) => (el as HTMLElement).focus());

    await page.keyboard.press('Escape');
    await pad(page).waitFor({ state: 'detached' });
    expect(await editor(page).isVisible()).toBe(true);
    expect(await editor(page).getByPlaceholder('title').inputValue()).toBe('keys');
    expect(await editor(page).getByPlaceholder('description').inputValue()).toBe('kept words');
    expect(await page.evaluate(() => !!document.activeElement?.closest('[aria-label="Note details"]'))).toBe(true);

    // A drawing asks first; the question stands above the pad, and "Discard" returns to the editor.
    await editor(page).getByTitle('Draw this note instead').click();
    await mouseStroke(page, [300, 300], [400, 320]);
    await pad(page).getByRole('button', { name: 'cancel' }).click();
    const question = page.getByRole('alertdialog', { name: 'Discard drawing?' });
    await question.waitFor();
    await page.keyboard.press('Escape');
    await question.waitFor({ state: 'detached' });
    expect(await pad(page).isVisible()).toBe(true);
    await pad(page).getByRole('button', { name: 'cancel' }).click();
    await question.getByRole('button', { name: 'Discard' }).click();
    await pad(page).waitFor({ state: 'detached' });
    expect(await editor(page).getByPlaceholder('description').inputValue()).toBe('kept words');
    await page.close();
  });

  test('a drawing too large to keep stays on the pad and says so; cleared and redrawn, it saves', async () => {
    const page = await env.browser.context.newPage();
    await page.goto(env.host.url);
    await openPad(page, 'mural');
    await scribble(page, 40, 600);
    await pad(page).getByRole('button', { name: 'save note' }).click();
    await expect.poll(() => pad(page).getByRole('alert').textContent()).toBe(TOO_LARGE);
    expect(await storedDrawing(page, 'mural')).toBeNull();

    await pad(page).getByRole('button', { name: 'clear' }).click();
    expect(await pad(page).getByRole('alert').count()).toBe(0);
    await mouseStroke(page, [200, 300], [500, 360]);
    await pad(page).getByRole('button', { name: 'save note' }).click();
    await pad(page).waitFor({ state: 'detached' });
    expect(await storedDrawing(page, 'mural')).toMatch(/^<svg /);
    await page.close();
  });

  test('text is stored escaped and shows; a resize keeps the view box', async () => {
    const page = await env.browser.context.newPage();
    await page.goto(env.host.url);
    await openPad(page, 'words');
    const size = await surfaceSize(page);
    await pad(page).getByRole('button', { name: 'Text' }).click();
    await page.mouse.click(300, 250);
    await page.keyboard.type('<a & "b">');
    await page.keyboard.press('Enter');
    await page.setViewportSize({ width: 700, height: 500 });
    await expect.poll(() => surfaceSize(page)).toBe('700 500');
    await mouseStroke(page, [100, 100], [200, 120]);
    await pad(page).getByRole('button', { name: 'save note' }).click();
    await pad(page).waitFor({ state: 'detached' });

    const drawing = await storedDrawing(page, 'words');
    expect(drawing?.startsWith(`<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${size}">`)).toBe(true);
    expect(drawing).toContain('>&lt;a &amp; &quot;b&quot;&gt;</text>');
    expect(await cardImageShows(page, 'words')).toBe(true);
    await page.close();
  });
});

describe('by touch', () => {
  let browser: BrowserSession;
  beforeAll(async () => {
    browser = await launchBrowser({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
  });
  afterAll(async () => {
    await browser?.close();
  });

  test('a finger draws without scrolling; a second finger keeps one stroke', async () => {
    const page = await browser.context.newPage();
    await page.goto(env.host.url);
    await page.locator('[data-drop-target="todo"]').waitFor();
    await page.getByRole('button', { name: 'New note', exact: true }).tap();
    await editor(page).getByPlaceholder('title').fill('touch');
    await editor(page).getByTitle('Draw this note instead').tap();
    await pad(page).waitFor();
    const cdp = await page.context().newCDPSession(page);
    const touch = (type: 'touchStart' | 'touchMove' | 'touchEnd', points: [number, number][]) =>
      cdp.send('Input.dispatchTouchEvent', {
        type,
        touchPoints: points.map(([x, y], id) => ({ x, y, id })),
      });
    const scrolled = () => page.evaluate(() => [window.scrollX, window.scrollY, document.scrollingElement?.scrollTop ?? 0]);
    const before = await scrolled();

    await touch('touchStart', [[100, 300]]);
    for (let i = 1; i <= 8; i++) await touch('touchMove', [[100 + i * 10, 300 + i * 20]]);
    // A second finger lands while the first is still drawing; both move, then both lift.
    await touch('touchStart', [[180, 460], [250, 300]]);
    for (let i = 1; i <= 8; i++) await touch('touchMove', [[180, 460 + i * 5], [250 + i * 5, 300 + i * 10]]);
    await touch('touchEnd', []);
    expect(await scrolled()).toEqual(before);

    // Straight after the stroke: a fling left running by it would swallow the tap.
    await pad(page).getByRole('button', { name: 'save note' }).tap();
    await pad(page).waitFor({ state: 'detached' });
    const drawing = (await storedDrawing(page, 'touch')) ?? '';
    expect(drawing.match(/<path /g)).toHaveLength(1);
    await page.close();
  });
});

describe('signed in', () => {
  let svc: RunningService;
  let host: StaticHost;
  let folder: BuiltPage;
  let browser: BrowserSession;
  beforeAll(async () => {
    folder = await pageFolder();
    host = await serveDist(folder.dir);
    svc = await startService({ allowedOrigins: [host.origin] });
    await buildPageInto(folder, svc.apiUrl);
    browser = await launchBrowser({ viewport: { width: 1100, height: 740 } });
  }, 180_000);
  afterAll(async () => {
    await browser?.close();
    await svc?.stop();
    await host?.close();
    await folder?.remove();
  });

  test('while the service holds the new note back, two clicks and Ctrl+Enter make one note', async () => {
    const { token } = await signIn(svc, 'sketcher@example.com');
    const made = await fetch(`${svc.apiUrl}/boards`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ id: crypto.randomUUID(), name: 'sketches', color: '#bbe09f' }),
    });
    expect(made.status).toBeLessThan(300);
    const page = await browser.context.newPage();
    await page.addInitScript((t) => localStorage.setItem('marblequill.token', t), token);
    let release!: () => void;
    const held = new Promise<void>((ok) => (release = ok));
    let posts = 0;
    await page.route(`${svc.apiUrl}/tickets`, async (route) => {
      if (route.request().method() === 'POST') {
        posts++;
        await held;
      }
      await route.continue();
    });
    await page.goto(host.url);
    // The profile's cache may hold another account's boards from an earlier test, shown first.
    await untilCachedAsServed(page, svc, token);
    await openPad(page, 'once');
    expect(await pad(page).evaluate((el) => getComputedStyle(el).backgroundColor)).toBe('rgb(187, 224, 159)');
    await mouseStroke(page, [200, 300], [500, 320]);
    const save = pad(page).getByRole('button', { name: 'save note' });
    const box = (await save.boundingBox())!;
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await page.keyboard.press('Control+Enter');
    await page.keyboard.press('Escape');
    expect(await save.isDisabled()).toBe(true);
    expect(await pad(page).isVisible()).toBe(true);

    release();
    await pad(page).waitFor({ state: 'detached' });
    await editor(page).waitFor({ state: 'detached' });
    expect(posts).toBe(1);
    const listed = await fetch(`${svc.apiUrl}/boards`, { headers: { Authorization: `Bearer ${token}` } }).then((r) => r.json());
    const named = listed.flatMap((b: { tickets: { name: string; drawing: string | null }[] }) => b.tickets).filter((t: { name: string }) => t.name === 'once');
    expect(named).toHaveLength(1);
    expect(named[0].drawing).toMatch(/^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg" viewBox="0 0 1100 740">/);
    expect(await page.getByRole('button', { name: 'Open note: once' }).count()).toBe(1);
    await page.close();
  });

  /** Signed in, on the first board, with every drawing the page sends counted. */
  async function signedInPad(email: string, title: string) {
    const { token } = await signIn(svc, email);
    const page = await browser.context.newPage();
    await page.addInitScript((t) => localStorage.setItem('marblequill.token', t), token);
    const posts: number[] = [];
    page.on('request', (r) => {
      const body = r.postData() ?? '';
      if (r.method() === 'POST' && r.url() === `${svc.apiUrl}/tickets` && body.includes('"drawing"')) posts.push(body.length);
    });
    await page.goto(host.url);
    // The new account's first board is in the cache before the pad opens over it.
    await untilStarterNotesServed(svc, token);
    await untilCachedAsServed(page, svc, token);
    await openPad(page, title);
    const stored = async () => {
      const listed = await fetch(`${svc.apiUrl}/boards`, { headers: { Authorization: `Bearer ${token}` } }).then((r) => r.json());
      return listed.flatMap((b: { tickets: { name: string }[] }) => b.tickets).filter((t: { name: string }) => t.name === title);
    };
    return { page, posts, stored };
  }

  test('a drawing too large for the service is held back before any request; the pad keeps it and says so', async () => {
    const { page, posts, stored } = await signedInPad('muralist@example.com', 'mural');
    await scribble(page, 40);
    const save = pad(page).getByRole('button', { name: 'save note' });
    await save.click();
    await expect.poll(() => pad(page).getByRole('alert').textContent()).toBe(TOO_LARGE);
    expect(posts).toEqual([]);
    expect(await save.isEnabled()).toBe(true);
    expect(await page.getByRole('alertdialog').count()).toBe(0);

    // Undoing strokes simplifies it until it fits; the pad then saves it and closes.
    for (let i = 0; i < 39; i++) await page.keyboard.press('Control+z');
    await save.click();
    await pad(page).waitFor({ state: 'detached' });
    expect(posts).toHaveLength(1);
    const [note] = await stored();
    expect(note.drawing.match(/<path /g)).toHaveLength(1);
    await page.close();
  });

  test.each([
    ['the service is gone', "couldn't save — try again", { abort: true }],
    ['the service refuses the request as too large', TOO_LARGE, { status: 413 }],
  ] as const)('when %s, the pad stays with the drawing and says why; the next save makes the note', async (_case, said, answer) => {
    const { page, posts, stored } = await signedInPad(`refused${'abort' in answer ? 1 : 2}@example.com`, 'kept');
    await page.route(`${svc.apiUrl}/tickets`, (route) =>
      'abort' in answer ? route.abort('connectionrefused') : route.fulfill({ status: answer.status, json: { detail: 'request body too large' } }),
    );
    await mouseStroke(page, [200, 300], [500, 320]);
    await mouseStroke(page, [200, 400], [500, 420]);
    const save = pad(page).getByRole('button', { name: 'save note' });
    await save.click();
    await expect.poll(() => pad(page).getByRole('alert').textContent()).toBe(said);
    expect(await page.getByRole('alertdialog').count()).toBe(0);
    expect(await page.getByRole('button', { name: 'Open note: kept' }).count()).toBe(0);
    expect(await editor(page).isVisible()).toBe(true);

    await page.unroute(`${svc.apiUrl}/tickets`);
    await save.click();
    await pad(page).waitFor({ state: 'detached' });
    await editor(page).waitFor({ state: 'detached' });
    expect(posts).toHaveLength(2);
    const notes = await stored();
    expect(notes).toHaveLength(1);
    expect(notes[0].drawing.match(/<path /g)).toHaveLength(2);
    expect(await page.getByRole('button', { name: 'Open note: kept' }).count()).toBe(1);
    await page.close();
  });
});
