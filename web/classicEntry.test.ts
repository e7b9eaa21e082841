// The build turns the page's script into a classic script and the later pieces' imports from it
// into reads of the object it shares: what the pieces read must be what an import would give them.
import { Script, createContext } from 'node:vm';
import type { Program } from 'estree';
import { parseAst } from 'vite';
import { describe, expect, it } from 'vitest';
import { classicEntryCode, fixedExports, sharedImportsCode } from '../tools/classic-entry';

const ENTRY = 'assets/index-abc.js';
const KEY = Symbol.for('marblequill.page');
const ast = (code: string) => parseAst(code) as unknown as Program;

/** Runs the entry as the page would, in a context of its own; returns that context's shared object. */
function runEntry(code: string): Record<string, unknown> {
  const context = createContext({ document: { currentScript: { src: 'http://host/assets/index-abc.js' } } });
  new Script(classicEntryCode(code, ast(code), ENTRY, '/')).runInContext(context);
  return new Script('globalThis[Symbol.for("marblequill.page")]').runInContext(context) as Record<string, unknown>;
}

/**
 * Runs a piece (imports from the entry only, no exports) against a shared object, reading the
 * `fixed` names by place; returns what it leaves in `out`.
 */
function runPiece(code: string, shared: object, file = 'assets/piece-1.js', fixed: string[] = []): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  const transformed = sharedImportsCode(code, ast(code), file, ENTRY, fixed);
  expect(transformed).not.toBeNull();
  (globalThis as Record<symbol, unknown>)[KEY] = shared;
  try {
    new Function('out', `"use strict";${transformed}`)(out);
  } finally {
    delete (globalThis as Record<symbol, unknown>)[KEY];
  }
  return out;
}

describe('the page script as a classic script', () => {
  const entry = `let count = 0;
    function bump() { count++; }
    const label = 'notes';
    const self = this;
    function where() { return import.meta.url; }
    function later() { return import('./later-x.js'); }
    export { count as c, label as "a label", where as w, bump as b, self as s };
    export { later as l };`;

  it('gives a piece every export as an import would: what is never assigned again once, the rest as it is now', () => {
    const out = runPiece(
      `import { c as count, b as bump, "a label" as label, w as where, s as self } from './index-abc.js';
       out.read = () => [count, label, where(), self];
       out.bump = bump;`,
      runEntry(entry),
      'assets/piece-1.js',
      fixedExports(ast(entry)),
    );
    const read = out.read as () => unknown[];
    // A module's top has no `this`; a classic script's would be the global.
    expect(read()).toEqual([0, 'notes', 'http://host/assets/index-abc.js', undefined]);
    (out.bump as () => void)();
    (out.bump as () => void)();
    expect(read()[0]).toBe(2);
  });

  it.each([
    ['a const, a function, a class', `const k = 1; function f() {} class C {} export { k, f, C };`, ['k', 'f', 'C']],
    ['an object whose member is set', `const o = {}; o.p = 1; export { o };`, ['o']],
    ['a name a function assigns', `let s; function set(v) { s = v; } export { s, set };`, ['set']],
    ['a count that goes up', `let n = 0; function bump() { n++; } export { n, bump };`, ['bump']],
    ['a function assigned over', `function f() {} f = null; export { f };`, []],
    ['one name of a pattern assigned again', `let [a, b] = [1, 2]; ({ b } = { b: 3 }); export { a, b };`, ['a']],
    ['a loop variable', `for (var i of [1]) {} export { i };`, []],
    ['a name declared twice', `var d = 1; var d = 2; export { d };`, []],
    ['an inner name of the same spelling assigned', `let y = 1; function g() { let y; y = 2; return y; } export { y, g };`, ['y', 'g']],
  ])('tells apart the exports a piece may read once: %s', (_, code, fixed) => {
    expect(fixedExports(ast(code))).toEqual(fixed);
  });

  it('fetches its pieces by absolute path, so they resolve the same under any page', () => {
    const code = classicEntryCode(entry, ast(entry), ENTRY, '/');
    expect(code).toContain('import("/assets/later-x.js")');
    expect(code).not.toMatch(/\bexport\b|import\.meta/);
    expect(() => new Script(code)).not.toThrow();
  });

  it.each([
    ['a static import', `import { x } from './other.js'; export { x };`],
    ['an export with its declaration', `export const x = 1;`],
    ['a default export', `export default 1;`],
    ['a re-export', `export { x } from './other.js';`],
    ['a computed fetch', `const p = './a.js'; import(p);`],
    ['a fetch by bare name', `import('idb');`],
  ])('refuses an entry with %s rather than ship a script that cannot run', (_, code) => {
    expect(() => classicEntryCode(code, ast(code), ENTRY, '/')).toThrow(/classic entry/);
  });
});

describe("a later piece's imports from the page script", () => {
  it('reads the current value on every use, as a live import does', () => {
    let count = 1;
    const shared = { get c() { return count; } };
    const out = runPiece(`import { c as n } from './index-abc.js'; out.read = () => n;`, shared);
    count = 5;
    expect((out.read as () => number)()).toBe(5);
  });

  it('reads what the page script holds by place once, under every name the piece gives it', () => {
    const out = runPiece(
      `import { k as a, k as b, c as n } from './index-abc.js'; out.values = [a, b, n];`,
      Object.defineProperties(['kept', 'other'], { c: { get: () => 'now' } }),
      'assets/piece-1.js',
      ['k', 'x'],
    );
    expect(out.values).toEqual(['kept', 'kept', 'now']);
  });

  it('leaves names that only look alike alone: shadowing locals, property keys, members', () => {
    const out = runPiece(
      `import { c as n, f as g } from './index-abc.js';
       function local(n) { return n * 10; }
       const o = { n: 1, g };
       out.values = [local(2), o.n, o.g === g, ({ n }).n, { m: { n: 3 } }.m.n];`,
      { c: 7, f: () => 0 },
    );
    expect(out.values).toEqual([20, 1, true, 7, 3]);
  });

  it('calls shared functions as plain functions, not as methods of the shared object', () => {
    const out = runPiece(`import { f as g } from './index-abc.js'; out.self = g(); out.tagged = g\`x\`;`, {
      f() {
        return this;
      },
    });
    expect(out.self).toBeUndefined();
    expect(out.tagged).toBeUndefined();
  });

  it('leaves a piece that imports nothing from the page script as it is', () => {
    const code = `import { x } from './other-1.js'; out.x = x;`;
    expect(sharedImportsCode(code, ast(code), 'assets/piece-1.js', ENTRY)).toBeNull();
  });

  it.each([
    ['a namespace import', `import * as all from './index-abc.js'; out.all = all;`],
    ['a re-export', `export { c } from './index-abc.js';`],
    ['an export of an imported name', `import { c } from './index-abc.js'; export { c };`],
    ['an import after other statements', `out.a = 1; import { c } from './index-abc.js';`],
    ['a fetch of the page script', `out.p = import('./index-abc.js');`],
  ])('refuses %s it could not keep live', (_, code) => {
    expect(() => sharedImportsCode(code, ast(code), 'assets/piece-1.js', ENTRY)).toThrow(/classic entry/);
  });
});
