// @ts-check
// The sliders of the four cards, the mixing board and the three tile grids of the kit column.
/* global fillCaption, fillRows, shapeCaption, shapeRows, shellCaption, shellRows -- ui/vocab.js */
/* global $, applyParam, controls, describe, fmt, markEdited, oneFill, presetCfg, presetSound,
   reconfigure, ROOM_SECS_DEFAULT, ROOM_SECS_MAX, ROOM_SECS_MIN, setParam, setRoomSize, state,
   storeSet, syncCtl -- ui/state.js */
/* global fillIconSvg, shapeIcon, SHELL_FACES -- ui/icons.js */
/* global renderPresets -- ui/presets.js */
/* exported buildMixAndOutput, buildShakerAndStrokes, el, renderFillTiles, renderShapeTiles,
   renderShellTiles, syncTiles */

// Control rows by card. `reset` is a fixed double-click value or a function giving one;
// without it a double-click goes back to the selected preset's setting of the key.
const OUT_CONTROLS = [
  { key: 'room', label: 'Room', min: 0, max: 1, step: 0.01, fmt: fmt.pct, act: setParam },
  { key: 'roomSize', label: 'Room size', min: ROOM_SECS_MIN, max: ROOM_SECS_MAX, step: 0.1, fmt: fmt.secs,
    act: (k, v) => setRoomSize(v), reset: ROOM_SECS_DEFAULT },
  { key: 'pan', label: 'Pan', min: -1, max: 1, step: 0.01, fmt: fmt.pan, act: setPan, reset: 0 },
  { key: 'master', label: 'Volume', min: 0, max: 2, step: 0.01, fmt: fmt.pct, act: applyParam, reset: 1.0 },
];
const SHAKER_CONTROLS = [
  { key: 'size', label: 'Size', min: 0.5, max: 2, step: 0.05, fmt: fmt.size, act: setSize,
    reset: () => { const c = presetCfg(); return (c && c.size) || 1; } },
  { key: 'amount', label: 'Fill amount', min: 1, max: 70, step: 1, fmt: fmt.amount, act: setAmount,
    reset: () => { const c = presetCfg(); return c && c.fills && c.fills[0] ? c.fills[0].amount : undefined; } },
  { key: 'grip', label: 'Grip', min: 0, max: 1, step: 0.01, fmt: fmt.pct, act: setParam },
  { key: 'tilt', label: 'Tilt', min: -90, max: 90, step: 1, fmt: fmt.deg, act: setParam },
];
const STROKE_CONTROLS = [
  { key: 'strokeForce', label: 'Force', min: 20, max: 400, step: 1, fmt: fmt.force, act: setParam },
  { key: 'strokeMs', label: 'Length', min: 4, max: 60, step: 1, fmt: fmt.ms, act: setParam },
];
const BOARD_STRIPS = [
  { key: 'shellLevel', label: 'Shell', min: 0, max: 2, step: 0.01, fmt: fmt.dec2, act: setParam },
  { key: 'beadLevel', label: 'Fill', min: 0, max: 2, step: 0.01, fmt: fmt.dec2, act: setParam },
  { key: 'air', label: 'Air', min: 0, max: 1, step: 0.01, fmt: fmt.pct, act: setParam },
];

function setPan(key, v) {
  applyParam('pan', v);
  storeSet('shaker.pan', String(v));
}
function setSize(key, v) {
  if (!state.cfg) return;
  state.cfg.size = v;
  markEdited();
  reconfigure();
}
function setAmount(key, v) {
  if (!state.cfg) return;
  state.cfg.fills = oneFill(state.cfg.fills);
  state.cfg.fills[0].amount = v;
  markEdited();
  reconfigure();
}

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function rangeInput(def) {
  const input = document.createElement('input');
  input.type = 'range';
  input.min = def.min; input.max = def.max; input.step = def.step;
  input.setAttribute('aria-label', def.label);
  return input;
}

// Registers a slider under its key and wires moving and the double-click reset.
// A screen reader hears the readout ("35%", "1.4 s"), not the raw number.
function wireSlider(def, input, readout, resetValue) {
  const showText = v => {
    const text = def.fmt(Number(v));
    readout.textContent = text;
    input.setAttribute('aria-valuetext', text);
  };
  const show = v => { input.value = v; showText(v); };
  controls[def.key] = { input, show };
  input.addEventListener('input', () => {
    const v = parseFloat(input.value);
    showText(v);
    def.act(def.key, v);
  });
  input.addEventListener('dblclick', () => {
    const v = resetValue();
    if (v === undefined || v === null || !Number.isFinite(Number(v))) return;
    show(v);
    def.act(def.key, Number(v));
  });
}

function presetValue(key) { return presetSound()[key]; }

function ctlRow(parent, def) {
  const row = el('div', 'ctl');
  const label = el('label', null, def.label);
  label.title = def.label;   // a narrow card cuts the label with an ellipsis
  const input = rangeInput(def);
  const val = el('span', 'val');
  val.setAttribute('aria-hidden', 'true');   // the slider speaks its own value
  label.htmlFor = input.id = 'ctl-' + def.key;
  row.append(label, input, val);
  parent.appendChild(row);
  const reset = typeof def.reset === 'function' ? def.reset
    : def.reset !== undefined ? () => def.reset : () => presetValue(def.key);
  wireSlider(def, input, val, reset);
  return row;
}

function strip(parent, def) {
  const s = el('div', 'strip');
  const val = el('span', 'val');
  val.setAttribute('aria-hidden', 'true');
  const wrap = el('div', 'fz');
  const input = rangeInput(def);
  wrap.appendChild(input);
  const name = el('span', 'name', def.label);
  name.setAttribute('aria-hidden', 'true');   // the fader carries the same name
  s.append(val, wrap, name);
  parent.appendChild(s);
  wireSlider(def, input, val, () => def.key === 'master' ? 1.0 : presetValue(def.key));
  return s;
}

function buildMixAndOutput() {
  for (const d of BOARD_STRIPS) strip($('board'), d);
  for (const d of OUT_CONTROLS) ctlRow($('outCtl'), d);
}
function buildShakerAndStrokes() {
  for (const d of SHAKER_CONTROLS) ctlRow($('shakerCtl'), d);
  for (const d of STROKE_CONTROLS) ctlRow($('strokeCtl'), d);
}

// Tiles of the kit column.
function tile(parent, key, caption, face, onClick, title) {
  const b = el('button', 'mt');
  b.type = 'button';
  b.dataset.key = key;
  b.setAttribute('aria-pressed', 'false');
  if (title) b.title = title;
  b.appendChild(face);
  b.appendChild(el('span', 'nm', caption));
  b.addEventListener('click', onClick);
  parent.appendChild(b);
  return b;
}

function renderShellTiles() {
  const grid = $('shellList');
  grid.textContent = '';
  for (const row of shellRows()) {
    const face = el('div', 'face');
    face.style.background = SHELL_FACES[row.key] || row.color;
    tile(grid, row.key, shellCaption(row.key), face, () => pickKit('shell', row.key));
  }
}

function renderShapeTiles() {
  const grid = $('shapeTiles');
  grid.textContent = '';
  for (const row of shapeRows()) {
    const face = el('div', 'face dark');
    face.innerHTML = shapeIcon(row.key);
    tile(grid, row.key, shapeCaption(row.key), face, () => pickKit('shape', row.key));
  }
}

function renderFillTiles() {
  const grid = $('fillTiles');
  grid.textContent = '';
  for (const row of fillRows()) {
    const face = el('div', 'face dark');
    face.innerHTML = fillIconSvg(row.key);
    tile(grid, row.key, fillCaption(row.key), face, () => pickFill(row.key), row.name);
  }
}

// Shell and container clicks count as edits even on the selected tile.
function pickKit(field, key) {
  if (!state.cfg) return;
  state.cfg[field] = key;
  markEdited();
  syncTiles();
  describe();
  reconfigure();
}

function pickFill(key) {
  if (!state.cfg) return;
  const current = Array.isArray(state.cfg.fills) ? state.cfg.fills[0] : null;
  if (current && current.type === key) return;
  state.cfg.fills = oneFill(state.cfg.fills);
  state.cfg.fills[0].type = key;
  markEdited();
  syncTiles();
  renderPresets();
  describe();
  reconfigure();
}

function syncTiles() {
  const cfg = state.cfg || {};
  const fill = Array.isArray(cfg.fills) && cfg.fills[0] ? cfg.fills[0] : null;
  const mark = (id, key) => {
    for (const b of $(id).children) {
      b.classList.toggle('sel', b.dataset.key === key);
      b.setAttribute('aria-pressed', String(b.dataset.key === key));
    }
  };
  mark('shellList', cfg.shell);
  mark('shapeTiles', cfg.shape);
  mark('fillTiles', fill && fill.type);
  if (fill) syncCtl('amount', fill.amount);
}
