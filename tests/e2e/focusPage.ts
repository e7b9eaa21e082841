// Browser-test helpers for the focus timer: counters for what a phase end puts out (notices, chimes,
// notifications) and the widget's clicks.
import type { BrowserContext, Page } from 'playwright-core';

export interface EndLog {
  notices: string[];
  /** each oscillator started, as its frequency rounded to whole hertz */
  tones: number[];
  notifications: { title: string; body: string }[];
}

/**
 * Before every document of the context: a granted Notification that only records, a recorder of
 * started oscillators and of every notice that appears.
 */
export async function countEnds(context: BrowserContext): Promise<void> {
  await context.addInitScript(() => {
    const log = { notices: [] as string[], tones: [] as number[], notifications: [] as { title: string; body: string }[] };
    (window as any).__ends = log;
    class RecordingNotification {
      static permission = 'granted';
      static requestPermission() {
        return Promise.resolve('granted');
      }
      constructor(title: string, options?: { body?: string }) {
        log.notifications.push({ title, body: options?.body ?? '' });
      }
    }
    (window as any).Notification = RecordingNotification;
    const start = OscillatorNode.prototype.start;
    OscillatorNode.prototype.start = function (this: OscillatorNode, ...args: [number?]) {
      log.tones.push(Math.round(this.frequency.value));
      return start.apply(this, args);
    };
    new MutationObserver((records) => {
      for (const r of records)
        for (const n of r.addedNodes)
          if (n instanceof HTMLElement && n.matches('button.flash')) log.notices.push(n.innerText.replace(/\s+/g, ' ').trim());
    }).observe(document, { childList: true, subtree: true });
  });
}

export const RISING = [523, 659, 784];
export const FALLING = [784, 659, 523];

export function endLog(page: Page): Promise<EndLog> {
  return page.evaluate(() => (window as any).__ends);
}

export const trigger = (page: Page) => page.locator('.pomo .trigger');

/** Opens the popover, chooses length and note, and starts. */
export async function startFocus(page: Page, minutes: 15 | 25 | 50, noteName?: string): Promise<void> {
  await trigger(page).click();
  const pop = page.getByRole('dialog', { name: 'Focus timer' });
  await pop.getByRole('button', { name: new RegExp(`^${minutes}`) }).click();
  if (noteName) await pop.locator('select').selectOption({ label: noteName });
  await pop.getByRole('button', { name: `start ${minutes}-min focus` }).click();
}

/** Presses one of the control view's buttons ("start", "pause", "stop"…), opening the popover first. */
export async function control(page: Page, name: string): Promise<void> {
  const pop = page.getByRole('dialog', { name: 'Focus timer' });
  if (!(await pop.isVisible())) await trigger(page).click();
  await pop.getByRole('button', { name, exact: true }).click();
}
