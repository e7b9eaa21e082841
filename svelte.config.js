import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';
import { readdirSync } from 'node:fs';
import { relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

// Every element a component draws carries its scoped class, in the script and in the styles alike:
// the names are kept short. Each component of the page is named by its place among them all, sorted
// by path: an underscore and one or two characters, unique by construction and the same on every
// build of one tree. A file that came after the list was read (the dev server) takes four characters
// of its path's hash, a name no place takes. The underscore begins no class the components write.
const web = fileURLToPath(new URL('./web/', import.meta.url));
const components = readdirSync(web, { recursive: true })
  .filter((path) => path.endsWith('.svelte'))
  .map((path) => path.split('\\').join('/'))
  .sort();
const places = new Map(components.map((path, i) => [path, `_${i.toString(36)}`]));

function cssHash({ hash, filename, css }) {
  const path = filename && filename !== '(unknown)' ? relative(web, resolve(filename)).split('\\').join('/') : null;
  return (path && places.get(path)) ?? `_${hash(path ?? css).slice(-4).padStart(4, '0')}`;
}

export default {
  preprocess: vitePreprocess(),
  compilerOptions: { cssHash },
};
