import { afterEach, describe, expect, it, vi } from 'vitest';
import { injectAnalyticsTag } from './analytics';

type Script = { async?: boolean; src?: string };

function place(protocol: string, extra: Record<string, unknown> = {}) {
  const head: Script[] = [];
  const win: Record<string, unknown> = { location: { protocol }, ...extra };
  vi.stubGlobal('window', win);
  vi.stubGlobal('document', { createElement: () => ({}), head: { appendChild: (s: Script) => head.push(s) } });
  return { head, win };
}

const SETTINGS = { measurementId: 'G-TEST123', tagUrl: 'http://127.0.0.1:9/' };

afterEach(() => vi.unstubAllGlobals());

describe('injectAnalyticsTag', () => {
  it.each([
    ['the desktop shell', 'marblequill:', {}, SETTINGS],
    ['a page with the shell bridge', 'http:', { __MARBLEQUILL_BRIDGE__: {} }, SETTINGS],
    ['the extension page', 'chrome-extension:', {}, SETTINGS],
    ['an empty id', 'https:', {}, { ...SETTINGS, measurementId: '  ' }],
    ['an empty tag address', 'https:', {}, { ...SETTINGS, tagUrl: '' }],
  ])('adds nothing on %s', (_name, protocol, extra, settings) => {
    const { head, win } = place(protocol, extra);
    injectAnalyticsTag(settings);
    expect(head).toEqual([]);
    expect(win.dataLayer).toBeUndefined();
    expect(win.gtag).toBeUndefined();
  });

  it('on the web site adds one async tag script and queues "js" then "config", keeping an existing layer', () => {
    const earlier = ['queued before'];
    const { head, win } = place('https:', { dataLayer: earlier });
    injectAnalyticsTag({ measurementId: 'G-A&B', tagUrl: 'http://127.0.0.1:9/' });
    expect(head).toEqual([{ async: true, src: 'http://127.0.0.1:9/gtag/js?id=G-A%26B' }]);
    expect(win.dataLayer).toBe(earlier);
    const calls = (win.dataLayer as ArrayLike<unknown>[]).slice(1).map((entry) => Array.from(entry));
    expect(calls[0][0]).toBe('js');
    expect(calls[0][1]).toBeInstanceOf(Date);
    expect(calls.slice(1)).toEqual([['config', 'G-A&B']]);
  });

  it('does nothing without a window', () => {
    vi.stubGlobal('window', undefined);
    expect(() => injectAnalyticsTag(SETTINGS)).not.toThrow();
  });
});
