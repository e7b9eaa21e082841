import { defineConfig, loadEnv, minifySync } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { VitePWA } from 'vite-plugin-pwa';
import { fileURLToPath } from 'node:url';
import { readFileSync } from 'node:fs';
import { webDelivery } from './tools/web-delivery.ts';
import { classicEntry } from './tools/classic-entry.ts';
import { laterStyles } from './tools/later-styles.ts';
import { SLOGAN } from './web/visitors/slogan.ts';

const here = (p: string) => fileURLToPath(new URL(p, import.meta.url));

/** A script for the host page, minified as the bundle's scripts are: it comes with every page. */
function inlineScript(path: string): string {
  const { code, errors } = minifySync(path, readFileSync(path, 'utf8'), { compress: { target: 'es2022' } });
  if (errors.length) throw new Error(`${path}: ${errors.map((e) => e.message).join('; ')}`);
  return code;
}

// `--mode extension` builds the browser extension's folder: no worker, no web-app manifest.
export default defineConfig(({ mode }) => {
  const env = loadEnv(mode, here('.'), 'VITE_');
  const extension = mode === 'extension';
  const sentence = SLOGAN.charAt(0).toUpperCase() + SLOGAN.slice(1);
  return {
    root: here('./web'),
    // The static files go through the delivery step, which fills in settings and draws the icons.
    publicDir: false,
    // Absolute asset paths work under the shell's scheme, a web host and an extension alike.
    base: '/',
    envDir: here('.'),
    resolve: {
      // The worker library's modern build: its default entry is lowered to ES5, near twice the size.
      alias: [{ find: /^workbox-window$/, replacement: 'workbox-window/build/workbox-window.prod.mjs' }],
    },
    plugins: [
      svelte({ configFile: here('./svelte.config.js') }),
      webDelivery(here('./web/public'), here('./tools/help-page.css'), {
        siteUrl: env.VITE_SITE_URL ?? '',
        contactEmail: env.VITE_CONTACT_EMAIL ?? '',
        apiBaseUrl: env.VITE_API_BASE_URL ?? 'http://127.0.0.1:8000/api',
        extension,
      }),
      classicEntry(),
      laterStyles(),
      ...(extension
        ? []
        : [
            // The head's script inline on the web and in the shell: the database opens without waiting
            // for a request first. The extension's page allows only scripts of its own and keeps the file.
            {
              name: 'marblequill-inline-cache-start',
              transformIndexHtml: {
                order: 'pre' as const,
                handler: (html: string) =>
                  html.replace(
                    '<script src="/cache-start.js" vite-ignore></script>',
                    () => `<script>${inlineScript(here('./web/public/cache-start.js'))}</script>`,
                  ),
              },
            },
            VitePWA({
              // The page registers the worker itself (its own reload rule); nothing is injected for it.
              injectRegister: false,
              strategies: 'generateSW',
              filename: 'sw.js',
              manifestFilename: 'manifest.webmanifest',
              includeManifestIcons: false,
              manifest: {
                name: 'Marblequill',
                short_name: 'Marblequill',
                description: sentence,
                start_url: '/',
                scope: '/',
                display: 'standalone',
                background_color: '#b6884f',
                theme_color: '#b6884f',
                icons: [
                  { src: '/icons/pwa-192.png', sizes: '192x192', type: 'image/png' },
                  { src: '/icons/pwa-512.png', sizes: '512x512', type: 'image/png' },
                  { src: '/icons/pwa-maskable-512.png', sizes: '512x512', type: 'image/png', purpose: 'maskable' },
                ],
              },
              workbox: {
                globPatterns: ['**/*.{js,css,html,svg,png,woff2}'],
                // The help pages are precached under their clean paths too; the download goes to the host.
                navigateFallback: '/index.html',
                navigateFallbackDenylist: [/^\/(faq|how-to|changelog|privacy)(\.html)?$/, /^\/Marblequill\.dmg$/, /^\/api(\/|$)/],
                inlineWorkboxRuntime: true,
                skipWaiting: true,
                clientsClaim: true,
                cleanupOutdatedCaches: true,
              },
            }),
          ]),
    ],
    build: {
      outDir: here(extension ? './dist-extension' : './dist'),
      emptyOutDir: true,
      target: 'es2022',
      assetsInlineLimit: 0,
      // No stand-in for module preloads: an engine without them fetches a piece's files when it is
      // used, and the stand-in would watch every change of the document for the page's whole life.
      modulePreload: { polyfill: false },
      rolldownOptions: {
        output: {
          codeSplitting: {
            groups: [
              // All the page's script needs stays in it: a classic script imports nothing.
              { name: 'index', tags: ['$initial'], priority: 2 },
              // The account dialogs' frame and form checks go in the file of the later pieces, which
              // every page fetches once its first board shows, not in three small files of their own
              // (the sign-in and the invitation take them from there); so does the offline worker's
              // registration, which a page served over HTTP fetches at that same moment.
              {
                name: 'later',
                priority: 1,
                test: /web[\\/](later\.ts|account[\\/](AccountDialog\.svelte|CloseButton\.svelte|checks\.ts|shareTexts\.ts)|visitors[\\/]registerWorker\.ts)$/,
              },
            ],
          },
        },
      },
    },
    server: { port: 5175, strictPort: true, host: '127.0.0.1' },
    preview: { port: 4173, strictPort: true, host: '127.0.0.1' },
  };
});
