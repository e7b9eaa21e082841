import { afterEach, describe, expect, it, vi } from 'vitest';
import { SyncChannel } from './sync';

const open: SyncChannel[] = [];
function channel(): SyncChannel {
  const c = new SyncChannel();
  open.push(c);
  return c;
}
afterEach(() => {
  for (const c of open.splice(0)) c.destroy();
});

const settle = () => new Promise((ok) => setTimeout(ok, 20));

describe('SyncChannel', () => {
  it('delivers to the other window, not to the sender; a second init keeps one channel', async () => {
    const a = channel();
    const b = channel();
    a.init();
    const first = a.channel;
    a.init();
    expect(a.channel).toBe(first);
    b.init();
    const atA = vi.fn();
    const atB = vi.fn();
    a.subscribe(atA);
    b.subscribe(atB);
    a.notify({ type: 'boards-changed' });
    await settle();
    expect(atB).toHaveBeenCalledOnce();
    expect(atB).toHaveBeenCalledWith({ type: 'boards-changed' });
    expect(atA).not.toHaveBeenCalled();
  });

  it('calls a listener added twice once, and no more after unsubscribing', async () => {
    const a = channel();
    const b = channel();
    a.init();
    b.init();
    const listener = vi.fn();
    b.subscribe(listener);
    const off = b.subscribe(listener);
    a.notify({ type: 'boards-changed' });
    await settle();
    expect(listener).toHaveBeenCalledTimes(1);
    off();
    a.notify({ type: 'boards-changed' });
    await settle();
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it('a listener unsubscribed by an earlier one during a delivery is not called', async () => {
    const a = channel();
    const b = channel();
    a.init();
    b.init();
    const later = vi.fn();
    let offLater = () => {};
    b.subscribe(() => offLater());
    offLater = b.subscribe(later);
    a.notify({ type: 'boards-changed' });
    await settle();
    expect(later).not.toHaveBeenCalled();
  });

  it('drops notices before init and after destroy', async () => {
    const a = channel();
    const b = channel();
    b.init();
    const listener = vi.fn();
    b.subscribe(listener);
    a.notify({ type: 'boards-changed' });
    a.init();
    a.destroy();
    a.notify({ type: 'boards-changed' });
    await settle();
    expect(listener).not.toHaveBeenCalled();
    expect(a.listeners.size).toBe(0);
  });
});
