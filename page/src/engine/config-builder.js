// The configuration builder: a worker that makes configurations and pours for the worklet, so
// that the audio thread never spends a render quantum on one. The worklet asks with the random
// sequence and parameters of its playing engine and takes the answer over between two quanta, as
// the native processor does with a prepared engine.

/**
 * Main routine of the builder; `self` is the worker scope (or anything with onmessage). Waits for
 * an "init" message carrying the port to the worklet, then answers on that port:
 *   {type: "build", id, sr, seed, chain, params, cfg} -> {type: "built", id, configuration}
 *   {type: "pour", id, sr, seed, chain, geom, rad}    -> {type: "poured", id, pour}
 * A request with `chain` continues the random sequence from the previous answer, not from `seed`.
 * Buffers the worklet lets go of come back as {type: "recycle"} and are simply dropped here,
 * where collecting them costs the audio nothing.
 */
function startConfigBuilder(self) {
  let engine = null;
  let lastSeed = null; // where the random sequence stood after the last answer

  // the engine requests are made on; whatever moved out of it is made anew by the next request
  function engineAt(sr) {
    if (engine === null || engine.sr !== sr) engine = new ShakerEngine(sr);
    return engine;
  }

  function answer(port, d) {
    if (d === null || typeof d !== 'object' || !(d.sr > 0) || !Number.isFinite(d.sr)) return;
    const seed = d.chain && lastSeed !== null ? lastSeed : d.seed >>> 0;
    if (d.type === 'build') {
      const e = engineAt(d.sr);
      e.seed = seed;
      e.params = Object.assign({}, ENGINE_PARAMS, d.params);
      e.configure(d.cfg);
      lastSeed = e.seed;
      const configuration = e.configuration();
      port.postMessage({ type: 'built', id: d.id, configuration }, configuration.transfer);
    } else if (d.type === 'pour') {
      const rad = d.rad;
      if (!(rad instanceof Float64Array) || d.geom === null || typeof d.geom !== 'object') return;
      const e = engineAt(d.sr);
      const N = rad.length;
      e.seed = seed;
      e.geom = d.geom;
      e.N = N;
      e.rad = rad;
      e.px = new Float64Array(N); e.py = new Float64Array(N); e.pz = new Float64Array(N);
      e.vx = new Float64Array(N); e.vy = new Float64Array(N); e.vz = new Float64Array(N);
      e.sleep = new Uint16Array(N);
      e.pour();
      lastSeed = e.seed;
      const pour = e.pourResult();
      port.postMessage({ type: 'poured', id: d.id, pour }, pour.transfer);
    }
  }

  self.onmessage = (e) => {
    const m = e.data;
    const port = (e.ports && e.ports[0]) || (m && m.port);
    if (m === null || typeof m !== 'object' || m.type !== 'init' || !port) return;
    port.onmessage = (ev) => answer(port, ev.data);
  };
}

if (typeof module !== 'undefined' && module.exports) {
  module.exports = { startConfigBuilder };
}
