import { describe, expect, it, vi } from 'vitest';
import { dayKey } from './dayKey';
import { hasUnsavedWork, onUnsavedWorkChange, setUnsavedWork } from './unsavedWork';

describe('dayKey', () => {
  it.each([
    [new Date(2026, 11, 14, 0, 0), '2026-11-14'],
    [new Date(2026, 0, 1, 23, 59), '2026-0-1'],
    [new Date(1999, 8, 9, 12), '1999-8-9'],
  ])('%s -> %s', (date, key) => expect(dayKey(date)).toBe(key));
});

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
