// The probe's runs, one script for node (bench/engine_wasm_probe.mjs) and for a page in Chromium:
// the script engine as it is ("js"), or the same engine with its bead stages replaced by
// kernels.c's ("wasm"), its arrays moved into the module's memory. Each run renders the playing
// scenario of bench/engine_js.mjs and hashes the output and the beads' final positions and
// velocities, so that the two can be compared.
/* global WebAssembly, performance, module */
/* exported probeRuns */

const PROBE_STAGES = ['stepIntegrate', 'stepGrid', 'stepFindCandidates', 'stepResolvePairs', 'stepWall',
  'stepVelocityPasses', 'stepRest'];

/** Moves the engine's arrays into a new instance of the module and swaps in its stages. */
function useWasmStages(e, wasmModule, powFourFifths) {
  const x = new WebAssembly.Instance(wasmModule, {}).exports;
  const buf = x.memory.buffer;
  let at = x.__heap_base.value;
  const alloc = (Type, n) => {
    at = (at + 15) & ~15;
    const v = new Type(buf, at, n);
    at += v.byteLength;
    return v;
  };
  const F = Float64Array, I = Int32Array;
  const moved = [['px', F], ['py', F], ['pz', F], ['vx', F], ['vy', F], ['vz', F], ['rad', F], ['mass', F],
    ['invm', F], ['rest', F], ['mu', F], ['rootRest', F], ['passInvm', F], ['slotOf', Uint8Array],
    ['touch', Uint8Array], ['sleep', Uint16Array], ['cellStart', I], ['cellOf', I], ['sorted', I],
    ['beadCellX', Int16Array], ['beadCellY', Int16Array], ['beadCellZ', Int16Array], ['gridX', F], ['gridY', F],
    ['gridZ', F], ['gridR', F], ['contactA', I], ['contactB', I], ['contactNormal', F], ['contactMass', F],
    ['candI', I], ['candJ', I], ['nearWall', I], ['wallContactBead', I], ['wallContactNormal', F]];
  const places = [];
  for (const [k, Type] of moved) {
    const v = alloc(Type, e[k].length);
    v.set(e[k]);
    e[k] = v;
    places.push(v.byteOffset);
  }
  const pairSlots = alloc(I, 2 * e.maxContacts), pairValues = alloc(F, 3 * e.maxContacts);
  const wallBead = alloc(I, e.N), wallValues = alloc(F, 3 * e.N);
  x.bindArrays(...places, pairSlots.byteOffset, pairValues.byteOffset, wallBead.byteOffset, wallValues.byteOffset);

  e.stepIntegrate = function (f, damp) {
    this.sleepers = x.stepIntegrate(this.N, this.dt, f.lx, f.ly, f.om, f.om2, f.alpha, damp);
  };
  e.stepGrid = function () {
    const g = this.geom;
    x.stepGrid(this.N, this.cellsX, this.cellsY, this.cellsZ, 1 / this.cellSize, g.min[0], g.min[1], g.min[2]);
  };
  e.stepFindCandidates = function () {
    return x.stepFindCandidates(this.N, this.maxCandidates, this.cellsX, this.cellsY, this.cellsZ);
  };
  // the clicks in the order the stage met them: no other draw comes between
  e.stepResolvePairs = function (candidates, silent) {
    const contacts = x.stepResolvePairs(candidates, silent ? 1 : 0, this.maxContacts);
    const em = this.emission;
    for (let c = 0, n = x.pairClickCount(); c < n; ++c) {
      em[2] = pairValues[3 * c]; em[3] = pairValues[3 * c + 1]; em[1] = pairValues[3 * c + 2];
      this.clickPair(pairSlots[2 * c], pairSlots[2 * c + 1]);
    }
    return contacts;
  };
  if (e.geom.kind === 0) {
    e.stepWall = function (silent) {
      const g = this.geom, c = this.wallClearance, em = this.emission, adm = this.shell.adm;
      const contacts = x.stepWallEllipsoid(this.N, silent ? 1 : 0, g.rx1, g.rx2, g.ry, g.rz, c.ix1, c.ix2, c.iy,
        c.iz, c.aMin, this.shell.e);
      for (let k = 0, n = x.wallClickCount(); k < n; ++k) {
        const si = this.slotOf[wallBead[k]];
        const aw = powFourFifths(wallValues[3 * k + 1] * this.slots[si].ampK) * wallValues[3 * k];
        em[1] = wallValues[3 * k + 2];
        em[0] = aw * adm;
        this.emitShell();
        em[0] = 0.6 * aw;
        this.emitBead(si);
      }
      return contacts;
    };
  }
  e.stepVelocityPasses = function (contacts, wallContacts) { x.stepVelocityPasses(this.N, contacts, wallContacts); };
  e.stepRest = function (settle) { x.stepRest(this.N, settle); };
}

/**
 * `runs` of the playing scenario in each of `modes` ("js" or "wasm"), alternated, on engines of
 * configuration `cfg` (null: the default). Returns per mode the real-time factors, the output's
 * hash and the milliseconds of each stage in one further run.
 */
function probeRuns(ShakerEngine, powFourFifths, wasmModule, cfg, modes, runs) {
  const SR = 48000, BLOCK = 128, PLAY_SEC = 10, STROKE_EVERY = 0.25 * SR;
  const warmed = (mode) => {
    const e = new ShakerEngine(SR);
    if (cfg !== null) e.configure(cfg);
    if (mode === 'wasm') useWasmStages(e, wasmModule, powFourFifths);
    const l = new Float32Array(BLOCK), r = new Float32Array(BLOCK);
    while (e.warm > 0) e.process(l, r, BLOCK);
    return e;
  };
  const render = (e) => {
    const l = new Float32Array(BLOCK), r = new Float32Array(BLOCK);
    const bits = new Int32Array(l.buffer), bitsR = new Int32Array(r.buffer);
    let hash = 0;
    const t0 = performance.now();
    for (let pos = 0, total = PLAY_SEC * SR; pos < total;) {
      if (pos % STROKE_EVERY === 0) e.trigger('alt', 0.8, 1);
      const n = Math.min(BLOCK, total - pos, STROKE_EVERY - pos % STROKE_EVERY);
      e.process(l, r, n);
      for (let i = 0; i < n; ++i) hash = (Math.imul(hash, 31) + bits[i] + Math.imul(bitsR[i], 7)) | 0;
      pos += n;
    }
    const seconds = (performance.now() - t0) / 1000;
    // and the beads where the run left them
    for (const k of ['px', 'py', 'pz', 'vx', 'vy', 'vz']) {
      const a = e[k], w = new Int32Array(a.buffer, a.byteOffset, 2 * a.length);
      for (let i = 0; i < w.length; ++i) hash = (Math.imul(hash, 31) + w[i]) | 0;
    }
    return { seconds, hash };
  };
  const out = {};
  for (const mode of modes) out[mode] = { rtf: [], hash: 0, stageMs: {} };
  for (let run = 0; run < runs; ++run) {
    for (const mode of modes) {
      const { seconds, hash } = render(warmed(mode));
      out[mode].rtf.push(PLAY_SEC / seconds);
      out[mode].hash = hash;
    }
  }
  for (const mode of modes) {
    const e = warmed(mode), ms = out[mode].stageMs;
    for (const s of PROBE_STAGES) {
      const stage = e[s];
      ms[s] = 0;
      e[s] = function (a, b) {
        const t0 = performance.now();
        const v = stage.call(this, a, b);
        ms[s] += performance.now() - t0;
        return v;
      };
    }
    render(e);
  }
  return out;
}

if (typeof module !== 'undefined' && module.exports) module.exports = { probeRuns };
