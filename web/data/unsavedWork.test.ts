import { describe, expect, it, vi } from 'vitest';
import { hasUnsavedWork, onUnsavedWorkChange, setUnsavedWork } from './unsavedWork';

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
