// @ts-check
// Factory presets, the user's library of saved sounds ("shaker.user"), the preset list,
// loading, saving, deleting, and export and import of the library.
/* global applyKnownGain, gainToKeep, savedAwaitingGain -- audio.js */
/* global isFillKey, isShapeKey, isShellKey -- ui/vocab.js */
/* global $, announce, applyParam, clearEdited, deepCopy, describe, factoryFills, isPlainObject,
   oneFill, reconfigure, SOUND_DEFAULTS, SOUND_KEYS, state, storeGet, storeSet, syncCtl -- ui/state.js */
/* global fillIconSvg, shapeIcon -- ui/icons.js */
/* global el, syncTiles -- ui/controls.js */
/* exported loadLibrary, loadPreset, PRESETS, renderPresets, saveUser, userPresets, wireLibrary */

const factoryPreset = (g, name, shape, shell, size, fill, amount, s) =>
  (s ? { g, name, shape, shell, size, fills: [[fill, amount]], s } : { g, name, shape, shell, size, fills: [[fill, amount]] });
const G_EGGS = 'Eggs', G_TUBES = 'Shakers and tubes', G_MARACAS = 'Maracas', G_BOXES = 'Jars and boxes', G_BALLS = 'Balls and oddities';

var PRESETS = [
  factoryPreset(G_EGGS, 'Classic Egg', 'egg', 'plastic', 1, 'steel3', 30),
  factoryPreset(G_EGGS, 'Soft Egg', 'egg', 'plastic', 1, 'sand', 35),
  factoryPreset(G_EGGS, 'Rice Egg', 'egg', 'plastic', 1, 'rice', 30),
  factoryPreset(G_EGGS, 'Lead Egg', 'egg', 'plastic', 1, 'shot2', 24, { strokeForce: 170 }),
  factoryPreset(G_EGGS, 'Wooden Egg', 'egg', 'wood', 1, 'plastic2', 28),
  factoryPreset(G_EGGS, 'Crystal Egg', 'egg', 'glass', 1, 'plastic2', 22, { grip: 0.2 }),
  factoryPreset(G_EGGS, 'Tiny Egg', 'egg', 'plastic', 0.6, 'steel3', 30, { strokeMs: 12 }),
  factoryPreset(G_EGGS, 'Goose Egg', 'egg', 'ceramic', 1.6, 'rice', 30),
  factoryPreset(G_TUBES, 'Wood Torpedo', 'torpedo', 'wood', 1, 'plastic2', 30),
  factoryPreset(G_TUBES, 'Bamboo Dazive', 'torpedo', 'bamboo', 1, 'rice', 25),
  factoryPreset(G_TUBES, 'Plastic Torpedo', 'torpedo', 'plastic', 0.9, 'plastic4', 18),
  factoryPreset(G_TUBES, 'Steel Ganza', 'tube', 'steel', 1, 'steel3', 18),
  factoryPreset(G_TUBES, 'Aluminum Ganza', 'tube', 'aluminum', 1, 'sand', 20, { air: 0.4 }),
  factoryPreset(G_TUBES, 'Bamboo Tube', 'tube', 'bamboo', 0.9, 'shot2', 12),
  factoryPreset(G_TUBES, 'Bronze Tube', 'tube', 'bronze', 1, 'shot2', 15, { grip: 0.5 }),
  factoryPreset(G_TUBES, 'Long Rain Tube', 'tube', 'bamboo', 1.8, 'plastic2', 18, { strokeMs: 30 }),
  factoryPreset(G_TUBES, 'Sand Timer', 'tube', 'glass', 1.3, 'sand', 25, { grip: 0.15 }),
  factoryPreset(G_MARACAS, 'Gourd Maraca', 'maraca', 'gourd', 1, 'rice', 26),
  factoryPreset(G_MARACAS, 'Seed Maraca', 'maraca', 'gourd', 1, 'plastic2', 20),
  factoryPreset(G_MARACAS, 'Wooden Maraca', 'maraca', 'wood', 0.9, 'plastic4', 22),
  factoryPreset(G_MARACAS, 'Plastic Maraca', 'maraca', 'plastic', 0.85, 'plastic2', 25),
  factoryPreset(G_MARACAS, 'Big Gourd', 'maraca', 'gourd', 1.5, 'wood10', 24, { strokeMs: 26 }),
  factoryPreset(G_MARACAS, 'Clay Maraca', 'maraca', 'ceramic', 0.9, 'glass6', 16),
  factoryPreset(G_BOXES, 'Jar of Rice', 'box', 'glass', 1.2, 'rice', 35),
  factoryPreset(G_BOXES, 'Spice Jar', 'box', 'glass', 0.7, 'sand', 30),
  factoryPreset(G_BOXES, 'Tin of Beads', 'box', 'aluminum', 1, 'steel3', 15),
  factoryPreset(G_BOXES, 'Wooden Box', 'box', 'wood', 1.3, 'wood10', 35),
  factoryPreset(G_BOXES, 'Cigar Box', 'box', 'wood', 1, 'plastic4', 22),
  factoryPreset(G_BOXES, 'Steel Crate', 'box', 'steel', 2, 'wood10', 20, { strokeMs: 32, grip: 0.6 }),
  factoryPreset(G_BALLS, 'Bronze Ball', 'ball', 'bronze', 1, 'glass6', 25),
  factoryPreset(G_BALLS, 'Temple Bell Ball', 'ball', 'bronze', 1.3, 'steel3', 6, { grip: 0.05 }),
  factoryPreset(G_BALLS, 'Steel Rattle Ball', 'ball', 'steel', 1, 'steel3', 10),
  factoryPreset(G_BALLS, 'Clay Pot', 'ball', 'ceramic', 1.4, 'rice', 25),
  factoryPreset(G_BALLS, 'Glass Bowl of Marbles', 'ball', 'glass', 1.8, 'glass6', 18, { grip: 0.1 }),
];

const USER_KEY = 'shaker.user';
const FLASH_MS = 4000;
const DELETE_ARM_MS = 2000;
const UNREADABLE = 'That file could not be read';

// A sound is a few levels deep. An entry nested far deeper is none of ours, and would overflow
// the stack of JSON.stringify each time the library is stored or sent with the session.
const MAX_ENTRY_DEPTH = 64;
function nestedWithin(v, maxDepth) {
  const todo = [[v, 0]];
  while (todo.length) {
    const [x, depth] = todo.pop();
    if (x === null || typeof x !== 'object') continue;
    if (depth >= maxDepth) return false;
    for (const k of Object.keys(x)) todo.push([x[k], depth + 1]);
  }
  return true;
}

// Parses the stored library: anything but a JSON list gives an empty library.
function parseLibrary(text) {
  if (text === null || text === undefined) return [];
  let list;
  try { list = JSON.parse(text); } catch (e) { return []; }
  if (!Array.isArray(list)) return [];
  list = list.filter(e => nestedWithin(e, MAX_ENTRY_DEPTH));
  for (const e of list) if (isPlainObject(e) && isPlainObject(e.cfg)) e.cfg.fills = oneFill(e.cfg.fills);
  return list;
}

var userPresets = [];
function loadLibrary() { userPresets = parseLibrary(storeGet(USER_KEY)); }
function saveUser() { storeSet(USER_KEY, JSON.stringify(userPresets)); }

function entryName(e) {
  if (!isPlainObject(e) || e.name === undefined || e.name === null) return '';
  try { return String(e.name); } catch (err) { return ''; }   // a name from a file may not convert
}
function entryShape(e, user) {
  if (!user) return e.shape;
  const shape = isPlainObject(e) && isPlainObject(e.cfg) ? e.cfg.shape : null;
  return isShapeKey(shape) ? shape : 'egg';
}
function entryFillKey(e, user) {
  const fills = user ? (isPlainObject(e) && isPlainObject(e.cfg) ? e.cfg.fills : null) : factoryFills(e.fills);
  const first = Array.isArray(fills) && isPlainObject(fills[0]) ? fills[0].type : null;
  return isFillKey(first) ? first : 'steel3';
}

const rowId = (user, i) => (user ? 'usr-' : 'pre-') + i;
const isSelected = (user, i) => !!state.sel && !!state.sel.user === user && state.sel.i === i;

// A row of the list: an option of the list box. A saved sound's delete button is a mouse target
// inside it; the keyboard deletes with the Delete key and renames with F2.
function presetRow(e, user, i) {
  const row = el('div', 'pre');
  row.id = rowId(user, i);
  row.setAttribute('role', 'option');
  row.tabIndex = -1;
  row.dataset.user = user ? '1' : '';
  row.dataset.i = String(i);
  row.innerHTML = shapeIcon(entryShape(e, user)) + fillIconSvg(entryFillKey(e, user));
  row.appendChild(el('span', 'nm', entryName(e)));   // names are text, never markup
  const selected = isSelected(user, i);
  row.classList.toggle('sel', selected);
  row.setAttribute('aria-selected', String(selected));
  row.addEventListener('click', () => loadPreset(user, i));
  if (user) {
    row.setAttribute('aria-keyshortcuts', 'Delete F2');
    row.title = 'Double-click to rename';
    row.addEventListener('dblclick', ev => { ev.preventDefault(); startRename(i); });
    const del = el('span', 'del', '\u00d7');
    del.setAttribute('aria-hidden', 'true');
    del.title = 'Delete this saved sound';
    del.addEventListener('click', ev => { ev.stopPropagation(); deleteUser(i); });
    del.addEventListener('dblclick', ev => ev.stopPropagation());
    row.appendChild(del);
    if (armed && armed.entry === e) armRow(row, e);
  }
  return row;
}

// The list keeps the keyboard's place across rebuilds: the selected row (or the first) is the one
// Tab reaches, and a row that had the focus has it again afterwards.
function renderPresets() {
  const list = $('preList');
  const focused = list.contains(document.activeElement) ? document.activeElement.id : null;
  list.textContent = '';
  let box = null;
  let group = null;
  const addGroup = (name, n) => {
    box = el('div', 'grpBox');
    box.setAttribute('role', 'group');
    const head = el('div', 'grp', name);
    head.id = 'grp-' + n;
    head.setAttribute('role', 'presentation');
    box.setAttribute('aria-labelledby', head.id);
    box.appendChild(head);
    list.appendChild(box);
  };
  PRESETS.forEach((p, i) => {
    if (p.g !== group) { group = p.g; addGroup(group, list.children.length); }
    box.appendChild(presetRow(p, false, i));
  });
  if (userPresets.length) {
    addGroup('Saved', list.children.length);
    userPresets.forEach((e, i) => box.appendChild(presetRow(e, true, i)));
  }
  const current = (state.sel && $(rowId(!!state.sel.user, state.sel.i))) || list.querySelector('.pre');
  if (current) current.tabIndex = 0;
  if (focused && $(focused)) { $(focused).tabIndex = 0; $(focused).focus({ preventScroll: true }); }
  else if (focused && current) current.focus({ preventScroll: true });
  syncLibraryTools();
}

function rowsOf(list) { return [...list.querySelectorAll('.pre')]; }

function onListKey(ev) {
  const row = ev.target.closest && ev.target.closest('.pre');
  if (!row) return;
  const rows = rowsOf($('preList'));
  const at = rows.indexOf(row);
  const user = row.dataset.user === '1';
  const i = Number(row.dataset.i);
  let to = -1;
  if (ev.key === 'ArrowDown') to = Math.min(rows.length - 1, at + 1);
  else if (ev.key === 'ArrowUp') to = Math.max(0, at - 1);
  else if (ev.key === 'Home') to = 0;
  else if (ev.key === 'End') to = rows.length - 1;
  else if (ev.key === 'Enter' || ev.key === ' ') { ev.preventDefault(); loadPreset(user, i); return; }
  else if (user && (ev.key === 'Delete' || ev.key === 'Backspace')) { ev.preventDefault(); deleteUser(i); return; }
  else if (user && ev.key === 'F2') { ev.preventDefault(); startRename(i); return; }
  else return;
  ev.preventDefault();
  ev.stopPropagation();   // arrows never reach the stage's keys
  const next = rows[to];
  if (!next || next === row) return;
  row.tabIndex = -1;
  next.tabIndex = 0;
  next.focus();
  next.scrollIntoView({ block: 'nearest' });
  // moving through the list plays each sound in turn, as a musician auditions them
  loadPreset(next.dataset.user === '1', Number(next.dataset.i));
}

// The configuration an entry loads with: one fill, a usable size.
function entryCfg(e, user) {
  let cfg;
  if (user) {
    cfg = isPlainObject(e.cfg) ? deepCopy(e.cfg) : {};
    cfg.fills = oneFill(cfg.fills);
    // keys of another kind (a damaged session's library) would throw where the view draws them
    for (const k of ['shape', 'shell']) if (cfg[k] !== undefined && typeof cfg[k] !== 'string') delete cfg[k];
  } else {
    cfg = { shape: e.shape, shell: e.shell, size: e.size, fills: oneFill(factoryFills(e.fills)) };
  }
  // the engine has no cavity for sizes that are not positive numbers
  if (cfg.size !== undefined && !(typeof cfg.size === 'number' && cfg.size > 0)) delete cfg.size;
  return cfg;
}

// A sound's settings: the defaults overlaid with what the entry carries (numbers only).
function entrySound(e) {
  const s = Object.assign({}, SOUND_DEFAULTS);
  if (isPlainObject(e.s)) {
    for (const k of Object.keys(e.s)) if (typeof e.s[k] === 'number' && Number.isFinite(e.s[k])) s[k] = e.s[k];
  }
  return s;
}

function loadPreset(user, i) {
  user = !!user;
  const e = (user ? userPresets : PRESETS)[i];
  if (!isPlainObject(e)) return;
  const cfg = entryCfg(e, user);
  const s = entrySound(e);
  state.cfg = cfg;
  state.sel = { user, i };
  s.shakeAmt = 0;   // the continuous shake stays off
  for (const k of SOUND_KEYS) { applyParam(k, s[k]); syncCtl(k, s[k]); }
  syncCtl('size', cfg.size || 1);
  clearEdited();
  $('preName').textContent = entryName(e);
  if (typeof applyKnownGain === 'function') applyKnownGain(e, user);
  syncTiles();
  renderPresets();
  describe();
  reconfigure();
}

// Messages of the library show under its buttons, where the user is looking, and are announced.
let flashTimer = null;
function flash(msg) {
  const status = $('libStatus');
  status.textContent = msg;
  clearTimeout(flashTimer);
  flashTimer = setTimeout(() => { flashTimer = null; status.textContent = ''; }, FLASH_MS);
}

// The library's buttons follow the selection: rename and save over act on a selected saved sound.
function syncLibraryTools() {
  const e = state.sel && state.sel.user ? userPresets[state.sel.i] : null;
  const name = e ? entryName(e) : '';
  $('renameBtn').hidden = !e;
  $('saveOver').hidden = !e;
  if (e) {
    $('renameBtn').setAttribute('aria-label', 'Rename "' + name + '"');
    $('saveOver').setAttribute('aria-label', 'Save the current sound over "' + name + '"');
    $('saveOver').title = 'Keep the current settings under "' + name + '"';
  }
}

// Saving and renaming share the name row: `naming` is null (save a new sound) or the index of the
// saved sound being renamed.
let naming = null;
function openSave() {
  naming = null;
  $('saveBtn').textContent = 'Save';
  $('saveRow').hidden = false;
  $('saveName').value = '';
  $('saveName').focus();
}
function startRename(i) {
  const e = userPresets[i];
  if (!isPlainObject(e)) return;
  naming = i;
  $('saveBtn').textContent = 'Rename';
  $('saveRow').hidden = false;
  $('saveName').value = entryName(e).slice(0, 40);
  $('saveName').focus();
  $('saveName').select();
}
function closeNaming() {
  $('saveRow').hidden = true;
  naming = null;
}
function commitName() {
  if (naming === null) { doSave(); return; }
  const i = naming;
  const e = userPresets[i];
  const name = $('saveName').value.trim();
  closeNaming();
  if (!isPlainObject(e) || name === '') return;
  e.name = name;
  saveUser();
  if (isSelected(true, i)) $('preName').textContent = name;
  renderPresets();
  const row = $(rowId(true, i));
  if (row) row.focus();
  flash('Renamed to "' + name + '"');
}
function doSave() {
  const name = $('saveName').value.trim() || 'Sound ' + (userPresets.length + 1);
  const s = {};
  for (const k of SOUND_KEYS) s[k] = state.params[k];
  const entry = { name, cfg: deepCopy(state.cfg), s };
  keepGain(entry);
  userPresets.push(entry);
  saveUser();
  closeNaming();
  loadPreset(true, userPresets.length - 1);
  flash('Saved "' + name + '"');
}
// Keeps the current sound under the selected saved sound's name; its other fields stay.
function saveOver() {
  if (!state.sel || !state.sel.user) return;
  const i = state.sel.i;
  const e = userPresets[i];
  if (!isPlainObject(e)) return;
  const s = {};
  for (const k of SOUND_KEYS) s[k] = state.params[k];
  e.cfg = deepCopy(state.cfg);
  e.s = s;
  delete e.calib;   // measured for the configuration it had
  keepGain(e);
  saveUser();
  loadPreset(true, i);
  flash('Saved over "' + entryName(e) + '"');
}

// A saved sound carries the loudness gain measured for it ({ rate: gain }), so that it plays at
// its level as soon as it loads; one still being measured gets it when the measurement comes.
function keepGain(entry) {
  const g = typeof gainToKeep === 'function' ? gainToKeep() : undefined;
  if (g) entry.calib = g;
  else if (typeof savedAwaitingGain !== 'undefined') savedAwaitingGain.add(entry);
}

// Deleting asks twice, at the row: the second click must come within 2 s, on the same sound.
let armed = null;   // { entry, timer }
function armRow(row, e) {
  row.classList.add('armed');
  const del = row.querySelector('.del');
  if (del) { del.textContent = 'Delete?'; del.title = 'Click again to delete "' + entryName(e) + '"'; }
}
function confirmDelete(e) {
  if (armed && armed.entry === e) {
    clearTimeout(armed.timer);
    armed = null;
    return true;
  }
  if (armed) clearTimeout(armed.timer);
  armed = { entry: e, timer: setTimeout(() => { armed = null; renderPresets(); }, DELETE_ARM_MS) };
  renderPresets();
  announce('Press again to delete "' + entryName(e) + '"');
  return false;
}
function deleteUser(i) {
  const e = userPresets[i];
  if (e === undefined || !confirmDelete(e)) return;
  userPresets.splice(i, 1);
  saveUser();
  if (state.sel && state.sel.user) {
    if (state.sel.i === i) {
      // the sound plays on, but it is no longer in the library
      state.sel = null;
      $('preName').textContent = entryName(e) + ' (deleted)';
    } else if (state.sel.i > i) state.sel.i -= 1;
  }
  if (naming !== null) closeNaming();
  renderPresets();
  flash('Deleted "' + entryName(e) + '"');
}

// Export and import.
function exportText(list) { return JSON.stringify({ shaker: 1, sounds: list }, null, 1); }

function exportSounds() {
  const blob = new Blob([exportText(userPresets)], { type: 'application/json' });
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = 'shaker-sounds.json';
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 2000);
}

// The sounds an import file adds, or null when the file as a whole is unreadable
// (then nothing of it is added).
function parseImport(text) {
  let data;
  try { data = JSON.parse(text); } catch (e) { return null; }
  if (data === null) return null;
  let list;
  if (Array.isArray(data)) list = data;
  else if (typeof data === 'object' && data.sounds !== undefined) {
    if (!Array.isArray(data.sounds)) return null;
    list = data.sounds;
  } else list = [];
  const accepted = [];
  for (const e of list) {
    if (!isPlainObject(e) || typeof e.name !== 'string' || e.name === '' || !isPlainObject(e.cfg)) continue;
    if (!isShapeKey(e.cfg.shape) || !isShellKey(e.cfg.shell) || !nestedWithin(e, MAX_ENTRY_DEPTH)) continue;
    if (e.cfg.fills !== undefined && !Array.isArray(e.cfg.fills)) return null;
    const entry = deepCopy(e);
    entry.cfg.fills = oneFill(entry.cfg.fills);
    accepted.push(entry);
  }
  return accepted;
}

function importMessage(n) { return 'Imported ' + n + ' sound' + (n === 1 ? '' : 's'); }

async function importFromFile(file) {
  let text;
  try { text = await file.text(); } catch (e) { text = null; }
  const sounds = text === null ? null : parseImport(text);
  if (sounds === null) { flash(UNREADABLE); return; }
  userPresets.push(...sounds);
  saveUser();
  renderPresets();
  flash(importMessage(sounds.length));
}

function wireLibrary() {
  $('preList').addEventListener('keydown', onListKey);
  $('saveOpen').addEventListener('click', openSave);
  $('saveOver').addEventListener('click', saveOver);
  $('renameBtn').addEventListener('click', () => { if (state.sel && state.sel.user) startRename(state.sel.i); });
  $('saveBtn').addEventListener('click', commitName);
  $('saveName').addEventListener('keydown', ev => {
    ev.stopPropagation();   // typing a name never plays strokes
    if (ev.key === 'Enter') commitName();
    else if (ev.key === 'Escape') closeNaming();
  });
  $('exportBtn').addEventListener('click', exportSounds);
  $('importBtn').addEventListener('click', () => $('importFile').click());
  $('importFile').addEventListener('change', async () => {
    const input = $('importFile');
    const file = input.files && input.files[0];
    if (file) await importFromFile(file);
    input.value = '';   // the same file can be chosen again
  });
}
