// Reads literal values out of the C++ sources, for the tests that hold the page's copies of the
// processor's constants to the C++. Definitions are found by name anywhere in the C++ tree, so a
// file may move without breaking the tests; a name defined twice is returned twice, and the tests
// demand that every definition agrees.
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const CPP_DIRS = ['engine', 'plugin', 'editor', 'tools', 'tests/support'];

function* cppFiles(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) yield* cppFiles(path);
    else if (/\.(h|hpp|cpp)$/.test(entry.name)) yield path;
  }
}

let sources = null;
/** Every C++ source of the product as [path relative to the repository, text without comments]. */
export function cppSources() {
  if (!sources) {
    sources = [];
    for (const d of CPP_DIRS) {
      for (const path of cppFiles(join(root, d))) {
        // comments out (a comment starts after white space: "dazive://app" in a string stays)
        const text = readFileSync(path, 'utf8').replace(/(^|\s)\/\*[\s\S]*?\*\//g, '$1').replace(/(^|\s)\/\/.*$/gm, '$1');
        sources.push([relative(root, path), text]);
      }
    }
  }
  return sources;
}

const NUMBER = String.raw`[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?`;

/**
 * Every `constexpr` definition of `name` with a number literal (`constexpr double name = 1.4;`, also
 * within a list `constexpr double a = 1, name = 2;`), as { file, value }.
 */
export function cppConstants(name) {
  const found = [];
  const re = new RegExp(String.raw`[\s,]${name}\s*(?:=\s*(${NUMBER})|\{\s*(${NUMBER})\s*\})[fFlL]?\s*[,;]`);
  for (const [file, text] of cppSources()) {
    for (const statement of text.split(';')) {
      if (!/\bconstexpr\b/.test(statement)) continue;
      const m = re.exec(statement + ';');
      if (m) found.push({ file, value: Number(m[1] ?? m[2]) });
    }
  }
  return found;
}

/** Every `constexpr` definition of `name` as a string of raw literals (R"(…)" R"(…)"), joined. */
export function cppRawStrings(name) {
  const found = [];
  const re = new RegExp(String.raw`\b${name}\s*=\s*((?:R"\([\s\S]*?\)"\s*)+);`, 'g');
  for (const [file, text] of cppSources()) {
    for (const m of text.matchAll(re)) {
      found.push({ file, value: [...m[1].matchAll(/R"\(([\s\S]*?)\)"/g)].map((x) => x[1]).join('') });
    }
  }
  return found;
}

/** Every initialiser list of `{"name", lo, hi}` rows defined as `name{{...}}`, as { file, rows }. */
export function cppRangeTables(name) {
  const found = [];
  const re = new RegExp(String.raw`\b${name}\s*\{\{([\s\S]*?)\}\};`, 'g');
  const row = new RegExp(String.raw`\{\s*"(\w+)"\s*,\s*(${NUMBER})\s*,\s*(${NUMBER})\s*\}`, 'g');
  for (const [file, text] of cppSources()) {
    for (const m of text.matchAll(re)) {
      found.push({ file, rows: [...m[1].matchAll(row)].map((r) => ({ name: r[1], lo: Number(r[2]), hi: Number(r[3]) })) });
    }
  }
  return found;
}
