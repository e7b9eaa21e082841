// Build step for the page's static files: the help pages with the site's settings filled in, the
// extension manifest with the service's origin allowed, and the PNG icons drawn from the favicon.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { Resvg } from '@resvg/resvg-js';
import type { Plugin } from 'vite';

export interface DeliverySettings {
  siteUrl: string;
  contactEmail: string;
  apiBaseUrl: string;
  /** The extension resolves no clean paths, so its help pages link to the files themselves. */
  extension: boolean;
}

const BOARD_BACKGROUND = '#b6884f';
const HELP_PAGES = ['how-to', 'faq', 'changelog', 'privacy'];

/** Every icon drawn from the favicon: file, size, and the note's scale on a board-coloured square (none: transparent). */
export const ICONS: readonly { file: string; size: number; backdrop?: number }[] = [
  { file: 'icons/icon-16.png', size: 16 },
  { file: 'icons/icon-48.png', size: 48 },
  { file: 'icons/icon-128.png', size: 128 },
  { file: 'icons/pwa-192.png', size: 192 },
  { file: 'icons/pwa-512.png', size: 512 },
  // Masks keep a centred circle of 80%: the note shrinks to stay inside it.
  { file: 'icons/pwa-maskable-512.png', size: 512, backdrop: 0.62 },
  { file: 'icons/apple-touch-icon.png', size: 180, backdrop: 0.8 },
];

function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

export function renderIcon(faviconSvg: string, size: number, backdrop?: number): Buffer {
  let svg = faviconSvg;
  if (backdrop !== undefined) {
    const inner = faviconSvg.replace(/^[\s\S]*?<svg[^>]*>/, '').replace(/<\/svg>\s*$/, '');
    const k = backdrop;
    svg =
      `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32"><rect width="32" height="32" fill="${BOARD_BACKGROUND}"/>` +
      `<g transform="translate(16 16) scale(${k}) translate(-16 -16)">${inner}</g></svg>`;
  }
  return new Resvg(svg, { fitTo: { mode: 'width', value: size } }).render().asPng();
}

export function helpPage(source: string, style: string, settings: DeliverySettings): string {
  let html = source
    .replaceAll('%HELP_STYLE%', style.trim())
    .replaceAll('%SITE_URL%', escapeHtml(settings.siteUrl.replace(/\/+$/, '')))
    .replaceAll('%CONTACT_EMAIL%', escapeHtml(settings.contactEmail));
  if (settings.extension) {
    html = html.replace(/href="\/([a-z-]*)(#[^"]*)?"/g, (whole, name: string, hash = '') => {
      if (name === '') return `href="/index.html${hash}"`;
      return HELP_PAGES.includes(name) ? `href="/${name}.html${hash}"` : whole;
    });
  }
  return html;
}

export function extensionManifest(source: string, settings: DeliverySettings): string {
  const manifest = JSON.parse(source);
  let apiOrigin = '';
  try {
    apiOrigin = new URL(settings.apiBaseUrl).origin;
  } catch {
    // an unusable setting adds nothing to the policy
  }
  const policy: string = manifest.content_security_policy.extension_pages;
  manifest.content_security_policy.extension_pages = policy
    .split(';')
    .map((directive) => {
      const parts = directive.trim().split(/\s+/);
      if (parts[0] === 'connect-src' && apiOrigin && !parts.includes(apiOrigin)) parts.push(apiOrigin);
      return parts.join(' ');
    })
    .join('; ');
  return `${JSON.stringify(manifest, null, 2)}\n`;
}

function listFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    return statSync(full).isDirectory() ? listFiles(full) : [full];
  });
}

/** The delivered static files, by path under the web root. */
export function deliveredFiles(publicDir: string, helpStyle: string, settings: DeliverySettings): Map<string, string | Buffer> {
  const out = new Map<string, string | Buffer>();
  for (const full of listFiles(publicDir)) {
    const path = relative(publicDir, full).split(sep).join('/');
    if (path.startsWith('.')) continue;
    if (path.endsWith('.html')) out.set(path, helpPage(readFileSync(full, 'utf8'), helpStyle, settings));
    else if (path === 'manifest.json') out.set(path, extensionManifest(readFileSync(full, 'utf8'), settings));
    else out.set(path, readFileSync(full));
  }
  const favicon = readFileSync(join(publicDir, 'favicon.svg'), 'utf8');
  for (const icon of ICONS) out.set(icon.file, renderIcon(favicon, icon.size, icon.backdrop));
  return out;
}

const TYPES: Record<string, string> = {
  html: 'text/html; charset=utf-8',
  json: 'application/json',
  svg: 'image/svg+xml',
  png: 'image/png',
};

/** Emits the delivered static files into the build, and serves them from the dev server. */
export function webDelivery(publicDir: string, helpStylePath: string, settings: DeliverySettings): Plugin {
  const files = () => deliveredFiles(publicDir, readFileSync(helpStylePath, 'utf8'), settings);
  return {
    name: 'marblequill-delivery',
    generateBundle() {
      for (const [fileName, source] of files()) this.emitFile({ type: 'asset', fileName, source });
    },
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const path = (req.url ?? '/').split('?')[0].replace(/^\//, '');
        const all = files();
        const hit = all.get(path) ?? all.get(`${path}.html`);
        if (!hit) return next();
        const name = all.has(path) ? path : `${path}.html`;
        res.setHeader('Content-Type', TYPES[name.split('.').pop() ?? ''] ?? 'application/octet-stream');
        res.end(hit);
      });
    },
    configurePreviewServer(server) {
      // Help pages link to each other without ".html", as the web host resolves them.
      server.middlewares.use((req, _res, next) => {
        const [path, query] = (req.url ?? '/').split('?');
        if (HELP_PAGES.includes(path.slice(1))) req.url = `${path}.html${query ? `?${query}` : ''}`;
        next();
      });
    },
  };
}
