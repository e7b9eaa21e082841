// Browser-test helpers for the notebook drawer.
import type { Locator, Page } from 'playwright-core';
import { readStoredAll } from './harness';

export function drawer(page: Page): Locator {
  return page.getByRole('complementary', { name: 'Board notebook' });
}

/** Opens the drawer from the header and waits for it to finish loading. */
export async function openNotebook(page: Page): Promise<void> {
  await page.locator('[data-notebook-toggle]').click();
  await drawer(page).waitFor();
  await drawer(page).getByText('opening the notebook…').waitFor({ state: 'detached' });
}

/** Every board's notebook pages as the page's database holds them. */
export function storedNotebooks(page: Page): Promise<{ title: string; body: string }[][]> {
  return readStoredAll(page, 'notebook');
}
