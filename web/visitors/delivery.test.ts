// @vitest-environment jsdom
// The delivered static files as the build writes them: extension manifest, icons and help pages.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { PNG } from 'pngjs';
import { describe, expect, it } from 'vitest';
import { ICONS, deliveredFiles, type DeliverySettings } from '../../tools/web-delivery';

const path = (p: string) => fileURLToPath(new URL(p, import.meta.url));
const STYLE = readFileSync(path('../../tools/help-page.css'), 'utf8');
const PACKAGE = JSON.parse(readFileSync(path('../../package.json'), 'utf8'));

const SITE: DeliverySettings = {
  siteUrl: 'https://site.example/',
  contactEmail: 'help@site.example',
  apiBaseUrl: 'http://127.0.0.1:8000/api',
  extension: false,
};
const build = (settings: Partial<DeliverySettings> = {}) => deliveredFiles(path('../public'), STYLE, { ...SITE, ...settings });
const site = build();
const text = (file: string, files = site) => String(files.get(file));
const doc = (file: string, files = site) => new DOMParser().parseFromString(text(file, files), 'text/html');

describe('extension manifest', () => {
  const manifest = JSON.parse(text('manifest.json'));

  it('declares exactly the new-tab page, its icons and its policy, and nothing more', () => {
    expect(Object.keys(manifest).sort()).toEqual(
      ['chrome_url_overrides', 'content_security_policy', 'description', 'icons', 'manifest_version', 'name', 'version'].sort(),
    );
    expect(manifest.manifest_version).toBe(3);
    expect(manifest.name).toMatch(/^Marblequill: .+/);
    expect(manifest.description).toBe(
      'Your projects, kept on paper notes. Replaces every new tab with a simple kanban board. Drag, drop, done. Free.',
    );
    expect(manifest.icons).toEqual({ 16: 'icons/icon-16.png', 48: 'icons/icon-48.png', 128: 'icons/icon-128.png' });
    for (const icon of Object.values<string>(manifest.icons)) expect(site.has(icon)).toBe(true);
    expect(manifest.chrome_url_overrides).toEqual({ newtab: 'index.html' });
    expect(manifest.content_security_policy).toEqual({
      extension_pages:
        "script-src 'self'; object-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data: blob:; connect-src 'self' http://localhost:8000 http://127.0.0.1:8000",
    });
  });

  it('carries the package version, which is the newest changelog entry', () => {
    const newest = doc('changelog.html').querySelector('article')?.id;
    expect(manifest.version).toBe(PACKAGE.version);
    expect(newest).toBe(`v${PACKAGE.version.replaceAll('.', '-')}`);
  });

  it.each([
    ['a remote service', 'https://api.example.com/api', "connect-src 'self' http://localhost:8000 http://127.0.0.1:8000 https://api.example.com"],
    ['an unusable address', 'not a url', "connect-src 'self' http://localhost:8000 http://127.0.0.1:8000"],
  ])('lets the page reach %s', (_name, apiBaseUrl, connect) => {
    const policy = JSON.parse(text('manifest.json', build({ apiBaseUrl }))).content_security_policy.extension_pages;
    expect(policy.split('; ').at(-1)).toBe(connect);
  });
});

describe('icons', () => {
  const pixel = (png: PNG, x: number, y: number) => [...png.data.subarray((y * png.width + x) * 4, (y * png.width + x) * 4 + 4)];

  it.each(ICONS.map((icon) => [icon.file, icon]))('%s', (file, icon) => {
    const png = PNG.sync.read(site.get(file) as Buffer);
    expect([png.width, png.height]).toEqual([icon.size, icon.size]);
    const centre = pixel(png, icon.size >> 1, icon.size >> 1);
    expect(centre[3]).toBe(255);
    expect(centre.slice(0, 3)).toEqual([0xfd, 0xf0, 0x7c].map((c) => expect.closeTo(c, -1.5)));
    const corner = pixel(png, 0, 0);
    // The note stands on transparency, or on a full board-coloured square that any mask may cut.
    expect(corner).toEqual(icon.backdrop === undefined ? [0, 0, 0, 0] : [0xb6, 0x88, 0x4f, 255]);
  });
});

describe('help pages', () => {
  const PAGES: Record<string, { title: string; ids: string[]; description: boolean }> = {
    'how-to.html': { title: 'How to use Marblequill', ids: ['extension', 'first-board', 'notes', 'sketch', 'share', 'mac', 'phone', 'password'], description: true },
    'faq.html': { title: 'FAQ — Marblequill', ids: [], description: true },
    'changelog.html': { title: 'Changelog — Marblequill', ids: ['v0-3-4', 'v0-3-3', 'v0-3-2', 'v0-3-1', 'v0-3-0', 'v0-2-1', 'v0-1-0'], description: true },
    'privacy.html': {
      title: 'Privacy Policy — Marblequill',
      ids: ['who', 'data', 'why', 'share', 'cookies', 'retention', 'rights', 'security', 'children', 'changes', 'contact'],
      description: false,
    },
  };

  it.each(Object.entries(PAGES))('%s stands alone: its head, no script, its sections', (file, page) => {
    const d = doc(file);
    expect(d.documentElement.lang).toBe('en');
    expect(d.querySelector('meta[charset]')?.getAttribute('charset')).toBe('UTF-8');
    expect(d.title).toBe(page.title);
    expect(d.querySelector('meta[name=robots]')?.getAttribute('content')).toBe('index,follow');
    expect(d.querySelector('link[rel=icon]')?.getAttribute('href')).toBe('/favicon.svg');
    expect(d.querySelector('meta[name=description]') !== null).toBe(page.description);
    expect(d.querySelectorAll('script, link[rel=stylesheet]').length).toBe(0);
    expect(d.querySelector('style')?.textContent).toContain('#fff8e1');
    expect(text(file)).not.toMatch(/%[A-Z_]+%/);
    expect([...d.querySelectorAll('[id]')].map((e) => e.id).filter((id) => page.ids.includes(id))).toEqual(page.ids);
  });

  it('the FAQ has sixteen questions in four groups; each release lists its changes by kind', () => {
    const faq = doc('faq.html');
    expect([...faq.querySelectorAll('section h2')].map((h) => h.textContent)).toEqual([
      'The basics', 'Account and login', 'Boards and notes', 'Privacy and data',
    ]);
    expect([...faq.querySelectorAll('section')].map((s) => s.querySelectorAll('dt').length)).toEqual([3, 3, 7, 3]);
    const counts = [...doc('changelog.html').querySelectorAll('article')].map((a) =>
      ['new', 'improved', 'fixed'].map((kind) => a.querySelector(`.tag.${kind} + ul`)?.children.length ?? 0),
    );
    expect(counts).toEqual([[2, 3, 2], [1, 1, 0], [2, 1, 0], [4, 2, 0], [5, 4, 2], [3, 0, 4], [5, 0, 0]]);
  });

  it.each([
    ['the web site', site, false],
    ['the extension', build({ extension: true }), true],
  ])('on %s every link resolves', (_name, files, extension) => {
    for (const file of Object.keys(PAGES)) {
      const d = doc(file, files);
      for (const a of d.querySelectorAll('a[href]')) {
        const href = a.getAttribute('href')!;
        if (href.startsWith('#')) expect(d.getElementById(href.slice(1)), `${file} ${href}`).not.toBeNull();
        else if (href.startsWith('mailto:')) expect(href).toBe('mailto:help@site.example');
        else if (href.startsWith('https://')) expect(href).toBe('https://site.example');
        else if (extension) expect(href === '/index.html' || files.has(href.slice(1)), `${file} ${href}`).toBe(true);
        else expect(href === '/' || files.has(`${href.slice(1)}.html`), `${file} ${href}`).toBe(true);
      }
    }
  });
});
