// The editor's folders import one way: each folder only from itself and the folders listed before
// it in README.md, the modules at this level from any folder; outside its folder the editor (and what
// it imports there, on down) imports only the page's modules that know nothing of it, never the
// layers that use it (the commands, the session, the host, the page's chrome, start-up, exports…);
// and no import runs in a circle. Tests and the `test-*.ts` helpers may import anything. A worker
// named by its URL (`new URL(…, import.meta.url)`) is not an import: it runs apart and shares no
// module with the page.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

const editorRoot = __dirname;
const sourceRoot = resolve(editorRoot, '..');

type Graph = Map<string, string[]>;

/**
 * The modules of `src/` outside the editor that the editor may import: the error text, the shortcut
 * texts and a file's text format. Everything else there is a layer that uses the editor.
 */
const beneathEditor = ['errors.ts', 'keys/', 'files/text-format.ts'];

/** The folders in the order the README's table lists them. */
function folderOrder(readme: string): string[] {
  return [...readme.matchAll(/^\| `([a-z-]+)\/` \|/gm)].map((match) => match[1]!);
}

function isTestCode(path: string): boolean {
  const name = path.split('/').pop()!;
  return name.endsWith('.test.ts') || name.startsWith('test-');
}

function sourceFiles(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return entry.name === 'fixtures' ? [] : sourceFiles(path);
    return entry.name.endsWith('.ts') && !entry.name.endsWith('.d.ts') ? [path] : [];
  });
}

/** The file a relative specifier names, or null when none exists. */
function resolveSpecifier(from: string, specifier: string): string | null {
  const base = resolve(dirname(from), specifier.replace(/\?.*$/, ''));
  for (const candidate of [base, `${base}.ts`, join(base, 'index.ts')]) {
    if (existsSync(candidate) && statSync(candidate).isFile()) return candidate;
  }
  return null;
}

/**
 * The modules of the editor (test code left out) and the modules outside it that they reach, each
 * with the files it imports, as paths from `src/`.
 */
function editorGraph(): { graph: Graph; unresolved: string[] } {
  const graph: Graph = new Map();
  const unresolved: string[] = [];
  const pending = sourceFiles(editorRoot);
  for (let file = pending.pop(); file !== undefined; file = pending.pop()) {
    const from = relative(sourceRoot, file).split(sep).join('/');
    if (isTestCode(from) || graph.has(from)) continue;
    const imported: string[] = [];
    for (const { fileName } of ts.preProcessFile(readFileSync(file, 'utf8'), true, true).importedFiles) {
      if (!fileName.startsWith('.')) continue;
      const target = resolveSpecifier(file, fileName);
      if (target === null) unresolved.push(`${from}: ${fileName}`);
      else {
        imported.push(relative(sourceRoot, target).split(sep).join('/'));
        pending.push(target);
      }
    }
    graph.set(from, imported);
  }
  return { graph, unresolved };
}

/** The editor folder a module of `src/` is in: '' at the editor's top level, null outside the editor. */
function folderOf(path: string): string | null {
  const parts = path.split('/');
  if (parts[0] !== 'editor') return null;
  return parts.length > 2 ? parts[1]! : '';
}

/** Every import between the editor's modules that runs against the order, as "from -> to". */
function importsAgainstOrder(graph: Graph, order: readonly string[]): string[] {
  const found: string[] = [];
  for (const [from, targets] of graph) {
    const own = folderOf(from);
    if (own === null || own === '' || isTestCode(from)) continue;
    for (const to of targets) {
      const folder = folderOf(to);
      if (folder === null) continue;
      const allowed = folder === own || (folder !== '' && order.indexOf(folder) >= 0 && order.indexOf(folder) < order.indexOf(own));
      if (!allowed) found.push(`${from} -> ${to}`);
    }
  }
  return found;
}

/** Every import of the graph that leaves the editor for a module not beneath it, as "from -> to". */
function importsFromAbove(graph: Graph, beneath: readonly string[]): string[] {
  const found: string[] = [];
  for (const [from, targets] of graph) {
    if (isTestCode(from)) continue;
    for (const to of targets) {
      if (folderOf(to) === null && !beneath.some((allowed) => (allowed.endsWith('/') ? to.startsWith(allowed) : to === allowed))) {
        found.push(`${from} -> ${to}`);
      }
    }
  }
  return found;
}

/** The import circles of the graph: each group of modules that reach one another, sorted. */
function importCircles(graph: Graph): string[][] {
  // Tarjan's strongly connected components.
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const circles: string[][] = [];
  const visit = (node: string): void => {
    index.set(node, index.size);
    low.set(node, index.get(node)!);
    stack.push(node);
    onStack.add(node);
    for (const next of graph.get(node) ?? []) {
      if (!graph.has(next)) continue;
      if (!index.has(next)) {
        visit(next);
        low.set(node, Math.min(low.get(node)!, low.get(next)!));
      } else if (onStack.has(next)) low.set(node, Math.min(low.get(node)!, index.get(next)!));
    }
    if (low.get(node) !== index.get(node)) return;
    const group: string[] = [];
    let member: string;
    do {
      member = stack.pop()!;
      onStack.delete(member);
      group.push(member);
    } while (member !== node);
    if (group.length > 1 || (graph.get(node) ?? []).includes(node)) circles.push(group.sort());
  };
  for (const node of graph.keys()) if (!index.has(node)) visit(node);
  return circles;
}

describe('the judge of imports', () => {
  const order = ['core', 'typing', 'blocks'];
  it.each([
    ['a folder from one listed before it', 'editor/typing/a.ts', 'editor/core/b.ts', true],
    ['a folder from itself, deeper down', 'editor/blocks/a.ts', 'editor/blocks/table/b.ts', true],
    ['a folder from one listed after it', 'editor/typing/a.ts', 'editor/blocks/html/b.ts', false],
    ['a folder from the top level', 'editor/blocks/a.ts', 'editor/format-runner.ts', false],
    ['a folder from one the README does not list', 'editor/typing/a.ts', 'editor/stray/b.ts', false],
    ['the top level from anything', 'editor/editor.ts', 'editor/blocks/b.ts', true],
    ['a test helper from anything', 'editor/clipboard/test-paste.ts', 'editor/test-editor.ts', true],
  ])('%s', (_name, from, to, allowed) => {
    expect(importsAgainstOrder(new Map([[from, [to]]]), order)).toEqual(allowed ? [] : [`${from} -> ${to}`]);
  });

  it.each([
    ['a folder from the page beside the editor', 'editor/core/a.ts', 'errors.ts', true],
    ['the top level from the shortcut texts', 'editor/format-keymap.ts', 'keys/accelerators.ts', true],
    ['a folder from the one module of its folder listed', 'editor/blocks/a.ts', 'files/text-format.ts', true],
    ['a folder from another module of that folder', 'editor/blocks/a.ts', 'files/workspace.ts', false],
    ['a folder from the page chrome', 'editor/blocks/a.ts', 'ui/themes/page.ts', false],
    ['the top level from the command registry', 'editor/format-keymap.ts', 'commands/registry.ts', false],
    ['a folder from the session', 'editor/read/a.ts', 'session/session.ts', false],
    ['a folder from start-up', 'editor/core/a.ts', 'startup.ts', false],
    ['a module the editor reaches, from a layer above', 'files/text-format.ts', 'session/naming.ts', false],
    ['a test helper from the command registry', 'editor/test-editor.ts', 'commands/registry.ts', true],
    ['a test from the page chrome', 'editor/blocks/a.test.ts', 'ui/count-text.ts', true],
  ])('%s', (_name, from, to, allowed) => {
    expect(importsFromAbove(new Map([[from, [to]]]), beneathEditor)).toEqual(allowed ? [] : [`${from} -> ${to}`]);
  });

  it('finds a circle through three modules and one through a module itself, and none in a chain', () => {
    const graph: Graph = new Map([
      ['a', ['b']],
      ['b', ['c']],
      ['c', ['a', 'd']],
      ['d', ['e']],
      ['e', []],
      ['f', ['f']],
    ]);
    expect(importCircles(graph)).toEqual([['a', 'b', 'c'], ['f']]);
  });
});

describe("the editor's imports", () => {
  const order = folderOrder(readFileSync(join(editorRoot, 'README.md'), 'utf8'));
  const { graph, unresolved } = editorGraph();

  it('are all found, and the README lists every folder', () => {
    expect(graph.size).toBeGreaterThan(100);
    expect(unresolved).toEqual([]);
    const folders = readdirSync(editorRoot, { withFileTypes: true }).filter((entry) => entry.isDirectory()).map((entry) => entry.name);
    expect([...order].sort()).toEqual(folders.sort());
  });

  it('run from each folder only to itself and the folders listed before it', () => {
    expect(importsAgainstOrder(graph, order)).toEqual([]);
  });

  it('never run up to a layer that uses the editor, from the editor or from what it imports', () => {
    expect(importsFromAbove(graph, beneathEditor)).toEqual([]);
  });

  it('run in no circle', () => {
    expect(importCircles(graph)).toEqual([]);
  });
});
