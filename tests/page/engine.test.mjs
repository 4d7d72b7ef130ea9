// Agreement of the page's script engine with the native engine, which is the reference. The native
// side's answers come from the fixture that the C++ build writes (tools/fixture); the scenarios are
// run here again in the script engine.
//
// What must be equal bit for bit: the tables, every layout figure, the bead radii and poured
// positions, and the whole state after the silent warm-up (positions and the random sequence),
// because those use only + - * / and square roots, which both runtimes round alike.
//
// What can only agree within a tolerance: sound after a stroke. sin, cos, exp and pow of V8 and of
// glibc may differ in the last bit; a pile of beads in contact turns such a difference into a
// different sequence of collisions within a few steps (measured: a 1-ulp change of one stroke's
// force inside the script engine alone moves the output by 38 % RMS of the signal, and the
// calibration gains of the factory presets by up to 1.1 dB, 0.40 dB RMS over all 34). So:
//  - a scenario whose random sequence stays in step with the native one (same number of draws and
//    clicks) has the same events, and its samples may differ only by the rounding of the resonator
//    coefficients: measured at most 8e-9; allowed 1e-6;
//  - a scenario that diverged must keep its level: measured within 0.14 dB of the native RMS and
//    0.4 % of its click count; allowed 1.5 dB and 5 %;
//  - calibration gains, the overall measure: measured at most 1.3 dB apart, 0.42 dB RMS over the
//    34 presets; allowed 2.5 dB each and 0.8 dB RMS (twice the spread of the 1-ulp experiment).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadEngine } from './load-engine.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const fixturePath = process.env.DAZIVE_FIXTURE || join(process.env.BUILD_DIR || join(root, 'build'), 'fixtures', 'engine_fixture.json');
const missing = !existsSync(fixturePath) && `no engine fixture at ${fixturePath} (build the C++ target engine_fixture_json, or set DAZIVE_FIXTURE)`;
const fx = missing ? null : JSON.parse(readFileSync(fixturePath, 'utf8'));
const E = loadEngine();

const SAME_SAMPLES = 1e-6;
const LEVEL_DB = 1.5;
const HITS_RATIO = 0.05;
const CALIB_DB = 2.5;
const CALIB_RMS_DB = 0.8;

const db = (a, b) => 20 * Math.log10(a / b);
const rms = (x) => Math.sqrt(x.reduce((s, v) => s + v * v, 0) / Math.max(1, x.length));

// Renders like the fixture tool: in blocks of `block` samples.
function render(e, samples, block, L, R, at) {
  const bl = new Float32Array(block), br = new Float32Array(block);
  while (samples > 0) {
    const n = Math.min(block, samples);
    e.process(bl, br, n);
    if (L) { L.set(bl.subarray(0, n), at); R.set(br.subarray(0, n), at); at += n; }
    samples -= n;
  }
  return at;
}

test('the tables hold the native numbers, in the same order', { skip: missing }, () => {
  const pick = (rows, keys) => rows.map((r) => Object.fromEntries(keys.map((k) => [k, r[k]])));
  for (const name of ['SHAPES', 'SHELLS', 'FILLS']) {
    const native = fx.tables[name];
    assert.deepEqual(pick(E[name], Object.keys(native[0])), native, name);
  }
  for (const row of [...E.SHAPES, ...E.SHELLS, ...E.FILLS]) assert.equal(typeof row.name, 'string');
  for (const row of [...E.SHELLS, ...E.FILLS]) assert.match(row.color, /^#[0-9a-f]{6}$/);
});

for (const sc of fx ? fx.scenarios : []) {
  test(`agrees with the native engine: ${sc.name}`, () => {
    const e = new E.ShakerEngine(sc.sr);
    e.configure(sc.cfg);
    const L = sc.layout;

    // layout figures, radii and poured positions: exact
    const mine = {
      version: e.version, N: e.N, volume: e.volume,
      geom: { min: e.geom.min, max: e.geom.max, cx: e.geom.cx, halfX: e.geom.halfX },
      cellSize: e.cellSize, cellsX: e.cellsX, cellsY: e.cellsY, cellsZ: e.cellsZ, maxContacts: e.maxContacts, shellF0: e.shellF0,
      slots: e.slots.map((s) => ({ key: s.key, count: s.count, real: s.real, mult: s.mult, r: s.r, mass: s.mass, grains: s.grains, spread: s.spread, ampK: s.ampK, f0: s.res.map((r) => r.f0) })),
      rad: Array.from(e.rad), slotOf: Array.from(e.slotOf), px: Array.from(e.px), py: Array.from(e.py), pz: Array.from(e.pz), seed: e.seed,
    };
    assert.deepEqual(mine, L);
    if (!(sc.renderMs > 0)) return;

    // the silent settling runs with no transcendental function: exact
    render(e, e.warm, sc.block, null);
    const W = sc.afterWarm;
    assert.deepEqual({ seed: e.seed, hits: e.hits, clock: e.clock, sleepers: e.sleepers, px: Array.from(e.px), py: Array.from(e.py), pz: Array.from(e.pz) }, W);

    for (const p of sc.params) e.setParam(p.name, p.value);
    const total = Math.floor(sc.renderMs * 0.001 * sc.sr + 0.5);
    const gap = Math.floor(sc.strokeGapMs * 0.001 * sc.sr + 0.5);
    const outL = new Float32Array(total), outR = new Float32Array(total);
    let done = 0;
    for (const st of sc.strokes) {
      e.trigger(st.kind, st.vel, st.sharp);
      done = render(e, Math.min(gap, total - done), sc.block, outL, outR, done);
    }
    render(e, total - done, sc.block, outL, outR, done);

    if (e.seed === sc.after.seed && e.hits === sc.after.hits) {
      let worst = 0;
      for (let i = 0; i < total; ++i) worst = Math.max(worst, Math.abs(outL[i] - sc.outL[i]), Math.abs(outR[i] - sc.outR[i]));
      assert.ok(worst <= SAME_SAMPLES, `same events, samples differ by ${worst}`);
    } else {
      for (const [mineOut, native, side] of [[outL, sc.outL, 'left'], [outR, sc.outR, 'right']]) {
        const d = db(rms(mineOut), rms(native));
        assert.ok(Math.abs(d) <= LEVEL_DB, `${side} level ${d.toFixed(2)} dB from the native one`);
      }
      assert.ok(Math.abs(e.hits / sc.after.hits - 1) <= HITS_RATIO, `clicks ${e.hits} against ${sc.after.hits}`);
    }
  });
}

test('calibration gains of the factory presets agree with the native ones', { skip: missing }, () => {
  const diffs = fx.calibration.presets.map((p) => db(E.calibrateConfig(p.cfg, fx.calibration.sr), p.gain));
  const worst = Math.max(...diffs.map(Math.abs));
  const spread = Math.sqrt(diffs.reduce((s, d) => s + d * d, 0) / diffs.length);
  assert.ok(worst <= CALIB_DB, `largest gain difference ${worst.toFixed(2)} dB`);
  assert.ok(spread <= CALIB_RMS_DB, `RMS gain difference ${spread.toFixed(2)} dB`);
});

test('the clicks\' sine, cosine and power are the native ones bit for bit', { skip: missing }, () => {
  for (const name of ['sinUpToPi', 'cosUpToPi', 'powFourFifths']) {
    for (const [x, native] of fx.clickMath[name]) assert.equal(E[name](x), native, `${name}(${x})`);
  }
});

// The documented worst errors against V8's Math, with a little room (measured 2.12e-11 and 1.97e-11).
test('the clicks\' sine, cosine and power hold their error over their whole range', () => {
  const worst = (mine, library, xs) => xs.reduce((w, x) => Math.max(w, Math.abs(mine(x) / library(x) - 1)), 0);
  const over = (lo, hi, n) => Array.from({ length: n + 1 }, (_, i) => lo + (hi - lo) * i / n);
  const angles = [...over(1e-300, Math.PI, 200000), Math.PI / 2, Math.PI];
  assert.ok(worst(E.sinUpToPi, Math.sin, angles) < 2.5e-11, 'sin');
  assert.ok(worst(E.cosUpToPi, Math.cos, angles) < 2.5e-11, 'cos');
  const powers = [...over(1, 2, 200000)];
  for (let e = -1022; e <= 1023; ++e) for (const m of [1, 1.37, 1.73]) powers.push(m * 2 ** e);
  assert.ok(worst(E.powFourFifths, (y) => Math.pow(y, 0.8), powers) < 2.5e-11, 'pow');
  assert.equal(E.powFourFifths(0), 0);
  assert.ok(Number.isNaN(E.powFourFifths(-1)) && Number.isNaN(E.powFourFifths(NaN)));
});

if (missing) test('agreement with the native engine', { skip: missing }, () => {});
