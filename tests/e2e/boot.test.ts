import { expect, test } from 'vitest';
import { usePageHost } from './harness';

const env = usePageHost();

test('the host page mounts the root view into #app', async () => {
  const page = await env.browser.context.newPage();
  await page.goto(env.host.url);
  await expect.poll(() => page.locator('#app').innerText()).not.toBe('');
  expect(await page.title()).toBe('Marblequill — your projects, kept on paper notes.');
});
