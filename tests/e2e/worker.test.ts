// The offline worker on the web site: first install, offline reloads, and one reload per window on an update.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { DIST, launchBrowser, type BrowserSession } from './harness';
import { boardShown, serveFolder, watchConsole, type ChangeableHost } from './visitors-support';

let host: ChangeableHost;
let browser: BrowserSession;

/** A fresh profile whose pages count how often control passes to another worker, per document. */
async function profile(): Promise<BrowserSession> {
  const session = await launchBrowser({ viewport: { width: 1100, height: 740 } });
  await session.context.addInitScript(() => {
    Object.assign(window, { handovers: 0 });
    navigator.serviceWorker?.addEventListener('controllerchange', () => (window as unknown as { handovers: number }).handovers++);
  });
  return session;
}

beforeAll(async () => {
  host = await serveFolder(DIST);
  browser = await profile();
});
afterAll(async () => {
  await browser?.close();
  await host?.close();
});

/** Counts the page's loads, so a test can tell a reload from a page that stayed. */
function countLoads(page: Page): () => number {
  let loads = 0;
  page.on('load', () => loads++);
  return () => loads;
}

const controlled = (page: Page) => page.evaluate(() => navigator.serviceWorker.controller !== null);

/** Handovers seen by the document the page shows now (a reloaded page starts again from 0). */
const handovers = (page: Page) => page.evaluate(() => (window as unknown as { handovers: number }).handovers);

/** No other worker is on its way to take the page. */
const noWorkerComing = (page: Page) =>
  page.evaluate(async () => {
    const registration = await navigator.serviceWorker.getRegistration();
    return !registration?.installing && !registration?.waiting;
  });

test('first visit installs without a reload; offline the board and the help pages still come', async () => {
  const first = await profile();
  const page = await first.context.newPage();
  const noise = watchConsole(page);
  const loads = countLoads(page);
  await page.goto(host.url);
  await boardShown(page);
  await expect.poll(() => controlled(page), { timeout: 30_000 }).toBe(true);
  // The first worker took this very document: a reload would have left the count to a new one.
  expect(await handovers(page)).toBe(1);
  expect(loads()).toBe(1);
  expect(noise).toEqual([]);

  await first.context.setOffline(true);
  try {
    const reach = await page.evaluate(() => fetch('/not-cached').then(() => 'network', () => 'offline'));
    expect(reach).toBe('offline');
    await page.reload();
    await boardShown(page);
    await page.goto(`${host.url}faq`);
    expect(await page.title()).toBe('FAQ — Marblequill');
  } finally {
    await first.close();
  }
});

test('a changed worker reloads each window once, the one with an open note only after it closes', async () => {
  const first = await browser.context.newPage();
  const second = await browser.context.newPage();
  for (const page of [first, second]) {
    await page.goto(host.url);
    await boardShown(page);
    await expect.poll(() => controlled(page), { timeout: 30_000 }).toBe(true);
  }
  const firstLoads = countLoads(first);
  const secondLoads = countLoads(second);
  await second.getByRole('button', { name: 'Open note: click me to edit', exact: true }).click();
  await second.getByRole('dialog').waitFor();

  const handedOver = await handovers(second);
  const worker = await readFile(join(DIST, 'sw.js'), 'utf8');
  host.replace('/sw.js', `${worker}\n// next release\n`);
  await first.evaluate(() => window.dispatchEvent(new Event('focus')));

  await expect.poll(firstLoads, { timeout: 30_000 }).toBe(1);
  await boardShown(first);
  // The new worker has taken the second window too, whose reload waits for the open note.
  await expect.poll(() => handovers(second), { timeout: 30_000 }).toBe(handedOver + 1);
  expect(secondLoads()).toBe(0);
  expect(await second.getByRole('dialog').isVisible()).toBe(true);

  await second.keyboard.press('Escape');
  await expect.poll(secondLoads, { timeout: 30_000 }).toBe(1);
  await boardShown(second);
  // Both reloaded documents start under the new worker, and no other one is coming to take them.
  for (const page of [first, second]) {
    await expect.poll(() => controlled(page)).toBe(true);
    expect([await handovers(page), await noWorkerComing(page)]).toEqual([0, true]);
  }
  expect([firstLoads(), secondLoads()]).toEqual([1, 1]);
});
