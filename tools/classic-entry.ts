// The page's own script ships as a classic script, not a module. Chromium compiles the classic
// scripts an offline worker stores while it installs and keeps the compiled code beside them, so a
// returning visitor's page runs its script without compiling it. A module stored the same way is
// compiled on its first run from the worker, and its compiled code written out in a task of its
// own: both stand in the way of that visitor's first board.
//
// The pieces fetched later stay modules. What they share with the page's script they read from one
// object the script leaves on the global, every use a read of the current value, as an import is.
import { posix } from 'node:path';
import { Script } from 'node:vm';
import type { Identifier, Node, Program } from 'estree';
import isReference from 'is-reference';
import { analyze, type Scope } from 'periscopic';
import type { Plugin } from 'vite';

const SHARED = 'globalThis[Symbol.for("marblequill.page")]';
const META = '__mqImportMeta';
const REGISTRY = '__mqPage';

type Spanned<T = Node> = T & { start: number; end: number };
interface Edit {
  start: number;
  end: number;
  text: string;
}

function fail(file: string, what: string): never {
  throw new Error(`classic entry: ${file}: ${what}`);
}

function applyEdits(code: string, edits: Edit[]): string {
  const sorted = [...new Map(edits.map((e) => [e.start, e])).values()].sort((a, b) => a.start - b.start);
  let out = '';
  let at = 0;
  for (const e of sorted) {
    if (e.start < at) throw new Error('classic entry: overlapping edits');
    out += code.slice(at, e.start) + e.text;
    at = e.end;
  }
  return out + code.slice(at);
}

/** Visits every node with its parent and, where `map` is given, the innermost scope around it. */
function walk(
  node: Node,
  parent: Node | null,
  visit: (node: Node, parent: Node | null, scope: Scope | null) => boolean | void,
  map?: WeakMap<Node, Scope>,
  scope: Scope | null = null,
): void {
  const inner = map?.get(node) ?? scope;
  if (visit(node, parent, inner) === false) return;
  for (const value of Object.values(node)) {
    for (const child of Array.isArray(value) ? value : [value]) {
      if (child && typeof child === 'object' && typeof child.type === 'string') walk(child, node, visit, map, inner);
    }
  }
}

/** A chunk's relative specifier as the bundle's file name it points at. */
const resolveFrom = (fileName: string, spec: string): string => posix.normalize(posix.join(posix.dirname(fileName), spec));

const exportName = (n: Node): string => (n.type === 'Identifier' ? n.name : String((n as { value: unknown }).value));

/** A literal specifier (`'./x.js'` or a template without expressions), or null. */
function literalSource(n: Node): string | null {
  if (n.type === 'Literal' && typeof n.value === 'string') return n.value;
  if (n.type === 'TemplateLiteral' && n.expressions.length === 0) return n.quasis[0].value.cooked ?? null;
  return null;
}

/** The entry chunk as a classic script: no exports (the shared object instead), no `import.meta`, fetches by absolute path. */
export function classicEntryCode(code: string, ast: Program, fileName: string, base: string): string {
  if (code.includes(META)) fail(fileName, `already names ${META}`);
  const edits: Edit[] = [];
  const shared: string[] = [];
  for (const stmt of ast.body as Spanned[]) {
    if (stmt.type === 'ImportDeclaration' || stmt.type === 'ExportAllDeclaration' || stmt.type === 'ExportDefaultDeclaration') {
      fail(fileName, `a classic script cannot hold ${stmt.type}`);
    }
    if (stmt.type !== 'ExportNamedDeclaration') continue;
    if (stmt.source || stmt.declaration) fail(fileName, 'exports only local bindings by name');
    for (const s of stmt.specifiers) shared.push(`get ${JSON.stringify(exportName(s.exported))}(){return ${exportName(s.local)}}`);
    edits.push({ start: stmt.start, end: stmt.end, text: '' });
  }
  walk(ast, null, (node) => {
    const n = node as Spanned;
    if (n.type === 'MetaProperty' && n.meta.name === 'import') edits.push({ start: n.start, end: n.end, text: META });
    if (n.type === 'ImportExpression') {
      const source = n.source as Spanned;
      const path = literalSource(source);
      if (path === null) fail(fileName, 'imports a computed path');
      if (path.startsWith('./') || path.startsWith('../')) {
        const absolute = base + resolveFrom(fileName, path);
        edits.push({ start: source.start, end: source.end, text: JSON.stringify(absolute) });
      } else if (!path.startsWith('/')) fail(fileName, `imports ${path}`);
    }
  });
  // A strict function called plainly: `this` at its top is undefined, as at a module's.
  return (
    `(function(){"use strict";const ${META}={url:document.currentScript.src};\n` +
    `${applyEdits(code, edits)}\n${SHARED}={${shared.join(',')}};})();\n`
  );
}

/** A later piece's imports from the entry as reads of the shared object; null when it has none. */
export function sharedImportsCode(code: string, ast: Program, fileName: string, entryFile: string): string | null {
  const fromEntry = (source: unknown): boolean =>
    typeof source === 'string' && resolveFrom(fileName, source) === entryFile;
  const imported = new Map<string, string>();
  const edits: Edit[] = [];
  let onlyImportsSoFar = true;
  for (const stmt of ast.body as Spanned[]) {
    if (stmt.type !== 'ImportDeclaration') {
      onlyImportsSoFar = false;
      if ((stmt.type === 'ExportNamedDeclaration' || stmt.type === 'ExportAllDeclaration') && fromEntry(stmt.source?.value)) {
        fail(fileName, 're-exports from the entry');
      }
      continue;
    }
    if (!fromEntry(stmt.source.value)) continue;
    if (!onlyImportsSoFar) fail(fileName, 'imports from the entry after other statements');
    for (const s of stmt.specifiers) {
      if (s.type !== 'ImportSpecifier') fail(fileName, `imports the entry by ${s.type}`);
      imported.set(s.local.name, exportName(s.imported));
    }
    edits.push({ start: stmt.start, end: stmt.end, text: edits.length ? '' : `const ${REGISTRY}=${SHARED};` });
  }
  const { map, scope: root } = analyze(ast);
  walk(
    ast,
    null,
    (node, parent, scope) => {
      if (node.type === 'ImportDeclaration') return false;
      if (node.type === 'ImportExpression' && fromEntry(literalSource(node.source))) fail(fileName, 'fetches the entry');
      if (node.type !== 'Identifier' || !parent || !imported.has(node.name)) return;
      if (!isReference(node, parent) || scope?.find_owner(node.name) !== root) return;
      const id = node as Spanned<Identifier>;
      if (code.slice(id.start, id.end) !== id.name) fail(fileName, `unexpected source positions at ${id.name}`);
      if (parent.type === 'ExportSpecifier') fail(fileName, 're-exports from the entry');
      const name = imported.get(id.name)!;
      let text = /^[A-Za-z_$][\w$]*$/.test(name) ? `${REGISTRY}.${name}` : `${REGISTRY}[${JSON.stringify(name)}]`;
      // Called as a plain function, as the imported binding was, not as a method of the shared object.
      if ((parent.type === 'CallExpression' && parent.callee === node) || (parent.type === 'TaggedTemplateExpression' && parent.tag === node)) {
        text = `(0,${text})`;
      }
      if (parent.type === 'Property' && parent.shorthand) text = `${id.name}:${text}`;
      edits.push({ start: id.start, end: id.end, text });
    },
    map,
    root,
  );
  if (!edits.length) return null;
  if (code.includes(REGISTRY)) fail(fileName, `already names ${REGISTRY}`);
  return applyEdits(code, edits);
}

export function classicEntry(): Plugin {
  let base = '/';
  return {
    name: 'marblequill-classic-entry',
    apply: 'build',
    // After the build's own pass over the chunks, which finds each piece's files by its import.
    enforce: 'post',
    configResolved(config) {
      base = config.base;
    },
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        // Until the page's script has run there is nothing to draw but the empty page, and drawing
        // it holds the script up behind a frame of its own: the first frame shows the board instead.
        const tags = [...html.matchAll(/<script type="module"[^>]*\ssrc="([^"]+)"[^>]*><\/script>/g)];
        if (tags.length !== 1) throw new Error(`classic entry: index.html has ${tags.length} module scripts`);
        return html.replace(tags[0][0], `<script defer blocking="render" src="${tags[0][1]}"></script>`);
      },
    },
    generateBundle: {
      order: 'post',
      handler(_, bundle) {
        const entries = Object.values(bundle).filter((c) => c.type === 'chunk' && c.isEntry);
        if (entries.length !== 1 || entries[0].type !== 'chunk') throw new Error(`classic entry: ${entries.length} entry chunks`);
        const entry = entries[0];
        const entryFile = entry.fileName;
        for (const chunk of Object.values(bundle)) {
          if (chunk.type !== 'chunk' || chunk === entry) continue;
          const code = sharedImportsCode(chunk.code, this.parse(chunk.code) as unknown as Program, chunk.fileName, entryFile);
          if (code === null) continue;
          this.parse(code);
          chunk.code = code;
        }
        entry.code = classicEntryCode(entry.code, this.parse(entry.code) as unknown as Program, entryFile, base);
        // A classic script that does not parse would leave the page blank: fail the build instead.
        new Script(entry.code, { filename: entryFile });
      },
    },
  };
}
