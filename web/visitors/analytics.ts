// The web-analytics tag: page views are what the tag records itself; the page sends nothing else.
import { ANALYTICS_MEASUREMENT_ID, ANALYTICS_TAG_URL } from '../config';
import { isDesktopShell, isExtensionPage } from '../data/env';

type TagWindow = Window & { dataLayer?: unknown[]; gtag?: (...args: unknown[]) => void };

export interface TagSettings {
  measurementId: string;
  tagUrl: string;
}

/**
 * Adds the tag on the web site only. Not on the extension page, and not inside the desktop shell, where a
 * remote script would run next to the shell's bridge. Without an id or address nothing leaves the machine.
 */
export function injectAnalyticsTag(settings: TagSettings = { measurementId: ANALYTICS_MEASUREMENT_ID, tagUrl: ANALYTICS_TAG_URL }): void {
  if (typeof window === 'undefined' || isExtensionPage() || isDesktopShell()) return;
  const id = settings.measurementId.trim();
  const base = settings.tagUrl.trim().replace(/\/+$/, '');
  if (!id || !base) return;

  const script = document.createElement('script');
  script.async = true;
  script.src = `${base}/gtag/js?id=${encodeURIComponent(id)}`;
  document.head.appendChild(script);

  const w = window as TagWindow;
  const layer = (w.dataLayer = Array.isArray(w.dataLayer) ? w.dataLayer : []);
  w.gtag = function gtag() {
    // The tag reads each call's `arguments` object, not a copied array.
    // eslint-disable-next-line prefer-rest-params
    layer.push(arguments);
  };
  w.gtag('js', new Date());
  w.gtag('config', id);
}
