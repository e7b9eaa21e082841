// The page's modules form no import circle: a module that imports one which imports it back
// (however far round) runs with half its imports undefined, depending on which loads first.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const WEB = resolve(__dirname);
const SOURCE = /\.(ts|svelte)$/;
const IMPORT = /(?:\bfrom\s*|\bimport\s*\(?\s*)['"](\.{1,2}\/[^'"]+)['"]/g;

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === 'public' ? [] : sources(path);
    return SOURCE.test(entry.name) && !entry.name.endsWith('.test.ts') && !entry.name.endsWith('.d.ts') ? [path] : [];
  });
}

/** A relative specifier as the file it names; type-only imports count too, as the build may keep them. */
function target(from: string, spec: string, known: Set<string>): string | null {
  const base = resolve(dirname(from), spec);
  for (const candidate of [base, `${base}.ts`, `${base}/index.ts`]) if (known.has(candidate)) return candidate;
  return null;
}

function graph(): Map<string, string[]> {
  const files = sources(WEB);
  const known = new Set(files);
  return new Map(
    files.map((file) => {
      const text = readFileSync(file, 'utf8');
      const edges = [...text.matchAll(IMPORT)].map((m) => target(file, m[1], known)).filter((t): t is string => t !== null);
      return [file, [...new Set(edges)]];
    }),
  );
}

/** Every circle found by a depth-first walk, each as the files round it. */
function circles(edges: Map<string, string[]>): string[][] {
  const found: string[][] = [];
  const state = new Map<string, 'open' | 'done'>();
  const path: string[] = [];
  const walk = (file: string): void => {
    state.set(file, 'open');
    path.push(file);
    for (const next of edges.get(file) ?? []) {
      if (state.get(next) === 'open') found.push([...path.slice(path.indexOf(next)), next]);
      else if (!state.has(next)) walk(next);
    }
    path.pop();
    state.set(file, 'done');
  };
  for (const file of edges.keys()) if (!state.has(file)) walk(file);
  return found.map((circle) => circle.map((f) => relative(WEB, f)));
}

describe('module imports', () => {
  it('the walk finds a circle where there is one', () => {
    const edges = new Map([['a', ['b']], ['b', ['c']], ['c', ['a']], ['d', ['a']]].map(([k, v]) => [resolve(WEB, k as string), (v as string[]).map((x) => resolve(WEB, x))]));
    expect(circles(edges)).toEqual([['a', 'b', 'c', 'a']]);
  });

  it('no module of the page imports one that imports it back', () => {
    const edges = graph();
    expect(edges.size).toBeGreaterThan(50);
    expect(circles(edges)).toEqual([]);
  });
});
