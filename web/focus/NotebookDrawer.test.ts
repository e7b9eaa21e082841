// @vitest-environment jsdom
import { cleanup, configure, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { tokenStore } from '../data/api';
import { authStore } from '../data/auth.svelte';
import { boardsStore } from '../data/boards.svelte';
import { cache } from '../data/cache';
import { confirmStore } from '../data/confirm.svelte';
import { PAGE_BODY_MAX, PAGE_TITLE_MAX } from '../data/limits';
import { syncChannel } from '../data/sync';
import { FakeService, freshBrowser } from '../data/testSupport';
import { makeBoard } from '../data/testRecords';
import { holdLayer } from '../ui/layers';
import type { NotebookPage } from '../data/types';
import NotebookDrawer from './NotebookDrawer.svelte';
import { session } from '../data/session.svelte';
import { seedBoards } from '../data/testSeeds';

// The database and the scripted service answer slowly on a busy machine.
configure({ asyncUtilTimeout: 10_000 });

Element.prototype.animate ??= function () {
  return { finished: Promise.resolve(), cancel() {}, onfinish: null } as unknown as Animation;
};

const BOARD = makeBoard({ id: 'b1', name: 'Home', created_at: 't' });
let svc: FakeService;
let releaseLayer: (() => void) | undefined;

function page(id: string, title: string, body = ''): NotebookPage {
  return { id, board_id: 'b1', title, body, position: 1, created_at: 't', updated_at: 't' };
}

async function mount(onClose = vi.fn()) {
  const view = render(NotebookDrawer, { board: BOARD, onClose });
  await waitFor(() => expect(screen.queryByText('opening the notebook…')).toBeNull());
  return { ...view, onClose };
}

beforeEach(async () => {
  await freshBrowser();
  svc = new FakeService().install();
  session.signedOut();
  session.end();
  confirmStore.cleanup();
  vi.spyOn(syncChannel, 'notify').mockImplementation(() => {});
});
afterEach(() => {
  releaseLayer?.();
  releaseLayer = undefined;
  cleanup();
  confirmStore.cleanup();
  session.end();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("the service's bounds", () => {
  it.each([
    { label: 'Page title', max: PAGE_TITLE_MAX, word: "that's the most a page title can hold" },
    { label: 'Page text', max: PAGE_BODY_MAX, word: "that's the most a page can hold" },
  ])('$label takes at most $max and says so once full', async ({ label, max, word }) => {
    await cache.putNotebook('b1', [page('p1', 'notes')]);
    await mount();
    const field = screen.getByLabelText(label) as HTMLInputElement;
    expect(field.maxLength).toBe(max);
    await fireEvent.input(field, { target: { value: 'x'.repeat(max - 1) } });
    expect(screen.queryByText(word)).toBeNull();
    await fireEvent.input(field, { target: { value: 'x'.repeat(max) } });
    expect(screen.getByRole('status').textContent).toBe(word);
  });
});

describe('closing', () => {
  it.each([
    ['the note editor', () => seedBoards({ creatingForBoardId: 'b1' })],
    ['the sketch pad', () => seedBoards({ drawingMode: true })],
    ['a question', () => void confirmStore.show({ message: 'sure?', cancelText: 'no' })],
    // Reached by Tab from the drawer: the bin, a menu or the timer's popover opens above it.
    ['a dialog or menu opened from it', () => (releaseLayer = holdLayer())],
  ])('Escape under %s keeps the drawer', async (_name, openAbove) => {
    const { onClose } = await mount();
    openAbove();
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
  });

  it('Escape on its own closes it once, and not while an input method composes', async () => {
    const { onClose } = await mount();
    await fireEvent.keyDown(window, { key: 'Escape', isComposing: true });
    expect(onClose).not.toHaveBeenCalled();
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('a press closes it only outside the drawer and the notebook toggle', async () => {
    await cache.putNotebook('b1', [page('p1', 'notes')]);
    const toggle = document.body.appendChild(document.createElement('button'));
    toggle.setAttribute('data-notebook-toggle', '');
    const icon = toggle.appendChild(document.createElement('span'));
    const { onClose } = await mount();
    await fireEvent.pointerDown(screen.getByLabelText('Page title'));
    await fireEvent.pointerDown(icon);
    expect(onClose).not.toHaveBeenCalled();
    await fireEvent.pointerDown(document.body);
    expect(onClose).toHaveBeenCalledTimes(1);
    toggle.remove();
  });

  it('going away mid-edit saves to the board it was opened for', async () => {
    tokenStore.set('tok');
    session.signedIn({ id: 'u1', email: 'a@b.c', created_at: 't' });
    svc.pages.set('b1', [page('p1', 'notes')]);
    const { unmount } = await mount();
    await waitFor(() => expect(svc.calls.some((c) => c.method === 'GET')).toBe(true));
    await fireEvent.input(screen.getByPlaceholderText('scribble away…'), { target: { value: 'before the switch' } });
    expect(screen.getByText('saving…')).toBeTruthy();
    seedBoards({ activeBoardId: 'b2' });
    unmount();
    await waitFor(() => expect(svc.pages.get('b1')![0].body).toBe('before the switch'));
    expect(svc.writes()).toEqual(['PATCH /boards/b1/notebook/p1']);
  });
});

describe('pages', () => {
  it('signed in, offline, nothing cached: "start scribbling" says so and stays empty', async () => {
    tokenStore.set('tok');
    session.signedIn({ id: 'u1', email: 'a@b.c', created_at: 't' });
    vi.stubGlobal('fetch', () => Promise.reject(new TypeError('Failed to fetch')));
    await mount();
    const alert = vi.spyOn(confirmStore, 'alert').mockResolvedValue(true);
    await fireEvent.click(screen.getByText('start scribbling'));
    await waitFor(() => expect(alert).toHaveBeenCalledWith("couldn't create a page — are you offline?"));
    expect(screen.getByText('a quiet page next to the wall.')).toBeTruthy();
  });

  it('a new page takes the focus with its title selected; tabs show stored titles as text', async () => {
    await cache.putNotebook('b1', [page('p1', '<b>bold</b>', 'x')]);
    await mount();
    expect(screen.getByRole('button', { name: '<b>bold</b>' })).toBeTruthy();
    await fireEvent.click(screen.getByLabelText('New page'));
    const title = (await screen.findByDisplayValue('page 2')) as HTMLInputElement;
    await waitFor(() => expect(document.activeElement).toBe(title));
    expect([title.selectionStart, title.selectionEnd]).toEqual([0, 'page 2'.length]);
  });

  it('tearing out asks first and names the page', async () => {
    await cache.putNotebook('b1', [page('p1', 'notes'), page('p2', 'plans')]);
    await mount();
    await fireEvent.click(screen.getByRole('button', { name: 'plans' }));
    const show = vi.spyOn(confirmStore, 'show').mockResolvedValue(false);
    await fireEvent.click(screen.getByLabelText('Delete page'));
    expect(show.mock.calls[0][0]).toMatchObject({
      title: 'Tear out this page?',
      message: '“plans” and everything on it will be gone for good.',
      confirmText: 'Tear out',
      cancelText: 'Keep it',
      danger: true,
    });
    expect(screen.getByRole('button', { name: 'plans' })).toBeTruthy();
  });

  it('the expanded flag is read at opening and written on each toggle', async () => {
    localStorage.setItem('marblequill.notebookExpanded', '1');
    await mount();
    expect(document.querySelector('.drawer.expanded')).toBeTruthy();
    await fireEvent.click(screen.getByLabelText('Shrink notebook'));
    expect(localStorage.getItem('marblequill.notebookExpanded')).toBe('0');
    expect(screen.getByLabelText('Expand notebook').getAttribute('title')).toBe('expand');
  });
});
