// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { FakePointerEvent } from '../ui/testPointer';
import { EDGE_SCROLL_ZONE, dropPositionAt, edgeScrollSpeed, noteDrag, type DropResult } from './noteDrag';

// jsdom has no layout or hit testing; these stand in for them.

function setRect(el: Element, top: number, height = 100, left = 0, width = 175): void {
  el.getBoundingClientRect = () => ({ top, height, left, width, bottom: top + height, right: left + width, x: left, y: top, toJSON() {} }) as DOMRect;
}

/** A column of cards; `positions` in document order, each card 100 px high stacked from y = 0. */
function column(status: string, positions: number[]): HTMLElement {
  const col = document.createElement('section');
  col.setAttribute('data-drop-target', status);
  positions.forEach((p, i) => {
    const card = document.createElement('div');
    card.setAttribute('data-position', String(p));
    card.id = `${status}-${i}`;
    setRect(card, i * 100);
    col.append(card);
  });
  document.body.append(col);
  return col;
}

beforeEach(() => {
  document.body.innerHTML = '';
  document.body.className = '';
});

describe('edgeScrollSpeed', () => {
  const view = { width: 390, height: 844 };
  const room = { left: 0, right: 0, up: 500, down: 900 };
  const sign = (n: number) => Math.sign(n) + 0;
  test.each<[string, number, number, typeof room, [number, number]]>([
    ['mid-window: still', 200, 400, room, [0, 0]],
    ['near the bottom: down', 200, 844 - 10, room, [0, 1]],
    ['near the top: up', 200, 10, room, [0, -1]],
    ['near the top with nothing above: still', 200, 10, { ...room, up: 0 }, [0, 0]],
    ['near the bottom at the end of the page: still', 200, 840, { ...room, down: 0 }, [0, 0]],
    ['near the right edge of a page that scrolls sideways: right', 385, 400, { ...room, right: 300 }, [1, 0]],
    ['near the left edge with nothing to the left: still', 5, 400, room, [0, 0]],
  ])('%s', (_name, x, y, r, [sx, sy]) => {
    const { dx, dy } = edgeScrollSpeed(x, y, view, r);
    expect([sign(dx), sign(dy)]).toEqual([sx, sy]);
  });

  test('deeper into the zone scrolls faster', () => {
    const slow = edgeScrollSpeed(200, 844 - EDGE_SCROLL_ZONE + 5, view, room).dy;
    const fast = edgeScrollSpeed(200, 843, view, room).dy;
    expect(slow).toBeGreaterThan(0);
    expect(fast).toBeGreaterThan(slow);
  });
});

describe('dropPositionAt', () => {
  const outsider = () => document.createElement('div');
  test.each<[string, number[], number, number]>([
    ['empty column', [], 50, 1],
    ['above the middle of the first', [1, 2, 3], 40, 0],
    ['below the middle of the last', [1, 2, 3], 260, 4],
    ['between the second and third', [1, 2, 3], 200, 2.5],
    ['negative neighbours', [-2, -1], 120, -1.5],
  ])('%s', (_name, positions, y, expected) => {
    expect(dropPositionAt(column('todo', positions), y, outsider())).toBe(expected);
  });

  test('the dragged note and anything inside it is skipped', () => {
    const col = column('todo', [1, 2, 3]);
    const dragged = col.children[1] as HTMLElement;
    // Dragging the note at 2 and dropping it between 1 and 3 gives 2 back: nothing moves.
    expect(dropPositionAt(col, 150, dragged)).toBe(2);
    // The dragged card is the only item: the column counts as empty.
    const lone = column('done', [7]);
    expect(dropPositionAt(lone, 0, lone.children[0])).toBe(1);
  });

  test('equal positions keep document order', () => {
    const col = column('todo', [5, 5, 9]);
    // Below the middle of both fives and above the nine: the mean of the second five and the nine.
    expect(dropPositionAt(col, 210, outsider())).toBe(7);
  });
});

describe('noteDrag gesture', () => {
  let card: HTMLElement;
  let todo: HTMLElement;
  let done: HTMLElement;
  let drops: (DropResult | null)[];
  let opened: number;
  let gesture: ReturnType<typeof noteDrag>;

  beforeEach(() => {
    vi.useFakeTimers();
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => setTimeout(() => cb(0), 16));
    vi.stubGlobal('cancelAnimationFrame', (id: ReturnType<typeof setTimeout>) => clearTimeout(id));
    todo = column('todo', [1, 2]);
    done = column('done', [1, 2]);
    // The board: "To do" from x = 0 to 500, "Done" from 500 to 700, nothing beyond.
    const board = document.createElement('main');
    board.append(todo, done);
    document.body.append(board);
    setRect(todo, 0, 1000, 0, 500);
    setRect(done, 0, 1000, 500, 200);
    card = todo.children[0] as HTMLElement;
    const box = document.createElement('button');
    box.setAttribute('data-no-drag', '');
    card.append(box);
    drops = [];
    opened = 0;
    card.addEventListener('click', () => opened++);
    gesture = noteDrag(card, { onDrop: (r) => drops.push(r) });
    // Over the board nothing is hit-tested; a test that draws something above it says what is hit.
    document.elementFromPoint = () => {
      throw new Error('no hit test over the board');
    };
  });
  afterEach(() => {
    gesture.destroy();
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  const fire = (el: Element, type: string, x: number, y: number, init: PointerEventInit = {}) =>
    el.dispatchEvent(new FakePointerEvent(type, { clientX: x, clientY: y, ...init }));
  const click = (el: Element) => el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
  /** The copy of the card that follows the pointer while it is dragged. */
  const held = () => document.querySelector<HTMLElement>('.dragging');
  /** Something drawn above the board, from x = left to left + width across its whole height. */
  const above = (left: number, width: number, style: Partial<CSSStyleDeclaration> = {}) => {
    const el = document.createElement('div');
    Object.assign(el.style, { position: 'fixed', ...style });
    setRect(el, 0, 1000, left, width);
    document.body.append(el);
    return el;
  };

  test('a 3 px move is a click that opens the note; 4 px is a drag whose click is swallowed', () => {
    fire(card, 'pointerdown', 10, 10);
    fire(card, 'pointermove', 13, 10);
    expect(held()).toBeNull();
    fire(card, 'pointerup', 13, 10);
    click(card);
    expect(opened).toBe(1);
    expect(drops).toEqual([]);

    fire(card, 'pointerdown', 10, 10);
    fire(card, 'pointermove', 10, 14);
    expect(held()).not.toBeNull();
    expect(card.classList.contains('lifted')).toBe(true);
    expect(document.body.classList.contains('is-dragging')).toBe(true);
    expect(held()!.style.transform).toBe('translate(0px, 4px)');
    fire(card, 'pointerup', 10, 14);
    click(card);
    expect(opened).toBe(1);
    expect(drops).toHaveLength(1);
  });

  test('a click more than 100 ms after a drag is an ordinary click', () => {
    fire(card, 'pointerdown', 10, 10);
    fire(card, 'pointermove', 40, 10);
    fire(card, 'pointerup', 40, 10);
    vi.advanceTimersByTime(101);
    click(card);
    expect(opened).toBe(1);
  });

  test('a drop into another column hands over its status and position, and its click opens nothing there', () => {
    const newCard = done.children[1] as HTMLElement;
    let openedThere = 0;
    newCard.addEventListener('click', () => openedThere++);
    fire(card, 'pointerdown', 10, 10);
    fire(card, 'pointermove', 600, 120);
    expect(done.classList.contains('drop-active')).toBe(true);
    expect(todo.classList.contains('drop-active')).toBe(false);
    expect(held()!.getAttribute('data-over-target')).toBe('done');
    fire(card, 'pointerup', 600, 120);
    expect(drops).toEqual([{ status: 'done', position: 1.5 }]);
    expect(done.classList.contains('drop-active')).toBe(false);
    // The store moved the note: its card here is replaced by one in "done", under the pointer.
    card.remove();
    click(newCard);
    expect(openedThere).toBe(0);
    // The copy stays where it was let go until the next frame, then nothing of the drag is left.
    vi.advanceTimersByTime(16);
    expect(held()).toBeNull();
  });

  test.each<[string, number, DropResult | null]>([
    ['on the bin drawn above the board: the bin, position 1', 950, { status: 'bin', position: 1 }],
    ['beside the board, outside every target: nothing', 800, null],
    ['on a strip drawn above a column: nothing', 100, null],
    ['through a layer above a column that lets the pointer pass: that column', 300, { status: 'todo', position: 3 }],
  ])('a drop %s', (_name, x, expected) => {
    const bin = above(900, 100);
    bin.setAttribute('data-drop-target', 'bin');
    const strip = above(50, 100);
    above(250, 100, { pointerEvents: 'none' });
    document.elementFromPoint = (px: number) => (px >= 900 ? bin : px >= 50 && px < 150 ? strip : px >= 250 && px < 350 ? todo : document.body);
    fire(card, 'pointerdown', 10, 10);
    fire(card, 'pointermove', x, 500);
    expect(held()!.getAttribute('data-over-target')).toBe(expected?.status ?? null);
    fire(card, 'pointerup', x, 500);
    expect(drops).toEqual([expected]);
  });

  test.each<[string, () => void]>([
    ['right mouse button', () => fire(card, 'pointerdown', 10, 10, { button: 2 })],
    ['middle mouse button', () => fire(card, 'pointerdown', 10, 10, { button: 1 })],
    ['press on a checklist box', () => fire(card.querySelector('[data-no-drag]')!, 'pointerdown', 10, 10)],
  ])('%s never drags', (_name, press) => {
    press();
    fire(card, 'pointermove', 300, 300);
    fire(card, 'pointerup', 300, 300);
    expect(held()).toBeNull();
    expect(drops).toEqual([]);
  });

  test('a touch press drags like the main button', () => {
    fire(card, 'pointerdown', 10, 10, { pointerType: 'touch', button: -1 as number, pointerId: 7 });
    fire(card, 'pointermove', 10, 40, { pointerType: 'touch', pointerId: 7 });
    expect(held()).not.toBeNull();
  });

  const marksLeft = () => ({
    copy: held() !== null,
    lifted: card.classList.contains('lifted'),
    body: document.body.classList.contains('is-dragging'),
    active: document.querySelectorAll('.drop-active').length,
  });
  const noMarks = { copy: false, lifted: false, body: false, active: 0 };

  test('a pointer cancel mid-drag clears every mark at once, without a drop', () => {
    fire(card, 'pointerdown', 10, 10);
    fire(card, 'pointermove', 600, 10);
    fire(card, 'pointercancel', 600, 10);
    expect(marksLeft()).toEqual(noMarks);
    expect(drops).toEqual([]);
  });

  test('a card removed mid-drag leaves no marks behind', () => {
    fire(card, 'pointerdown', 10, 10);
    fire(card, 'pointermove', 600, 10);
    card.remove();
    gesture.destroy();
    expect(marksLeft()).toEqual(noMarks);
  });

  test('the dropped card glides from where it was let go and ends with no inline style', () => {
    // Lifted at x = 0, let go 590 px further on; the note's new place is at x = 100.
    let lefts = [0, 100];
    card.getBoundingClientRect = () => ({ left: lefts.shift() ?? 0, top: 0, width: 175, height: 175 }) as DOMRect;
    fire(card, 'pointerdown', 10, 10);
    fire(card, 'pointermove', 600, 10);
    fire(card, 'pointerup', 600, 10);
    vi.advanceTimersByTime(16);
    expect(card.style.transform).toBe('translate3d(490px, 0px, 0)');
    expect(marksLeft()).toEqual(noMarks);
    vi.advanceTimersByTime(16);
    expect(card.style.transition).toContain('280ms');
    vi.advanceTimersByTime(400);
    expect(card.style.transform).toBe('');
    expect(card.style.transition).toBe('');
    lefts = [];
  });
});
