#!/usr/bin/env node
// Assembles the self-contained page: page/src/index.html with every include marker replaced
// by the inlined file, so the result opens from disk and can be embedded in the plug-in.
//
//   <!-- include-style: styles.css -->                 -> <style>…</style>
//   <!-- include-script: ui/state.js -->               -> <script>…</script>
//   <!-- include-engine: engine/a.js engine/b.js -->   -> <script id="engine-src">a + b</script>
//   <!-- include-gains -->                             -> <script>var FACTORY_GAINS = {…}</script>
//
// The factory presets' loudness gains are measured here, by the page's own script engine and its
// calibration run (deterministic, so the page would measure the same), for the two common sample
// rates; the page uses them at once instead of waiting for its calibration worker. The table is
// cached beside the output's default folder, keyed by a hash of every source it depends on.
//
// Usage: node page/build.mjs [output path]   (default page/dist/index.html)
import { readFileSync, writeFileSync, mkdirSync, renameSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createHash } from 'node:crypto';
import vm from 'node:vm';
import { Worker } from 'node:worker_threads';
import { availableParallelism } from 'node:os';

const here = dirname(fileURLToPath(import.meta.url));
const srcDir = join(here, 'src');
const out = resolve(process.argv[2] ?? join(here, 'dist', 'index.html'));

function inlineText(rel) {
  const text = readFileSync(join(srcDir, rel), 'utf8');
  if (/<\/(script|style)/i.test(text)) {
    throw new Error(`${rel}: contains a closing </script> or </style> and cannot be inlined`);
  }
  return text;
}

const GAIN_RATES = [44100, 48000];
// the engine as the page carries it: the files of the template's include-engine marker
const ENGINE_FILES = readFileSync(join(srcDir, 'index.html'), 'utf8')
  .match(/<!--\s*include-engine:\s*([^>]*?)\s*-->/)[1].split(/\s+/).filter(Boolean);
// the page's own scripts that decide what configuration a factory preset sends
const CONFIG_FILES = ['audio.js', 'ui/vocab.js', 'ui/state.js', 'ui/presets.js'];

/** The configurations the factory presets send, each with its calibration key. */
function factoryConfigs() {
  const ctx = vm.createContext({ console, Math, JSON });
  for (const f of [...ENGINE_FILES, ...CONFIG_FILES]) vm.runInContext(readFileSync(join(srcDir, f), 'utf8'), ctx, { filename: f });
  return JSON.parse(vm.runInContext(`JSON.stringify(PRESETS.map(p => {
    const cfg = Object.assign(entryCfg(p, false), { maxParticles: state.maxParticles });
    return { key: calibKey(cfg), cfg };
  }))`, ctx));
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
async function measureGains(engine, configs) {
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

async function factoryGainsText() {
  const engine = ENGINE_FILES.map(f => readFileSync(join(srcDir, f), 'utf8')).join('\n');
  const configs = factoryConfigs();
  const key = createHash('sha256').update(engine).update(JSON.stringify(configs)).update(GAIN_RATES.join(',')).digest('hex');
  const cacheFile = join(here, 'dist', 'factory-gains.json');
  try {
    const cached = JSON.parse(readFileSync(cacheFile, 'utf8'));
    if (cached.key === key) return JSON.stringify(cached.table);
  } catch (e) { /* measured anew */ }
  const table = await measureGains(engine, configs);
  mkdirSync(dirname(cacheFile), { recursive: true });
  writeFileSync(cacheFile + '.tmp', JSON.stringify({ key, table }));
  renameSync(cacheFile + '.tmp', cacheFile);
  return JSON.stringify(table);
}

const gainsText = await factoryGainsText();
const marker = /^([ \t]*)<!--\s*include-(style|script|engine|gains):?\s*([^>]*?)\s*-->[ \t]*$/gm;
const template = readFileSync(join(srcDir, 'index.html'), 'utf8');
const page = template.replace(marker, (_, indent, kind, files) => {
  if (kind === 'gains') return `${indent}<script>var FACTORY_GAINS = ${gainsText};</script>`;
  const parts = files.split(/\s+/).filter(Boolean).map(inlineText);
  const body = parts.join('\n');
  if (kind === 'style') return `${indent}<style>\n${body}\n${indent}</style>`;
  if (kind === 'engine') return `${indent}<script id="engine-src">\n${body}\n${indent}</script>`;
  return `${indent}<script>\n${body}\n${indent}</script>`;
});

mkdirSync(dirname(out), { recursive: true });
writeFileSync(out + '.tmp', page);
renameSync(out + '.tmp', out);
