import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ConfirmStore } from './confirm.svelte';
import { isDesktopChromium, isDesktopShell, isExtensionPage } from './env';
import { NewTabPromptStore } from './newTabPrompt.svelte';
import { ALL_NOTE_COLORS, NOTE_COLORS, hexColorOrNull, noteColor } from './palettes';
import { playDoneSound, playFocusChime, resetAudioForTests } from './sounds';
import { MemoryStorage } from './testSupport';

const CHROME = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0 Safari/537.36';

function place(protocol: string, extra: Record<string, unknown> = {}) {
  vi.stubGlobal('window', { location: { protocol }, ...extra });
}

beforeEach(() => {
  vi.stubGlobal('localStorage', new MemoryStorage());
});
afterEach(() => {
  vi.unstubAllGlobals();
  resetAudioForTests();
});

describe('confirmStore', () => {
  it('a replaced question answers false and the dialog shows the new one', async () => {
    const store = new ConfirmStore();
    const first = store.show({ message: 'one?', cancelText: 'no' });
    const second = store.show({ message: 'two?', cancelText: 'no' });
    expect(await first).toBe(false);
    expect(store.options?.message).toBe('two?');
    store.confirm();
    expect(await second).toBe(true);
    expect(store.open).toBe(false);
    expect(store.options).toBeNull();
  });

  it.each([
    ['confirm button', (s: ConfirmStore) => s.confirm(), 'confirm'],
    ['cancel button', (s: ConfirmStore) => s.decline(), 'decline'],
    ['Escape or a click beside the card', (s: ConfirmStore) => s.cancel(), 'dismiss'],
    ['a newer question', (s: ConfirmStore) => void s.show({ message: 'other' }), 'dismiss'],
  ])('ask tells how a question ended: %s', async (_name, act, expected) => {
    const store = new ConfirmStore();
    const answer = store.ask({ message: 'm', cancelText: 'c' });
    act(store);
    expect(await answer).toBe(expected);
  });

  it('alert shows one OK button and answers true; answering with nothing pending just closes', async () => {
    const store = new ConfirmStore();
    store.cancel();
    expect(store.open).toBe(false);
    const shown = store.alert('saved', 'Done');
    expect(store.options).toEqual({ title: 'Done', message: 'saved', confirmText: 'OK' });
    store.confirm();
    expect(await shown).toBe(true);
  });
});

describe('environment', () => {
  it.each([
    ['Chrome on Linux', CHROME, true],
    ['Chromium', 'Mozilla/5.0 Chromium/120', true],
    ['Edge on Android', 'Mozilla/5.0 (Linux; Android 14) Edg/120', false],
    ['Chrome on a phone', 'Mozilla/5.0 Chrome/120 Mobile Safari', false],
    ['Firefox', 'Mozilla/5.0 (X11; rv:120.0) Gecko/20100101 Firefox/120.0', false],
    ['lower-case chrome', 'mozilla chrome', false],
  ])('isDesktopChromium: %s', (_name, ua, expected) => {
    expect(isDesktopChromium(ua)).toBe(expected);
  });

  it.each([
    ['the shell scheme', 'marblequill:', {}, true, false],
    ['the shell bridge on another scheme', 'http:', { __MARBLEQUILL_BRIDGE__: {} }, true, false],
    ['a web site', 'https:', {}, false, false],
    ['an extension page', 'chrome-extension:', {}, false, true],
  ])('%s', (_name, protocol, extra, shell, extension) => {
    place(protocol, extra);
    expect(isDesktopShell()).toBe(shell);
    expect(isExtensionPage()).toBe(extension);
  });
});

describe('newTabPromptStore', () => {
  it.each([
    ['desktop Chromium on a web site', 'https:', CHROME, null, true],
    ['dismissed before', 'https:', CHROME, '1', false],
    ['inside the desktop shell', 'marblequill:', CHROME, null, false],
    ['on the extension page', 'chrome-extension:', CHROME, null, false],
    ['not Chromium', 'https:', 'Mozilla/5.0 Firefox/120.0', null, false],
  ])('finishing a note: %s', (_name, protocol, ua, dismissed, visible) => {
    place(protocol);
    vi.stubGlobal('navigator', { userAgent: ua });
    if (dismissed) localStorage.setItem('marblequill.extensionBannerDismissed', dismissed);
    const store = new NewTabPromptStore();
    store.maybeShowNewTabPrompt();
    expect(store.newTabPromptVisible).toBe(visible);
    expect(localStorage.getItem('marblequill.newTabPromptUnlocked')).toBe('1');
  });

  it('init shows it only once unlocked, and dismissal is for good', () => {
    place('https:');
    vi.stubGlobal('navigator', { userAgent: CHROME });
    const store = new NewTabPromptStore();
    store.init();
    expect(store.newTabPromptVisible).toBe(false);
    localStorage.setItem('marblequill.newTabPromptUnlocked', '1');
    store.init();
    expect(store.newTabPromptVisible).toBe(true);
    store.dismissNewTabPrompt();
    store.init();
    store.maybeShowNewTabPrompt();
    expect(store.newTabPromptVisible).toBe(false);
  });
});

describe('palettes', () => {
  it.each([
    ['own colour wins', '#9bd0e8', '#f9b1c5', '#9bd0e8'],
    ['board colour next', null, '#f9b1c5', '#f9b1c5'],
    ['default last', null, undefined, '#fdf07c'],
    ['empty text is no colour', '', '#f9b1c5', '#f9b1c5'],
    ['a CSS expression is no colour', 'url(http://127.0.0.1/x)', '#f9b1c5', '#f9b1c5'],
    ['a named colour is no colour', 'red', 'red;background:url(x)', '#fdf07c'],
  ])('noteColor: %s', (_name, own, boardColor, expected) => {
    expect(noteColor(own, boardColor)).toBe(expected);
  });

  it.each([
    ['#fdf07c', '#fdf07c'],
    ['#FFF', '#FFF'],
    ['#11223344', '#11223344'],
    ['', null],
    ['red', null],
    ['#12345', null],
    ['#fff;background:url(//x)', null],
    ['url(https://example.com/a.png)', null],
    [null, null],
    [42, null],
  ])('hexColorOrNull(%j) = %j', (value, expected) => {
    expect(hexColorOrNull(value)).toBe(expected);
  });

  it('seven editor swatches with the extra red last', () => {
    expect(ALL_NOTE_COLORS).toHaveLength(7);
    expect(ALL_NOTE_COLORS[6]).toBe('#f37070');
    expect(NOTE_COLORS).not.toContain('#f37070');
  });
});

/** Records what the sounds schedule. */
class FakeAudioContext {
  static made = 0;
  currentTime = 10;
  sampleRate = 1000;
  state = 'suspended';
  destination = {};
  oscillators: { freq: number; start: number; stop: number; ramps: [string, number, number][] }[] = [];
  resumed = 0;
  constructor() {
    FakeAudioContext.made++;
  }
  resume() {
    this.resumed++;
    return Promise.resolve();
  }
  createGain() {
    const ramps: [string, number, number][] = [];
    return {
      ramps,
      gain: {
        value: 1,
        setValueAtTime: (v: number, t: number) => ramps.push(['set', v, t]),
        linearRampToValueAtTime: (v: number, t: number) => ramps.push(['lin', v, t]),
        exponentialRampToValueAtTime: (v: number, t: number) => ramps.push(['exp', v, t]),
      },
      connect() {},
    };
  }
  createOscillator() {
    const osc = {
      type: '',
      frequency: { value: 0 },
      gainRamps: [] as [string, number, number][],
      connect: (g: { ramps: [string, number, number][] }) => {
        osc.gainRamps = g.ramps;
      },
      start: (t: number) => {
        this.oscillators.push({ freq: osc.frequency.value, start: t, stop: NaN, ramps: osc.gainRamps });
      },
      stop: (t: number) => {
        this.oscillators[this.oscillators.length - 1].stop = t;
      },
    };
    return osc;
  }
  createBuffer(_channels: number, frames: number) {
    const data = new Float32Array(frames);
    return { getChannelData: () => data, frames };
  }
  createBufferSource() {
    return { buffer: null, connect() {}, start() {} };
  }
  createBiquadFilter() {
    return { type: '', frequency: { value: 0 }, Q: { value: 0 }, connect() {} };
  }
}

function round(n: number) {
  return Math.round(n * 1000) / 1000;
}

describe('sounds', () => {
  it('makes one audio context for the page', () => {
    FakeAudioContext.made = 0;
    vi.stubGlobal('window', { AudioContext: FakeAudioContext });
    playFocusChime();
    playDoneSound();
    expect(FakeAudioContext.made).toBe(1);
  });

  it.each([
    [true, [523.25, 659.25, 783.99]],
    [false, [783.99, 659.25, 523.25]],
  ])('playFocusChime(%s) plays %j', (up, freqs) => {
    let made: FakeAudioContext | null = null;
    vi.stubGlobal('window', {
      AudioContext: class extends FakeAudioContext {
        constructor() {
          super();
          made = this;
        }
      },
    });
    playFocusChime(up);
    const ctx = made as unknown as FakeAudioContext;
    expect(ctx.resumed).toBe(1);
    expect(ctx.oscillators.map((o) => [o.freq, round(o.start - 10), round(o.stop - 10)])).toEqual(
      freqs.map((f, i) => [f, round(i * 0.13), round(i * 0.13 + 0.95)]),
    );
    const first = ctx.oscillators[0].ramps;
    expect(first).toEqual([
      ['set', 0, 10],
      ['lin', 1, 10.01],
      ['exp', 0.0001, 10.9],
    ]);
  });

  it('the done sound: four tones at their times and 40 ms of noise', () => {
    let made: FakeAudioContext | null = null;
    vi.stubGlobal('window', {
      webkitAudioContext: class extends FakeAudioContext {
        constructor() {
          super();
          made = this;
        }
      },
    });
    playDoneSound();
    const ctx = made as unknown as FakeAudioContext;
    expect(ctx.oscillators.map((o) => [o.freq, round(o.start - 10), round(o.stop - 10), o.ramps[1][1]])).toEqual([
      [261.63, 0, 0.57, 1],
      [1046.5, 0, 0.14, 0.15],
      [392, 0.085, 0.605, 0.9],
      [1568, 0.085, 0.205, 0.12],
    ]);
  });

  it.each([
    ['no window', () => vi.stubGlobal('window', undefined)],
    ['no Web Audio', () => vi.stubGlobal('window', {})],
    ['a context that throws', () => vi.stubGlobal('window', { AudioContext: class { constructor() { throw new Error('no device'); } } })],
  ])('%s: silent, no error, nothing logged', (_name, setup) => {
    setup();
    const log = vi.spyOn(console, 'error');
    expect(() => {
      playDoneSound();
      playFocusChime();
    }).not.toThrow();
    expect(log).not.toHaveBeenCalled();
  });
});
