// Loads the page's engine scripts as the page carries them (one text, in order) and returns their
// top-level names. `globals` stand in for what a worklet or worker scope provides.
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const ENGINE_FILES = ['engine/engine.js', 'engine/worklet.js', 'engine/physics-worker.js', 'engine/config-builder.js', 'engine/calibrate.js'];
const NAMES = ['SHAPES', 'SHELLS', 'FILLS', 'ENGINE_PARAMS', 'findShape', 'findShell', 'findFill', 'buildGeom', 'sdf',
  'sinUpToPi', 'cosUpToPi', 'powFourFifths', 'readConfig', 'ShakerEngine', 'makeShakerWorkletProcessor', 'ShakerWorkletProcessor', 'startPhysicsWorker', 'startConfigBuilder', 'calibrateConfig'];

export function engineText() {
  return ENGINE_FILES.map((f) => readFileSync(join(root, 'page', 'src', f), 'utf8')).join('\n');
}

export function loadEngine(globals = {}) {
  const keys = Object.keys(globals);
  const text = engineText();
  const found = NAMES.filter((n) => new RegExp(`^(const|let|var|function|class) ${n}\\b`, 'm').test(text));
  const fn = vm.runInThisContext(`(function (module, ${keys.join(', ')}) {\n${text}\nreturn { ${found.join(', ')} };\n})`,
    { filename: 'engine-src.js' });
  return fn(undefined, ...keys.map((k) => globals[k]));
}
