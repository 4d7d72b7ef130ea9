// The data that the page and the C++ both carry, held to the C++: the engine's parameters and their
// defaults (through the fixture that the C++ build writes), the processor's room, output and
// loudness constants and the sound of a new instance (read from the C++ sources), the soak player's ranges
// against the page's sliders, and the fixture's factory presets against the page's.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import vm from 'node:vm';
import { uiContext, run } from './ui-context.mjs';
import { root, cppConstants, cppRawStrings, cppRangeTables } from './cpp-source.mjs';

const fixturePath = process.env.DAZIVE_FIXTURE || join(process.env.BUILD_DIR || join(root, 'build'), 'fixtures', 'engine_fixture.json');
const missing = !existsSync(fixturePath) && `no engine fixture at ${fixturePath} (build the C++ target engine_fixture_json, or set DAZIVE_FIXTURE)`;
const fx = missing ? null : JSON.parse(readFileSync(fixturePath, 'utf8'));

function pageContext() {
  const ctx = uiContext(['vocab.js', 'state.js', 'icons.js', 'controls.js', 'presets.js']);
  vm.runInContext(readFileSync(join(root, 'page', 'src', 'audio.js'), 'utf8'), ctx, { filename: 'audio.js' });
  return ctx;
}

/** The one value every C++ definition of `name` has; fails when there is none or they differ. */
function cppValue(name) {
  const defs = cppConstants(name);
  assert.ok(defs.length > 0, `no C++ constexpr named ${name}`);
  for (const d of defs) assert.equal(d.value, defs[0].value, `${name} differs: ${JSON.stringify(defs)}`);
  return defs[0].value;
}

test('the page sends the native engine\'s parameters, in its order, with its defaults', { skip: missing }, () => {
  assert.ok(Array.isArray(fx.params), `${fixturePath} has no parameters: rebuild engine_fixture_json`);
  const native = fx.params.map((p) => [p.name, p.default]);
  const ctx = pageContext();
  assert.deepEqual(run(ctx, 'Object.entries(ENGINE_PARAMS)'), native, 'the script engine');
  // what the page sends at start: every parameter but the page's own room level
  assert.deepEqual(run(ctx, 'Object.entries(state.params).filter(([k]) => k !== "room")'), native, 'the page');
});

test('the page\'s room, output and loudness constants are the processor\'s', () => {
  const ctx = pageContext();
  const rows = [
    { cpp: 'roomScale', page: 'ROOM_WET_SCALE' },
    { cpp: 'defaultRoomSec', page: 'ROOM_SECS_DEFAULT' },
    { cpp: 'minRoomSec', page: 'ROOM_SECS_MIN' },
    { cpp: 'maxRoomSec', page: 'ROOM_SECS_MAX' },
    { cpp: 'decayPower', page: 'ROOM_DECAY_POWER' },
    { cpp: 'fadeInSamples', page: 'ROOM_FADE_IN_SAMPLES' },
    // the loudness gains the page accepts: the processor's calibration bounds
    { cpp: 'minGain', page: 'CALIB_MIN' },
    { cpp: 'maxGain', page: 'CALIB_MAX' },
    // a float in the C++: equal to its 24 bits
    { cpp: 'outputTrim', page: 'Math.fround(10 ** (OUTPUT_TRIM_DB / 20))', float: true },
  ];
  for (const r of rows) {
    const want = r.float ? Math.fround(cppValue(r.cpp)) : cppValue(r.cpp);
    assert.equal(run(ctx, r.page), want, `${r.page} against ${r.cpp}`);
  }
});

test('the soak player plays inside the page\'s slider ranges', () => {
  const ctx = pageContext();
  const sliders = Object.fromEntries(run(ctx,
    '[...OUT_CONTROLS, ...SHAKER_CONTROLS, ...STROKE_CONTROLS, ...BOARD_STRIPS].map(c => [c.key, [c.min, c.max]])'));
  const tables = cppRangeTables('paramRanges');
  assert.equal(tables.length, 1, 'one C++ table paramRanges');
  for (const r of tables[0].rows) {
    assert.ok(sliders[r.name], `${r.name} has no slider on the page`);
    assert.deepEqual([r.lo, r.hi], sliders[r.name], r.name);
  }
  assert.deepEqual([cppValue('minSize'), cppValue('maxSize')], sliders.size, 'size');
  assert.deepEqual([cppValue('minAmount'), cppValue('maxAmount')], sliders.amount, 'amount');
  assert.deepEqual([cppValue('minRoomSec'), cppValue('maxRoomSec')], sliders.roomSize, 'room size');
  assert.equal(cppValue('maxBeadCap'), run(ctx, 'state.maxParticles'), 'bead cap');
});

test('a new plug-in instance starts with the sound the page boots with', () => {
  const defs = cppRawStrings('defaultSettings');
  assert.equal(defs.length, 1, 'one C++ defaultSettings');
  const native = JSON.parse(defs[0].value);
  const ctx = pageContext();
  // the page boots with the first factory preset
  const page = run(ctx, `({ cfg: entryCfg(PRESETS[0], false), maxParticles: state.maxParticles,
    sound: Object.assign({}, SOUND_DEFAULTS, PRESETS[0].s) })`);
  assert.deepEqual(native.cfg, page.cfg);
  assert.equal(native.maxParticles, page.maxParticles);
  // what the settings text leaves out, the processor takes from the engine's defaults, as the page does
  for (const [k, v] of Object.entries(native.params)) assert.equal(v, page.sound[k], k);
});

test('the fixture measures the page\'s factory presets', { skip: missing }, () => {
  const ctx = pageContext();
  const page = run(ctx, 'PRESETS.map(p => Object.assign(entryCfg(p, false), { maxParticles: state.maxParticles }))');
  assert.deepEqual(fx.calibration.presets.map((p) => p.cfg), page);
});
