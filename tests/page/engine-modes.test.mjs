// The script engine's own behaviour beyond the native one: setParam under any name, no fills
// without "fills", the physics-only and synth-only modes, the worklet's and the physics worker's
// message handling, and the calibration run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadEngine } from './load-engine.mjs';

const E = loadEngine();
const { ShakerEngine } = E;
const SR = 48000;

function renderSamples(e, samples) {
  const L = new Float32Array(samples), R = new Float32Array(samples);
  for (let at = 0; at < samples; at += 128) {
    const n = Math.min(128, samples - at);
    e.process(L.subarray(at, at + n), R.subarray(at, at + n), n);
  }
  return { L, R };
}

function warmed(cfg) {
  const e = new ShakerEngine(SR);
  if (cfg) e.configure(cfg);
  renderSamples(e, e.warm);
  return e;
}

test('setParam stores any name, ignores values that are not finite, and still acts on grip and physRate', () => {
  const e = new ShakerEngine(SR);
  e.setParam('room', 0.4);
  e.setParam('Grip', 0.9);
  assert.equal(e.params.room, 0.4);
  assert.equal(e.params.Grip, 0.9);
  const a1 = Array.from(e.modes.a1);
  e.setParam('grip', 1);
  assert.notDeepEqual(Array.from(e.modes.a1), a1);
  for (const bad of [NaN, Infinity, -Infinity]) {
    e.setParam('master', bad);
    e.setParam('physRate', bad);
  }
  assert.equal(e.params.master, 1);
  assert.equal(e.samplesPerStep, 23);
  e.setParam('physRate', SR);
  assert.equal(e.samplesPerStep, 1);
  e.setParam('physRate', 1); // would wrap the ring: held at half of it
  assert.equal(e.samplesPerStep, 4096);
});

test('a configuration without "fills" has no beads; one with them has', () => {
  const e = new ShakerEngine(SR);
  e.configure({ shape: 'box', shell: 'wood', size: 1 });
  assert.equal(e.N, 0);
  assert.equal(e.slots.length, 0);
  assert.equal(e.maxContacts, 16);
  e.configure({ shape: 'box', shell: 'wood', size: '1.5', fills: [{ type: 'rice', amount: 20 }, { type: 'Rice', amount: 20 }, null], maxParticles: 300 });
  assert.equal(e.slots.length, 1);
  assert.equal(e.N, 300);
  assert.equal(e.cfg.size, 1.5);
});

test('physics-only mode hands every emission to the sink and moves the beads exactly as a whole engine', () => {
  const whole = warmed();
  const phys = warmed();
  const events = [];
  phys.sink = (frame, type, slot, amp, x) => events.push({ frame, type, slot, amp, x, clock: phys.clock, samplesPerStep: phys.samplesPerStep });
  whole.trigger('alt', 1, 1);
  phys.trigger('alt', 1, 1);
  // the worker's schedule: set the clock, step, move on by one step
  const steps = 200;
  renderSamples(whole, steps * whole.samplesPerStep);
  for (let s = 0; s < steps; ++s) {
    phys.clock = s * phys.samplesPerStep;
    phys.step();
  }
  assert.ok(events.length > 0);
  assert.equal(phys.hits, whole.hits);
  assert.deepEqual(Array.from(phys.px), Array.from(whole.px));
  assert.ok(events.every((ev) => ev.frame >= ev.clock && ev.frame < ev.clock + ev.samplesPerStep && Number.isInteger(ev.frame)));
  assert.ok(events.some((ev) => ev.type === 1) && events.some((ev) => ev.type === 0 && ev.slot === 0));
  // nothing reached the rings
  assert.ok(phys.slots[0].rings.every((r) => r.every((v) => v === 0)) && phys.shellA.every((v) => v === 0));
});

test('synth-only mode runs no physics and plays received events where they fall', () => {
  const e = warmed();
  e.external = true;
  const t0 = e.time, px = Array.from(e.px);
  const silent = renderSamples(e, 2000);
  assert.equal(e.time, t0);
  assert.deepEqual(Array.from(e.px), px);
  assert.ok(silent.L.every((v) => Math.abs(v) < 1e-6));
  e.receiveEvents(new Float64Array([e.clock + 300, 0, 0, 5, 0.003, e.clock + 300, 1, 0, 5, 0.003]), 2);
  const { L } = renderSamples(e, 600);
  assert.ok(L.slice(0, 300).every((v) => Math.abs(v) < 1e-6));
  assert.ok(Math.max(...L.slice(300).map(Math.abs)) > 1e-3);
});

test('received events are placed 0 to 7000 samples ahead, truncated to whole samples', () => {
  const cases = [
    { name: 'ahead, fractional', ahead: 100.7, at: 100 },
    { name: 'at the clock', ahead: 0, at: 0 },
    { name: 'late', ahead: -50, at: 0 },
    { name: 'at the limit', ahead: 7000, at: 7000 },
    { name: 'beyond the limit', ahead: 10000, at: 7000 },
  ];
  for (const c of cases) {
    const e = new ShakerEngine(SR);
    e.external = true;
    renderSamples(e, 777);
    // a shell hit at the centre lands in shellA only
    e.receiveEvents([e.clock + c.ahead, 1, 0, 2, e.geom.cx], 1);
    const hit = e.shellA.findIndex((v) => v !== 0);
    assert.equal(hit, (e.clock + c.at) % 8192, c.name);
    assert.equal(e.shellA[hit], 2, c.name);
  }
  const e = new ShakerEngine(SR);
  e.receiveEvents([e.clock, 0, 7, 1, 0], 1); // a slot that does not exist
  e.receiveEvents([e.clock, 0, 0, 1, 0], 5); // n beyond the events given
  assert.ok(e.slots[0].rings[4].some((v) => v !== 0));
});

// The worklet processor on stand-ins for the worklet scope.
function makeWorklet() {
  const posted = [];
  class Base { constructor() { this.port = { postMessage: (m) => posted.push(m), onmessage: null }; } }
  const W = loadEngine({ sampleRate: SR, AudioWorkletProcessor: Base, registerProcessor: () => {} });
  const proc = new W.ShakerWorkletProcessor();
  const send = (m) => proc.port.onmessage({ data: m });
  return { proc, posted, send };
}

test('the worklet plays physics-worker events of its own configuration only', () => {
  const { proc, posted, send } = makeWorklet();
  assert.equal(posted[0].type, 'layout');
  const physPosted = [];
  const physPort = { postMessage: (m) => physPosted.push(m), onmessage: null };
  send({ type: 'physPort', port: physPort });
  send({ type: 'config', cfg: { shape: 'egg', shell: 'glass', size: 1, fills: [{ type: 'steel3', amount: 20 }] } });
  assert.equal(posted.length, 1, 'no layout from the worklet while a worker runs the physics');
  const engine = proc.engine;
  assert.equal(engine.version, 2);
  const out = [[new Float32Array(128), new Float32Array(128)]];
  for (let q = 0; q < 8; ++q) proc.process([], out);
  assert.deepEqual(physPosted.map((m) => m.type), ['clock', 'clock']);
  assert.equal(physPosted[1].frame, engine.clock);
  const ev = (version) => ({ data: { type: 'ev', version, n: 1, ev: new Float64Array([engine.clock + 10, 1, 0, 3, engine.geom.cx]) } });
  physPort.onmessage(ev(1));
  assert.ok(engine.shellA.every((v) => v === 0), 'stale events are dropped');
  physPort.onmessage(ev(2));
  assert.ok(engine.shellA.some((v) => v !== 0));
});

test('the worklet runs the physics itself without a worker and reports frames every 8th quantum', () => {
  const { proc, posted, send } = makeWorklet();
  send({ type: 'config', cfg: { shape: 'tube', shell: 'steel', fills: [{ type: 'sand', amount: 10 }], maxParticles: 300 } });
  assert.equal(posted.at(-1).type, 'layout');
  assert.equal(posted.at(-1).version, 2);
  send({ type: 'params', values: { tilt: 30, foo: 'x' } });
  send({ type: 'trigger' });
  assert.equal(proc.engine.params.tilt, 30);
  assert.equal(proc.engine.gestureCount, 1);
  for (let q = 0; q < 16; ++q) proc.process([], [[new Float32Array(128)]]);
  proc.process([], []);
  const frames = posted.filter((m) => m.type === 'frame');
  assert.equal(frames.length, 2);
  assert.equal(frames[0].pos.length, 3 * proc.engine.N);
  assert.ok(proc.engine.time > 0);
  assert.equal(proc.engine.clock, 17 * 128);
});

// A worklet whose configurations and pours come from a real builder over a real message channel,
// beside one that makes them itself.
function makeBuiltWorklet() {
  const w = makeWorklet();
  const channel = new MessageChannel();
  const builderScope = {};
  E.startConfigBuilder(builderScope);
  builderScope.onmessage({ data: { type: 'init' }, ports: [channel.port2] });
  w.send({ type: 'builderPort', port: channel.port1 });
  w.close = () => { channel.port1.close(); channel.port2.close(); };
  return w;
}

const turn = () => new Promise((resolve) => setImmediate(resolve));
async function until(cond) {
  for (let i = 0; i < 1000 && !cond(); ++i) await turn();
  assert.ok(cond(), 'the builder answered');
}

function sameEngines(a, b, what) {
  for (const k of ['seed', 'version', 'N', 'warm', 'volume', 'cellSize', 'shellF0']) assert.equal(a[k], b[k], `${what}: ${k}`);
  for (const k of ['px', 'py', 'pz', 'rad', 'invm', 'rootRest']) assert.deepEqual(a[k], b[k], `${what}: ${k}`);
  assert.deepEqual(a.layout(), b.layout(), what);
  assert.deepEqual(a.shell, b.shell, `${what}: shell`);
  assert.deepEqual(a.slots.map((s) => s.res), b.slots.map((s) => s.res), `${what}: resonators`);
}

test('configurations and pours made by the builder play exactly as ones made on the audio thread', async () => {
  const here = makeWorklet();
  const built = makeBuiltWorklet();
  try {
    const both = (m) => { here.send(m); built.send(m); };
    const quanta = (n) => {
      const outs = [here, built].map(({ proc }) => {
        const L = new Float32Array(128 * n), R = new Float32Array(128 * n);
        for (let q = 0; q < n; ++q) proc.process([], [[L.subarray(128 * q, 128 * q + 128), R.subarray(128 * q, 128 * q + 128)]]);
        return [L, R];
      });
      assert.deepEqual(outs[1], outs[0]);
      return outs[0];
    };
    both({ type: 'params', values: { grip: 0.3 } });
    both({ type: 'config', cfg: { shape: 'maraca', shell: 'gourd', size: 1.3, fills: [{ type: 'rice', amount: 20 }, { type: 'steel3', amount: 5 }], maxParticles: 400 } });
    // the audio thread plays on with the old beads until the answer comes
    assert.equal(built.proc.engine.version, 1);
    await until(() => built.proc.engine.version === 2);
    assert.equal(built.posted.at(-1).type, 'layout');
    sameEngines(built.proc.engine, here.proc.engine, 'configured');
    quanta(8);

    // a configuration superseded before its answer came is never taken over
    both({ type: 'config', cfg: { shape: 'tube', shell: 'steel', fills: [{ type: 'sand', amount: 10 }] } });
    both({ type: 'config', cfg: { shape: 'box', shell: 'wood', size: 0.7, fills: [{ type: 'shot2', amount: 12 }] } });
    await until(() => built.proc.engine.version === 4);
    await turn();
    sameEngines(built.proc.engine, here.proc.engine, 'after two configurations');
    assert.equal(built.posted.filter((m) => m.type === 'layout').length, 3, 'one layout per configuration taken over');
    const warm = built.proc.engine.warm;
    let played = null;
    while (built.proc.engine.warm > 0) played = quanta(40);
    both({ type: 'trigger', kind: 'alt', vel: 1 });
    played = quanta(200);
    assert.ok(played[0].some((v) => Math.abs(v) > 1e-3), 'the adopted beads sound');

    both({ type: 'pour' });
    await until(() => built.proc.engine.warm > 0);
    sameEngines(built.proc.engine, here.proc.engine, 'poured');
    assert.equal(built.proc.engine.warm, warm);
    quanta(8);
  } finally {
    built.close();
  }
});

// The physics worker on a stand-in scope with a hand-driven clock and timer.
function makeWorker() {
  const W = loadEngine();
  let nowMs = 0;
  const timers = [];
  const self = { posted: [], performance: { now: () => nowMs }, setTimeout: (fn) => timers.push(fn), postMessage: (m) => self.posted.push(m) };
  const port = { posted: [], onmessage: null, postMessage: (m) => port.posted.push(m) };
  W.startPhysicsWorker(self);
  const tick = (ms) => { nowMs += ms; const fn = timers.shift(); if (fn) fn(); };
  return { self, port, tick, setNow: (ms) => { nowMs = ms; } };
}

// Drives the worker like the worklet does: a "clock" every `stepMs` of audio, then a timer tick.
function advance(w, state, ms, stepMs = 10) {
  for (let t = 0; t < ms; t += stepMs) {
    state.frame += stepMs * 48;
    w.port.onmessage({ data: { type: 'clock', frame: state.frame } });
    w.tick(stepMs);
  }
}

function eventFrames(port) {
  const frames = [];
  for (const m of port.posted) if (m.type === 'ev') for (let i = 0; i < m.n; ++i) frames.push(m.ev[5 * i]);
  port.posted.length = 0;
  return frames;
}

test('the physics worker waits for init, then runs ahead of the audio clock and sends events of its version', () => {
  const w = makeWorker();
  const { self, port } = w;
  self.onmessage({ data: { type: 'trigger' } });
  assert.equal(self.posted.length, 0, 'nothing before init');
  self.onmessage({ data: { type: 'init', sr: SR, params: { strokeForce: 200 } }, ports: [port] });
  assert.equal(self.posted[0].type, 'layout');
  w.tick(5);
  assert.equal(port.posted.length, 0, 'nothing simulated before a clock arrives');
  const state = { frame: 0 };
  // the silent warm-up (1.5 s): nothing up to its last 12 ms look-ahead; after it, a pile that is
  // still finding its rest may click
  advance(w, state, 1480);
  assert.equal(eventFrames(port).length, 0);
  advance(w, state, 120);
  eventFrames(port);
  self.onmessage({ data: { type: 'trigger', kind: 'alt', vel: 1 } });
  advance(w, state, 100);
  const evs = port.posted.filter((m) => m.type === 'ev');
  assert.ok(evs.length > 0);
  for (const m of evs) {
    assert.equal(m.version, 1);
    assert.equal(m.ev.length, 5 * m.n);
  }
  // never more than the 12 ms look-ahead (and one step) past the estimated audio position, which
  // is the last clock plus the 10 ms since it came
  assert.ok(Math.max(...eventFrames(port)) < state.frame + 480 + 576 + 23);
  self.onmessage({ data: { type: 'config', cfg: { fills: [{ type: 'rice', amount: 10 }] } } });
  assert.equal(self.posted.at(-1).type, 'layout');
  assert.equal(self.posted.at(-1).version, 2);
  assert.ok(self.posted.some((m) => m.type === 'frame') && self.posted.some((m) => m.type === 'load'));
});

test('the physics worker resumes at the audio position after a stall instead of replaying it', () => {
  const w = makeWorker();
  w.self.onmessage({ data: { type: 'init', sr: SR, params: {} }, ports: [w.port] });
  const state = { frame: 0 };
  advance(w, state, 1600);
  eventFrames(w.port); // the pile's last clicks as it comes to rest
  // ten seconds in the background, then a stroke
  state.frame += 480000;
  w.self.onmessage({ data: { type: 'trigger', kind: 'alt', vel: 1 } });
  advance(w, state, 60);
  const frames = eventFrames(w.port);
  assert.ok(frames.length > 0);
  assert.ok(Math.min(...frames) >= 480000, 'no event from the skipped time');
});

test('calibrateConfig is repeatable, and a silent configuration gets the largest gain', () => {
  const cfg = { shape: 'egg', shell: 'plastic', size: 1, fills: [{ type: 'rice', amount: 30 }], maxParticles: 300 };
  const g = E.calibrateConfig(cfg, 44100);
  assert.equal(E.calibrateConfig(cfg, 44100), g);
  assert.ok(g > 0.02 && g < 60);
  assert.equal(E.calibrateConfig({ shape: 'egg', shell: 'plastic', size: 1 }, 44100), 60);
});

test('a shaker left alone goes silent without filtering, and sleep and wake sound the same in any blocks', () => {
  const play = (blocks) => {
    const e = warmed();
    const out = [];
    let wentQuiet = false;
    for (let bar = 0; bar < 2; ++bar) {
      e.trigger('alt', 0.9, 1);
      for (let done = 0, b = 0; done < 3 * SR; ++b) {
        const n = Math.min(blocks[b % blocks.length], 3 * SR - done);
        const L = new Float32Array(n), R = new Float32Array(n);
        e.process(L, R, n);
        out.push(...L);
        done += n;
        wentQuiet = wentQuiet || e.quiet;
      }
    }
    return { out, wentQuiet };
  };
  const whole = play([4096]);
  const split = play([1, 7, 992, 23]);
  assert.ok(whole.wentQuiet && split.wentQuiet);
  assert.deepEqual(split.out, whole.out);
  assert.ok(whole.out.slice(2 * SR, 3 * SR).every((v) => v === 0), 'silent once asleep');
  assert.ok(whole.out.slice(3 * SR).some((v) => Math.abs(v) > 0.01), 'the second stroke sounds');
});

test('playing allocates nothing: the step, its clicks and the rendering make no garbage', async () => {
  const { Session } = await import('node:inspector/promises');
  const e = warmed({ shape: 'tube', shell: 'bamboo', size: 1.3, fills: [{ type: 'sand', amount: 40 }, { type: 'steel3', amount: 20 }], maxParticles: 400 });
  const L = new Float32Array(128), R = new Float32Array(128);
  const play = (seconds) => {
    for (let pos = 0; pos < seconds * SR; pos += 128) {
      if (pos % 12032 === 0) e.trigger('alt', 0.9, 1);
      e.process(L, R, 128);
    }
  };
  // the bytes allocated anywhere below the engine's process() in a second of play
  const session = new Session();
  session.connect();
  const garbage = async () => {
    await session.post('HeapProfiler.startSampling',
      { samplingInterval: 64, includeObjectsCollectedByMinorGC: true, includeObjectsCollectedByMajorGC: true });
    play(1);
    const { profile } = await session.post('HeapProfiler.stopSampling');
    const found = [];
    const walk = (node, below) => {
      const here = below || (node.callFrame.functionName === 'process' && node.callFrame.url.endsWith('engine-src.js'));
      if (here && node.selfSize > 0) found.push(`${node.callFrame.functionName}: ${node.selfSize} bytes`);
      for (const child of node.children) walk(child, here);
    };
    walk(profile.head, false);
    return found;
  };
  play(4);
  // Code that V8 has not optimised yet, or has just thrown away, boxes its numbers; that passes.
  // What optimised code allocates, it allocates in every second, so one clean second of the five
  // shows that the engine itself makes none.
  const seconds = [];
  for (let k = 0; k < 5 && (seconds.length === 0 || seconds.at(-1).length > 0); ++k) seconds.push(await garbage());
  session.disconnect();
  assert.ok(e.hits > 5000, 'the beads clicked');
  assert.deepEqual(seconds.at(-1), [], JSON.stringify(seconds));
});
