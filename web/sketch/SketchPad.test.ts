// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi, type Mock } from 'vitest';
import { confirmStore } from '../data/confirm.svelte';
import SketchPad from './SketchPad.svelte';
import { DRAWING_MAX, sketchToSvg, type SketchItem } from './sketchFormat';

// The surface's rendered box, the pixel ratio and the 2D context are the platform's; the tests set them.
let box = { left: 10, top: 20, width: 400, height: 300 };
let resize: (() => void) | null = null;
let context: Record<string, unknown> | null;
let ratio = 1;

class FakeResizeObserver {
  constructor(private cb: () => void) {}
  observe() {
    resize = () => this.cb();
  }
  disconnect() {
    resize = null;
  }
}

function fakeContext(): Record<string, unknown> {
  const noop = () => {};
  return {
    setTransform: vi.fn(),
    clearRect: noop,
    fill: noop,
    stroke: noop,
    fillText: noop,
    drawImage: noop,
    save: noop,
    restore: noop,
    // Every point hits every item, so the eraser's choice of the topmost one shows.
    isPointInPath: () => true,
    isPointInStroke: () => true,
    measureText: (t: string) => ({ width: t.length * 10 }),
  };
}

let onSave: Mock<(svg: string, title: string) => void>;
let onCancel: Mock<() => void>;

beforeEach(() => {
  box = { left: 10, top: 20, width: 400, height: 300 };
  ratio = 1;
  context = fakeContext();
  vi.stubGlobal('ResizeObserver', FakeResizeObserver);
  vi.stubGlobal('Path2D', class { moveTo() {} quadraticCurveTo() {} closePath() {} });
  vi.stubGlobal('devicePixelRatio', ratio);
  HTMLCanvasElement.prototype.getBoundingClientRect = () => ({ ...box, right: 0, bottom: 0, x: 0, y: 0, toJSON() {} }) as DOMRect;
  // The pad's own offscreen layer gets a context of its own, so the surface's calls stay apart.
  HTMLCanvasElement.prototype.getContext = function (this: HTMLCanvasElement) {
    return this.classList.contains('surface') ? context : context && fakeContext();
  } as never;
  onSave = vi.fn();
  onCancel = vi.fn();
});
afterEach(() => {
  cleanup();
  confirmStore.cleanup();
  vi.unstubAllGlobals();
});

function mount(initialTitle = '') {
  const view = render(SketchPad, { boardColor: '#9bd0e8', initialTitle, onSave, onCancel });
  const surface = view.container.querySelector('canvas.surface') as HTMLCanvasElement;
  return { ...view, surface };
}

interface PointerInit {
  id?: number;
  type?: string;
  button?: number;
  pressure?: number;
  coalesced?: [number, number][];
}

/** Client coordinates in; jsdom has no PointerEvent, so the pointer fields are laid on a mouse event. */
function pointer(target: Element, name: string, x: number, y: number, o: PointerInit = {}) {
  const make = (cx: number, cy: number) => {
    const e = new MouseEvent(name, { bubbles: true, cancelable: true, clientX: cx, clientY: cy, button: o.button ?? 0 });
    Object.defineProperties(e, {
      pointerId: { value: o.id ?? 1 },
      pointerType: { value: o.type ?? 'mouse' },
      pressure: { value: o.pressure ?? 0.5 },
    });
    return e;
  };
  const e = make(x, y);
  if (o.coalesced) {
    const samples = o.coalesced.map(([cx, cy]) => make(cx, cy));
    Object.defineProperty(e, 'getCoalescedEvents', { value: () => samples });
  }
  target.dispatchEvent(e);
}

/** A drag in client coordinates through every point, pressed at the first and released at the last. */
function drag(surface: Element, points: [number, number][], o: PointerInit = {}) {
  const [first, ...rest] = points;
  pointer(surface, 'pointerdown', first[0], first[1], o);
  for (const [x, y] of rest) pointer(surface, 'pointermove', x, y, o);
  const [lx, ly] = points[points.length - 1];
  pointer(surface, 'pointerup', lx, ly, o);
}

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;

function savedDoc(): string | null {
  fireEvent.click(button('save note'));
  return onSave.mock.calls[0]?.[0] ?? null;
}

const INK = '#2a1c08';
const pen = (points: [number, number, number][], simulatePressure = true): SketchItem => ({
  kind: 'stroke',
  tool: 'pen',
  points,
  color: INK,
  size: 12,
  simulatePressure,
});

// Client positions are the logical points shifted by the surface's left 10 and top 20.
describe('gestures end in the saved document', () => {
  test.each<{ name: string; act: (s: HTMLCanvasElement) => void | Promise<void>; items: SketchItem[] | null }>([
    {
      name: 'a mouse stroke keeps its samples in logical units',
      act: (s) => drag(s, [[20, 30], [60, 70], [110, 90]]),
      items: [pen([[10, 10, 0.5], [50, 50, 0.5], [100, 70, 0.5]])],
    },
    {
      name: 'a tap leaves a dot',
      act: (s) => drag(s, [[110, 120]]),
      items: [pen([[100, 100, 0.5]])],
    },
    {
      name: 'the right mouse button draws nothing',
      act: (s) => drag(s, [[20, 30], [60, 70]], { button: 2 }),
      items: null,
    },
    {
      name: 'a pen reports its pressure, and a pressure of 0 counts as 0.5',
      act: (s) => {
        pointer(s, 'pointerdown', 20, 30, { type: 'pen', pressure: 0 });
        pointer(s, 'pointermove', 60, 70, { type: 'pen', pressure: 0.9 });
        pointer(s, 'pointerup', 60, 70, { type: 'pen', pressure: 0 });
      },
      items: [pen([[10, 10, 0.5], [50, 50, 0.9]], false)],
    },
    {
      name: 'every coalesced sample is taken, not only the event itself',
      act: (s) => {
        pointer(s, 'pointerdown', 20, 30);
        pointer(s, 'pointermove', 50, 60, { coalesced: [[30, 40], [40, 50], [50, 60]] });
        pointer(s, 'pointerup', 50, 60);
      },
      items: [pen([[10, 10, 0.5], [20, 20, 0.5], [30, 30, 0.5], [40, 40, 0.5]])],
    },
    {
      name: 'a second finger drops the unfinished first stroke; the first finger no longer draws',
      act: (s) => {
        pointer(s, 'pointerdown', 20, 30, { id: 1, type: 'touch' });
        pointer(s, 'pointermove', 60, 70, { id: 1, type: 'touch' });
        pointer(s, 'pointerdown', 210, 220, { id: 2, type: 'touch' });
        pointer(s, 'pointermove', 90, 90, { id: 1, type: 'touch' });
        pointer(s, 'pointermove', 230, 240, { id: 2, type: 'touch' });
        pointer(s, 'pointerup', 230, 240, { id: 2, type: 'touch' });
        pointer(s, 'pointerup', 90, 90, { id: 1, type: 'touch' });
      },
      items: [pen([[200, 200, 0.5], [220, 220, 0.5]])],
    },
    {
      name: 'a release that reaches only the window still ends the stroke',
      act: (s) => {
        pointer(s, 'pointerdown', 20, 30);
        pointer(s, 'pointermove', 60, 70);
        pointer(document.body, 'pointerup', 60, 70);
      },
      items: [pen([[10, 10, 0.5], [50, 50, 0.5]])],
    },
    {
      name: 'samples past the edge are kept',
      act: (s) => drag(s, [[20, 30], [500, 400], [-40, -60]]),
      items: [pen([[10, 10, 0.5], [490, 380, 0.5], [-50, -80, 0.5]])],
    },
    {
      name: 'a shape of 3 units is dropped, one of 3.1 kept',
      act: (s) => {
        fireEvent.click(button('Rectangle'));
        drag(s, [[20, 30], [23, 30]]);
        drag(s, [[20, 30], [23.1, 30]]);
      },
      items: [{ kind: 'shape', shape: 'rect', x1: 10, y1: 10, x2: 13.1, y2: 10, color: INK, size: 6 }],
    },
    {
      name: 'the eraser takes the topmost item, one per event',
      act: (s) => {
        drag(s, [[20, 30], [60, 70]]);
        drag(s, [[110, 120]]);
        drag(s, [[210, 220]]);
        fireEvent.click(button('Eraser'));
        pointer(s, 'pointerdown', 15, 25);
        pointer(s, 'pointermove', 16, 26);
        pointer(s, 'pointerup', 16, 26);
      },
      items: [pen([[10, 10, 0.5], [50, 50, 0.5]])],
    },
    {
      name: 'undo twice, then redo once',
      act: (s) => {
        drag(s, [[20, 30]]);
        drag(s, [[60, 70]]);
        fireEvent.click(button('undo'));
        fireEvent.click(button('undo'));
        fireEvent.click(button('redo'));
      },
      items: [pen([[10, 10, 0.5]])],
    },
    {
      name: 'drawing after an undo empties the redo stack',
      act: (s) => {
        drag(s, [[20, 30]]);
        fireEvent.click(button('undo'));
        drag(s, [[60, 70]]);
        fireEvent.click(button('redo'));
      },
      items: [pen([[50, 50, 0.5]])],
    },
    {
      name: 'ink and size apply to new items',
      act: (s) => {
        fireEvent.click(button('Highlighter'));
        fireEvent.click(button('Ink #c0392b'));
        fireEvent.click(button('large'));
        drag(s, [[20, 30], [60, 30]]);
      },
      items: [{ kind: 'stroke', tool: 'highlight', points: [[10, 10, 0.5], [50, 10, 0.5]], color: '#c0392b', size: 64, simulatePressure: true }],
    },
    {
      name: 'a resize keeps the logical size: points stretch back to it',
      act: async (s) => {
        box = { left: 0, top: 0, width: 800, height: 600 };
        resize?.();
        await tick();
        drag(s, [[400, 300], [800, 0]]);
      },
      items: [pen([[200, 150, 0.5], [400, 0, 0.5]])],
    },
  ])('$name', async ({ act, items }) => {
    const { surface } = mount();
    await act(surface);
    await tick();
    const doc = savedDoc();
    expect(doc).toBe(items && sketchToSvg(items, 400, 300));
  });
});

describe('surface', () => {
  test('the backing store follows the pixel ratio while the logical size stays', async () => {
    vi.stubGlobal('devicePixelRatio', 2);
    const { surface } = mount();
    // The drawing transform; the identity ones copy the committed layer pixel for pixel.
    const scaled = () => (context!.setTransform as Mock).mock.calls.filter((c) => c.join() !== '1,0,0,1,0,0').at(-1);
    expect([surface.width, surface.height]).toEqual([800, 600]);
    expect(scaled()).toEqual([2, 0, 0, 2, 0, 0]);
    box = { left: 0, top: 0, width: 200, height: 300 };
    resize?.();
    expect([surface.width, surface.height]).toEqual([400, 600]);
    // Stretched on each axis on its own: 400 backing pixels over 400 logical units across.
    expect(scaled()).toEqual([1, 0, 0, 2, 0, 0]);
  });

  test('a surface laid out at 0 x 0 waits for its first real size', async () => {
    box = { left: 0, top: 0, width: 0, height: 0 };
    const { surface } = mount();
    drag(surface, [[10, 10]]);
    expect(button('save note').disabled).toBe(true);
    box = { left: 0, top: 0, width: 320, height: 200 };
    resize?.();
    drag(surface, [[10, 10]]);
    await tick();
    expect(savedDoc()).toMatch(/^<svg [^>]*viewBox="0 0 320 200">/);
  });

  test('without a 2D context nothing is painted, yet the drawing saves', async () => {
    context = null;
    const { surface } = mount();
    drag(surface, [[20, 30], [60, 70]]);
    await tick();
    expect(savedDoc()).toBe(sketchToSvg([pen([[10, 10, 0.5], [50, 50, 0.5]])], 400, 300));
  });

  test('the mode class, the paper and the board colour reach the markup', async () => {
    const { surface, container } = mount();
    const overlay = container.querySelector('.draw-overlay') as HTMLElement;
    expect(overlay.style.getPropertyValue('--paper')).toBe('#9bd0e8');
    expect(overlay.dataset.bg).toBe('blank');
    fireEvent.click(button('dotted'));
    await tick();
    expect(overlay.dataset.bg).toBe('dotted');
    expect(button('dotted').getAttribute('aria-pressed')).toBe('true');
    expect(button('blank').getAttribute('aria-pressed')).toBe('false');
    for (const [tool, mode] of [['Text', 'text-mode'], ['Eraser', 'eraser-mode'], ['Circle', 'shape-mode'], ['Pen', '']]) {
      fireEvent.click(button(tool));
      await tick();
      expect(surface.className.replace(/\s*_\w+/g, '').trim()).toBe(`surface ${mode}`.trim());
    }
    expect(button('Circle').classList.contains('active')).toBe(false);
  });
});

const key = (init: KeyboardEventInit, target: EventTarget = window) => {
  const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(e);
  return e;
};
const activeTool = () => screen.getAllByRole('group', { name: 'Tool' })[0].querySelector('.active')?.getAttribute('aria-label');

describe('keys', () => {
  test('tool letters pick tools, but typed into the title they stay in the title', async () => {
    mount('cat');
    const title = screen.getByPlaceholderText('name your sketch') as HTMLInputElement;
    expect(title.value).toBe('cat');
    for (const [letter, tool] of [['e', 'Eraser'], ['h', 'Highlighter'], ['t', 'Text'], ['p', 'Pen'], ['E', 'Pen']]) {
      key({ key: letter });
      await tick();
      expect(activeTool()).toBe(tool);
    }
    key({ key: 'e' }, title);
    await tick();
    expect(activeTool()).toBe('Pen');
  });

  test('mod+Z undoes, mod+Shift+Z redoes (either case), mod+Enter saves', async () => {
    const { surface } = mount();
    drag(surface, [[20, 30]]);
    drag(surface, [[60, 70]]);
    expect(key({ key: 'z', ctrlKey: true }).defaultPrevented).toBe(true);
    key({ key: 'z', metaKey: true });
    key({ key: 'Z', ctrlKey: true, shiftKey: true });
    await tick();
    key({ key: 'Enter', ctrlKey: true });
    expect(onSave).toHaveBeenCalledWith(sketchToSvg([pen([[10, 10, 0.5]])], 400, 300), '');
  });

  test('Escape on an empty pad leaves at once, without a question', () => {
    mount();
    expect(key({ key: 'Escape' }).defaultPrevented).toBe(true);
    expect(confirmStore.open).toBe(false);
    expect(onCancel).toHaveBeenCalledTimes(1);
  });
});

const QUESTION = {
  title: 'Discard drawing?',
  message: 'This sketch hasn’t been saved. Discard it?',
  confirmText: 'Discard',
  cancelText: 'Keep drawing',
  danger: true,
};

describe('discarding', () => {
  test('a drawing asks first: "Keep drawing" stays, "Discard" leaves', async () => {
    const { surface } = mount();
    drag(surface, [[20, 30]]);
    await fireEvent.click(button('cancel'));
    expect(confirmStore.options).toEqual(QUESTION);
    confirmStore.decline();
    await tick();
    expect(onCancel).not.toHaveBeenCalled();
    key({ key: 'Escape' });
    expect(confirmStore.open).toBe(true);
    confirmStore.confirm();
    await vi.waitFor(() => expect(onCancel).toHaveBeenCalledTimes(1));
  });

  test('after every item is undone, cancel leaves without asking', async () => {
    const { surface } = mount();
    drag(surface, [[20, 30]]);
    fireEvent.click(button('undo'));
    await fireEvent.click(button('cancel'));
    expect(confirmStore.open).toBe(false);
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  test('clear empties both stacks and asks nothing', async () => {
    const { surface } = mount();
    drag(surface, [[20, 30]]);
    drag(surface, [[60, 70]]);
    fireEvent.click(button('undo'));
    fireEvent.click(button('clear'));
    await tick();
    expect([button('undo').disabled, button('redo').disabled, button('clear').disabled]).toEqual([true, true, true]);
    expect(confirmStore.open).toBe(false);
  });
});

describe('the text box', () => {
  async function openBox(x = 110, y = 120) {
    const view = mount();
    fireEvent.click(button('Text'));
    pointer(view.surface, 'pointerdown', x, y);
    await tick();
    const box = view.container.querySelector('textarea.text-box') as HTMLTextAreaElement;
    return { ...view, box };
  }
  const text = (t: string, color = INK): SketchItem => ({ kind: 'text', x: 100, y: 100, text: t, color, size: 44 });

  test('Enter commits once, trailing white space trimmed; the blur as it goes makes no second item', async () => {
    const { box } = await openBox();
    expect(document.activeElement).toBe(box);
    await fireEvent.input(box, { target: { value: 'a <b> & "c"\n \n' } });
    key({ key: 'Enter' }, box);
    box.dispatchEvent(new FocusEvent('blur'));
    await tick();
    expect(savedDoc()).toBe(sketchToSvg([text('a <b> & "c"')], 400, 300));
  });

  test('Enter while an input method composes stays in the box', async () => {
    const { box, container } = await openBox();
    await fireEvent.input(box, { target: { value: 'ni' } });
    key({ key: 'Enter', isComposing: true }, box);
    key({ key: 'Enter', keyCode: 229 } as KeyboardEventInit, box);
    await tick();
    expect(container.querySelector('textarea.text-box')).toBe(box);
  });

  test('blank text makes no item; "save note" stays disabled while text sits uncommitted', async () => {
    const { box, container, surface } = await openBox();
    await fireEvent.input(box, { target: { value: 'draft' } });
    expect(button('save note').disabled).toBe(true);
    key({ key: 'e' });
    expect(activeTool()).toBe('Text'); // keys belong to the box while it is open
    pointer(surface, 'pointerdown', 210, 220); // a new press commits the old box and opens another
    await tick();
    const second = container.querySelector('textarea.text-box') as HTMLTextAreaElement;
    await fireEvent.input(second, { target: { value: '  \n ' } });
    key({ key: 'Escape' }, second);
    await tick();
    expect(container.querySelector('textarea.text-box')).toBeNull();
    expect(savedDoc()).toBe(sketchToSvg([text('draft')], 400, 300));
  });

  test('Escape in the box commits; a second Escape asks before discarding', async () => {
    const { box } = await openBox();
    await fireEvent.input(box, { target: { value: 'keep me' } });
    key({ key: 'Escape' }, box);
    await tick();
    expect(confirmStore.open).toBe(false);
    key({ key: 'Escape' });
    expect(confirmStore.options).toEqual(QUESTION);
  });

  test('mod+Enter in the box only commits; the next one saves', async () => {
    const { box } = await openBox();
    await fireEvent.input(box, { target: { value: 'hi' } });
    key({ key: 'Enter', ctrlKey: true }, box);
    await tick();
    expect(onSave).not.toHaveBeenCalled();
    key({ key: 'Enter', ctrlKey: true });
    expect(onSave).toHaveBeenCalledWith(sketchToSvg([text('hi')], 400, 300), '');
  });
});

describe('saving', () => {
  test('one save per pad: clicks, mod+Enter, cancel and Escape do nothing after the first', async () => {
    const { surface } = mount('  my cat  ');
    drag(surface, [[20, 30]]);
    await tick();
    await fireEvent.click(button('save note'));
    await fireEvent.click(button('save note'));
    key({ key: 'Enter', ctrlKey: true });
    await fireEvent.click(button('cancel'));
    key({ key: 'Escape' });
    expect(onSave).toHaveBeenCalledTimes(1);
    expect(onSave.mock.calls[0][1]).toBe('my cat');
    expect(button('save note').disabled).toBe(true);
    expect(confirmStore.open).toBe(false);
    expect(onCancel).not.toHaveBeenCalled();
  });

  test.each([
    ['failed', "couldn't save — try again"],
    ['too-large', 'too large to save — erase some strokes'],
  ] as const)('a save the owner answers %s keeps the drawing and says why; the next save sends it again', async (outcome, said) => {
    const { surface } = mount('cat');
    drag(surface, [[20, 30]]);
    await tick();
    onSave.mockResolvedValueOnce(outcome as never);
    await fireEvent.click(button('save note'));
    expect((await screen.findByRole('alert')).textContent).toBe(said);
    expect(button('save note').disabled).toBe(false);
    key({ key: 'Enter', ctrlKey: true });
    expect(onSave).toHaveBeenCalledTimes(2);
    expect(onSave.mock.calls[1]).toEqual(onSave.mock.calls[0]);
    await tick();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(onCancel).not.toHaveBeenCalled();
  });

  test('a document longer than the service keeps is refused before it goes out; the refusal lasts until the drawing changes', async () => {
    const { surface, container } = mount();
    const typed = async (text: string) => {
      fireEvent.click(button('Text'));
      pointer(surface, 'pointerdown', 110, 120);
      await tick();
      const box = container.querySelector('textarea.text-box') as HTMLTextAreaElement;
      await fireEvent.input(box, { target: { value: text } });
      key({ key: 'Enter' }, box);
      await tick();
    };
    const item = (text: string): SketchItem => ({ kind: 'text', x: 100, y: 100, text, color: INK, size: 44 });
    const around = sketchToSvg([item('x')], 400, 300).length - 1;
    await typed('x'.repeat(DRAWING_MAX - around + 1));
    await fireEvent.click(button('save note'));
    expect(onSave).not.toHaveBeenCalled();
    expect(screen.getByRole('alert').textContent).toBe('too large to save — erase some strokes');
    fireEvent.click(button('undo'));
    await tick();
    expect(screen.queryByRole('alert')).toBeNull();
    await typed('x'.repeat(DRAWING_MAX - around));
    await fireEvent.click(button('save note'));
    expect(onSave.mock.calls[0][0]).toHaveLength(DRAWING_MAX);
  });

  test('removal drops the key listener and cancels the pending frame', async () => {
    const cancel = vi.spyOn(window, 'cancelAnimationFrame');
    const { surface, unmount } = mount();
    pointer(surface, 'pointerdown', 20, 30); // schedules a redraw
    unmount();
    expect(cancel).toHaveBeenCalled();
    expect(resize).toBeNull();
    key({ key: 'Escape' });
    expect(onCancel).not.toHaveBeenCalled();
  });
});
