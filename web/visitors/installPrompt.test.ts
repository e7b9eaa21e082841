import { afterEach, describe, expect, it, vi } from 'vitest';
import { InstallPromptStore, isIosDevice, isStandalone, type InstallOffer } from './installPrompt.svelte';
import { landingFlags, showInstall, type LandingEnvironment } from './landingFlags';

const UA = {
  chromeLinux: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0 Safari/537.36',
  chromeMac: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0 Safari/537.36',
  edgeWindows: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0 Safari/537.36 Edg/131.0',
  safariMac: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15',
  iphone: 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Mobile/15E148 Safari/604.1',
  androidChrome: 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0 Mobile Safari/537.36',
  firefoxLinux: 'Mozilla/5.0 (X11; Linux x86_64; rv:133.0) Gecko/20100101 Firefox/133.0',
};

afterEach(() => vi.unstubAllGlobals());

/** A window that collects its listeners, so the test can fire the browser's install events. */
function fakeWindow() {
  const listeners = new Map<string, (event: Event) => void>();
  vi.stubGlobal('window', { addEventListener: (type: string, fn: (event: Event) => void) => listeners.set(type, fn) });
  return (type: string, event: Event = new Event(type)) => listeners.get(type)?.(event);
}

function offer(prompt?: () => Promise<unknown>): InstallOffer & { prevented: boolean } {
  const event = { prevented: false, prompt, userChoice: Promise.resolve({ outcome: 'accepted' }) } as InstallOffer & { prevented: boolean };
  event.preventDefault = () => {
    event.prevented = true;
  };
  return event;
}

describe('installPromptStore', () => {
  it('holds the latest offer, keeps the browser bar away, and shows an offer only once', async () => {
    const fire = fakeWindow();
    const store = new InstallPromptStore();
    store.init();
    const first = offer(vi.fn(async () => {}));
    const second = offer(vi.fn(async () => {}));
    fire('beforeinstallprompt', first);
    fire('beforeinstallprompt', second);
    expect(first.prevented && second.prevented).toBe(true);
    expect(store.canInstall).toBe(true);

    const shown = store.promptInstall();
    expect(store.canInstall).toBe(false); // gone before the prompt resolves
    await shown;
    await store.promptInstall();
    expect(first.prompt).not.toHaveBeenCalled();
    expect(second.prompt).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['a prompt that throws', () => offer(() => Promise.reject(new Error('not allowed')))],
    ['no prompt at all', () => offer(undefined)],
  ])('an offer with %s is gone without a word', async (_name, make) => {
    const fire = fakeWindow();
    const store = new InstallPromptStore();
    store.init();
    fire('beforeinstallprompt', make());
    await expect(store.promptInstall()).resolves.toBeUndefined();
    expect([store.canInstall, store.deferred]).toEqual([false, null]);
  });

  it('an installed app drops the held offer; without a window or an offer nothing happens', async () => {
    const fire = fakeWindow();
    const store = new InstallPromptStore();
    await store.promptInstall();
    store.init();
    fire('beforeinstallprompt', offer(async () => {}));
    fire('appinstalled');
    expect([store.installed, store.canInstall, store.deferred]).toEqual([true, false, null]);

    vi.stubGlobal('window', undefined);
    expect(() => new InstallPromptStore().init()).not.toThrow();
  });
});

describe('isStandalone and isIosDevice', () => {
  it.each([
    // name, user agent, platform, touch points, display-mode standalone, navigator.standalone, standalone?, iOS?
    ['desktop Chrome', UA.chromeLinux, 'Linux x86_64', 0, false, undefined, false, false],
    ['installed desktop app', UA.chromeLinux, 'Linux x86_64', 0, true, undefined, true, false],
    ['iPhone Safari', UA.iphone, 'iPhone', 5, false, false, false, true],
    ['iPhone home-screen app', UA.iphone, 'iPhone', 5, false, true, true, true],
    ['iPad presenting as a Mac', UA.safariMac, 'MacIntel', 5, false, false, false, true],
    ['Mac with a trackpad', UA.safariMac, 'MacIntel', 1, false, undefined, false, false],
    ['Android Chrome', UA.androidChrome, 'Linux armv8l', 5, false, undefined, false, false],
  ])('%s', (_name, userAgent, platform, maxTouchPoints, displayStandalone, navStandalone, standalone, ios) => {
    const navigator = { userAgent, platform, maxTouchPoints, standalone: navStandalone };
    vi.stubGlobal('navigator', navigator);
    vi.stubGlobal('window', { navigator, matchMedia: (q: string) => ({ matches: displayStandalone && q === '(display-mode: standalone)' }) });
    expect([isStandalone(), isIosDevice()]).toEqual([standalone, ios]);
  });

  it('no window and no navigator answer false', () => {
    vi.stubGlobal('window', undefined);
    vi.stubGlobal('navigator', undefined);
    expect([isStandalone(), isIosDevice()]).toEqual([false, false]);
  });
});

describe("the landing's calls to action", () => {
  const env = (over: Partial<LandingEnvironment>): LandingEnvironment => ({
    userAgent: UA.chromeLinux,
    maxTouchPoints: 0,
    inShell: false,
    extensionPage: false,
    standalone: false,
    ios: false,
    ...over,
  });

  // What the visitor is offered: "extension" or "signup" first, then install, home-screen tip and Mac download,
  // with the browser holding an install offer.
  it.each([
    ['desktop Chrome on Linux', env({}), 'extension', false, false, false],
    ['desktop Chrome on a Mac', env({ userAgent: UA.chromeMac }), 'extension', false, false, true],
    ['Edge on Windows', env({ userAgent: UA.edgeWindows }), 'extension', false, false, false],
    ['Safari on a Mac', env({ userAgent: UA.safariMac }), 'signup', false, false, true],
    ['Firefox on Linux', env({ userAgent: UA.firefoxLinux }), 'signup', true, false, false],
    ['iPhone Safari', env({ userAgent: UA.iphone, maxTouchPoints: 5, ios: true }), 'signup', true, true, false],
    ['iPhone reporting one touch point', env({ userAgent: UA.iphone, maxTouchPoints: 1, ios: true }), 'signup', true, true, false],
    ['iPad presenting as a Mac', env({ userAgent: UA.safariMac, maxTouchPoints: 5, ios: true }), 'signup', true, true, false],
    ['Android Chrome', env({ userAgent: UA.androidChrome, maxTouchPoints: 5 }), 'signup', true, false, false],
    ['installed app on a Mac', env({ userAgent: UA.chromeMac, standalone: true }), 'signup', false, false, false],
    ['iPhone home-screen app', env({ userAgent: UA.iphone, ios: true, standalone: true }), 'signup', false, false, false],
    ['extension page', env({ extensionPage: true }), 'signup', true, false, false],
    ['desktop shell on a Mac', env({ userAgent: UA.safariMac, inShell: true }), 'signup', true, false, false],
  ])('%s', (_name, environment, first, install, tip, mac) => {
    const flags = landingFlags(environment);
    expect({
      first: flags.chromeDesktop ? 'extension' : 'signup',
      install: showInstall(flags, true, false),
      tip: flags.ios,
      mac: flags.mac,
    }).toEqual({ first, install, tip, mac });
  });

  it('no install button without an offer or once installed', () => {
    const flags = landingFlags(env({ userAgent: UA.androidChrome }));
    expect([showInstall(flags, false, false), showInstall(flags, true, true)]).toEqual([false, false]);
  });
});
