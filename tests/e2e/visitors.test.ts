// A guest on the web site: banners, the landing below the board, its links, at desktop and phone sizes.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { DIST, launchBrowser, type BrowserSession } from './harness';
import { boardShown, finishStarterNote, serveFolder, watchConsole, type ChangeableHost } from './visitors-support';

const STORE = 'https://marblequill.app/extension';
const IPHONE = 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Mobile/15E148 Safari/604.1';
const MAC_CHROME = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0 Safari/537.36';
const ANDROID = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0 Mobile Safari/537.36';

let host: ChangeableHost;
beforeAll(async () => {
  host = await serveFolder(DIST);
});
afterAll(() => host?.close());

/** A fresh browser for one test; off-machine addresses are answered here, so nothing leaves the machine. */
async function withBrowser(options: Parameters<typeof launchBrowser>[0], body: (browser: BrowserSession) => Promise<void>) {
  const browser = await launchBrowser(options);
  await browser.context.route(/^https?:\/\/(?!127\.0\.0\.1)/, (route) => route.fulfill({ contentType: 'text/html', body: '<title>elsewhere</title>' }));
  try {
    await body(browser);
  } finally {
    await browser.close();
  }
}

async function open(browser: BrowserSession, path = ''): Promise<{ page: Page; noise: string[] }> {
  const page = await browser.context.newPage();
  const noise = watchConsole(page);
  await page.goto(host.url + path);
  await boardShown(page);
  return { page, noise };
}

const banner = (page: Page) => page.getByRole('region', { name: 'Chrome extension available' });
const strip = (page: Page) => page.getByRole('note').filter({ hasText: 'your notes live only in this browser, for now.' });

describe('a guest in desktop Chromium', () => {
  test('banners, the landing and its links', async () => {
    await withBrowser({ viewport: { width: 1100, height: 740 } }, async (browser) => {
      const { page, noise } = await open(browser);
      await page.screenshot({ path: '/tmp/mq-visitors-desktop.png' });
      expect(await banner(page).count()).toBe(0);

      await finishStarterNote(page);
      await expect.poll(() => banner(page).innerText()).toContain('nice. want this board on every new tab?');
      await page.reload();
      await boardShown(page);
      await banner(page).waitFor();
      await banner(page).getByRole('button', { name: 'Dismiss' }).click();
      await page.reload();
      await boardShown(page);
      expect(await banner(page).count()).toBe(0);

      await strip(page).getByRole('button', { name: 'Dismiss' }).click();
      await page.reload();
      await boardShown(page);
      expect(await strip(page).count()).toBe(0);

      await page.getByRole('button', { name: 'What is marblequill?' }).click();
      // A smooth scroll: give it time on a busy machine.
      await expect
        .poll(() => page.evaluate(() => Math.abs(Math.round(document.getElementById('guest-landing')!.getBoundingClientRect().top))), { timeout: 10_000 })
        .toBeLessThanOrEqual(1);
      await page.screenshot({ path: '/tmp/mq-visitors-landing.png' });

      const [store] = await Promise.all([browser.context.waitForEvent('page'), page.getByRole('link', { name: /add to chrome - free/ }).click()]);
      await store.waitForLoadState();
      expect(store.url()).toBe(STORE);
      expect(await store.evaluate(() => window.opener)).toBeNull();
      await store.close();

      await page.getByRole('link', { name: 'faq', exact: true }).click();
      await page.waitForURL(/\/faq\.html$/);
      expect(await page.title()).toBe('FAQ — Marblequill');
      const clean = await browser.context.newPage();
      await clean.goto(`${host.url}faq`);
      expect(await clean.content()).toBe(await page.content());
      expect(noise).toEqual([]);
    });
  });

  test('a Mac visitor is offered the Mac app', async () => {
    await withBrowser({ userAgent: MAC_CHROME, viewport: { width: 1100, height: 740 } }, async (browser) => {
      const { page, noise } = await open(browser);
      const mac = page.getByRole('link', { name: 'mac app' });
      expect(await mac.getAttribute('href')).toBe('/Marblequill.dmg');
      expect(await mac.getAttribute('download')).not.toBeNull();
      expect(noise).toEqual([]);
    });
  });
});

describe('a guest on a phone', () => {
  const phone = { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true };

  test('iPhone: "add to home screen" shows and hides the tip', async () => {
    await withBrowser({ ...phone, userAgent: IPHONE }, async (browser) => {
      const { page, noise } = await open(browser);
      await page.screenshot({ path: '/tmp/mq-visitors-phone.png' });
      expect(await page.getByRole('button', { name: 'What is marblequill?' }).isVisible()).toBe(false);
      const toggle = page.getByRole('button', { name: 'add to home screen' });
      await toggle.tap();
      await page.getByText('tap the Share icon in Safari, then').waitFor();
      await page.screenshot({ path: '/tmp/mq-visitors-phone-tip.png', fullPage: true });
      await toggle.tap();
      expect(await page.getByText('tap the Share icon in Safari, then').count()).toBe(0);
      expect(await page.getByRole('button', { name: /keep your board - free/ }).count()).toBe(1);
      expect(await page.getByRole('link', { name: 'mac app' }).count()).toBe(0);
      expect(noise).toEqual([]);
    });
  });

  test('Android: an install offer is shown once and the button goes', async () => {
    await withBrowser({ ...phone, userAgent: ANDROID }, async (browser) => {
      // Chromium makes an offer of its own some time after the load, before or after the test's; it is
      // kept from the page, so the offer the button takes is the test's.
      await browser.context.addInitScript(() =>
        window.addEventListener('beforeinstallprompt', (e) => e.isTrusted && e.stopImmediatePropagation()),
      );
      const { page, noise } = await open(browser);
      await page.evaluate(() => {
        const offer = Object.assign(new Event('beforeinstallprompt', { cancelable: true }), {
          prompt: async () => {
            (window as unknown as { prompted: number }).prompted = ((window as unknown as { prompted?: number }).prompted ?? 0) + 1;
          },
          userChoice: Promise.resolve({ outcome: 'dismissed' }),
        });
        window.dispatchEvent(offer);
      });
      const install = page.getByRole('button', { name: 'install the app' });
      await install.tap();
      await expect.poll(() => install.count()).toBe(0);
      expect(await page.evaluate(() => (window as unknown as { prompted: number }).prompted)).toBe(1);
      expect(noise).toEqual([]);
    });
  });
});
