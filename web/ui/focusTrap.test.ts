// @vitest-environment jsdom
import { afterEach, describe, expect, test } from 'vitest';
import { trapFocus } from './focusTrap';

/** A container with buttons named by `names`, appended to the page. */
function dialog(...names: string[]): HTMLElement {
  const el = document.createElement('div');
  el.setAttribute('tabindex', '-1');
  for (const name of names) {
    const b = document.createElement('button');
    b.textContent = name;
    el.append(b);
  }
  document.body.append(el);
  return el;
}

function opener(name = 'opener'): HTMLButtonElement {
  const b = document.createElement('button');
  b.textContent = name;
  document.body.append(b);
  b.focus();
  return b;
}

const focused = () => document.activeElement?.textContent ?? document.activeElement?.tagName;
const tab = (shiftKey = false) => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', shiftKey, cancelable: true }));

const releases: (() => void)[] = [];
afterEach(() => {
  while (releases.length) releases.pop()!();
  document.body.innerHTML = '';
});

describe('trapFocus', () => {
  test('takes the focus, wraps Tab both ways, and pulls a stray focus back in', () => {
    opener();
    const d = dialog('a', 'b', 'c');
    releases.push(trapFocus(d));
    expect(document.activeElement).toBe(d);
    // From the dialog card itself Tab goes to the first control, Shift+Tab to the last.
    tab();
    expect(focused()).toBe('a');
    (d.children[2] as HTMLElement).focus();
    tab();
    expect(focused()).toBe('a');
    tab(true);
    expect(focused()).toBe('c');
    // The focus fell to the page (a removed control): Tab brings it back to the first control.
    (document.activeElement as HTMLElement).blur();
    tab();
    expect(focused()).toBe('a');
  });

  test('a marked control takes the focus first; release gives it back to the opener', () => {
    const back = opener();
    const d = dialog('a', 'b');
    d.children[1].setAttribute('data-autofocus', '');
    const release = trapFocus(d);
    expect(focused()).toBe('b');
    release();
    expect(document.activeElement).toBe(back);
  });

  test('the topmost trap owns Tab; a question asked from a closed menu returns to the menu\'s opener', () => {
    const button = opener('options');
    const menu = dialog('rename', 'delete');
    const releaseMenu = trapFocus(menu, button);
    (menu.children[1] as HTMLElement).focus();
    // The question opens while the menu item still has the focus, then the menu goes away.
    const question = dialog('cancel', 'ok');
    const releaseQuestion = trapFocus(question, document.activeElement);
    releaseMenu();
    menu.remove();
    tab();
    expect(question.contains(document.activeElement)).toBe(true);
    releaseQuestion();
    question.remove();
    expect(document.activeElement).toBe(button);
  });

  test('a focus the user moved elsewhere on purpose is left there', () => {
    opener();
    const d = dialog('a');
    const release = trapFocus(d);
    const other = opener('elsewhere');
    release();
    expect(document.activeElement).toBe(other);
  });
});
