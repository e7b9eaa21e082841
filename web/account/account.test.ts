// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { api } from '../data/api';
import { authStore } from '../data/auth.svelte';
import { boardsStore } from '../data/boards.svelte';
import { fontStore } from '../ui/fontStore.svelte';
import { deferred } from '../data/testSupport';
import type { User } from '../data/types';
import AccountMenu from './AccountMenu.svelte';
import PasswordDialog from './PasswordDialog.svelte';
import SettingsDialog from './SettingsDialog.svelte';
import { session } from '../data/session.svelte';

const base: User = { id: 'u1', email: 'ann.lee@example.com', created_at: '2026-01-01T00:00:00.000Z' };

const spies = {
  logout: vi.spyOn(authStore, 'logout'),
  setPassword: vi.spyOn(authStore, 'setPassword'),
  setEmailPreferences: vi.spyOn(authStore, 'setEmailPreferences'),
  setArchivePreferences: vi.spyOn(authStore, 'setArchivePreferences'),
  refresh: vi.spyOn(boardsStore, 'refresh'),
  fetchHistory: vi.spyOn(api, 'fetchHistory'),
};

beforeEach(() => {
  for (const s of Object.values(spies)) s.mockReset();
  spies.logout.mockResolvedValue(undefined);
  spies.refresh.mockResolvedValue(undefined);
  spies.fetchHistory.mockResolvedValue([]);
  // A successful save makes the service's answer the user, as the store does.
  spies.setPassword.mockImplementation(async () => session.signedIn({ ...authStore.user!, has_password: true }));
  spies.setEmailPreferences.mockImplementation(async (on) => session.signedIn({ ...authStore.user!, marketing_emails_enabled: on }));
  spies.setArchivePreferences.mockImplementation(async (days) => session.signedIn({ ...authStore.user!, archive_done_after_days: days }));
  session.signedIn({ ...base });
  fontStore.current = 'handwritten';
  fontStore.applyEverywhere = false;
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  session.signedOut();
});

const settle = () => new Promise((r) => setTimeout(r, 0));
const pressed = (group: string) =>
  [...screen.getByRole('group', { name: group }).querySelectorAll('button')].filter((b) => b.getAttribute('aria-pressed') === 'true').map((b) => b.textContent?.replace(/\s+/g, ' ').trim());

describe('account menu', () => {
  test.each([
    { email: 'ann.lee@example.com', shown: 'ann.lee' },
    { email: 'no-at-sign', shown: 'no-at-sign' },
  ])('the button shows "$shown" for $email, with the whole address as its tooltip', async ({ email, shown }) => {
    session.signedIn({ ...base, email });
    render(AccountMenu);
    const button = screen.getByRole('button', { name: shown });
    expect(button.title).toBe(email);
    expect(button.getAttribute('aria-expanded')).toBe('false');
    await fireEvent.click(button);
    expect(button.getAttribute('aria-expanded')).toBe('true');
    expect(screen.getAllByRole('menuitem').map((i) => i.textContent)).toEqual(['history', 'settings', 'log out']);
  });

  test('a press outside or Escape closes the menu; "settings" and "history" open their dialogs', async () => {
    render(AccountMenu);
    const button = screen.getByRole('button', { name: 'ann.lee' });
    await fireEvent.click(button);
    await fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
    await fireEvent.click(button);
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();

    await fireEvent.click(button);
    await fireEvent.click(screen.getByRole('menuitem', { name: 'settings' }));
    expect(screen.queryByRole('menu')).toBeNull();
    expect(screen.getByRole('dialog', { name: 'Settings' })).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    await fireEvent.click(button);
    await fireEvent.click(screen.getByRole('menuitem', { name: 'history' }));
    expect(screen.getByRole('dialog', { name: 'History' })).toBeTruthy();
  });

  test('a second "log out" while the first runs does nothing', async () => {
    const signOut = deferred();
    spies.logout.mockReturnValue(signOut.promise);
    render(AccountMenu);
    await fireEvent.click(screen.getByRole('button', { name: 'ann.lee' }));
    const item = screen.getByRole('menuitem', { name: 'log out' });
    await fireEvent.click(item);
    await fireEvent.click(item);
    expect(spies.logout).toHaveBeenCalledTimes(1);
    signOut.resolve();
    await settle();
  });

  test('Escape closes the password dialog first, then the settings', async () => {
    render(AccountMenu);
    await fireEvent.click(screen.getByRole('button', { name: 'ann.lee' }));
    await fireEvent.click(screen.getByRole('menuitem', { name: 'settings' }));
    await fireEvent.click(screen.getByRole('button', { name: /set a password/ }));
    await tick();
    const field = screen.getByPlaceholderText('new password');
    expect(document.activeElement).toBe(field);
    await fireEvent.keyDown(field, { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'Set a password' })).toBeNull();
    expect(screen.getByRole('dialog', { name: 'Settings' })).toBeTruthy();
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'Settings' })).toBeNull();
  });
});

describe('settings', () => {
  const openSettings = () => render(SettingsDialog, { onClose: vi.fn() });

  test('Escape closes the topmost dialog only: nothing beneath it hears the key', async () => {
    const beneath = vi.fn();
    window.addEventListener('keydown', beneath);
    try {
      const onClose = vi.fn();
      render(SettingsDialog, { onClose });
      await fireEvent.click(screen.getByRole('button', { name: /set a password/ }));
      await fireEvent.keyDown(screen.getByPlaceholderText('new password'), { key: 'Escape' });
      expect(screen.queryByRole('dialog', { name: 'Set a password' })).toBeNull();
      expect(onClose).not.toHaveBeenCalled();
      await fireEvent.keyDown(document.body, { key: 'Escape' });
      expect(onClose).toHaveBeenCalledTimes(1);
      expect(beneath).not.toHaveBeenCalled();
    } finally {
      window.removeEventListener('keydown', beneath);
    }
  });

  test('fonts and the whole-app switch go to the font preference, never to the service', async () => {
    openSettings();
    expect(pressed('App font')).toEqual(['Aa handwritten']);
    await fireEvent.click(screen.getByRole('button', { name: 'Aa marker' }));
    await fireEvent.click(screen.getByRole('button', { name: /apply to the whole app/ }));
    expect(fontStore.current).toBe('marker');
    expect(fontStore.applyEverywhere).toBe(true);
    expect(pressed('App font')).toEqual(['Aa marker']);
    expect(screen.getByText('column headers, buttons, brand mark — all use this font')).toBeTruthy();
    expect(spies.setEmailPreferences).not.toHaveBeenCalled();
  });

  test.each([
    { flag: undefined, on: true, sends: false },
    { flag: true, on: true, sends: false },
    { flag: false, on: false, sends: true },
  ])('e-mails $flag show the switch $on and a click sends $sends', async ({ flag, on, sends }) => {
    session.signedIn({ ...base, marketing_emails_enabled: flag });
    openSettings();
    const row = screen.getByRole('button', { name: /product updates/ });
    expect(row.getAttribute('aria-pressed')).toBe(String(on));
    await fireEvent.click(row);
    await settle();
    expect(spies.setEmailPreferences).toHaveBeenCalledWith(sends);
    expect(row.getAttribute('aria-pressed')).toBe(String(sends));
  });

  test.each([
    { days: undefined, marked: ['never'] },
    { days: 7, marked: ['7 days'] },
    { days: 14, marked: [] },
  ] as const)('archive $days marks $marked', ({ days, marked }) => {
    session.signedIn({ ...base, archive_done_after_days: days as never });
    openSettings();
    expect(pressed('Archive threshold')).toEqual(marked);
  });

  test('a chip sends its value and then refreshes the boards; the active chip sends nothing', async () => {
    session.signedIn({ ...base, archive_done_after_days: 14 as never });
    openSettings();
    await fireEvent.click(screen.getByRole('button', { name: 'never' }));
    await settle();
    expect(spies.setArchivePreferences.mock.calls).toEqual([[null]]);
    expect(spies.refresh).toHaveBeenCalledTimes(1);
    await fireEvent.click(screen.getByRole('button', { name: 'never' }));
    await settle();
    expect(spies.setArchivePreferences).toHaveBeenCalledTimes(1);
  });

  test('a failure marks only its own section and changes nothing shown', async () => {
    spies.setArchivePreferences.mockRejectedValue(new Error('500'));
    openSettings();
    await fireEvent.click(screen.getByRole('button', { name: '30 days' }));
    await settle();
    const errors = screen.getAllByRole('alert');
    expect(errors.map((e) => e.textContent)).toEqual(["couldn't save — try again"]);
    expect(errors[0].closest('section')?.querySelector('h3')?.textContent).toBe('archive');
    expect(pressed('Archive threshold')).toEqual(['never']);
    expect(spies.refresh).not.toHaveBeenCalled();

    spies.setEmailPreferences.mockRejectedValue(new Error('500'));
    await fireEvent.click(screen.getByRole('button', { name: /product updates/ }));
    await settle();
    expect(screen.getAllByRole('alert').map((e) => e.closest('section')?.querySelector('h3')?.textContent)).toEqual(['email', 'archive']);
    expect(screen.getByRole('button', { name: /product updates/ }).getAttribute('aria-pressed')).toBe('true');
  });

  test('while the e-mail setting saves, the row takes no second click', async () => {
    const saving = deferred();
    spies.setEmailPreferences.mockReturnValue(saving.promise);
    openSettings();
    const row = screen.getByRole('button', { name: /product updates/ });
    await fireEvent.click(row);
    await fireEvent.click(row);
    expect(spies.setEmailPreferences).toHaveBeenCalledTimes(1);
    saving.resolve();
    await settle();
  });
});

describe('password', () => {
  const fill = async (first: string, second: string) => {
    await fireEvent.input(screen.getByPlaceholderText('new password'), { target: { value: first } });
    await fireEvent.input(screen.getByPlaceholderText('confirm password'), { target: { value: second } });
    const field = screen.getByPlaceholderText('new password') as HTMLInputElement;
    await fireEvent.click(field.form!.querySelector('button[type="submit"]')!);
  };

  test.each([
    { first: '1234567', second: '1234567', error: 'password must be at least 8 characters' },
    { first: '12345678', second: '12345679', error: "passwords don't match" },
  ])('"$first" / "$second" is refused before any request', async ({ first, second, error }) => {
    render(PasswordDialog, { onClose: vi.fn() });
    await fill(first, second);
    expect(screen.getByRole('alert').textContent).toBe(error);
    expect(spies.setPassword).not.toHaveBeenCalled();
  });

  test.each([
    { had: false, title: 'set a password', line: '✓ password set' },
    { had: true, title: 'change password', line: '✓ password changed' },
  ])('with has_password $had the dialog reads "$title" and ends with "$line"', async ({ had, title, line }) => {
    session.signedIn({ ...base, has_password: had });
    render(PasswordDialog, { onClose: vi.fn() });
    expect(screen.getByRole('heading').textContent).toBe(title);
    await fill('new secret', 'new secret');
    await settle();
    expect(spies.setPassword).toHaveBeenCalledWith('new secret');
    expect(screen.getByRole('status').textContent).toBe(line);
  });

  test('a failed save keeps both fields', async () => {
    spies.setPassword.mockRejectedValue(new TypeError('Failed to fetch'));
    render(PasswordDialog, { onClose: vi.fn() });
    await fill('new secret', 'new secret');
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('could not save — try again');
    expect((screen.getByPlaceholderText('confirm password') as HTMLInputElement).value).toBe('new secret');
  });

  test('900 ms after saving the dialog closes itself', async () => {
    vi.useFakeTimers();
    const onClose = vi.fn();
    render(PasswordDialog, { onClose });
    await fill('new secret', 'new secret');
    await vi.advanceTimersByTimeAsync(899);
    expect(onClose).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  test('closed and opened again inside those 900 ms, the new dialog stays open', async () => {
    vi.useFakeTimers();
    render(SettingsDialog, { onClose: vi.fn() });
    await fireEvent.click(screen.getByRole('button', { name: /set a password/ }));
    await fill('new secret', 'new secret');
    await vi.advanceTimersByTimeAsync(300);
    const overlays = document.querySelectorAll('.overlay');
    await fireEvent.click(overlays[overlays.length - 1]);
    expect(screen.queryByRole('dialog', { name: 'Change password' })).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: /change password/ }));
    await vi.advanceTimersByTimeAsync(2000);
    expect(screen.getByRole('dialog', { name: 'Change password' })).toBeTruthy();
  });

  test('the settings row follows the account: "set a password" becomes "change password"', async () => {
    render(SettingsDialog, { onClose: vi.fn() });
    await fireEvent.click(screen.getByRole('button', { name: /set a password/ }));
    await fill('new secret', 'new secret');
    await settle();
    expect(screen.getByRole('button', { name: 'change password' })).toBeTruthy();
  });
});
