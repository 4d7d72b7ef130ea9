// Lint for the page, the bridge and the node scripts and tests: eslint's recommended rules.
//
// The page's scripts are classic scripts that share their top-level names, as the browser gives
// them: each UI script says what it takes from the others in /* global name -- from */ comments
// and what it gives them in /* exported */, so no-undef still finds a misspelt or vanished name.
// The engine's files are one script when the page carries them (page/build.mjs concatenates them)
// and also load in an audio worklet, a worker and node; they get those scopes' names here.
// Tests and a benchmark that run functions inside the page (page.evaluate) see the page's names.
import { readFileSync } from 'node:fs';
import js from '@eslint/js';
import globals from 'globals';

// Every top-level name of the scripts that the page's template includes, engine and UI. Tests may
// replace them to watch the page (wetGain, routeEngineMsg, …): writable.
function pageNames() {
  const template = readFileSync('page/src/index.html', 'utf8');
  const files = [...template.matchAll(/<!--\s*include-(?:engine|script):\s*([^>]*?)\s*-->/g)]
    .flatMap((m) => m[1].split(/\s+/));
  const names = { FACTORY_GAINS: 'writable' };   // written into the page by its build
  for (const f of files) {
    const text = readFileSync(`page/src/${f}`, 'utf8');
    for (const m of text.matchAll(/^(?:async\s+)?(?:var|let|const|function\*?|class)\s+([\w$]+)/gm)) {
      names[m[1]] = 'writable';
    }
  }
  return names;
}

const ENGINE_FILES = 'page/src/engine/*.js';
// what engine.js gives the engine's other files
const ENGINE_SHARED = { ShakerEngine: 'readonly', ENGINE_PARAMS: 'readonly', applyEngineMessage: 'readonly' };

export default [
  { ignores: ['build*/', 'node_modules/', 'page/dist/', 'out/', 'tests/e2e/artifacts/'] },
  js.configs.recommended,
  {
    rules: {
      'no-unused-vars': ['error', { caughtErrors: 'none' }],   // `catch (e) {}` says "ignored" here
      // beyond the recommended set: mistakes that the code has none of
      eqeqeq: 'error',
      'array-callback-return': 'error',
      'no-eval': 'error',
      'no-implied-eval': 'error',
      'no-new-func': 'error',
      'no-loop-func': 'error',
      'no-self-compare': 'error',
      'no-sequences': 'error',
      'no-template-curly-in-string': 'error',
      'no-throw-literal': 'error',
      'no-unmodified-loop-condition': 'error',
    },
  },
  {
    files: ['page/src/**/*.js', 'page/bridge.js', 'editor/link_shim.js'],
    languageOptions: { sourceType: 'script', ecmaVersion: 2022, globals: { ...globals.browser } },
  },
  {
    files: [ENGINE_FILES],
    languageOptions: {
      globals: { ...globals.worker, ...globals.audioWorklet, module: 'readonly' },
    },
  },
  {
    files: [ENGINE_FILES],
    ignores: ['page/src/engine/engine.js'],
    languageOptions: { globals: ENGINE_SHARED },
  },
  {
    files: ['**/*.mjs', 'eslint.config.js'],
    languageOptions: { sourceType: 'module', ecmaVersion: 2022, globals: { ...globals.node } },
  },
  {
    files: ['tests/e2e/**/*.mjs', 'tests/wine/**/*.mjs', 'bench/page_clock_lag.mjs'],
    languageOptions: { globals: { ...globals.browser, ...pageNames() } },
  },
];
