// The styles of the pieces the page fetches after its first board come as one file, not one file
// a piece: each is small and much alike (the same properties, colours and shapes), so Brotli packs
// them together to far less than apart. Whichever piece comes first brings the file; the pieces
// after it find it on the page. The page's own styles stay a file of their own, in its head.
import type { Plugin } from 'vite';

export function laterStyles(): Plugin {
  return {
    name: 'marblequill-later-styles',
    apply: 'build',
    generateBundle: {
      // Before the build writes each piece's list of files to fetch with it.
      order: 'pre',
      handler(_, bundle) {
        const chunks = Object.values(bundle).flatMap((c) => (c.type === 'chunk' && c.viteMetadata ? [c] : []));
        const atStart = new Set(chunks.filter((c) => c.isEntry).flatMap((c) => [...c.viteMetadata!.importedCss]));
        const later = [...new Set(chunks.flatMap((c) => [...c.viteMetadata!.importedCss]))].filter((f) => !atStart.has(f));
        if (later.length < 2) return;
        const source = later
          .map((fileName) => {
            const asset = bundle[fileName];
            if (asset?.type !== 'asset') throw new Error(`later styles: ${fileName} is not in the bundle`);
            return String(asset.source);
          })
          .join('\n');
        const merged = this.getFileName(this.emitFile({ type: 'asset', name: 'pieces.css', source }));
        for (const chunk of chunks) {
          const css = chunk.viteMetadata!.importedCss;
          if (!later.some((f) => css.has(f))) continue;
          chunk.viteMetadata!.importedCss = new Set([...css].map((f) => (later.includes(f) ? merged : f)));
        }
        for (const fileName of later) delete bundle[fileName];
      },
    },
  };
}
