import { describe, expect, it } from 'vitest';
import { anyLayerOpen, holdLayer } from './layers';

describe('held layers', () => {
  it('stay open until every holder releases, and a second release changes nothing', () => {
    const a = holdLayer();
    const b = holdLayer();
    a();
    expect(anyLayerOpen()).toBe(true);
    b();
    b();
    expect(anyLayerOpen()).toBe(false);
  });
});
