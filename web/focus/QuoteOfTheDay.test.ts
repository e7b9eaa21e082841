// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { dayKey } from '../data/dayKey';
import { MemoryStorage } from '../data/testSupport';
import QuoteOfTheDay from './QuoteOfTheDay.svelte';
import { QUOTE_DISMISSED_KEY, QUOTES, quoteIndex } from './quotes';

const where = vi.hoisted(() => ({ extension: true }));
vi.mock('../data/env', async (real) => ({ ...(await real<object>()), isExtensionPage: () => where.extension }));

const TODAY = new Date(2026, 11, 14, 9, 30);
const todaysQuote = QUOTES[quoteIndex('2026-11-14')];

function note(): HTMLElement | null {
  return document.querySelector('.quote-note');
}

/** What lies under the pointer, topmost first; jsdom does no layout. */
function under(...elements: Element[]): void {
  document.elementsFromPoint = () => elements;
}

function pointer(type: string, el: Element, init: { x: number; y: number; id?: number; button?: number }): void {
  const e = new MouseEvent(type, { bubbles: true, cancelable: true, clientX: init.x, clientY: init.y, button: init.button ?? 0 });
  Object.defineProperty(e, 'pointerId', { value: init.id ?? 1 });
  fireEvent(el, e);
}

let bin: HTMLElement;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  vi.setSystemTime(TODAY);
  vi.stubGlobal('localStorage', new MemoryStorage());
  where.extension = true;
  HTMLElement.prototype.setPointerCapture = () => {};
  HTMLElement.prototype.releasePointerCapture = () => {};
  bin = document.body.appendChild(document.createElement('button'));
  bin.className = 'bin';
  bin.dataset.dropTarget = 'bin';
  bin.appendChild(document.createElement('span'));
});
afterEach(() => {
  cleanup();
  bin.remove();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('when the quote shows', () => {
  it.each([
    ['the extension page, never dismissed', true, null, true],
    ['dismissed yesterday', true, '2026-11-13', true],
    ['dismissed today', true, '2026-11-14', false],
    ['a key that is not a day', true, 'garbage', true],
    ['the web site', false, null, false],
  ])('%s', (_name, extension, stored, shown) => {
    where.extension = extension;
    if (stored) localStorage.setItem(QUOTE_DISMISSED_KEY, stored);
    render(QuoteOfTheDay);
    expect(note() !== null).toBe(shown);
    if (shown) {
      expect(screen.getByText(todaysQuote.text)).toBeTruthy();
      expect(screen.getByText(`— ${todaysQuote.author}`)).toBeTruthy();
    }
  });

  it('an unreadable key shows the note', () => {
    vi.stubGlobal('localStorage', { getItem: () => { throw new Error('blocked'); }, setItem: () => { throw new Error('blocked'); } });
    render(QuoteOfTheDay);
    expect(note()).not.toBeNull();
    // An unwritable key still hides it in this tab.
    screen.getByLabelText('Dismiss quote').click();
    vi.advanceTimersByTime(260);
    return vi.waitFor(() => expect(note()).toBeNull(), { timeout: 10_000 });
  });
});

describe('dismissing and dragging', () => {
  it("the close button writes today's key and hides the note after 260 ms", async () => {
    render(QuoteOfTheDay);
    await fireEvent.click(screen.getByLabelText('Dismiss quote'));
    expect(localStorage.getItem(QUOTE_DISMISSED_KEY)).toBe(dayKey(TODAY));
    expect(note()?.classList.contains('leaving')).toBe(true);
    await vi.advanceTimersByTimeAsync(259);
    expect(note()).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(note()).toBeNull();
  });

  it('released elsewhere the note springs back; released over the bin it is dismissed', async () => {
    render(QuoteOfTheDay);
    const el = note()!;
    const text = screen.getByText(todaysQuote.text);
    pointer('pointerdown', text, { x: 100, y: 100 });
    pointer('pointermove', el, { x: 150, y: 130 });
    await vi.advanceTimersByTimeAsync(0);
    expect([el.style.getPropertyValue('--dx'), el.style.getPropertyValue('--dy')]).toEqual(['50px', '30px']);
    expect(el.classList.contains('dragging')).toBe(true);
    under(text, el, document.body);
    pointer('pointerup', el, { x: 150, y: 130 });
    await vi.advanceTimersByTimeAsync(0);
    expect([el.style.getPropertyValue('--dx'), el.style.getPropertyValue('--dy')]).toEqual(['0px', '0px']);
    expect(localStorage.getItem(QUOTE_DISMISSED_KEY)).toBeNull();

    pointer('pointerdown', text, { x: 100, y: 100 });
    under(text, bin.firstElementChild!, bin);
    pointer('pointermove', el, { x: 400, y: 500 });
    await vi.advanceTimersByTimeAsync(0);
    expect(el.classList.contains('over-bin')).toBe(true);
    pointer('pointerup', el, { x: 400, y: 500 });
    expect(localStorage.getItem(QUOTE_DISMISSED_KEY)).toBe('2026-11-14');
    await vi.advanceTimersByTimeAsync(260);
    expect(note()).toBeNull();
  });

  it.each([
    ['a secondary button', (el: Element) => pointer('pointerdown', el, { x: 0, y: 0, button: 2 })],
    ['a press on the close button', () => pointer('pointerdown', screen.getByLabelText('Dismiss quote'), { x: 0, y: 0 })],
  ])('%s starts no drag', async (_name, press) => {
    render(QuoteOfTheDay);
    press(screen.getByText(todaysQuote.text));
    pointer('pointermove', note()!, { x: 80, y: 80 });
    await vi.advanceTimersByTimeAsync(0);
    expect(note()!.classList.contains('dragging')).toBe(false);
    expect(note()!.style.getPropertyValue('--dx')).toBe('0px');
  });

  it('a second pointer neither moves nor ends the drag of the first', async () => {
    render(QuoteOfTheDay);
    const el = note()!;
    pointer('pointerdown', el, { x: 10, y: 10, id: 1 });
    pointer('pointerdown', el, { x: 50, y: 50, id: 2 });
    pointer('pointermove', el, { x: 90, y: 90, id: 2 });
    under(bin);
    pointer('pointerup', el, { x: 90, y: 90, id: 2 });
    await vi.advanceTimersByTimeAsync(0);
    expect(el.classList.contains('dragging')).toBe(true);
    expect(el.style.getPropertyValue('--dx')).toBe('0px');
    expect(localStorage.getItem(QUOTE_DISMISSED_KEY)).toBeNull();
  });
});
