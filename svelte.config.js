import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

// Every element a component draws carries its scoped class, in the script and in the styles alike:
// the names are kept short. Taken from the file's path, as the default's; begun with an underscore,
// which no class the components write begins with. Two components with one name stop the build.
const owners = new Map();
function cssHash({ hash, filename, css }) {
  const source = filename && filename !== '(unknown)' ? filename : css;
  const name = `_${hash(source).slice(-4)}`;
  if ((owners.get(name) ?? source) !== source) throw new Error(`svelte.config.js: ${filename} and another component both scope as ${name}`);
  owners.set(name, source);
  return name;
}

export default {
  preprocess: vitePreprocess(),
  compilerOptions: { cssHash },
};
