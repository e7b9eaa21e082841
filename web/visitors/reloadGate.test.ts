import { describe, expect, it } from 'vitest';
import { createReloadGate, watchWorkerReplacement } from './reloadGate';

/** A worker container whose controller the test swaps, firing "controllerchange" as the browser does. */
function container(initial: object | null) {
  const listeners: (() => void)[] = [];
  const c = {
    controller: initial,
    addEventListener: (_type: 'controllerchange', fn: () => void) => listeners.push(fn),
    take(next: object | null) {
      c.controller = next;
      for (const fn of listeners) fn();
    },
  };
  return c;
}

function gateWith(busyAtFirst: boolean) {
  let busy = busyAtFirst;
  const listeners = new Set<() => void>();
  let reloads = 0;
  const gate = createReloadGate({
    busy: () => busy,
    onBusyChange: (fn) => {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    reload: () => reloads++,
  });
  return {
    gate,
    setBusy(value: boolean) {
      busy = value;
      for (const fn of [...listeners]) fn();
    },
    reloads: () => reloads,
    listening: () => listeners.size,
  };
}

describe('worker replacement', () => {
  const A = { id: 'a' };
  const B = { id: 'b' };
  const C = { id: 'c' };
  it.each([
    ['the first worker takes an uncontrolled page', null, [A], 0],
    ['an update replaces the controlling worker', A, [B], 1],
    ['a first install, then an update', null, [A, B], 1],
    ['two updates in a row', A, [B, C], 2],
    ['control is lost', A, [null], 0],
    ['the same worker again', A, [A], 0],
  ])('%s', (_name, initial, sequence, replacements) => {
    const c = container(initial);
    let seen = 0;
    watchWorkerReplacement(c, () => seen++);
    for (const next of sequence) c.take(next);
    expect(seen).toBe(replacements);
  });
});

describe('reload gate', () => {
  it('reloads at once when nothing is open, and only once however often asked', () => {
    const g = gateWith(false);
    g.gate.request();
    g.gate.request();
    g.setBusy(true);
    g.setBusy(false);
    expect(g.reloads()).toBe(1);
    expect(g.listening()).toBe(0);
  });

  it('waits while the page is busy and reloads once it clears', () => {
    const g = gateWith(true);
    g.gate.request();
    expect(g.reloads()).toBe(0);
    g.setBusy(true); // another busy reason, still busy
    expect(g.reloads()).toBe(0);
    g.setBusy(false);
    expect(g.reloads()).toBe(1);
    g.gate.request();
    expect(g.reloads()).toBe(1);
  });

  it('never reloads without a request, nor after it is disposed', () => {
    const g = gateWith(true);
    g.setBusy(false);
    expect(g.reloads()).toBe(0);
    g.setBusy(true);
    g.gate.request();
    g.gate.dispose();
    g.setBusy(false);
    expect([g.reloads(), g.listening()]).toEqual([0, 0]);
  });
});
