// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { authStore } from '../data/auth.svelte';
import { newTabPromptStore } from '../data/newTabPrompt.svelte';
import { closedLogin } from '../data/testSeeds';
import { installPromptStore } from './installPrompt.svelte';
import { TESTIMONIALS } from './testimonials';
import ExtensionBanner from './ExtensionBanner.svelte';
import GuestBanner from './GuestBanner.svelte';
import GuestLanding from './GuestLanding.svelte';
import TestimonialWall from './TestimonialWall.svelte';

const CHROME_MAC = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0 Safari/537.36';
const IPHONE = 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Mobile/15E148 Safari/604.1';
const ANDROID = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0 Mobile Safari/537.36';
const DISMISSED = 'marblequill.guestBannerDismissed';

function userAgent(ua: string, touchPoints = 0) {
  vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(ua);
  // jsdom has no touch points; define them for this test only.
  Object.defineProperty(navigator, 'maxTouchPoints', { configurable: true, get: () => touchPoints });
}

beforeEach(() => {
  localStorage.clear();
  closedLogin();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  delete (window as unknown as Record<string, unknown>).__MARBLEQUILL_BRIDGE__;
  delete (navigator as unknown as Record<string, unknown>).maxTouchPoints;
  newTabPromptStore.newTabPromptVisible = false;
  installPromptStore.canInstall = false;
  installPromptStore.installed = false;
});

describe('GuestBanner', () => {
  // The engine may claim a Mac wherever it runs; only the shell's bridge knows.
  it.each([
    ['a browser', null, 'your notes live only in this browser, for now.'],
    ['the desktop shell on a Mac', { os: 'macos' }, 'your notes live only on this Mac, for now.'],
    ['the desktop shell on Linux', { os: 'linux' }, 'your notes live only on this computer, for now.'],
    ['a desktop shell that does not say', {}, 'your notes live only on this computer, for now.'],
  ])('in %s names where the notes are', (_name, bridge, text) => {
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue('MacIntel');
    if (bridge) (window as unknown as Record<string, unknown>).__MARBLEQUILL_BRIDGE__ = bridge;
    render(GuestBanner);
    expect(screen.getByRole('note').textContent).toContain(text);
  });

  it('sign-up opens the sign-up dialog; dismiss hides it for good', async () => {
    const first = render(GuestBanner);
    await fireEvent.click(screen.getByRole('button', { name: /sign up free to keep them everywhere/ }));
    expect([authStore.showLogin, authStore.loginMode]).toEqual([true, 'signup']);
    await fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByRole('note')).toBeNull();
    expect(localStorage.getItem(DISMISSED)).toBe('1');
    first.unmount();
    render(GuestBanner);
    expect(screen.queryByRole('note')).toBeNull();
  });

  it('unreadable storage counts as not dismissed, and a failed write still hides the strip', async () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('blocked');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('blocked');
    });
    render(GuestBanner);
    await fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByRole('note')).toBeNull();
  });
});

describe('ExtensionBanner', () => {
  it('shows after a finished note in desktop Chrome, links to the store safely, and dismisses for good', async () => {
    userAgent(CHROME_MAC);
    render(ExtensionBanner);
    expect(screen.queryByRole('region')).toBeNull();
    newTabPromptStore.maybeShowNewTabPrompt();
    await tick();
    const region = screen.getByRole('region', { name: 'Chrome extension available' });
    const link = within(region).getByRole('link');
    expect(link.textContent).toContain('nice. want this board on every new tab?');
    expect([link.getAttribute('target'), link.getAttribute('rel')]).toEqual(['_blank', 'noopener noreferrer']);
    await fireEvent.click(within(region).getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByRole('region')).toBeNull();
    newTabPromptStore.init();
    await tick();
    expect(screen.queryByRole('region')).toBeNull();
  });

  it('never shows inside the shell, whatever is stored', async () => {
    userAgent(CHROME_MAC);
    (window as unknown as Record<string, unknown>).__MARBLEQUILL_BRIDGE__ = {};
    localStorage.setItem('marblequill.newTabPromptUnlocked', '1');
    render(ExtensionBanner);
    newTabPromptStore.maybeShowNewTabPrompt();
    await tick();
    expect(screen.queryByRole('region')).toBeNull();
  });
});

describe('banners across tabs', () => {
  it.each([
    ['the guest strip', GuestBanner, DISMISSED, () => screen.queryByRole('note')],
    ['the extension banner', ExtensionBanner, 'marblequill.extensionBannerDismissed', () => screen.queryByRole('region')],
  ])('%s dismissed in another tab goes here too; other keys leave it', async (_name, component, key, shown) => {
    userAgent(CHROME_MAC);
    render(component as typeof GuestBanner);
    newTabPromptStore.maybeShowNewTabPrompt();
    await tick();
    window.dispatchEvent(new StorageEvent('storage', { key: 'marblequill.font', newValue: '1' }));
    await tick();
    expect(shown()).not.toBeNull();
    window.dispatchEvent(new StorageEvent('storage', { key, newValue: '1' }));
    await tick();
    expect(shown()).toBeNull();
  });
});

describe('GuestLanding', () => {
  it('desktop Chrome on a Mac: the extension first, sign-up under it, the Mac download, no install button', async () => {
    userAgent(CHROME_MAC);
    installPromptStore.canInstall = true;
    render(GuestLanding);
    expect(document.querySelector('section#guest-landing h2')?.textContent).toBe('your projects, kept on paper notes.');
    const add = screen.getByRole('link', { name: /add to chrome - free/ });
    expect([add.getAttribute('target'), add.getAttribute('rel')]).toEqual(['_blank', 'noopener']);
    await fireEvent.click(screen.getByRole('button', { name: /or sign up to sync across devices/ }));
    expect([authStore.showLogin, authStore.loginMode]).toEqual([true, 'signup']);
    expect(screen.queryByRole('button', { name: 'install the app' })).toBeNull();
    const links = [...document.querySelectorAll('footer a')].map((a) => [a.textContent, a.getAttribute('href')]);
    expect(links).toEqual([
      ['mac app', '/Marblequill.dmg'],
      ['how-to', '/how-to.html'],
      ['faq', '/faq.html'],
      ['changelog', '/changelog.html'],
      ['privacy', '/privacy.html'],
    ]);
    expect(screen.getByRole('link', { name: 'mac app' }).hasAttribute('download')).toBe(true);
  });

  it('Android with an install offer: "keep your board - free", and "install the app" goes once pressed', async () => {
    userAgent(ANDROID, 5);
    const prompt = vi.fn(async () => {});
    installPromptStore.deferred = Object.assign(new Event('beforeinstallprompt'), { prompt, userChoice: Promise.resolve() });
    installPromptStore.canInstall = true;
    render(GuestLanding);
    expect(screen.queryByRole('link', { name: /add to chrome/ })).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: /keep your board - free/ }));
    expect(authStore.loginMode).toBe('signup');
    await fireEvent.click(screen.getByRole('button', { name: 'install the app' }));
    expect(prompt).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('button', { name: 'install the app' })).toBeNull();
    expect(screen.queryByRole('link', { name: 'mac app' })).toBeNull();
  });

  it('iPhone: "add to home screen" opens and closes the tip', async () => {
    userAgent(IPHONE, 5);
    render(GuestLanding);
    const toggle = screen.getByRole('button', { name: 'add to home screen' });
    expect(toggle.getAttribute('aria-expanded')).toBe('false');
    await fireEvent.click(toggle);
    expect(toggle.getAttribute('aria-expanded')).toBe('true');
    expect(screen.getByText(/tap the Share icon in Safari, then/).textContent).toBe('tap the Share icon in Safari, then “Add to Home Screen”');
    await fireEvent.click(toggle);
    expect(screen.queryByText(/tap the Share icon/)).toBeNull();
  });
});

describe('TestimonialWall', () => {
  it('shows the twelve notes in order, each a safe link carrying its look', () => {
    render(TestimonialWall);
    const wall = document.getElementById('testimonials')!;
    expect(wall.getAttribute('aria-labelledby')).toBe('testimonials-title');
    expect(document.getElementById('testimonials-title')?.textContent).toBe('what people are saying');
    const notes = [...wall.querySelectorAll<HTMLAnchorElement>('a')].map((a) => ({
      href: a.getAttribute('href'),
      target: a.getAttribute('target'),
      rel: a.getAttribute('rel'),
      label: a.getAttribute('aria-label'),
      curl: a.dataset.curl,
      color: a.style.getPropertyValue('--c'),
      rotation: a.style.getPropertyValue('--rot'),
      text: a.textContent?.replace(/\s+/g, ' ').trim(),
    }));
    const looks = [
      ['#fdf07c', -2.4, 'right'], ['#f9b1c5', -1.6, 'right'], ['#9bd0e8', 1.6, 'left'], ['#bbe09f', -1.8, 'right'],
      ['#fbcf6a', 2.2, 'left'], ['#f9b1c5', 2, 'left'], ['#fbcf6a', -1.2, 'right'], ['#fdf07c', 2.6, 'left'],
      ['#9bd0e8', -2, 'right'], ['#f9b1c5', 1.4, 'left'], ['#bbe09f', -2.6, 'right'], ['#f9b1c5', 1.8, 'left'],
    ];
    expect(notes).toEqual(
      TESTIMONIALS.map((t, i) => ({
        href: t.url,
        target: '_blank',
        rel: 'noopener noreferrer',
        label: `Quote from ${t.author} on ${t.source}, opens in new tab`,
        curl: looks[i][2],
        color: looks[i][0],
        rotation: `${looks[i][1]}deg`,
        text: `${t.quote} ${t.author} · ${t.source}`,
      })),
    );
    // Sample records must never pass for real people's words.
    for (const t of TESTIMONIALS) {
      expect(t.author.endsWith('(sample)')).toBe(true);
      expect(new URL(t.url).hostname).toBe('example.com');
      expect(t.quote.length).toBeGreaterThanOrEqual(11);
      expect(t.quote.length).toBeLessThanOrEqual(140);
    }
    expect(new Set(TESTIMONIALS.map((t) => t.author)).size).toBe(12);
  });
});
