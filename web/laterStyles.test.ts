// The styles of the pieces fetched later are put in one file; the page's own stay apart, in its head.
import { describe, expect, it } from 'vitest';
import { laterStyles } from '../tools/later-styles';

type Bundle = Record<string, { type: 'chunk' | 'asset'; isEntry?: boolean; source?: string; viteMetadata?: { importedCss: Set<string> } }>;

const chunk = (css: string[], isEntry = false) => ({ type: 'chunk' as const, isEntry, viteMetadata: { importedCss: new Set(css) } });
const asset = (source: string) => ({ type: 'asset' as const, source });

/** Runs the plugin's bundle step over `bundle` as the build would; returns the file it made, if any. */
function run(bundle: Bundle): string | null {
  let made: string | null = null;
  const context = {
    emitFile: ({ source }: { source: string }) => {
      made = 'assets/pieces-h.css';
      bundle[made] = asset(source);
      return 'ref';
    },
    getFileName: () => made!,
  };
  const hook = laterStyles().generateBundle as { handler: (this: unknown, options: unknown, bundle: Bundle) => void };
  hook.handler.call(context, {}, bundle);
  return made;
}

describe("the later pieces' styles", () => {
  it("come as one file that every piece fetches with it; the page's own file and what it shares stay", () => {
    const bundle: Bundle = {
      'assets/index.js': chunk(['assets/index.css', 'assets/shared.css'], true),
      'assets/editor.js': chunk(['assets/editor.css']),
      'assets/later.js': chunk(['assets/later.css', 'assets/shared.css']),
      'assets/empty.js': chunk([]),
      'assets/index.css': asset('.page{}'),
      'assets/shared.css': asset('.both{}'),
      'assets/editor.css': asset('.editor{}'),
      'assets/later.css': asset('.later{}'),
    };
    const made = run(bundle);
    expect(made).not.toBeNull();
    expect(bundle[made!].source).toBe('.editor{}\n.later{}');
    expect([...bundle['assets/editor.js'].viteMetadata!.importedCss]).toEqual([made]);
    expect([...bundle['assets/later.js'].viteMetadata!.importedCss]).toEqual([made, 'assets/shared.css']);
    expect([...bundle['assets/index.js'].viteMetadata!.importedCss]).toEqual(['assets/index.css', 'assets/shared.css']);
    expect(bundle['assets/empty.js'].viteMetadata!.importedCss.size).toBe(0);
    expect(Object.keys(bundle).filter((f) => f.endsWith('.css')).sort()).toEqual(['assets/index.css', made, 'assets/shared.css'].sort());
  });

  it("leave a single piece's file as it is", () => {
    const bundle: Bundle = {
      'assets/index.js': chunk(['assets/index.css'], true),
      'assets/editor.js': chunk(['assets/editor.css']),
      'assets/index.css': asset('.page{}'),
      'assets/editor.css': asset('.editor{}'),
    };
    expect(run(bundle)).toBeNull();
    expect(bundle['assets/editor.css']).toBeDefined();
  });
});
