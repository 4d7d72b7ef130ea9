// @ts-check
// The page's own audio path in a plain browser: the script engine in an audio worklet (and,
// optionally, its physics in a worker), the room, the output trim and analyser, and the loudness
// calibration in a worker. Inside the plug-in the bridge stands in for all of this.
/* global FACTORY_GAINS -- the page build */
/* global dropWaitingConfig, onEngineMsg, ROOM_DEFAULT, ROOM_SECS_DEFAULT, ROOM_WET_SCALE,
   roomSecs, send, state -- ui/state.js */
/* global saveUser, userPresets -- ui/presets.js */
/* global startMidi -- ui/input.js */
/* exported applyKnownGain, audioCtx, calibrate, convolver, engineNode, gainToKeep, makeImpulse,
   physWorker, ROOM_DECAY_POWER, savedAwaitingGain, startAudio, wetGain */
/* exported builderWorker -- watched by the page's tests */

/** Physics in a worker of its own: larger bead counts at about 12 ms more latency. */
var USE_PHYSICS_WORKER = false;

var audioCtx = null;
var engineNode = null;
var analyser = null;
var dryGain = null;
var wetGain = null;
var convolver = null;
var physWorker = null;
var builderWorker = null;
var calibWorker = null;
var calibReqId = 0;
var audioStarting = null;

/** The engine's script text, as carried by the page. */
function engineSource() {
  return document.getElementById('engine-src').textContent;
}

/** Hands a message from the engine (worklet or physics worker) to the page, if it listens. */
function routeEngineMsg(msg) {
  if (typeof onEngineMsg === 'function') onEngineMsg(msg);
}

/** Sends an engine message the way the page does, or straight to the node when the page has no sender. */
function audioSend(msg) {
  if (typeof send === 'function') { send(msg); return; }
  if (physWorker) {
    physWorker.postMessage(msg);
    if (msg.type === 'trigger' || msg.type === 'drag' || msg.type === 'pour') return;
  }
  if (engineNode) engineNode.port.postMessage(msg);
}

/** The configuration the page sends: its configuration with the bead cap, or null before there is one. */
function currentEngineConfig() {
  if (typeof state === 'undefined' || !state || !state.cfg) return null;
  return Object.assign({}, state.cfg, { maxParticles: state.maxParticles });
}

/** A worker running the engine text followed by `tail`, from an object address. */
function engineWorker(tail) {
  const blob = new Blob([engineSource() + '\n' + tail + '\n'], { type: 'application/javascript' });
  // the address stays valid: a browser may fetch the script after the constructor returns
  return new Worker(URL.createObjectURL(blob));
}

function base64Utf8(text) {
  const bytes = new TextEncoder().encode(text);
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(bin);
}

// The room's decay and fade-in, and the output trim on dry plus wet, as the processor has them.
const ROOM_DECAY_POWER = 3.5;
const ROOM_FADE_IN_SAMPLES = 200;
const OUTPUT_TRIM_DB = -9.2;

/**
 * The room's impulse response: stereo noise of `secs` seconds at the context's rate, decaying as
 * (1 - i/n)^decay, with a short fade-in. The convolver normalises it.
 */
function makeImpulse(ctx, secs, decay) {
  const rate = ctx.sampleRate;
  const n = Math.max(1, Math.floor(rate * secs));
  const buf = ctx.createBuffer(2, n, rate);
  for (let ch = 0; ch < 2; ++ch) {
    const d = buf.getChannelData(ch);
    for (let i = 0; i < n; ++i) {
      const fade = i < ROOM_FADE_IN_SAMPLES ? i / ROOM_FADE_IN_SAMPLES : 1;
      d[i] = (Math.random() * 2 - 1) * Math.pow(1 - i / n, decay) * fade;
    }
  }
  return buf;
}

// Loudness calibration. The engine is deterministic, so a gain once measured for a configuration
// at a rate holds for good: the factory presets' gains come measured with the page (FACTORY_GAINS,
// from the page's build), every answer of the worker is kept for the page's life, and a saved
// sound carries the gain measured for it. Only the newest request matters: one measurement runs
// at a time, and of the requests made meanwhile only the latest is measured next.
var calibGains = new Map();   // "key@rate" -> gain
var calibWaiting = null;      // the newest request not yet handed to the worker
var calibRunning = null;      // the request the worker is measuring

const CALIB_MIN = 0.02, CALIB_MAX = 60;
function usableGain(g) { return typeof g === 'number' && Number.isFinite(g) && g >= CALIB_MIN && g <= CALIB_MAX; }

/** What a configuration's loudness depends on, as text: the engine reads nothing else of it. */
function calibKey(cfg) {
  const fills = Array.isArray(cfg.fills) ? cfg.fills.map(f => (f && typeof f === 'object' ? [f.type, f.amount] : null)) : null;
  return JSON.stringify([cfg.shape, cfg.shell, cfg.size, fills, cfg.maxParticles]);
}

/** The gain already known for a configuration at a rate, or undefined. */
function knownGain(cfg, sr) {
  const key = calibKey(cfg);
  const measured = calibGains.get(key + '@' + sr);
  if (measured !== undefined) return measured;
  const table = typeof FACTORY_GAINS !== 'undefined' ? FACTORY_GAINS[sr] : null;
  const g = table && Object.hasOwn(table, key) ? table[key] : undefined;
  return usableGain(g) ? g : undefined;
}

/** True where the page calibrates for itself: its own audio, not the plug-in's processor. */
function pageCalibrates() {
  return !!audioCtx && !audioCtx.ownCalibration;
}

function setCalib(gain) {
  if (typeof state !== 'undefined' && state && state.params) state.params.calib = gain;
  audioSend({ type: 'param', name: 'calib', value: gain });
}

/** A saved sound loads with the gain it carries for this rate until a measurement says otherwise. */
function applyKnownGain(entry, user) {
  if (!user || !pageCalibrates() || !entry || typeof entry.calib !== 'object' || entry.calib === null) return;
  const g = entry.calib[String(audioCtx.sampleRate)];
  if (usableGain(g)) setCalib(g);
}

/** The gain to store with a sound saved now ({ rate: gain }), or undefined while none is known. */
function gainToKeep() {
  if (!pageCalibrates()) return undefined;
  const cfg = currentEngineConfig();
  const g = cfg ? knownGain(cfg, audioCtx.sampleRate) : undefined;
  return g === undefined ? undefined : { [String(audioCtx.sampleRate)]: g };
}

// Sounds saved during this visit whose gain was still being measured when they were saved.
var savedAwaitingGain = new WeakSet();

/** Gives a measured gain to the selected sound when it was just saved with that configuration. */
function keepGainInSelected(key, sr, gain) {
  if (typeof userPresets === 'undefined' || !state.sel || !state.sel.user || !state.cfg) return;
  const e = userPresets[state.sel.i];
  if (!e || typeof e !== 'object' || !savedAwaitingGain.has(e) || !e.cfg || typeof e.cfg !== 'object' || state.edited) return;
  if (calibKey(Object.assign({}, e.cfg, { maxParticles: state.maxParticles })) !== key) return;
  const own = e.calib && typeof e.calib === 'object' && !Array.isArray(e.calib) ? e.calib : {};
  if (own[String(sr)] === gain) return;
  e.calib = Object.assign({}, own, { [String(sr)]: gain });
  savedAwaitingGain.delete(e);
  if (typeof saveUser === 'function') saveUser();
}

function onCalibAnswer(e) {
  const d = e.data;
  const req = calibRunning;
  calibRunning = null;
  if (req && d && d.id === req.id && usableGain(d.gain)) {
    calibGains.set(req.key + '@' + req.sr, d.gain);
    keepGainInSelected(req.key, req.sr, d.gain);
    // an answer to an older request belongs to a configuration that is gone
    if (d.id === calibReqId) setCalib(d.gain);
  }
  runCalibration();
}

function runCalibration() {
  if (calibRunning || !calibWaiting) return;
  // the answer that just came may be the one the newest request waits for
  const known = calibGains.get(calibWaiting.key + '@' + calibWaiting.sr);
  if (known !== undefined) {
    if (calibWaiting.id === calibReqId) setCalib(known);
    calibWaiting = null;
    return;
  }
  if (!calibWorker) {
    calibWorker = engineWorker('self.onmessage = function (e) { var d = e.data; self.postMessage({ id: d.id, gain: calibrateConfig(d.cfg, d.sr) }); };');
    calibWorker.onmessage = onCalibAnswer;
  }
  calibRunning = calibWaiting;
  calibWaiting = null;
  calibWorker.postMessage({ id: calibRunning.id, cfg: calibRunning.cfg, sr: calibRunning.sr });
}

/** Sets `calib` for the current configuration: at once when its gain is known, else measured. */
function calibrate() {
  if (!pageCalibrates()) return;   // inside the plug-in the processor measures loudness itself
  const cfg = currentEngineConfig();
  if (!cfg) return;
  const sr = audioCtx.sampleRate;
  calibReqId += 1;
  const known = knownGain(cfg, sr);
  if (known !== undefined) {
    calibWaiting = null;
    setCalib(known);
    return;
  }
  calibWaiting = { id: calibReqId, cfg, sr, key: calibKey(cfg) };
  runCalibration();
}

async function loadEngineModule(ctx) {
  const text = engineSource();
  try {
    // a data address works for a page opened from disk
    await ctx.audioWorklet.addModule('data:text/javascript;base64,' + base64Utf8(text));
  } catch (err) {
    const url = URL.createObjectURL(new Blob([text], { type: 'application/javascript' }));
    try { await ctx.audioWorklet.addModule(url); } finally { URL.revokeObjectURL(url); }
  }
}

function startPhysics(ctx) {
  try {
    const worker = engineWorker('startPhysicsWorker(self);');
    worker.onmessage = (e) => routeEngineMsg(e.data);
    const channel = new MessageChannel();
    engineNode.port.postMessage({ type: 'physPort', port: channel.port1 }, [channel.port1]);
    const params = typeof state !== 'undefined' && state && state.params ? state.params : {};
    worker.postMessage({ type: 'init', sr: ctx.sampleRate, params }, [channel.port2]);
    physWorker = worker;
  } catch (err) {
    console.warn('physics worker unavailable, running in the audio thread');
    physWorker = null;
  }
}

/** Configurations and pours are made in a worker of their own, never on the audio thread. */
function startBuilder() {
  try {
    const worker = engineWorker('startConfigBuilder(self);');
    const channel = new MessageChannel();
    engineNode.port.postMessage({ type: 'builderPort', port: channel.port1 }, [channel.port1]);
    worker.postMessage({ type: 'init' }, [channel.port2]);
    builderWorker = worker;
  } catch (err) {
    console.warn('configuration builder unavailable, configuring in the audio thread');
    builderWorker = null;
  }
}

async function startAudioOnce() {
  const ctx = new AudioContext({ latencyHint: 'interactive' });
  audioCtx = ctx;
  if (ctx.state === 'suspended') ctx.resume().catch(() => {});
  await loadEngineModule(ctx);

  engineNode = new AudioWorkletNode(ctx, 'shaker', { numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2] });
  engineNode.port.onmessage = (e) => { if (!physWorker) routeEngineMsg(e.data); };
  // inside the plug-in the processor is the engine, and it makes its configurations itself
  if (!ctx.ownCalibration) startBuilder();
  if (USE_PHYSICS_WORKER) startPhysics(ctx);

  // The pour's silent settle starts with the configuration: send it before the room is built
  // (the convolver prepares its impulse on this thread), so the first stroke sounds sooner.
  const hasState = typeof state !== 'undefined' && state && state.params;
  if (hasState) {
    const values = {};
    for (const k of Object.keys(state.params)) if (k !== 'room') values[k] = state.params[k];
    audioSend({ type: 'params', values });
  }
  const cfg = currentEngineConfig();
  // the preset loaded at boot may still have its configuration waiting: it would only come again
  if (cfg && typeof dropWaitingConfig === 'function') dropWaitingConfig();
  if (cfg) audioSend({ type: 'config', cfg });
  calibrate();

  const room = hasState && Number.isFinite(state.params.room) ? state.params.room : ROOM_DEFAULT;
  const secs = typeof roomSecs === 'number' ? roomSecs : ROOM_SECS_DEFAULT;
  dryGain = ctx.createGain();
  dryGain.gain.value = 1;
  wetGain = ctx.createGain();
  wetGain.gain.value = room * ROOM_WET_SCALE;
  convolver = ctx.createConvolver();
  convolver.buffer = makeImpulse(ctx, secs, ROOM_DECAY_POWER);
  analyser = ctx.createAnalyser();
  analyser.fftSize = 1024;
  const trim = ctx.createGain();
  trim.gain.value = Math.pow(10, OUTPUT_TRIM_DB / 20);
  engineNode.connect(dryGain);
  engineNode.connect(convolver);
  convolver.connect(wetGain);
  dryGain.connect(trim);
  wetGain.connect(trim);
  trim.connect(analyser);
  analyser.connect(ctx.destination);

  const card = document.getElementById('start');
  if (card) card.style.display = 'none';
  if (typeof startMidi === 'function') startMidi();
}

/** The Start sequence; runs once, later calls get the same promise. */
function startAudio() {
  if (!audioStarting) {
    audioStarting = startAudioOnce().catch((err) => {
      console.error('audio could not start:', err);
      throw err;
    });
  }
  return audioStarting;
}
