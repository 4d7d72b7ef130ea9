// The physics worker: the script engine in physics-only mode on a thread of its own, a little
// ahead of the audio clock. Its emissions travel as events to the worklet, which renders them.

/**
 * Main routine of the worker; `self` is the worker scope (or anything with onmessage, postMessage,
 * setTimeout and performance). Waits for "init" {sr, params} with a message port to the worklet.
 */
function startPhysicsWorker(self) {
  const MAX_EVENTS = 16384;
  const MAX_STEPS = 400;
  const ev = new Float64Array(MAX_EVENTS * 5);
  let nev = 0;
  let engine = null, port = null, sr = 0;
  let lookahead = 0, maxLag = 0;
  let clockFrame = 0, clockAt = 0, haveClock = false;
  let simPos = 0;
  let busyMs = 0, lastFrameAt = 0, lastLoadAt = 0, loadReports = 0;
  const now = () => self.performance.now();

  function sink(frame, type, slot, amp, x) {
    if (nev >= MAX_EVENTS) return;
    const o = nev * 5;
    ev[o] = frame; ev[o + 1] = type; ev[o + 2] = slot; ev[o + 3] = amp; ev[o + 4] = x;
    nev += 1;
  }

  function tick() {
    const t0 = now();
    if (haveClock) {
      const target = Math.floor(clockFrame + (t0 - clockAt) * sr / 1000) + lookahead;
      // after a stall (a background tab) resume at the audio position instead of replaying it
      if (target - simPos > maxLag) simPos = target - lookahead;
      for (let n = 0; n < MAX_STEPS && simPos < target; ++n) {
        engine.clock = simPos;
        engine.step();
        if (engine.warm > 0) engine.warm = Math.max(0, engine.warm - engine.samplesPerStep);
        simPos += engine.samplesPerStep;
      }
      if (nev > 0) {
        const out = ev.slice(0, nev * 5);
        port.postMessage({ type: 'ev', version: engine.version, n: nev, ev: out }, [out.buffer]);
        nev = 0;
      }
    }
    const t1 = now();
    busyMs += t1 - t0;
    if (t1 - lastFrameAt > 33) {
      lastFrameAt = t1;
      const f = engine.frame();
      self.postMessage(f, [f.pos.buffer]);
    }
    if (t1 - lastLoadAt > 500) {
      self.postMessage({ type: 'load', load: loadReports === 0 ? 0 : busyMs / (t1 - lastLoadAt) });
      loadReports += 1;
      lastLoadAt = t1;
      busyMs = 0;
    }
    self.setTimeout(tick, 1);
  }

  function onPortMessage(e) {
    const d = e.data;
    if (d && d.type === 'clock' && Number.isFinite(d.frame)) {
      clockFrame = d.frame;
      clockAt = now();
      haveClock = true;
    }
  }

  self.onmessage = (e) => {
    const m = e.data;
    if (m === null || typeof m !== 'object') return;
    if (engine === null) {
      if (m.type !== 'init') return;
      port = (e.ports && e.ports[0]) || m.port;
      if (!port || !(m.sr > 0)) return;
      sr = m.sr;
      engine = new ShakerEngine(sr);
      engine.sink = sink;
      if (m.params && typeof m.params === 'object') applyEngineMessage(engine, { type: 'params', values: m.params });
      lookahead = Math.round(sr * 0.012);
      maxLag = Math.round(sr * 0.08);
      port.onmessage = onPortMessage;
      self.postMessage(engine.layout());
      lastFrameAt = lastLoadAt = now();
      tick();
      return;
    }
    if (m.type === 'config') {
      engine.configure(m.cfg);
      self.postMessage(engine.layout());
    } else {
      applyEngineMessage(engine, m);
    }
  };
}

if (typeof module !== 'undefined' && module.exports) {
  module.exports = { startPhysicsWorker };
}
