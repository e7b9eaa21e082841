// @vitest-environment jsdom
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { FONT_STACKS, FontStore } from './fontStore.svelte';

const root = document.documentElement;

beforeEach(() => {
  localStorage.clear();
  root.removeAttribute('style');
  root.className = '';
  vi.restoreAllMocks();
});

describe('fontStore', () => {
  test.each([
    [null, null, 'handwritten', false],
    ['marker', 'true', 'marker', true],
    ['clean', 'TRUE', 'clean', false],
    ['comic-sans', 'yes', 'handwritten', false],
    ['toString', '1', 'handwritten', false],
  ])('stored font %j and flag %j start as %s, everywhere %s', (font, flag, current, everywhere) => {
    if (font !== null) localStorage.setItem('marblequill.font', font);
    if (flag !== null) localStorage.setItem('marblequill.font.everywhere', flag);
    const store = new FontStore();
    store.init();
    expect(store.current).toBe(current);
    expect(store.applyEverywhere).toBe(everywhere);
    expect(root.style.getPropertyValue('--app-font')).toBe(FONT_STACKS[current as keyof typeof FONT_STACKS]);
    expect(root.classList.contains('font-everywhere')).toBe(everywhere);
  });

  test('unreadable storage gives the defaults', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    const store = new FontStore();
    store.init();
    expect([store.current, store.applyEverywhere]).toEqual(['handwritten', false]);
  });

  test('a change is written once; repeating it writes nothing', () => {
    const store = new FontStore();
    store.init();
    const writes = vi.spyOn(Storage.prototype, 'setItem');
    store.set('handwritten');
    expect(writes).not.toHaveBeenCalled();
    store.set('clean');
    store.setApplyEverywhere(true);
    store.setApplyEverywhere(true);
    expect(writes.mock.calls).toEqual([
      ['marblequill.font', 'clean'],
      ['marblequill.font.everywhere', 'true'],
    ]);
    expect(root.style.getPropertyValue('--app-font')).toContain('Nunito');
    expect(root.classList.contains('font-everywhere')).toBe(true);
    store.setApplyEverywhere(false);
    expect(root.classList.contains('font-everywhere')).toBe(false);
  });

  test('a failed write keeps the choice for this page', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    const store = new FontStore();
    store.init();
    store.set('marker');
    expect(store.current).toBe('marker');
    expect(root.style.getPropertyValue('--app-font')).toContain('Permanent Marker');
  });
});
