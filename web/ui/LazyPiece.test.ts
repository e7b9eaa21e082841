// @vitest-environment jsdom
import { cleanup, render, screen, waitFor } from '@testing-library/svelte';
import { createRawSnippet } from 'svelte';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { confirmStore } from '../data/confirm.svelte';
import LazyPiece from './LazyPiece.svelte';

afterEach(() => {
  cleanup();
  confirmStore.cleanup();
});

/** Draws the piece's name where the piece would stand. */
const children = createRawSnippet((name: () => unknown) => ({ render: () => `<p>${String(name())}</p>` }));

describe('a piece fetched on its first use', () => {
  test('is drawn once it has come, and nothing closes', async () => {
    const onGone = vi.fn();
    render(LazyPiece, { load: () => Promise.resolve('the editor'), onGone, children });
    await screen.findByText('the editor');
    expect(onGone).not.toHaveBeenCalled();
    expect(confirmStore.open).toBe(false);
  });

  test('whose files fail to come closes again and says so', async () => {
    const onGone = vi.fn();
    render(LazyPiece, { load: () => Promise.reject(new TypeError('Failed to fetch')), onGone, children });
    await waitFor(() => expect(onGone).toHaveBeenCalledTimes(1));
    expect(confirmStore.options?.message).toBe("That part of the page didn't load. Check the connection and try again.");
  });
});
