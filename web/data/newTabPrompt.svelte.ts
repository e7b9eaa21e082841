// Offers the browser extension to desktop Chromium users once they have finished a note.
import { isDesktopChromium, isDesktopShell, isExtensionPage } from './env';
import { readKey, writeKey } from './storage';

const UNLOCKED_KEY = 'marblequill.newTabPromptUnlocked';
const DISMISSED_KEY = 'marblequill.extensionBannerDismissed';

export class NewTabPromptStore {
  newTabPromptVisible = $state(false);

  init(): void {
    if (readKey('local', UNLOCKED_KEY) === '1') this.show();
  }

  maybeShowNewTabPrompt(): void {
    writeKey('local', UNLOCKED_KEY, '1');
    this.show();
  }

  eligible(): boolean {
    if (!isDesktopChromium() || isExtensionPage() || isDesktopShell()) return false;
    return readKey('local', DISMISSED_KEY) !== '1';
  }

  show(): void {
    if (!this.newTabPromptVisible && this.eligible()) this.newTabPromptVisible = true;
  }

  dismissNewTabPrompt(): void {
    this.newTabPromptVisible = false;
    writeKey('local', DISMISSED_KEY, '1');
  }
}

export const newTabPromptStore = new NewTabPromptStore();
