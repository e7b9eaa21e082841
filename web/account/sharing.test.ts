// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { api, ApiError } from '../data/api';
import { authStore } from '../data/auth.svelte';
import { boardsStore } from '../data/boards.svelte';
import { confirmStore } from '../data/confirm.svelte';
import { deferred, MemoryStorage } from '../data/testSupport';
import { makeBoard } from '../data/testRecords';
import type { BoardAccess, InvitationAcceptResult, User } from '../data/types';
import BoardTabs from '../board/BoardTabs.svelte';
import { leaveBoardQuestion } from '../board/testQuestions';
import ConfirmDialog from '../ui/ConfirmDialog.svelte';
import HistoryDialog from './HistoryDialog.svelte';
import InvitationAcceptor from './InvitationAcceptor.svelte';
import ShareDialog from './ShareDialog.svelte';
import { session } from '../data/session.svelte';
import { seedBoards, seedSessionCheck } from '../data/testSeeds';

const HOSTILE = '<img src=x onerror=alert(1)>';
const ann: User = { id: 'u1', email: 'ann@example.com', created_at: '2026-01-01T00:00:00.000Z' };
const bob: User = { id: 'u2', email: 'bob@example.com', created_at: '2026-01-01T00:00:00.000Z' };
const access: BoardAccess = {
  members: [
    { user_id: 'u1', email: 'ann@example.com', role: 'owner' },
    { user_id: 'u2', email: 'bob@example.com', role: 'editor' },
  ],
  invitations: [{ id: 'i1', email: 'cy@example.com', expires_at: new Date(Date.now() + 7 * 86_400_000).toISOString() }],
};

const spies = {
  loadAccess: vi.spyOn(api, 'getAccess'),
  inviteMember: vi.spyOn(api, 'inviteMember'),
  revokeInvitation: vi.spyOn(api, 'revokeInvitation'),
  removeMember: vi.spyOn(boardsStore, 'removeMember'),
  leaveBoard: vi.spyOn(boardsStore, 'leaveBoard'),
  acceptInvitation: vi.spyOn(boardsStore, 'acceptInvitation'),
  logout: vi.spyOn(authStore, 'logout'),
  fetchHistory: vi.spyOn(api, 'fetchHistory'),
};

beforeEach(() => {
  for (const s of Object.values(spies)) s.mockReset();
  spies.loadAccess.mockResolvedValue(access);
  for (const s of [spies.inviteMember, spies.revokeInvitation, spies.removeMember, spies.leaveBoard, spies.logout]) s.mockResolvedValue(undefined);
  spies.fetchHistory.mockResolvedValue([]);
  vi.stubGlobal('sessionStorage', new MemoryStorage());
  seedSessionCheck(false);
  session.signedIn(ann);
  seedBoards({ boards: [makeBoard({ id: 'b1', name: 'Home', user_id: 'u1' }), makeBoard({ id: 'b9', name: 'Team', user_id: 'u7' })], activeBoardId: 'b1' });
});
afterEach(() => {
  cleanup();
  confirmStore.cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  session.signedOut();
});

const settle = () => new Promise((r) => setTimeout(r, 0));
const card = () => screen.getByRole('alertdialog', { name: 'Invitation' });
const text = (el: Element) => el.textContent!.replace(/\s+/g, ' ').trim();

describe('share dialog', () => {
  const openShare = (id = 'b1', onClose = vi.fn()) => {
    render(ShareDialog, { board: boardsStore.boards.find((b) => b.id === id)!, onClose });
    return onClose;
  };
  const field = () => screen.getByPlaceholderText('friend@example.com') as HTMLInputElement;
  const send = async (value: string) => {
    await fireEvent.input(field(), { target: { value } });
    await fireEvent.click(screen.getByRole('button', { name: 'send' }));
    await settle();
  };

  test('the owner sees the form, the pending invitation and a "remove" on editors only', async () => {
    openShare();
    expect(screen.getByText('loading…')).toBeTruthy();
    await settle();
    expect(document.activeElement).toBe(field());
    expect(text(screen.getByRole('heading', { level: 2 }))).toBe('share "Home"');
    const rows = [...document.querySelectorAll('li')].map(text);
    expect(rows).toEqual(['cy@example.com 7 days left revoke', 'ann@example.com owner', 'bob@example.com editor remove']);
  });

  test('a member sees the members without buttons, no invitations, and can leave', async () => {
    session.signedIn(bob);
    spies.loadAccess.mockResolvedValue({ members: access.members, invitations: [] });
    const onClose = openShare('b9');
    await settle();
    expect(text(screen.getByRole('heading', { level: 2 }))).toBe('access "Team"');
    expect(screen.queryByPlaceholderText('friend@example.com')).toBeNull();
    expect(screen.queryAllByRole('button', { name: /remove|revoke/ })).toHaveLength(0);
    await fireEvent.click(screen.getByRole('button', { name: 'leave this board' }));
    expect(confirmStore.options).toEqual(leaveBoardQuestion('Team'));
    confirmStore.confirm();
    await settle();
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(spies.leaveBoard).toHaveBeenCalledWith('b9');
  });

  test('an address is sent trimmed and in lower case; the field empties and the lists reload', async () => {
    openShare();
    await settle();
    await send('  Ann@Example.COM ');
    expect(spies.inviteMember).toHaveBeenCalledWith('b1', 'ann@example.com');
    expect(field().value).toBe('');
    expect(spies.loadAccess).toHaveBeenCalledTimes(2);
  });

  test.each([
    { failure: new ApiError(409, 'conflict'), shown: "they're already a member" },
    { failure: new ApiError(400, "you can't invite yourself"), shown: "you can't invite yourself" },
    { failure: new ApiError(400, 'POST /boards/b1/invitations -> 400'), shown: 'POST /boards/b1/invitations -> 400' },
    { failure: new ApiError(500, 'database is locked'), shown: 'invitation failed' },
    { failure: new TypeError('Failed to fetch'), shown: 'invitation failed' },
  ])('$failure shows "$shown" and keeps the address', async ({ failure, shown }) => {
    spies.inviteMember.mockRejectedValue(failure);
    openShare();
    await settle();
    await send('dee@example.com');
    expect(screen.getByRole('alert').textContent).toBe(shown);
    expect(field().value).toBe('dee@example.com');
    expect((screen.getByRole('button', { name: 'send' }) as HTMLButtonElement).disabled).toBe(false);
  });

  test('a text that is no address is refused before any request', async () => {
    openShare();
    await send('dee@localhost');
    expect(screen.getByRole('alert').textContent).toBe('enter a valid email');
    expect(spies.inviteMember).not.toHaveBeenCalled();
  });

  test.each([
    { hours: 36, shown: '2 days left' },
    { hours: 12, shown: '1 day left' },
    { hours: 11, shown: 'expires soon' },
    { hours: -5, shown: 'expires soon' },
  ])('an invitation ending in $hours h shows "$shown"', async ({ hours, shown }) => {
    const now = Date.parse('2026-06-10T12:00:00.000Z');
    vi.useFakeTimers({ now, toFake: ['Date'] });
    spies.loadAccess.mockResolvedValue({ ...access, invitations: [{ id: 'i1', email: 'cy@example.com', expires_at: new Date(now + hours * 3_600_000).toISOString() }] });
    openShare();
    await settle();
    expect(screen.getByText(shown)).toBeTruthy();
  });

  test.each([
    { button: 'revoke', title: 'Revoke invitation?', message: 'cy@example.com will no longer be able to join this board.', call: 'revokeInvitation', args: ['b1', 'i1'] },
    { button: 'remove', title: 'Remove member?', message: 'bob@example.com will lose access to this board immediately.', call: 'removeMember', args: ['b1', 'u2'] },
  ] as const)('"$button" asks first; a refusal is swallowed and the lists reload', async ({ button, title, message, call, args }) => {
    spies[call].mockRejectedValue(new ApiError(404, 'gone'));
    openShare();
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: button }));
    expect(confirmStore.options).toMatchObject({ title, message, cancelText: 'Cancel', danger: true });
    confirmStore.decline();
    await settle();
    expect(spies[call]).not.toHaveBeenCalled();
    expect(spies.loadAccess).toHaveBeenCalledTimes(1);
    await fireEvent.click(screen.getByRole('button', { name: button }));
    confirmStore.confirm();
    await settle();
    expect(spies[call]).toHaveBeenCalledWith(...args);
    expect(spies.loadAccess).toHaveBeenCalledTimes(2);
  });

  test('Escape on "Remove member?" answers the question and keeps the dialog', async () => {
    render(ConfirmDialog);
    const onClose = openShare();
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: 'remove' }));
    await fireEvent.keyDown(screen.getByRole('alertdialog'), { key: 'Escape' });
    await settle();
    expect(confirmStore.open).toBe(false);
    expect(onClose).not.toHaveBeenCalled();
    expect(spies.removeMember).not.toHaveBeenCalled();
    await fireEvent.keyDown(field(), { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  test('only the newest load is shown and ends "loading…"', async () => {
    const opening = deferred<BoardAccess>();
    const afterInvite = deferred<BoardAccess>();
    spies.loadAccess.mockReturnValueOnce(opening.promise).mockReturnValueOnce(afterInvite.promise);
    openShare();
    await send('dee@example.com');
    opening.resolve({ members: [access.members[0]], invitations: [] });
    await settle();
    expect(screen.getByText('loading…')).toBeTruthy();
    afterInvite.resolve(access);
    await settle();
    expect([...document.querySelectorAll('li')]).toHaveLength(3);
  });
});

describe('from the board tabs', () => {
  test("a signed-in share opens the dialog for that board; it goes with the board and does not come back", async () => {
    render(BoardTabs);
    await fireEvent.click(screen.getByRole('button', { name: 'Board options' }));
    await fireEvent.click(screen.getByRole('menuitem', { name: 'share / manage access' }));
    await settle();
    expect(text(await screen.findByRole('heading', { level: 2 }, { timeout: 5000 }))).toBe('share "Home"');
    const [home, team] = boardsStore.boards;
    seedBoards({ boards: [team] });
    await settle();
    expect(screen.queryByRole('dialog', { name: 'Share board' })).toBeNull();
    seedBoards({ boards: [home, team] });
    await settle();
    expect(screen.queryByRole('dialog', { name: 'Share board' })).toBeNull();
  });
});

describe('invitation acceptor', () => {
  const joined: InvitationAcceptResult = { board_id: 'b9', board_name: 'Team' };
  const pending = () => sessionStorage.getItem('marblequill.pendingInvite');

  beforeEach(() => {
    sessionStorage.setItem('marblequill.pendingInvite', 'tok');
    spies.acceptInvitation.mockResolvedValue(joined);
  });

  test('waits for the session check, then accepts once and shows the toast for 3.5 s', async () => {
    vi.useFakeTimers();
    seedSessionCheck(true);
    render(InvitationAcceptor);
    await vi.advanceTimersByTimeAsync(0);
    expect(spies.acceptInvitation).not.toHaveBeenCalled();
    seedSessionCheck(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(spies.acceptInvitation.mock.calls).toEqual([['tok']]);
    expect(pending()).toBeNull();
    expect(text(screen.getByRole('button', { name: 'Joined board' }))).toBe('✓ joined Team');
    await vi.advanceTimersByTimeAsync(3499);
    expect(screen.queryByRole('button', { name: 'Joined board' })).toBeTruthy();
    await vi.advanceTimersByTimeAsync(1);
    expect(screen.queryByRole('button', { name: 'Joined board' })).toBeNull();
  });

  test.each([
    { failure: new ApiError(403, 'other address'), title: 'wrong account', body: "this invitation was sent to a different email than the one you're logged in with (ann@example.com).", buttons: ['cancel', 'log out and try again'] },
    { failure: new ApiError(410, 'expired'), title: 'invitation expired', body: "this invitation has expired or been revoked. ask the board's owner to send you a new one.", buttons: ['ok'] },
    { failure: new ApiError(404, 'nope'), title: 'invalid link', body: "we couldn't find that invitation. the link may be malformed.", buttons: ['ok'] },
    { failure: new ApiError(401, 'session expired'), title: "couldn't join", body: 'session expired', buttons: ['ok'] },
    { failure: new TypeError('Failed to fetch'), title: "couldn't join", body: 'something went wrong', buttons: ['ok'] },
  ])('$failure gives "$title" and keeps the pending invitation', async ({ failure, title, body, buttons }) => {
    spies.acceptInvitation.mockRejectedValue(failure);
    render(InvitationAcceptor);
    await settle();
    expect(within(card()).getByRole('heading').textContent).toBe(title);
    expect(text(card().querySelector('p')!)).toBe(body);
    expect(within(card()).getAllByRole('button').map((b) => b.textContent)).toEqual(buttons);
    expect(pending()).toBe('tok');
  });

  test('"ok" ends every attempt, also after signing out and in again', async () => {
    spies.acceptInvitation.mockRejectedValue(new ApiError(410, 'expired'));
    render(InvitationAcceptor);
    await settle();
    await fireEvent.click(within(card()).getByRole('button', { name: 'ok' }));
    expect(pending()).toBeNull();
    session.signedOut();
    await settle();
    session.signedIn(bob);
    await settle();
    expect(spies.acceptInvitation).toHaveBeenCalledTimes(1);
  });

  test('"log out and try again" makes no second attempt with that account; the next sign-in accepts', async () => {
    const signingOut = deferred();
    spies.logout.mockReturnValue(signingOut.promise);
    spies.acceptInvitation.mockRejectedValueOnce(new ApiError(403, 'other address'));
    render(InvitationAcceptor);
    await settle();
    await fireEvent.click(within(card()).getByRole('button', { name: 'log out and try again' }));
    await settle();
    expect(spies.logout).toHaveBeenCalledTimes(1);
    expect(spies.acceptInvitation).toHaveBeenCalledTimes(1);
    session.signedOut();
    signingOut.resolve();
    await settle();
    expect(pending()).toBe('tok');
    session.signedIn(bob);
    await settle();
    expect(spies.acceptInvitation).toHaveBeenCalledTimes(2);
    expect(text(screen.getByRole('button', { name: 'Joined board' }))).toBe('✓ joined Team');
  });
});

describe('names from the service are text, never markup', () => {
  afterEach(() => expect(document.querySelector('img')).toBeNull());

  test('share title', async () => {
    seedBoards({ boards: [makeBoard({ id: 'b1', name: HOSTILE, user_id: 'u1' })] });
    render(ShareDialog, { board: boardsStore.boards[0], onClose: vi.fn() });
    expect(screen.getByRole('heading', { level: 2 }).textContent).toContain(HOSTILE);
  });

  test('toast', async () => {
    sessionStorage.setItem('marblequill.pendingInvite', 'tok');
    spies.acceptInvitation.mockResolvedValue({ board_id: 'b9', board_name: HOSTILE });
    render(InvitationAcceptor);
    await settle();
    expect(screen.getByRole('button', { name: 'Joined board' }).querySelector('b')!.textContent).toBe(HOSTILE);
  });

  test('history', async () => {
    seedBoards({ boards: [makeBoard({ id: 'b1', name: HOSTILE })] });
    render(HistoryDialog, { onClose: vi.fn() });
    await settle();
    expect(screen.getByText(`everything you finished on "${HOSTILE}"`)).toBeTruthy();
  });

  test('"wrong account"', async () => {
    session.signedIn({ ...ann, email: HOSTILE });
    sessionStorage.setItem('marblequill.pendingInvite', 'tok');
    spies.acceptInvitation.mockRejectedValue(new ApiError(403, 'other address'));
    render(InvitationAcceptor);
    await settle();
    expect(card().querySelector('b')!.textContent).toBe(HOSTILE);
  });
});
