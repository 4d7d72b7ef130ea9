// @ts-check
// Runs the instrument page inside the plug-in. Loaded ahead of the page's own scripts, it stands
// in for the few Web Audio objects the page uses, so that engine messages, the room and the wet
// level travel to the native processor over "toPlugin", and the processor's "fromPlugin" batches
// reach the page as if its own audio worklet had sent them. It also keeps the page's state in the
// host session: a snapshot goes out after every change, and the page restores itself from the
// snapshot that the editor injects as window.__DAZIVE__.saved. Page globals are looked up only when
// used, never while this script is evaluated.
/* global markEdited, state, syncCtl -- ui/state.js */
/* global loadPreset, PRESETS, userPresets -- ui/presets.js */

(function () {
  'use strict';

  const injected = window.__DAZIVE__ || {};
  const sr = typeof injected.sr === 'number' && injected.sr > 0 ? injected.sr : 48000;
  const userKey = typeof injected.userKey === 'string' ? injected.userKey : '';
  const saved = injected.saved && typeof injected.saved === 'object' ? injected.saved : null;
  const roomKey = userKey ? userKey.replace(/\.user$/, '.roomSize') : '';
  const SNAP_DELAY_MS = 400;
  const BOOT_DELAY_MS = 300;

  let level = 0;          // the processor's last output peak
  let node = null;        // the page's engine node
  let snapTimer = null;
  let booted = false;
  let roomSize = null;    // seconds of the room's last impulse

  /** @typedef {{ type: string, [field: string]: unknown }} PageMessage a "toPlugin" message */
  /**
   * A "fromPlugin" message: a batch of the others, the output peak, an engine message for the
   * page's engine node (layout, frame), or a parameter the host moved.
   * @typedef {{ t: 'batch', list: unknown }
   *   | { t: 'level', v: number }
   *   | { t: 'engine', m: unknown }
   *   | { t: 'sync', name: string, value: number }} PluginMessage
   */

  /** @param {unknown} v */
  const has = v => v !== undefined && v !== null;

  /** @param {PageMessage} msg */
  function toPlugin(msg) {
    const j = window.__JUCE__;
    if (j && j.backend && typeof j.backend.emitEvent === 'function') j.backend.emitEvent('toPlugin', msg);
  }

  // A text the page reads as a library: a JSON list. Anything else reads as an empty library, so
  // writing it into storage would only lose the sounds already stored there.
  /** @param {unknown} text @returns {text is string} */
  function readsAsLibrary(text) {
    if (typeof text !== 'string') return false;
    try { return Array.isArray(JSON.parse(text)); } catch (e) { return false; }
  }

  // The session's copies of the library and the room size go in before the page reads them.
  const seedUser = saved && readsAsLibrary(saved.user) && userKey ? saved.user : null;
  // (a room size is a number of seconds; a value of another kind may not even turn into text)
  const seedRoom = saved && ['number', 'string'].includes(typeof saved.roomSize) && saved.roomSize !== 0 && roomKey
    ? String(saved.roomSize) : null;
  try { if (seedUser !== null) localStorage.setItem(userKey, seedUser); } catch (e) { /* storage unusable */ }
  try { if (seedRoom !== null) localStorage.setItem(roomKey, seedRoom); } catch (e) { /* storage unusable */ }

  // Some web views give the page no usable storage: an in-memory store lasts the page's life, and
  // the session carries the library and the room size through the snapshot.
  try {
    localStorage.getItem('x');
  } catch (err) {
    try {
      const items = new Map();
      const store = {
        getItem: k => (items.has(String(k)) ? items.get(String(k)) : null),
        setItem: (k, v) => { items.set(String(k), String(v)); },
        removeItem: k => { items.delete(String(k)); },
      };
      if (seedUser !== null) store.setItem(userKey, seedUser);
      if (seedRoom !== null) store.setItem(roomKey, seedRoom);
      Object.defineProperty(window, 'localStorage', { value: store, configurable: true });
    } catch (e) { /* the page goes on without storage */ }
  }

  /** The page's state as the session keeps it. @returns {PageSnapshot} */
  function buildSnap() {
    /** @type {PageSnapshot} */
    const s = {
      cfg: state.cfg,
      params: state.params,
      sel: state.sel || null,
      edited: !!state.edited,
    };
    if (has(state.maxParticles)) s.maxParticles = state.maxParticles;
    if (has(state.octave)) s.octave = state.octave;
    if (roomSize !== null) s.roomSize = roomSize;
    const title = document.getElementById('preName');
    if (title) s.name = title.textContent;
    if (userKey) {
      let text = null;
      try { text = localStorage.getItem(userKey); } catch (e) { /* none */ }
      s.user = text;
    }
    return JSON.parse(JSON.stringify(s));
  }

  function scheduleSnap() {
    if (!booted) return;
    clearTimeout(snapTimer);
    snapTimer = setTimeout(() => {
      snapTimer = null;
      try { toPlugin({ type: 'snap', s: buildSnap() }); } catch (e) { /* the next change tries again */ }
    }, SNAP_DELAY_MS);
  }

  /** A gain node: its value is the room's wet level once a convolver feeds it. */
  class Gain {
    constructor() {
      let value = 1;
      const self = this;
      this.wet = false;
      const set = (x) => {
        value = x;
        if (self.wet) toPlugin({ type: 'wet', v: value });
        scheduleSnap();
      };
      this.gain = {
        get value() { return value; },
        set value(x) { set(x); },
        setValueAtTime: set,
        setTargetAtTime: set,
        linearRampToValueAtTime: set,
      };
    }
    connect() {}
    disconnect() {}
  }

  /** The room: only the impulse's length reaches the processor, which builds its own. */
  class Convolver {
    constructor() {
      this._buffer = null;
      this.normalize = true;
    }
    get buffer() { return this._buffer; }
    set buffer(b) {
      this._buffer = b;
      if (b && b.duration) {
        roomSize = b.duration;
        toPlugin({ type: 'roomSize', v: b.duration });
        scheduleSnap();
      }
    }
    connect(g) {
      if (g instanceof Gain) {
        g.wet = true;
        toPlugin({ type: 'wet', v: g.gain.value });
      }
    }
    disconnect() {}
  }

  /** An analyser whose peak is the processor's last output level. */
  class Analyser {
    constructor() {
      this.fftSize = 1024;
      this.frequencyBinCount = 512;
    }
    getFloatTimeDomainData(a) { for (let i = 0; i < a.length; ++i) a[i] = i % 2 ? -level : level; }
    getByteTimeDomainData(a) { a.fill(128); }
    getByteFrequencyData(a) { a.fill(0); }
    getFloatFrequencyData(a) { a.fill(-120); }
    connect() {}
    disconnect() {}
  }

  function makeBuffer(channels, length, rate) {
    const data = [];
    for (let c = 0; c < channels; ++c) data.push(new Float32Array(length));
    return {
      numberOfChannels: channels,
      length,
      sampleRate: rate,
      duration: length / rate,
      getChannelData: c => data[c],
    };
  }

  class FakeContext {
    constructor() {
      this.sampleRate = sr;
      this.baseLatency = 0;
      this.state = 'running';
      this.destination = {};
      this.audioWorklet = { addModule: () => Promise.resolve() };
      this.ownCalibration = true;   // the processor measures loudness itself: the page sends no gain
    }
    get currentTime() { return performance.now() / 1000; }
    resume() { return Promise.resolve(); }
    suspend() { return Promise.resolve(); }
    close() { return Promise.resolve(); }
    createGain() { return new Gain(); }
    createConvolver() { return new Convolver(); }
    createAnalyser() { return new Analyser(); }
    createBuffer(channels, length, rate) { return makeBuffer(channels, length, rate); }
  }

  /** The engine node: the page's engine messages go to the native engine. */
  class EngineNode {
    constructor() {
      node = this;
      this.port = {
        onmessage: null,
        postMessage: (m) => { toPlugin({ type: 'engine', m }); scheduleSnap(); },
        start() {},
      };
      toPlugin({ type: 'hello' });
    }
    connect() {}
    disconnect() {}
  }

  // The processor calibrates loudness itself and runs the physics: the page's workers stay idle.
  class InertWorker {
    constructor() { this.onmessage = null; }
    postMessage() {}
    terminate() {}
  }

  // stand-ins for as much of each interface as the page uses
  window.AudioContext = /** @type {any} */ (FakeContext);
  window.webkitAudioContext = FakeContext;
  window.AudioWorkletNode = /** @type {any} */ (EngineNode);
  window.Worker = /** @type {any} */ (InertWorker);

  /** @param {PluginMessage} m */
  function onPlugin(m) {
    if (!m || typeof m !== 'object') return;
    if (m.t === 'batch') {
      if (Array.isArray(m.list)) for (const item of m.list) onPlugin(item);
    } else if (m.t === 'level') {
      level = m.v;
    } else if (m.t === 'engine') {
      if (node && typeof node.port.onmessage === 'function') node.port.onmessage({ data: m.m });
    } else if (m.t === 'sync') {
      // a parameter the host moved: shown, kept, never sent back and never an edit
      state.params[m.name] = m.value;
      syncCtl(m.name, m.value);
      scheduleSnap();
    }
  }

  const PAGE_REDRAWS = ['syncTiles', 'renderPresets', 'describe', 'showOct'];

  // A snapshot's kit with the fields of the wrong type left out (a damaged or foreign session):
  // the page would throw on them each time it draws or describes the shaker.
  /** @param {object} c @returns {Record<string, any>} */
  function restoredCfg(c) {
    const cfg = JSON.parse(JSON.stringify(c));
    if (typeof cfg.shape !== 'string') delete cfg.shape;
    if (typeof cfg.shell !== 'string') delete cfg.shell;
    if (typeof cfg.size !== 'number') delete cfg.size;
    if (has(cfg.fills)) {
      cfg.fills = (Array.isArray(cfg.fills) ? cfg.fills : []).filter(f =>
        f && typeof f === 'object' && typeof f.type === 'string' && typeof f.amount === 'number');
    }
    return cfg;
  }

  /** @param {PageSnapshot} s */
  function restore(s) {
    if (s.sel) {
      try {
        const list = s.sel.user ? userPresets : PRESETS;
        if (list && list[s.sel.i] !== undefined) loadPreset(!!s.sel.user, s.sel.i);
        else state.sel = null;
      } catch (e) { /* the rest still comes back */ }
    }
    // the stored configuration wins over the preset's: edits to the kit come back
    if (s.cfg && typeof s.cfg === 'object' && !Array.isArray(s.cfg)) state.cfg = restoredCfg(s.cfg);
    if (has(s.maxParticles)) state.maxParticles = s.maxParticles;
    if (has(s.octave)) state.octave = s.octave;
    if (s.params && typeof s.params === 'object') {
      for (const k of Object.keys(s.params)) {
        state.params[k] = s.params[k];
        syncCtl(k, s.params[k]);
      }
    }
    if (state.cfg && has(state.cfg.size)) syncCtl('size', state.cfg.size);
    for (const f of PAGE_REDRAWS) if (typeof window[f] === 'function') window[f]();
    const title = document.getElementById('preName');
    if (typeof s.name === 'string' && s.name !== '' && title) title.textContent = s.name;
    state.edited = false;
    const badge = document.getElementById('edited');
    if (badge) badge.hidden = true;
    if (s.edited === true) markEdited();
  }

  document.addEventListener('DOMContentLoaded', () => {
    const j = window.__JUCE__;
    if (j && j.backend && typeof j.backend.addEventListener === 'function') j.backend.addEventListener('fromPlugin', onPlugin);
    if (saved) {
      try { restore(saved); } catch (err) { console.error('restoring the saved page failed:', err); }
    }
    const start = document.getElementById('startBtn');
    if (start) start.click();
    setTimeout(() => {
      booted = true;
      const status = document.getElementById('midiStatus');
      if (status) status.textContent = 'MIDI comes from the host.';
      const pick = document.getElementById('midiIn');
      if (pick) pick.hidden = true;
      scheduleSnap();
    }, BOOT_DELAY_MS);
  });
})();
