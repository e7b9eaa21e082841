// @vitest-environment jsdom
import { describe, expect, test } from 'vitest';
import { handleGlobalKeys, isTypingTarget, type ShortcutActions } from './shortcuts';

function actions(over: Partial<ShortcutActions> = {}) {
  const calls: string[] = [];
  const a: ShortcutActions = {
    ready: () => true,
    drawingMode: () => false,
    layerOpen: () => false,
    activeBoardId: () => 'b1',
    boardIds: () => ['b1', 'b2'],
    undo: () => calls.push('undo'),
    startCreating: (id) => calls.push(`create ${id}`),
    addBoard: (name) => calls.push(`board ${name}`),
    setActive: (id) => calls.push(`active ${id}`),
    ...over,
  };
  return { a, calls };
}

function press(init: KeyboardEventInit, target: EventTarget = document.body, a = actions()) {
  const e = new KeyboardEvent('keydown', { cancelable: true, bubbles: true, ...init });
  Object.defineProperty(e, 'target', { value: target });
  handleGlobalKeys(e, a.a);
  return { calls: a.calls, prevented: e.defaultPrevented };
}

describe('shortcut table', () => {
  test.each<[string, KeyboardEventInit, string[], boolean]>([
    ['Ctrl+z', { key: 'z', ctrlKey: true }, ['undo'], true],
    ['Cmd+Z (caps lock)', { key: 'Z', metaKey: true }, ['undo'], true],
    ['Ctrl+Shift+Z is no redo', { key: 'Z', ctrlKey: true, shiftKey: true }, [], false],
    ['n', { key: 'n' }, ['create b1'], true],
    ['Ctrl+n is the browser\'s', { key: 'n', ctrlKey: true }, [], false],
    ['N (shifted) does nothing', { key: 'N', shiftKey: true }, [], false],
    ['b', { key: 'b' }, ['board untitled'], true],
    ['B does nothing', { key: 'B', shiftKey: true }, [], false],
    ['2 picks the second board', { key: '2' }, ['active b2'], true],
    ['3 with two boards keeps the default', { key: '3' }, [], false],
    ['! (Shift+1) does nothing', { key: '!', shiftKey: true }, [], false],
    ['0 does nothing', { key: '0' }, [], false],
    ['z alone does nothing', { key: 'z' }, [], false],
    ['a held b repeats nothing', { key: 'b', repeat: true }, [], false],
    ['a held Ctrl+z undoes once', { key: 'z', ctrlKey: true, repeat: true }, [], false],
  ])('%s', (_name, init, calls, prevented) => {
    expect(press(init)).toEqual({ calls, prevented });
  });

  test('n without an active board still keeps the key', () => {
    expect(press({ key: 'n' }, document.body, actions({ activeBoardId: () => null }))).toEqual({ calls: [], prevented: true });
  });

  test.each<[string, () => EventTarget]>([
    ['an input', () => document.createElement('input')],
    ['a textarea', () => document.createElement('textarea')],
    ['a select', () => document.createElement('select')],
    [
      'a content-editable element',
      () => {
        const div = document.createElement('div');
        Object.defineProperty(div, 'isContentEditable', { value: true });
        return div;
      },
    ],
  ])('nothing fires while typing in %s, not even undo', (_name, target) => {
    expect(press({ key: 'z', ctrlKey: true }, target())).toEqual({ calls: [], prevented: false });
    expect(press({ key: 'n' }, target())).toEqual({ calls: [], prevented: false });
  });

  test.each<[string, Partial<ShortcutActions>]>([
    ['the sketch pad is open', { drawingMode: () => true }],
    ['a dialog, menu or the editor is open', { layerOpen: () => true }],
    ['the page is still loading', { ready: () => false }],
  ])('nothing fires while %s', (_name, over) => {
    for (const key of ['n', 'b', '1']) {
      expect(press({ key }, document.body, actions(over))).toEqual({ calls: [], prevented: false });
    }
  });

  test('an event without a target is not typing', () => {
    expect(isTypingTarget(new KeyboardEvent('keydown'))).toBe(false);
  });
});
