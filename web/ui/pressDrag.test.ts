// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { pressDrag, type PressDrag, type PressDragOptions } from './pressDrag';
import { FakePointerEvent } from './testPointer';


let el: HTMLElement;
let seen: string[];
let live: PressDrag[];

beforeEach(() => {
  vi.useFakeTimers();
  el = document.body.appendChild(document.createElement('div'));
  seen = [];
  live = [];
});
afterEach(() => {
  for (const gesture of live) gesture.cancel();
  el.remove();
  vi.useRealTimers();
});

const fire = (target: EventTarget, type: string, x: number, y: number, init: PointerEventInit = {}) => {
  const e = new FakePointerEvent(type, { clientX: x, clientY: y, ...init });
  target.dispatchEvent(e);
  return e;
};

/** Presses at (0, 0) and records what the gesture reports. */
function press(options: PressDragOptions = {}, init: PointerEventInit = {}) {
  const gesture = pressDrag(fire(el, 'pointerdown', 0, 0, init) as unknown as PointerEvent, el, {
    onStart: (held) => seen.push(held ? 'start held' : 'start'),
    onMove: (_e, dx, dy) => seen.push(`move ${dx},${dy}`),
    onDrop: (e) => seen.push(`drop ${e.clientX}`),
    onCancel: (e) => seen.push(e ? 'cancel' : 'cancel called'),
    onEnd: () => seen.push('end'),
    ...options,
  });
  live.push(gesture);
  return gesture;
}

describe('pressDrag', () => {
  test.each<[string, PressDragOptions, [number, number], boolean]>([
    ['3 px straight is a press', {}, [3, 0], false],
    ['a 3-4 move (5 px) drags', {}, [3, 4], true],
    ['along the strip, 10 px down is still a press', { horizontal: true }, [0, 10], false],
    ['along the strip, 4 px sideways drags', { horizontal: true }, [-4, 0], true],
  ])('%s', (_name, options, [x, y], drags) => {
    const gesture = press(options);
    fire(window, 'pointermove', x, y);
    expect(gesture.dragging).toBe(drags);
  });

  test('no threshold drags from the press; a release anywhere on the window drops, and the press is over', () => {
    const gesture = press({ threshold: 0 });
    expect(gesture.dragging).toBe(true);
    fire(document.body, 'pointermove', 30, 5);
    fire(document.body, 'pointerup', 40, 5);
    fire(document.body, 'pointermove', 90, 5);
    expect(seen).toEqual(['start', 'move 30,5', 'drop 40', 'end']);
  });

  test('another pointer neither moves nor ends the gesture', () => {
    press();
    fire(window, 'pointermove', 50, 0, { pointerId: 2 });
    fire(window, 'pointerup', 50, 0, { pointerId: 2 });
    expect(seen).toEqual([]);
  });

  test('a touch moved before its hold ends the press; a held one drags from the hold', () => {
    const touch = { pointerType: 'touch', pointerId: 5 };
    const early = press({ holdMs: 350 }, touch);
    expect(early.holding).toBe(true);
    fire(window, 'pointermove', 1, 0, touch);
    vi.advanceTimersByTime(400);
    expect(seen).toEqual(['end']);

    seen = [];
    press({ holdMs: 350 }, touch);
    vi.advanceTimersByTime(350);
    fire(window, 'pointermove', 2, 0, touch);
    expect(seen).toEqual(['start held', 'move 2,0']);
  });

  test('a mouse with a hold set drags past the threshold without waiting', () => {
    const gesture = press({ holdMs: 350 });
    expect(gesture.holding).toBe(false);
    fire(window, 'pointermove', 8, 0);
    expect(seen).toEqual(['start', 'move 8,0']);
  });

  test.each<[string, (g: ReturnType<typeof press>) => void, string[]]>([
    ['a pointer cancel', () => fire(window, 'pointercancel', 20, 0), ['cancel', 'end']],
    ['cancel()', (g) => g.cancel(), ['cancel called', 'end']],
  ])('%s ends a drag without a drop', (_name, stop, after) => {
    const gesture = press();
    fire(window, 'pointermove', 20, 0);
    seen = [];
    stop(gesture);
    fire(window, 'pointerup', 20, 0);
    expect(seen).toEqual(after);
    expect(gesture.dragging).toBe(false);
  });

  test('the click after a drop is swallowed wherever it lands; after 100 ms clicks count again', () => {
    let clicks = 0;
    const other = document.body.appendChild(document.createElement('button'));
    other.addEventListener('click', () => clicks++);
    press({ swallowClick: true });
    fire(window, 'pointermove', 20, 0);
    fire(window, 'pointerup', 20, 0);
    other.click();
    other.click();
    expect(clicks).toBe(1);

    press({ swallowClick: true });
    fire(window, 'pointermove', 20, 0);
    fire(window, 'pointerup', 20, 0);
    vi.advanceTimersByTime(101);
    other.click();
    expect(clicks).toBe(2);
    other.remove();
  });
});
