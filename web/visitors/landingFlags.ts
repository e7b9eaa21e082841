// Which next steps the guest landing offers, from where the page runs. Fixed for the landing's life.
import { isDesktopChromium, isDesktopShell, isExtensionPage } from '../data/env';
import { isIosDevice, isStandalone } from './installPrompt.svelte';

export interface LandingEnvironment {
  userAgent: string;
  maxTouchPoints: number;
  inShell: boolean;
  extensionPage: boolean;
  standalone: boolean;
  ios: boolean;
}

export interface LandingFlags {
  /** Offer the Mac download. */
  mac: boolean;
  /** Offer the home-screen tip. */
  ios: boolean;
  /** Offer the browser extension first. */
  chromeDesktop: boolean;
  /** Already running as an installed app. */
  standalone: boolean;
}

export function landingFlags(env: LandingEnvironment): LandingFlags {
  const elsewhere = env.inShell || env.standalone;
  return {
    // An iPhone's agent says "like Mac OS X"; whatever its touch report, it gets no Mac download.
    mac: /Macintosh|Mac OS X/i.test(env.userAgent) && env.maxTouchPoints <= 1 && !env.ios && !elsewhere,
    ios: env.ios && !elsewhere,
    chromeDesktop: isDesktopChromium(env.userAgent) && !env.extensionPage && !elsewhere,
    standalone: env.standalone,
  };
}

/**
 * The install button shows for a held offer, except where the extension or the Mac app is offered instead,
 * and never inside the installed app itself.
 */
export function showInstall(flags: LandingFlags, canInstall: boolean, installed: boolean): boolean {
  return canInstall && !installed && !flags.mac && !flags.chromeDesktop && !flags.standalone;
}

export function currentLandingEnvironment(): LandingEnvironment {
  const nav = typeof navigator === 'undefined' ? undefined : navigator;
  return {
    userAgent: nav?.userAgent ?? '',
    maxTouchPoints: nav?.maxTouchPoints ?? 0,
    inShell: isDesktopShell(),
    extensionPage: isExtensionPage(),
    standalone: isStandalone(),
    ios: isIosDevice(),
  };
}
