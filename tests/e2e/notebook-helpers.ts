// Browser-test helpers for the notebook drawer and the quote of the day.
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

/** Collects what the page writes to the console and every uncaught error; a quiet page leaves it empty. */
export function quietConsole(page: Page): string[] {
  const problems: string[] = [];
  page.on('console', (m) => {
    // The web-app manifest is not part of this build yet; its fallback page is no manifest.
    if (!m.text().startsWith('Manifest:')) problems.push(`${m.type()}: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`error: ${e.message}`));
  return problems;
}

/** Every board's notebook pages as the page's database holds them. */
export function storedNotebooks(page: Page): Promise<{ title: string; body: string }[][]> {
  return readStoredAll(page, 'notebook');
}
