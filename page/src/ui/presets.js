// Factory presets, the user's library of saved sounds ("shaker.user"), the preset list,
// loading, saving, deleting, and export and import of the library.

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
const FLASH_MS = 1800;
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

function presetRow(e, user, i) {
  const row = el('div', 'pre');
  row.innerHTML = shapeIcon(entryShape(e, user)) + fillIconSvg(entryFillKey(e, user));
  row.appendChild(el('span', 'nm', entryName(e)));   // names are text, never markup
  if (state.sel && !!state.sel.user === user && state.sel.i === i) row.classList.add('sel');
  row.addEventListener('click', () => loadPreset(user, i));
  if (user) {
    const del = el('button', 'del', 'x');
    del.type = 'button';
    del.title = 'Delete this saved sound';
    del.addEventListener('click', ev => { ev.stopPropagation(); deleteUser(i); });
    row.appendChild(del);
  }
  return row;
}

function renderPresets() {
  const list = $('preList');
  list.textContent = '';
  let group = null;
  PRESETS.forEach((p, i) => {
    if (p.g !== group) { group = p.g; list.appendChild(el('div', 'grp', group)); }
    list.appendChild(presetRow(p, false, i));
  });
  if (userPresets.length) {
    list.appendChild(el('div', 'grp', 'Saved'));
    userPresets.forEach((e, i) => list.appendChild(presetRow(e, true, i)));
  }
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
  syncTiles();
  renderPresets();
  describe();
  reconfigure();
}

let flashTimer = null;
function flash(msg) {
  $('preDesc').textContent = msg;
  clearTimeout(flashTimer);
  flashTimer = setTimeout(() => { flashTimer = null; describe(); }, FLASH_MS);
}

// Saving.
function openSave() {
  $('saveRow').hidden = false;
  $('saveName').value = '';
  $('saveName').focus();
}
function doSave() {
  const name = $('saveName').value.trim() || 'Sound ' + (userPresets.length + 1);
  const s = {};
  for (const k of SOUND_KEYS) s[k] = state.params[k];
  userPresets.push({ name, cfg: deepCopy(state.cfg), s });
  saveUser();
  $('saveRow').hidden = true;
  loadPreset(true, userPresets.length - 1);
}

// Deleting asks twice: the second click must come within 2 s, for a sound of the same name.
let armedName = null;
let armTimer = null;
function confirmDelete(name) {
  if (armedName !== null && armedName === name) {
    armedName = null;
    clearTimeout(armTimer);
    return true;
  }
  armedName = name;
  clearTimeout(armTimer);
  armTimer = setTimeout(() => { armedName = null; }, DELETE_ARM_MS);
  flash('Click x again to delete "' + name + '"');
  return false;
}
function deleteUser(i) {
  if (!confirmDelete(entryName(userPresets[i]))) return;
  userPresets.splice(i, 1);
  saveUser();
  if (state.sel && state.sel.user) {
    if (state.sel.i === i) state.sel = null;
    else if (state.sel.i > i) state.sel.i -= 1;
  }
  renderPresets();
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
  $('saveOpen').addEventListener('click', openSave);
  $('saveBtn').addEventListener('click', doSave);
  $('saveName').addEventListener('keydown', ev => {
    ev.stopPropagation();   // typing a name never plays strokes
    if (ev.key === 'Enter') doSave();
    else if (ev.key === 'Escape') $('saveRow').hidden = true;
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
