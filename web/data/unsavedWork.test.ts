import { describe, expect, it, vi } from 'vitest';
import { hasUnsavedWork, onUnsavedWorkChange, saveUnsavedWork, setUnsavedWork } from './unsavedWork';

describe('unsaved work', () => {
  it('stays held until every owner clears, and tells listeners only when the answer changes', () => {
    const heard = vi.fn();
    const stop = onUnsavedWorkChange(heard);
    setUnsavedWork('a', true);
    setUnsavedWork('b', true);
    setUnsavedWork('a', false);
    expect(hasUnsavedWork()).toBe(true);
    setUnsavedWork('b', false);
    setUnsavedWork('b', false);
    expect(hasUnsavedWork()).toBe(false);
    expect(heard).toHaveBeenCalledTimes(2);
    stop();
  });
});

describe('saving before the page ends', () => {
  const settled = async (p: Promise<unknown>) => {
    let done = false;
    void p.then(() => (done = true));
    for (let i = 0; i < 5; i++) await Promise.resolve();
    return done;
  };

  it('waits for each holder that can save: by its promise, or until it lets go; not for those that cannot', async () => {
    let endSave!: () => void;
    const promised = vi.fn(() => new Promise<void>((resolve) => (endSave = resolve)));
    const letsGo = vi.fn();
    setUnsavedWork('editor', true, promised);
    setUnsavedWork('notebook', true, letsGo);
    setUnsavedWork('sketch', true);

    const saving = saveUnsavedWork();
    expect(promised).toHaveBeenCalledWith(true);
    expect(letsGo).toHaveBeenCalledWith(true);
    expect(await settled(saving)).toBe(false);
    endSave();
    expect(await settled(saving)).toBe(false);
    // The editor's save has ended though it still holds; the notebook, holding again, is waited for.
    setUnsavedWork('notebook', true, letsGo);
    expect(await settled(saving)).toBe(false);
    setUnsavedWork('notebook', false);
    expect(await settled(saving)).toBe(true);
    setUnsavedWork('editor', false);
    setUnsavedWork('sketch', false);
  });

  it('a holder whose save fails or throws does not keep the others or the answer back', async () => {
    setUnsavedWork('a', true, () => Promise.reject(new Error('offline')));
    setUnsavedWork('b', true, () => {
      throw new Error('gone');
    });
    await expect(saveUnsavedWork()).resolves.toBeUndefined();
    setUnsavedWork('a', false);
    setUnsavedWork('b', false);
    // Nothing held: done at once.
    await expect(saveUnsavedWork()).resolves.toBeUndefined();
  });
});
