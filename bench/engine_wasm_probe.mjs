// What the script engine would gain with its bead stages in WebAssembly: builds
// bench/wasm_probe/kernels.c with clang-14 and wasm-ld, and renders bench/engine_js.mjs's playing
// scenario with the script's stages ("js") and with the module's ("wasm") in alternated runs, in
// node and (with --chromium) in Debian's Chromium. Prints per mode the best and median real-time
// factor, whether the output was the same bit for bit, and the milliseconds of each stage in one
// 10 s run (timed around each call, so they add the timer's own cost).
//
//   node bench/engine_wasm_probe.mjs [--chromium] [--no-simd] [--beads-2000] [--runs N]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import { engineText } from '../tests/page/load-engine.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const runsAt = args.indexOf('--runs');
const RUNS = runsAt >= 0 ? Number(args[runsAt + 1]) : 3;
const CFG = args.includes('--beads-2000')
  ? { shape: 'maraca', shell: 'gourd', size: 2, fills: [{ type: 'rice', amount: 70 }], maxParticles: 2000 }
  : null;

function buildKernels() {
  const dir = mkdtempSync(join(tmpdir(), 'wasm-probe-'));
  try {
    const obj = join(dir, 'kernels.o'), wasm = join(dir, 'kernels.wasm');
    execFileSync('clang-14', ['--target=wasm32', '-O3', '-nostdlib', '-ffp-contract=off', '-mbulk-memory',
      ...(args.includes('--no-simd') ? [] : ['-msimd128']), '-c', join(here, 'wasm_probe', 'kernels.c'), '-o', obj]);
    // a fixed memory of 16 MiB, the stack first so that an overflow traps rather than writes the arrays
    execFileSync('wasm-ld', ['--no-entry', '--export=__heap_base', '--initial-memory=16777216',
      '--max-memory=16777216', '-z', 'stack-size=65536', '--stack-first', obj, '-o', wasm]);
    return readFileSync(wasm);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

function report(where, out) {
  const hashes = new Set(Object.values(out).map((o) => o.hash));
  for (const [mode, o] of Object.entries(out)) {
    const sorted = [...o.rtf].sort((a, b) => a - b);
    console.log(`realtime_factor ${where} ${mode} best ${sorted[sorted.length - 1].toFixed(3)} median `
      + `${sorted[sorted.length >> 1].toFixed(3)} runs ${o.rtf.map((v) => v.toFixed(2)).join(' ')}`);
    console.log(`stage_ms ${where} ${mode} ${Object.entries(o.stageMs).map(([s, v]) => `${s} ${v.toFixed(0)}`).join(' ')}`);
  }
  console.log(`same_output ${where} ${hashes.size === 1 ? 'yes' : 'NO'}`);
}

let bytes;
try {
  bytes = buildKernels();
} catch (err) {
  console.log(`skipped: clang-14 or wasm-ld did not build the kernels (${err.message.split('\n')[0]})`);
  process.exit(0);
}
const probeText = readFileSync(join(here, 'wasm_probe', 'probe.js'), 'utf8');
const { ShakerEngine, powFourFifths, probeRuns } = vm.runInThisContext(
  `(function (module) {\n${engineText()}\n${probeText}\nreturn { ShakerEngine, powFourFifths, probeRuns };\n})`,
  { filename: 'engine-and-probe.js' })(undefined);
report('node', probeRuns(ShakerEngine, powFourFifths, new WebAssembly.Module(bytes), CFG, ['js', 'wasm'], RUNS));

if (args.includes('--chromium')) {
  const { chromium } = await import('playwright-core');
  const dir = mkdtempSync(join(tmpdir(), 'wasm-probe-page-'));
  try {
    const page = join(dir, 'probe.html');
    writeFileSync(page, `<!doctype html><script>${engineText()}\n${probeText}\n`
      + `const PROBE_WASM = '${bytes.toString('base64')}';</script>`);
    const browser = await chromium.launch({ executablePath: '/usr/bin/chromium',
      args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
        '--disable-sync', '--no-first-run'] });
    try {
      const tab = await browser.newPage();
      await tab.goto(`file://${page}`);
      /* global PROBE_WASM -- the page's; ShakerEngine and the rest are the page's too */
      const out = await tab.evaluate(([cfg, runs]) => {
        const bin = Uint8Array.from(atob(PROBE_WASM), (c) => c.charCodeAt(0));
        return probeRuns(ShakerEngine, powFourFifths, new WebAssembly.Module(bin), cfg, ['js', 'wasm'], runs);
      }, [CFG, RUNS]);
      report('chromium', out);
    } finally {
      await browser.close();
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
