// @ts-check
// The page's model of the sound: the state record, parameter defaults, the readouts, and the
// few functions through which every change reaches the engine (engine node or physics worker
// from audio.js, looked up when a message is sent; before the start messages are dropped).
/* global ENGINE_PARAMS -- the engine script */
/* global audioCtx, calibrate, convolver, engineNode, makeImpulse, physWorker, ROOM_DECAY_POWER,
   wetGain -- audio.js */
/* global fillName, isFillKey, shapeName, shellCaption -- ui/vocab.js */
/* global PRESETS, userPresets -- ui/presets.js */
/* global dropOutline -- ui/view.js */
/* exported $, announce, applyParam, clamp, clearEdited, controls, deepCopy, describe,
   dropWaitingConfig, factoryFills, fmt, isPlainObject, markEdited, oneFill, onEngineMsg,
   presetCfg, presetSound, reconfigure, ROOM_DEFAULT, ROOM_SECS_DEFAULT, ROOM_SECS_MAX,
   ROOM_SECS_MIN, ROOM_WET_SCALE, roomSecs, send, setParam, setRoomSize, SETTLE_SECS, settleLeft,
   SOUND_DEFAULTS, SOUND_KEYS, state, storedNumber, storeGet, storeSet, strokeWhileSettling,
   syncCtl */

// The engine's own parameter defaults (the script engine's table), in the order they are sent at
// start.
var PARAM_DEFAULTS = Object.assign({}, ENGINE_PARAMS);
// The room level of a new sound. It and the constants below are the processor's too: a test holds
// them to the C++ (tests/page/shared-data.test.mjs).
const ROOM_DEFAULT = 0.18;
// The settings a preset or saved sound carries; volume, pan and room size belong to the player.
var SOUND_KEYS = ['grip', 'strokeForce', 'strokeMs', 'shakeAmt', 'shakeRate', 'shakeAngle',
  'snap', 'tilt', 'shellLevel', 'beadLevel', 'air', 'room'];
var SOUND_DEFAULTS = Object.assign({ room: ROOM_DEFAULT }, PARAM_DEFAULTS);

const ROOM_WET_SCALE = 0.9;      // the room setting is the wet gain before this headroom
const ROOM_SECS_DEFAULT = 1.4;   // the room's length in seconds, and its range
const ROOM_SECS_MIN = 0.4;
const ROOM_SECS_MAX = 5;
const BEAD_CAP = 300;            // the particle cap the page sends with every configuration
const CONFIG_DELAY_MS = 120;     // one configuration per burst of edits
const MAX_FILL_PCT = 70;

/**
 * @typedef {{ type: string, amount: number }} FillEntry a fill material and its amount, % of the cavity
 * @typedef {{ shape?: string, shell?: string, size?: number, fills?: FillEntry[] }} ShakerCfg
 *   what the player builds; sent with the particle cap as the engine's configuration
 * @typedef {object} PageState
 * @property {ShakerCfg | null} cfg        none until the first preset loads
 * @property {{ user: boolean, i: number } | null} sel   the selected preset or saved sound
 * @property {number} maxParticles         the particle cap sent with every configuration
 * @property {Record<string, number>} params  every engine parameter by name, and `room`
 * @property {number} octave               the computer keyboard's octave, 1 to 8
 * @property {boolean} edited              the sound differs from the selected preset
 * @property {object | null} layout        the engine's last "layout" message
 * @property {object | null} frame         the engine's last "frame" message
 * @property {number} lastHits
 * @property {number} hitRate
 * @property {number} lastHitT
 * @property {number} [physLoad]           the physics worker's last load report
 */
/** @type {PageState} */
var state = {
  cfg: null,
  sel: null,
  maxParticles: BEAD_CAP,
  params: Object.assign({ room: ROOM_DEFAULT }, PARAM_DEFAULTS),
  octave: 4,
  edited: false,
  layout: null,
  frame: null,
  lastHits: 0, hitRate: 0, lastHitT: 0,
};
var roomSecs = ROOM_SECS_DEFAULT;

/** An element by id; its kind is the caller's to know (an input, a canvas, a select…). */
/** @param {string} id @returns {any} */
function $(id) { return document.getElementById(id); }
function clamp(v, lo, hi) { return v < lo ? lo : v > hi ? hi : v; }
function deepCopy(v) { return v === undefined ? undefined : JSON.parse(JSON.stringify(v)); }
function isPlainObject(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }

// Storage may be missing or throw (private windows, some web views): the page goes on without it.
function storeGet(key) {
  try { return localStorage.getItem(key); } catch (e) { return null; }
}
function storeSet(key, text) {
  try { localStorage.setItem(key, text); return true; } catch (e) { return false; }
}
// A stored number inside [lo, hi], or null when missing, not a number or out of range.
function storedNumber(text, lo, hi) {
  if (text === null || text === undefined || String(text).trim() === '') return null;
  const v = Number(text);
  return Number.isFinite(v) && v >= lo && v <= hi ? v : null;
}

// Readouts of the controls.
const fmt = {
  dec2: v => v.toFixed(2),
  pct: v => Math.round(v * 100) + '%',
  secs: v => v.toFixed(1) + ' s',
  pan: v => Math.abs(v) < 0.005 ? 'centre' : (v < 0 ? 'L ' : 'R ') + Math.round(Math.abs(v) * 100),
  size: v => v.toFixed(2) + 'x',
  amount: v => Math.round(v) + '%',
  deg: v => Math.round(v) + ' deg',
  force: v => Math.round(v) + ' m/s2',
  ms: v => Math.round(v) + ' ms',
};

// Reduces a list of fills to one material: the biggest known entry carries the total amount.
// Older saved sounds with several fills keep their main material at their overall amount.
function oneFill(fills) {
  const kept = (Array.isArray(fills) ? fills : []).filter(f =>
    isPlainObject(f) && isFillKey(f.type) && fillAmount(f) > 0);
  if (kept.length === 0) return [{ type: 'steel3', amount: 30 }];
  let best = kept[0];
  let sum = 0;
  for (const f of kept) {
    sum += fillAmount(f);
    if (fillAmount(f) > fillAmount(best)) best = f;
  }
  return [Object.assign({}, best, { amount: Math.min(MAX_FILL_PCT, sum) })];
}
// A fill's amount as a number; one that cannot become a number (an object from a file whose
// "toString" is not a function) counts as none.
function fillAmount(f) {
  try { return Number(f.amount); } catch (e) { return NaN; }
}

// The configuration the engine receives: the page's cfg plus the particle cap.
function engineCfg() {
  return Object.assign(deepCopy(state.cfg) || {}, { maxParticles: state.maxParticles });
}

// Tells assistive technology something the screen shows elsewhere.
function announce(msg) {
  const el = $('announce');
  if (!el) return;
  el.textContent = '';
  setTimeout(() => { el.textContent = msg; }, 30);   // a repeated message is announced again
}

// Every configuration and pour scatters the fill, which settles silently for this long (the
// engine's warm-up) before strokes sound; the stage shows it.
const SETTLE_SECS = 1.5;
let settleUntil = 0;
function audioNow() {
  const ctx = typeof audioCtx !== 'undefined' ? audioCtx : null;
  return ctx ? ctx.currentTime : null;
}
function settleLeft() {
  const now = audioNow();
  return now === null ? 0 : Math.max(0, settleUntil - now);
}
let settleNudgeT = 0;
function strokeWhileSettling() {
  if (settleLeft() <= 0) return;
  const box = $('settle');
  box.classList.remove('nudge');
  void box.offsetWidth;   // restarts the animation
  box.classList.add('nudge');
  const t = performance.now();
  if (t - settleNudgeT > 3000) announce('The fill is settling: strokes sound in a moment');
  settleNudgeT = t;
}

function send(msg) {
  const node = typeof engineNode !== 'undefined' ? engineNode : null;
  if (!node) return;
  if (msg.type === 'config' || msg.type === 'pour') {
    const now = audioNow();
    if (now !== null) settleUntil = now + SETTLE_SECS;
  }
  const worker = typeof physWorker !== 'undefined' ? physWorker : null;
  if (worker) {
    worker.postMessage(msg);
    // strokes, drags and pours move the physics only; the worklet renders from the worker's events
    if (msg.type !== 'trigger' && msg.type !== 'drag' && msg.type !== 'pour') node.port.postMessage(msg);
  } else {
    node.port.postMessage(msg);
  }
}

function applyParam(name, v) {
  state.params[name] = v;
  if (name === 'room') {
    const wet = typeof wetGain !== 'undefined' ? wetGain : null;
    if (wet) wet.gain.value = v * ROOM_WET_SCALE;
    return;
  }
  send({ type: 'param', name, value: v });
}

function setParam(name, v) {
  applyParam(name, v);
  markEdited();
}

function markEdited() {
  if (state.edited) return;
  state.edited = true;
  const badge = $('edited');
  if (badge) badge.hidden = false;
}

function clearEdited() {
  state.edited = false;
  const badge = $('edited');
  if (badge) badge.hidden = true;
}

// Controls register here by key (controls.js) so that presets, MIDI and restores can move them.
const controls = {};
function syncCtl(key, v) {
  const c = Object.hasOwn(controls, key) ? controls[key] : null;   // a key from a session may be "constructor"
  if (c) c.show(v);
}

let configTimer = null;
function reconfigure() {
  clearTimeout(configTimer);
  configTimer = setTimeout(() => {
    configTimer = null;
    send({ type: 'config', cfg: engineCfg() });
    if (typeof dropOutline === 'function') dropOutline();
    if (typeof calibrate === 'function') calibrate();
  }, CONFIG_DELAY_MS);
}

/** Drops the configuration a burst of edits has waiting: the caller sends the current one itself. */
function dropWaitingConfig() {
  if (configTimer === null) return;
  clearTimeout(configTimer);
  configTimer = null;
  if (typeof dropOutline === 'function') dropOutline();
}

let roomTimer = null;
function setRoomSize(s) {
  roomSecs = s;
  storeSet('shaker.roomSize', String(s));
  clearTimeout(roomTimer);
  roomTimer = setTimeout(() => {
    roomTimer = null;
    const ctx = typeof audioCtx !== 'undefined' ? audioCtx : null;
    const conv = typeof convolver !== 'undefined' ? convolver : null;
    if (ctx && conv && typeof makeImpulse === 'function') conv.buffer = makeImpulse(ctx, roomSecs, ROOM_DECAY_POWER);
  }, CONFIG_DELAY_MS);
}

// "Plastic egg shaker, 3mm steel beads"
function describeText(cfg) {
  if (!cfg) return '';
  const fills = Array.isArray(cfg.fills) ? cfg.fills : [];
  const what = fills.length ? fills.map(f => fillName(f && f.type).toLowerCase()).join(' + ') : 'empty';
  return shellCaption(cfg.shell) + ' ' + shapeName(cfg.shape).toLowerCase() + ', ' + what;
}
function describe() {
  const el = $('preDesc');
  if (el) el.textContent = describeText(state.cfg);
}

// The selected preset's entry, or null (no selection, or a saved sound that is gone).
function selectedEntry() {
  if (!state.sel) return null;
  const list = state.sel.user ? userPresets : PRESETS;
  return list[state.sel.i] || null;
}

function presetSound() {
  const e = selectedEntry();
  return Object.assign({}, SOUND_DEFAULTS, e && isPlainObject(e.s) ? e.s : null);
}

function presetCfg() {
  const e = selectedEntry();
  if (!state.sel || !e) return state.cfg;
  if (state.sel.user) {
    if (!isPlainObject(e.cfg)) return state.cfg;
    const c = deepCopy(e.cfg);
    c.fills = oneFill(c.fills);
    return c;
  }
  return { shape: e.shape, shell: e.shell, size: e.size, fills: oneFill(factoryFills(e.fills)) };
}

function factoryFills(pairs) {
  return pairs.map(([type, amount]) => ({ type, amount }));
}

// "Cavity 98.2 cm3, 300 particles" and one line per fill slot.
function fillInfoLines(layout) {
  if (!layout) return [];
  const lines = ['Cavity ' + (layout.volume * 1e6).toFixed(1) + ' cm3, ' + layout.N + ' particles'];
  for (const s of layout.slots || []) {
    let line = fillName(s.key) + ': ' + s.count;
    if (s.mult > 1.05) line += ' (each stands in for ' + s.mult.toFixed(1) + ', ~' + s.real + ' real)';
    lines.push(line);
  }
  return lines;
}
function updateFillInfo() {
  const el = $('fillInfo');
  if (!el) return;
  el.textContent = '';
  for (const line of fillInfoLines(state.layout)) {
    const div = document.createElement('div');
    div.textContent = line;
    el.appendChild(div);
  }
}

// Messages from the engine node, a physics worker or the bridge.
function onEngineMsg(msg) {
  if (!msg) return;
  if (msg.type === 'layout') { state.layout = msg; updateFillInfo(); }
  else if (msg.type === 'frame') state.frame = msg;
  else if (msg.type === 'load') state.physLoad = msg.load;
}
