#!/usr/bin/env node
// The factory presets' loudness gains that the page carries (FACTORY_GAINS), so that it need not
// wait for its calibration worker. They are measured by the page's own script engine and its
// calibration run, for the two common sample rates. The run is deterministic but costs about a
// minute of CPU, so the table is committed in page/factory-gains.json with a key: a hash of every
// source it depends on. The page build takes the committed table while its key matches the sources,
// and measures anew otherwise (cached in page/dist/factory-gains.json); a test compares the committed
// table with a fresh measurement.
//
// Usage: node page/gains.mjs --write   measures and writes page/factory-gains.json
import { readFileSync, writeFileSync, mkdirSync, renameSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createHash } from 'node:crypto';
import vm from 'node:vm';
import { Worker } from 'node:worker_threads';
import { availableParallelism } from 'node:os';

const here = dirname(fileURLToPath(import.meta.url));
const srcDir = join(here, 'src');
export const COMMITTED_GAINS = join(here, 'factory-gains.json');
const CACHED_GAINS = join(here, 'dist', 'factory-gains.json');

const GAIN_RATES = [44100, 48000];
// the page's own scripts that decide what configuration a factory preset sends
const CONFIG_FILES = ['audio.js', 'ui/vocab.js', 'ui/state.js', 'ui/presets.js'];

/** The engine as the page carries it: the files of the template's include-engine marker. */
function engineFiles() {
  return readFileSync(join(srcDir, 'index.html'), 'utf8')
    .match(/<!--\s*include-engine:\s*([^>]*?)\s*-->/)[1].split(/\s+/).filter(Boolean);
}

/** The configurations the factory presets send, each with its calibration key. */
function factoryConfigs(files) {
  const ctx = vm.createContext({ console, Math, JSON });
  for (const f of [...files, ...CONFIG_FILES]) vm.runInContext(readFileSync(join(srcDir, f), 'utf8'), ctx, { filename: f });
  return JSON.parse(vm.runInContext(`JSON.stringify(PRESETS.map(p => {
    const cfg = Object.assign(entryCfg(p, false), { maxParticles: state.maxParticles });
    return { key: calibKey(cfg), cfg };
  }))`, ctx));
}

/** What the gains depend on: the engine's text, the presets' configurations, and their key. */
export function gainInputs() {
  const files = engineFiles();
  const engine = files.map(f => readFileSync(join(srcDir, f), 'utf8')).join('\n');
  const configs = factoryConfigs(files);
  const key = createHash('sha256').update(engine).update(JSON.stringify(configs)).update(GAIN_RATES.join(',')).digest('hex');
  return { engine, configs, key };
}

// One measuring thread: the engine text and a list of jobs in, their gains out.
const WORKER = `
  const { parentPort, workerData } = require('node:worker_threads');
  const vm = require('node:vm');
  const ctx = vm.createContext({ Math, JSON });
  vm.runInContext(workerData.engine, ctx);
  const gains = workerData.jobs.map(j => ctx.calibrateConfig(j.cfg, j.sr));
  parentPort.postMessage(gains);
`;

/** Measures every factory preset's gain at each rate with the page's engine; rate -> key -> gain. */
export async function measureGains({ engine, configs }) {
  const jobs = GAIN_RATES.flatMap(sr => configs.map(c => ({ sr, key: c.key, cfg: c.cfg })));
  const threads = Math.max(1, Math.min(2, availableParallelism()));   // the build shares the machine
  const slices = Array.from({ length: threads }, (_, t) => jobs.filter((_, i) => i % threads === t));
  const results = await Promise.all(slices.map(slice => new Promise((done, fail) => {
    const w = new Worker(WORKER, { eval: true, workerData: { engine, jobs: slice } });
    w.once('message', done);
    w.once('error', fail);
  })));
  const gains = new Map();
  slices.forEach((slice, t) => slice.forEach((j, i) => gains.set(j, results[t][i])));
  const table = {};
  for (const sr of GAIN_RATES) table[sr] = {};
  for (const j of jobs) table[j.sr][j.key] = gains.get(j);   // in the presets' order
  return table;
}

function readTable(file, key) {
  try {
    const stored = JSON.parse(readFileSync(file, 'utf8'));
    if (stored.key === key) return stored.table;
  } catch (e) { /* none there, or unreadable: measured anew */ }
  return null;
}

function writeTable(file, key, table, indent) {
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file + '.tmp', JSON.stringify({ key, table }, null, indent) + (indent ? '\n' : ''));
  renameSync(file + '.tmp', file);
}

/** The gains table for the page: the committed one while it fits the sources, else measured. */
export async function factoryGains() {
  const inputs = gainInputs();
  const known = readTable(COMMITTED_GAINS, inputs.key) ?? readTable(CACHED_GAINS, inputs.key);
  if (known) return known;
  const table = await measureGains(inputs);
  writeTable(CACHED_GAINS, inputs.key, table, 0);
  return table;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  if (process.argv[2] !== '--write') {
    console.error('usage: node page/gains.mjs --write');
    process.exit(2);
  }
  const inputs = gainInputs();
  writeTable(COMMITTED_GAINS, inputs.key, await measureGains(inputs), 1);
  console.log(`wrote ${COMMITTED_GAINS}`);
}
