// Holds the browser's offer to install the page as an app, so the landing can show its own button.

/** The parts of the browser's install-offer event the store uses. */
export interface InstallOffer extends Event {
  prompt?: () => Promise<unknown>;
  userChoice?: Promise<unknown>;
}

export class InstallPromptStore {
  canInstall = $state(false);
  installed = $state(false);
  deferred: InstallOffer | null = null;
  #listening = false;

  init(): void {
    if (typeof window === 'undefined' || this.#listening) return;
    this.#listening = true;
    window.addEventListener('beforeinstallprompt', (event) => {
      // Keep the browser's own install bar away; the landing offers the install instead.
      event.preventDefault();
      this.deferred = event as InstallOffer;
      this.canInstall = true;
    });
    window.addEventListener('appinstalled', () => {
      this.installed = true;
      this.canInstall = false;
      this.deferred = null;
    });
  }

  async promptInstall(): Promise<void> {
    const offer = this.deferred;
    if (!offer) return;
    // Taken before anything is shown: the button goes at once and an offer is never shown twice.
    this.deferred = null;
    this.canInstall = false;
    try {
      await offer.prompt?.();
      await offer.userChoice;
    } catch {
      // A refused or broken offer is simply gone; an accepted one shows up as "appinstalled".
    }
  }
}

export const installPromptStore = new InstallPromptStore();

/** The page runs as an installed app (or from the iOS home screen). */
export function isStandalone(): boolean {
  if (typeof window === 'undefined') return false;
  try {
    if (window.matchMedia?.('(display-mode: standalone)').matches) return true;
  } catch {
    // no media queries
  }
  return (window.navigator as Navigator & { standalone?: boolean }).standalone === true;
}

/** The page runs on an iPhone, iPad or iPod, including an iPad that presents itself as a Mac. */
export function isIosDevice(): boolean {
  if (typeof navigator === 'undefined') return false;
  const ua = navigator.userAgent ?? '';
  if (/iPad|iPhone|iPod/.test(ua)) return true;
  return navigator.platform === 'MacIntel' && (navigator.maxTouchPoints ?? 0) > 1;
}
