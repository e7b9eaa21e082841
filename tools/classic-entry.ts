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

/** The names a pattern binds or assigns; a member (`a.b = …`) assigns no name. */
function patternNames(n: Node, out: string[] = []): string[] {
  if (n.type === 'Identifier') out.push(n.name);
  else if (n.type === 'ObjectPattern') for (const p of n.properties) patternNames(p.type === 'RestElement' ? p.argument : p.value, out);
  else if (n.type === 'ArrayPattern') for (const e of n.elements) e && patternNames(e, out);
  else if (n.type === 'RestElement') patternNames(n.argument, out);
  else if (n.type === 'AssignmentPattern') patternNames(n.left, out);
  return out;
}

/**
 * The entry's exported names whose binding is declared once and never assigned again, in the order
 * the shared object holds their values: by the time it is made, at the end of the script, each holds
 * the value it keeps, so a piece may read it once, by place. Every other export stays a read, by
 * name, of the binding as it is now.
 */
export function fixedExports(ast: Program): string[] {
  const { map, scope: root } = analyze(ast);
  const declared = new Map<string, number>();
  const assigned = new Set<string>();
  const atRoot = (scope: Scope | null, names: string[]) => names.filter((name) => scope?.find_owner(name) === root);
  walk(
    ast,
    null,
    (node, parent, scope) => {
      if (node.type === 'VariableDeclarator' || node.type === 'FunctionDeclaration' || node.type === 'ClassDeclaration') {
        if (!node.id) return;
        // A function's own name belongs to the scope around it, not to the one it opens.
        const owner = node.type !== 'VariableDeclarator' && map.has(node) ? scope!.parent : scope;
        for (const name of atRoot(owner, patternNames(node.id))) declared.set(name, (declared.get(name) ?? 0) + 1);
      }
      // `for (var x of …)` assigns x on every turn.
      if (node.type === 'VariableDeclaration' && (parent?.type === 'ForInStatement' || parent?.type === 'ForOfStatement') && parent.left === node) {
        for (const d of node.declarations) for (const name of atRoot(scope, patternNames(d.id))) assigned.add(name);
      }
      if (node.type === 'AssignmentExpression') for (const name of atRoot(scope, patternNames(node.left))) assigned.add(name);
      if ((node.type === 'ForInStatement' || node.type === 'ForOfStatement') && node.left.type !== 'VariableDeclaration') {
        for (const name of atRoot(scope, patternNames(node.left))) assigned.add(name);
      }
      if (node.type === 'UpdateExpression') for (const name of atRoot(scope, patternNames(node.argument))) assigned.add(name);
    },
    map,
    root,
  );
  const fixed: string[] = [];
  for (const stmt of ast.body) {
    if (stmt.type !== 'ExportNamedDeclaration' || stmt.source) continue;
    for (const s of stmt.specifiers) {
      const local = exportName(s.local);
      if (declared.get(local) === 1 && !assigned.has(local)) fixed.push(exportName(s.exported));
    }
  }
  return fixed;
}

const propertyKey = (name: string): string => (/^[A-Za-z_$][\w$]*$/.test(name) ? name : JSON.stringify(name));

/**
 * The entry chunk as a classic script: no exports (the shared object instead), no `import.meta`,
 * fetches by absolute path. The shared object is an array of the fixed exports' values (a piece
 * names what it reads by place, shorter than by name) that also reads every other export by name.
 */
export function classicEntryCode(
  code: string,
  ast: Program,
  fileName: string,
  base: string,
  order: readonly string[] = fixedExports(ast),
): string {
  if (code.includes(META)) fail(fileName, `already names ${META}`);
  const edits: Edit[] = [];
  const fixed = new Map<string, string>(order.map((name) => [name, '']));
  const live: string[] = [];
  for (const stmt of ast.body as Spanned[]) {
    if (stmt.type === 'ImportDeclaration' || stmt.type === 'ExportAllDeclaration' || stmt.type === 'ExportDefaultDeclaration') {
      fail(fileName, `a classic script cannot hold ${stmt.type}`);
    }
    if (stmt.type !== 'ExportNamedDeclaration') continue;
    if (stmt.source || stmt.declaration) fail(fileName, 'exports only local bindings by name');
    for (const s of stmt.specifiers) {
      const [name, local] = [exportName(s.exported), exportName(s.local)];
      if (fixed.has(name)) fixed.set(name, local);
      else if (name in [] || /^\d+$/.test(name)) fail(fileName, `exports ${name}, which the shared array holds itself`);
      else live.push(`${propertyKey(name)}:{get(){return ${local}}}`);
    }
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
  const values = `[${[...fixed.values()].join(',')}]`;
  const shared = live.length ? `Object.defineProperties(${values},{${live.join(',')}})` : values;
  // A strict function called plainly: `this` at its top is undefined, as at a module's.
  return (
    `(function(){"use strict";const ${META}={url:document.currentScript.src};\n` +
    `${applyEdits(code, edits)}\n${SHARED}=${shared};})();\n`
  );
}

/**
 * A later piece's imports from the entry as reads of the shared object; null when it has none.
 * What `fixed` names (fixedExports, in its order) the piece reads once, at its top, into its own names.
 */
export function sharedImportsCode(
  code: string,
  ast: Program,
  fileName: string,
  entryFile: string,
  fixed: readonly string[] = [],
): string | null {
  const place = new Map(fixed.map((name, i) => [name, i]));
  const fromEntry = (source: unknown): boolean =>
    typeof source === 'string' && resolveFrom(fileName, source) === entryFile;
  const imported = new Map<string, string>();
  const readOnce: string[] = [];
  const onceLocals = new Set<string>();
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
      const name = exportName(s.imported);
      imported.set(s.local.name, name);
      // One place binds one name; a second name for the same export reads it as it is now.
      if (place.has(name) && readOnce[place.get(name)!] === undefined) {
        readOnce[place.get(name)!] = s.local.name;
        onceLocals.add(s.local.name);
      }
    }
    edits.push({ start: stmt.start, end: stmt.end, text: edits.length ? '' : `const ${REGISTRY}=${SHARED};` });
  }
  // Array.prototype.join writes a hole as nothing: `const[,a,,b]`.
  if (readOnce.length) edits[0].text += `const[${readOnce.join(',')}]=${REGISTRY};`;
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
      if (onceLocals.has(id.name)) return;
      let text = place.has(name)
        ? `${REGISTRY}[${place.get(name)}]`
        : /^[A-Za-z_$][\w$]*$/.test(name)
          ? `${REGISTRY}.${name}`
          : `${REGISTRY}[${JSON.stringify(name)}]`;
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
        const entryAst = this.parse(entry.code) as unknown as Program;
        const pieces = Object.values(bundle).flatMap((c) =>
          c.type === 'chunk' && c !== entry ? [{ chunk: c, ast: this.parse(c.code) as unknown as Program }] : [],
        );
        // The values most pieces read first: their lists of what they read are then mostly short.
        const readers = new Map<string, number>();
        for (const { chunk, ast } of pieces) {
          for (const stmt of ast.body) {
            if (stmt.type !== 'ImportDeclaration' || resolveFrom(chunk.fileName, String(stmt.source.value)) !== entryFile) continue;
            for (const s of stmt.specifiers) if (s.type === 'ImportSpecifier') readers.set(exportName(s.imported), (readers.get(exportName(s.imported)) ?? 0) + 1);
          }
        }
        const fixed = fixedExports(entryAst).sort((a, b) => (readers.get(b) ?? 0) - (readers.get(a) ?? 0));
        for (const { chunk, ast } of pieces) {
          const code = sharedImportsCode(chunk.code, ast, chunk.fileName, entryFile, fixed);
          if (code === null) continue;
          this.parse(code);
          chunk.code = code;
        }
        entry.code = classicEntryCode(entry.code, entryAst, entryFile, base, fixed);
        // A classic script that does not parse would leave the page blank: fail the build instead.
        new Script(entry.code, { filename: entryFile });
      },
    },
  };
}
