// The page's own audio path in a plain browser: the script engine in an audio worklet (and,
// optionally, its physics in a worker), the room, the output trim and analyser, and the loudness
// calibration in a worker. Inside the plug-in the bridge stands in for all of this.

/** Physics in a worker of its own: larger bead counts at about 12 ms more latency. */
var USE_PHYSICS_WORKER = false;

var audioCtx = null;
var engineNode = null;
var analyser = null;
var dryGain = null;
var wetGain = null;
var convolver = null;
var physWorker = null;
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

/**
 * The room's impulse response: stereo noise of `secs` seconds at the context's rate, decaying as
 * (1 - i/n)^decay, with a 200-sample fade-in. The convolver normalises it.
 */
function makeImpulse(ctx, secs, decay) {
  const rate = ctx.sampleRate;
  const n = Math.max(1, Math.floor(rate * secs));
  const buf = ctx.createBuffer(2, n, rate);
  for (let ch = 0; ch < 2; ++ch) {
    const d = buf.getChannelData(ch);
    for (let i = 0; i < n; ++i) {
      const fade = i < 200 ? i / 200 : 1;
      d[i] = (Math.random() * 2 - 1) * Math.pow(1 - i / n, decay) * fade;
    }
  }
  return buf;
}

/** Measures the current configuration's loudness in a worker; the latest answer sets `calib`. */
function calibrate() {
  if (!audioCtx) return;
  const cfg = currentEngineConfig();
  if (!cfg) return;
  if (!calibWorker) {
    calibWorker = engineWorker('self.onmessage = function (e) { var d = e.data; self.postMessage({ id: d.id, gain: calibrateConfig(d.cfg, d.sr) }); };');
    calibWorker.onmessage = (e) => {
      const d = e.data;
      // an answer to an older request belongs to a configuration that is gone
      if (!d || d.id !== calibReqId || !Number.isFinite(d.gain)) return;
      if (typeof state !== 'undefined' && state && state.params) state.params.calib = d.gain;
      audioSend({ type: 'param', name: 'calib', value: d.gain });
    };
  }
  calibReqId += 1;
  calibWorker.postMessage({ id: calibReqId, cfg, sr: audioCtx.sampleRate });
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

async function startAudioOnce() {
  const ctx = new AudioContext({ latencyHint: 'interactive' });
  audioCtx = ctx;
  if (ctx.state === 'suspended') ctx.resume().catch(() => {});
  await loadEngineModule(ctx);

  engineNode = new AudioWorkletNode(ctx, 'shaker', { numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2] });
  engineNode.port.onmessage = (e) => { if (!physWorker) routeEngineMsg(e.data); };
  if (USE_PHYSICS_WORKER) startPhysics(ctx);

  const hasState = typeof state !== 'undefined' && state && state.params;
  const room = hasState && Number.isFinite(state.params.room) ? state.params.room : 0.18;
  const secs = typeof roomSecs === 'number' ? roomSecs : 1.4;
  dryGain = ctx.createGain();
  dryGain.gain.value = 1;
  wetGain = ctx.createGain();
  wetGain.gain.value = room * 0.9;
  convolver = ctx.createConvolver();
  convolver.buffer = makeImpulse(ctx, secs, 3.5);
  analyser = ctx.createAnalyser();
  analyser.fftSize = 1024;
  const trim = ctx.createGain();
  trim.gain.value = Math.pow(10, -9.2 / 20);
  engineNode.connect(dryGain);
  engineNode.connect(convolver);
  convolver.connect(wetGain);
  dryGain.connect(trim);
  wetGain.connect(trim);
  trim.connect(analyser);
  analyser.connect(ctx.destination);

  if (hasState) {
    const values = {};
    for (const k of Object.keys(state.params)) if (k !== 'room') values[k] = state.params[k];
    audioSend({ type: 'params', values });
  }
  const cfg = currentEngineConfig();
  if (cfg) audioSend({ type: 'config', cfg });
  calibrate();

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
