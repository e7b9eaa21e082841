// Where the page runs: desktop shell, browser-extension page or a plain browser.
import shell from '../../src/shell_constants.json';

export { EXTENSION_STORE_URL } from '../config';

export function isDesktopShell(): boolean {
  if (typeof window === 'undefined') return false;
  try {
    if (window.location?.protocol === `${shell.scheme}:`) return true;
    return (window as unknown as Record<string, unknown>)[shell.bridgeGlobal] != null;
  } catch {
    return false;
  }
}

/**
 * Inside the desktop shell: whether it runs on a Mac, as the shell's bridge says. The engine's own
 * platform is no guide: it may claim a Mac on any system.
 */
export function isShellOnMac(): boolean {
  if (typeof window === 'undefined') return false;
  try {
    const bridge = (window as unknown as Record<string, unknown>)[shell.bridgeGlobal] as { os?: unknown } | undefined;
    return bridge?.os === 'macos';
  } catch {
    return false;
  }
}

export function isExtensionPage(): boolean {
  if (typeof window === 'undefined') return false;
  try {
    return window.location?.protocol === 'chrome-extension:';
  } catch {
    return false;
  }
}

export function isDesktopChromium(userAgent?: string): boolean {
  const ua = userAgent ?? (typeof navigator !== 'undefined' ? navigator.userAgent ?? '' : '');
  const chromium = ua.includes('Chrome') || ua.includes('Chromium') || ua.includes('Edg');
  return chromium && !ua.includes('Mobile') && !ua.includes('Android');
}
