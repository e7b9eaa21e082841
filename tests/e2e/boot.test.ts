import { afterAll, beforeAll, expect, test } from 'vitest';
import { launchBrowser, serveDist, type BrowserSession, type StaticHost } from './harness';

let host: StaticHost;
let browser: BrowserSession;

beforeAll(async () => {
  host = await serveDist();
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  await host?.close();
});

test('the host page mounts the root view into #app', async () => {
  const page = await browser.context.newPage();
  await page.goto(host.url);
  await expect.poll(() => page.locator('#app').innerText()).not.toBe('');
  expect(await page.title()).toBe('Marblequill — keep your projects on paper notes');
});
