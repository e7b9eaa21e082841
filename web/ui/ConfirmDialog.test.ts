// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { confirmStore, type ConfirmOptions } from '../data/confirm.svelte';
import ConfirmDialog from './ConfirmDialog.svelte';

let beneath: string[];
const recordBeneath = (e: KeyboardEvent) => beneath.push(e.key);

beforeEach(() => {
  beneath = [];
  window.addEventListener('keydown', recordBeneath);
  render(ConfirmDialog);
});
afterEach(() => {
  confirmStore.cleanup();
  window.removeEventListener('keydown', recordBeneath);
  cleanup();
});

/** Shows a question and waits for it to be drawn; the answer comes wrapped so awaiting this does not wait for it. */
async function ask(options: ConfirmOptions): Promise<{ answer: Promise<boolean> }> {
  const answer = confirmStore.show(options);
  await tick();
  await tick();
  return { answer };
}

const key = (target: Element, k: string) => fireEvent.keyDown(target, { key: k });
const question: ConfirmOptions = { title: 'Delete board?', message: 'It goes for good.', confirmText: 'Delete', cancelText: 'Keep', danger: true };
const alertOnly: ConfirmOptions = { title: 'Saved', message: 'Some notes did not move.' };

describe('question dialog', () => {
  test('draws the question and puts the focus on the confirm button', async () => {
    void (await ask(question));
    const dialog = screen.getByRole('alertdialog', { name: 'Delete board?' });
    expect(dialog.querySelector('h2')?.textContent).toBe('Delete board?');
    const confirm = screen.getByRole('button', { name: 'Delete' });
    expect(document.activeElement).toBe(confirm);
    expect(confirm.classList.contains('danger')).toBe(true);
    expect(screen.getByRole('button', { name: 'Keep' })).toBeTruthy();
  });

  test('without a title or confirm text: no heading, "Confirm" label, "OK" button', async () => {
    void (await ask({ message: 'Sure?', cancelText: 'No' }));
    const dialog = screen.getByRole('alertdialog', { name: 'Confirm' });
    expect(dialog.querySelector('h2')).toBeNull();
    expect(screen.getByRole('button', { name: 'OK' })).toBeTruthy();
  });

  test.each<[string, (card: Element) => void, boolean | 'open']>([
    ['the confirm button', () => screen.getByRole('button', { name: 'Delete' }).click(), true],
    ['the cancel button', () => screen.getByRole('button', { name: 'Keep' }).click(), false],
    ['Escape with the focus on confirm', () => key(document.activeElement!, 'Escape'), false],
    ['Enter with the focus on confirm', () => key(document.activeElement!, 'Enter'), true],
    [
      'Enter with the focus moved to cancel',
      () => {
        const cancel = screen.getByRole('button', { name: 'Keep' });
        cancel.focus();
        key(cancel, 'Enter');
      },
      false,
    ],
    ['Enter with the focus outside the dialog', () => key(document.body, 'Enter'), true],
    ['a click on the overlay', (card) => fireEvent.click(card.closest('.overlay')!), false],
    ['a click on the card\'s text', (card) => fireEvent.click(card.querySelector('p')!), 'open'],
  ])('a question answered by %s', async (_name, act, expected) => {
    const { answer } = await ask(question);
    act(screen.getByRole('alertdialog'));
    await tick();
    if (expected === 'open') {
      expect(confirmStore.open).toBe(true);
      return;
    }
    expect(await answer).toBe(expected);
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  test.each<[string, (card: Element) => void]>([
    ['its button', () => screen.getByRole('button', { name: 'OK' }).click()],
    ['Escape', () => key(document.body, 'Escape')],
    ['Enter', () => key(document.body, 'Enter')],
    ['a click on the overlay', (card) => fireEvent.click(card.closest('.overlay')!)],
  ])('an alert answers true when closed by %s', async (_name, act) => {
    const { answer } = await ask(alertOnly);
    expect(screen.getAllByRole('button')).toHaveLength(1);
    act(screen.getByRole('alertdialog'));
    expect(await answer).toBe(true);
  });

  test('Escape and Enter reach no other handler while it is open; other keys stop at the card', async () => {
    void (await ask(question));
    key(document.body, 'Escape');
    void (await ask(question));
    key(document.body, 'Enter');
    void (await ask(question));
    key(screen.getByRole('alertdialog'), 'n');
    expect(beneath).toEqual([]);
    confirmStore.cleanup();
    await tick();
    key(document.body, 'Escape');
    expect(beneath).toEqual(['Escape']);
  });

  test('a second question answers the first false and takes its place', async () => {
    const { answer: first } = await ask(question);
    const { answer: second } = await ask({ message: 'Another?', cancelText: 'No', confirmText: 'Yes' });
    expect(await first).toBe(false);
    expect(screen.getAllByRole('alertdialog')).toHaveLength(1);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Yes' }));
    screen.getByRole('button', { name: 'Yes' }).click();
    expect(await second).toBe(true);
  });
});
