// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi, type Mock } from 'vitest';
import { api } from '../data/api';
import { authStore, type LoginMode } from '../data/auth.svelte';
import { BOARD_BACKGROUNDS } from '../data/palettes';
import { deferred, MemoryStorage } from '../data/testSupport';
import type { InvitationPreview, User } from '../data/types';
import LoginDialog from './LoginDialog.svelte';

const user: User = { id: 'u1', email: 'ann@example.com', created_at: '2026-01-01T00:00:00.000Z' };

const spies = {
  loginPassword: vi.spyOn(authStore, 'loginPassword'),
  requestCode: vi.spyOn(authStore, 'requestCode'),
  verifyCode: vi.spyOn(authStore, 'verifyCode'),
  peekInvitation: vi.spyOn(api, 'peekInvitation'),
};
let onClose: Mock<() => void>;

beforeEach(() => {
  vi.stubGlobal('sessionStorage', new MemoryStorage());
  spies.loginPassword.mockReset().mockResolvedValue(user);
  spies.requestCode.mockReset().mockResolvedValue(undefined);
  spies.verifyCode.mockReset().mockResolvedValue(user);
  spies.peekInvitation.mockReset().mockRejectedValue(new Error('not asked'));
  onClose = vi.fn<() => void>();
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const open = (startMode: LoginMode) => render(LoginDialog, { embedded: true, startMode, onClose });
const settle = () => new Promise((r) => setTimeout(r, 0));
const emailField = () => screen.getByLabelText('Email') as HTMLInputElement;
const passwordField = () => screen.queryByLabelText('Password') as HTMLInputElement | null;
const codeField = () => screen.getByLabelText('Code') as HTMLInputElement;
const submit = () => screen.getByRole('dialog', { name: 'Log in' }).querySelector<HTMLButtonElement>('button[type="submit"]')!;
const errorLine = () => screen.queryByRole('alert')?.textContent ?? '';

async function fillForm(email: string, password?: string) {
  await fireEvent.input(emailField(), { target: { value: email } });
  if (password !== undefined) await fireEvent.input(passwordField()!, { target: { value: password } });
}

async function toCodeStep(mode: LoginMode, password?: string) {
  open(mode);
  await fillForm('ann@example.com', password);
  await fireEvent.click(submit());
  await settle();
  expect(codeField()).toBeTruthy();
}

describe('texts per mode and step', () => {
  test.each([
    { mode: 'login', title: 'log in', hint: null, password: 'password', submit: 'log in', links: ['create an account', 'forgot password? log in with a code'] },
    { mode: 'signup', title: 'create account', hint: null, password: 'choose a password', submit: 'create account', links: ['already have an account? log in'] },
    { mode: 'code', title: 'log in with a code', hint: "we'll email you a one-time code", password: null, submit: 'send code', links: ['log in with a password'] },
  ] as const)('form step of "$mode"', async (row) => {
    open(row.mode);
    await tick();
    expect(screen.getByRole('heading').textContent).toBe(row.title);
    expect(screen.queryByText("we'll email you a one-time code")?.textContent ?? null).toBe(row.hint);
    expect(passwordField()?.placeholder ?? null).toBe(row.password);
    expect(submit().textContent?.trim()).toBe(row.submit);
    expect(screen.getAllByRole('button').filter((b) => b.classList.contains('link')).map((b) => b.textContent?.trim())).toEqual(row.links);
    expect(document.activeElement).toBe(emailField());
  });

  test.each([
    { mode: 'signup', password: 'long enough', submit: 'create account' },
    { mode: 'code', password: undefined, submit: 'log in' },
  ] as const)('code step of "$mode" keeps its title and shows where the code went', async ({ mode, password, submit: text }) => {
    await toCodeStep(mode, password);
    expect(screen.getByRole('heading').textContent).toBe(mode === 'signup' ? 'create account' : 'log in with a code');
    expect(screen.getByText('ann@example.com').tagName).toBe('B');
    expect(submit().textContent?.trim()).toBe(text);
    expect(document.activeElement).toBe(codeField());
  });

  test('switching modes keeps the e-mail and password and empties the error and code', async () => {
    open('signup');
    await fillForm('not an address', 'secret12');
    await fireEvent.click(submit());
    expect(errorLine()).toBe('enter a valid email');
    await fireEvent.click(screen.getByRole('button', { name: 'already have an account? log in' }));
    expect(errorLine()).toBe('');
    expect(emailField().value).toBe('not an address');
    expect(passwordField()!.value).toBe('secret12');
  });
});

describe('local checks and what is sent', () => {
  test.each([
    { mode: 'login', email: 'ann', password: 'x', error: 'enter a valid email' },
    { mode: 'login', email: 'ann@example', password: 'x', error: 'enter a valid email' },
    { mode: 'login', email: 'ann@example.com', password: '', error: 'enter your password' },
    { mode: 'signup', email: 'ann@example.com', password: '1234567', error: 'password must be at least 8 characters' },
    { mode: 'code', email: '@.', password: undefined, error: 'enter a valid email' },
  ] as const)('$mode with "$email" / "$password" is refused without a request', async ({ mode, email, password, error }) => {
    open(mode);
    await fillForm(email, password);
    await fireEvent.click(submit());
    await settle();
    expect(errorLine()).toBe(error);
    expect(spies.loginPassword).not.toHaveBeenCalled();
    expect(spies.requestCode).not.toHaveBeenCalled();
  });

  test('a login password of one character is sent as typed', async () => {
    open('login');
    await fillForm('Ann@Example.com', 'x');
    await fireEvent.submit(submit().form!);
    await settle();
    expect(spies.loginPassword).toHaveBeenCalledWith('Ann@Example.com', 'x');
  });

  test.each(['1234', '12a45', ''])('code "%s" is refused locally', async (code) => {
    await toCodeStep('code');
    await fireEvent.input(codeField(), { target: { value: code } });
    await fireEvent.click(submit());
    expect(errorLine()).toBe('enter the 5-digit code');
    expect(spies.verifyCode).not.toHaveBeenCalled();
  });

  test.each([
    { mode: 'signup', password: 'long enough', sent: 'long enough' },
    { mode: 'code', password: undefined, sent: undefined },
  ] as const)('"$mode" verifies the code with the drawn background and its password', async ({ mode, password, sent }) => {
    await toCodeStep(mode, password);
    await fireEvent.input(codeField(), { target: { value: '00000' } });
    await fireEvent.click(submit());
    await settle();
    const background = sessionStorage.getItem('marblequill.landingBg');
    expect(BOARD_BACKGROUNDS).toContain(background);
    expect(spies.verifyCode).toHaveBeenCalledWith('ann@example.com', '00000', background, sent);
  });

  test('every opening writes a newly drawn background', async () => {
    const draws = vi.spyOn(Math, 'random').mockReturnValueOnce(0).mockReturnValueOnce(0).mockReturnValueOnce(0.99).mockReturnValueOnce(0.99);
    open('login');
    expect(sessionStorage.getItem('marblequill.landingBg')).toBe(BOARD_BACKGROUNDS[0]);
    cleanup();
    open('login');
    expect(sessionStorage.getItem('marblequill.landingBg')).toBe(BOARD_BACKGROUNDS[5]);
    draws.mockRestore();
  });
});

describe('failures and busy', () => {
  test.each([
    { step: 'password login', error: 'wrong email or password', mode: 'login' },
    { step: 'code request', error: 'could not send code — try again', mode: 'code' },
  ] as const)('a failed $step shows its one text and keeps the fields', async ({ mode, error }) => {
    spies.loginPassword.mockRejectedValue(new TypeError('Failed to fetch'));
    spies.requestCode.mockRejectedValue(new Error('429'));
    open(mode);
    await fillForm('ann@example.com', mode === 'login' ? 'pw' : undefined);
    await fireEvent.click(submit());
    await settle();
    expect(errorLine()).toBe(error);
    expect(emailField().value).toBe('ann@example.com');
    expect(submit().disabled).toBe(false);
  });

  test('a refused code keeps the code and allows another try', async () => {
    spies.verifyCode.mockRejectedValueOnce(new Error('401'));
    await toCodeStep('code');
    await fireEvent.input(codeField(), { target: { value: '12345' } });
    await fireEvent.click(submit());
    await settle();
    expect(errorLine()).toBe('invalid or expired code');
    expect(codeField().value).toBe('12345');
    await fireEvent.click(submit());
    await settle();
    expect(spies.verifyCode).toHaveBeenCalledTimes(2);
  });

  test('while busy no way of closing works, and the form cannot be sent twice', async () => {
    const pending = deferred<User>();
    spies.loginPassword.mockReturnValue(pending.promise);
    open('login');
    await fillForm('ann@example.com', 'pw');
    await fireEvent.click(submit());
    expect(submit().textContent?.trim()).toBe('logging in…');
    await fireEvent.submit(submit().form!);
    await fireEvent.keyDown(emailField(), { key: 'Escape' });
    await fireEvent.keyDown(window, { key: 'Escape' });
    await fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    await fireEvent.click(document.querySelector('.overlay')!);
    expect(onClose).not.toHaveBeenCalled();
    expect(spies.loginPassword).toHaveBeenCalledTimes(1);
    pending.resolve(user);
    await settle();
    await fireEvent.keyDown(emailField(), { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  test('"← back" returns to the form with the address and password kept', async () => {
    await toCodeStep('signup', 'long enough');
    await fireEvent.click(screen.getByRole('button', { name: '← back' }));
    expect(emailField().value).toBe('ann@example.com');
    expect(passwordField()!.value).toBe('long enough');
  });
});

describe('invitation preview', () => {
  const preview: InvitationPreview = { email: 'invited@example.com', inviter_email: 'o@example.com', board_name: 'Team' };

  test('fills the address over what was typed meanwhile', async () => {
    sessionStorage.setItem('marblequill.pendingInvite', 'tok');
    const answer = deferred<InvitationPreview>();
    spies.peekInvitation.mockReturnValue(answer.promise);
    open('login');
    await fillForm('someone@else.com');
    answer.resolve(preview);
    await settle();
    expect(spies.peekInvitation).toHaveBeenCalledWith('tok');
    expect(emailField().value).toBe('invited@example.com');
  });

  test('a failed preview is silent', async () => {
    sessionStorage.setItem('marblequill.pendingInvite', 'tok');
    open('login');
    await fillForm('typed@example.com');
    await settle();
    expect(emailField().value).toBe('typed@example.com');
    expect(errorLine()).toBe('');
  });

  test('an answer that comes after a code was asked for leaves the address the code went to', async () => {
    sessionStorage.setItem('marblequill.pendingInvite', 'tok');
    const answer = deferred<InvitationPreview>();
    spies.peekInvitation.mockReturnValue(answer.promise);
    await toCodeStep('code');
    answer.resolve(preview);
    await settle();
    await fireEvent.input(codeField(), { target: { value: '54321' } });
    await fireEvent.click(submit());
    await settle();
    expect(spies.verifyCode).toHaveBeenCalledWith('ann@example.com', '54321', expect.any(String), undefined);
  });
});
