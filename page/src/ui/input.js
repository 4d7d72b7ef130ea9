// @ts-check
// Playing input: the eight pads, the computer keyboard and Web MIDI. All three end in a
// stroke trigger for the engine.
/* global $, applyParam, clamp, send, state, strokeWhileSettling, syncCtl -- ui/state.js */
/* global el -- ui/controls.js */
/* global dialogOpen -- ui/main.js */
/* exported IN_DAW, showOct, startMidi, wireInput */

// Stroke kinds in pad order, with their pad label and computer key.
const STROKES = [
  { kind: 'alt', label: 'Alternate', key: 'a' },
  { kind: 'fwd', label: 'Forward', key: 's' },
  { kind: 'back', label: 'Back', key: 'd' },
  { kind: 'up', label: 'Up', key: 'f' },
  { kind: 'down', label: 'Down', key: 'g' },
  { kind: 'tap', label: 'Tap', key: 'h' },
  { kind: 'swirl', label: 'Swirl', key: 'j' },
  { kind: 'flip', label: 'Flip', key: 'k' },
];
// White keys by pitch class; every black key flips.
const NOTE_KINDS = { 0: 'alt', 2: 'fwd', 4: 'back', 5: 'up', 7: 'down', 9: 'tap', 11: 'swirl' };
const HIT_MS = 90;
const MIDI_FLASH_MS = 160;
const KEY_VEL = 0.75;

// True only inside the plug-in running in a host; the standalone program and browsers play keys.
const IN_DAW = (() => {
  try {
    const v = window.__JUCE__ && window.__JUCE__.initialisationData && window.__JUCE__.initialisationData.inDaw;
    return Array.isArray(v) ? v[0] === true : v === true;
  } catch (e) { return false; }
})();

// Length multiplier of a stroke: 1 at octave 4, shorter and snappier above.
function octSharp(octave) { return Math.pow(2, (4 - octave) * 0.5); }

// Force of a pad press from its height on the pad: 0.35 at the bottom edge, 1 at the top.
function padVel(clientY, top, height) {
  const h = height > 0 ? clamp((top + height - clientY) / height, 0, 1) : 0;
  return 0.35 + 0.65 * h;
}

const padEls = {};
const hitTimers = {};
function fire(kind, vel, sharp) {
  send({ type: 'trigger', kind, vel, sharp });
  if (typeof strokeWhileSettling === 'function') strokeWhileSettling();
  const pad = padEls[kind];
  if (!pad) return;
  pad.classList.add('hit');
  clearTimeout(hitTimers[kind]);
  hitTimers[kind] = setTimeout(() => pad.classList.remove('hit'), HIT_MS);
}

function buildPads() {
  const row = $('pads');
  row.textContent = '';
  for (const s of STROKES) {
    const pad = el('button', 'pad');
    pad.type = 'button';
    pad.dataset.kind = s.kind;
    pad.setAttribute('aria-keyshortcuts', s.key.toUpperCase());
    const letter = el('span', 'k', s.key.toUpperCase());
    letter.setAttribute('aria-hidden', 'true');
    pad.append(el('span', 'lb', s.label), letter);
    pad.addEventListener('pointerdown', ev => {
      ev.preventDefault();
      const r = pad.getBoundingClientRect();
      fire(s.kind, padVel(ev.clientY, r.top, r.height), octSharp(state.octave));
    });
    // Enter or Space on a focused pad plays it as a key would; a pointer already played on its press
    pad.addEventListener('click', ev => {
      if (ev.detail === 0) fire(s.kind, KEY_VEL, octSharp(state.octave));
    });
    padEls[s.kind] = pad;
    row.appendChild(pad);
  }
}

// Focus in a select or a text field keeps keys for typing; a focused slider still plays.
function typingTarget(t) {
  if (!t || !t.tagName) return false;
  if (t.tagName === 'SELECT' || t.tagName === 'TEXTAREA' || t.isContentEditable) return true;
  return t.tagName === 'INPUT' && t.type !== 'range';
}

// Space keeps its own meaning on anything that can be pressed; elsewhere it would scroll the page.
function pressable(t) {
  return !!(t && t.closest && t.closest('button, a[href], select, input, textarea, [role=option], [role=button]'));
}

function onKey(ev) {
  if (typingTarget(document.activeElement) || typingTarget(ev.target)) return;
  if (typeof dialogOpen === 'function' && dialogOpen()) return;   // the help keeps the keys while it is open
  if (IN_DAW) return;
  if (ev.ctrlKey || ev.metaKey || ev.altKey) return;   // the browser's and the system's shortcuts
  const key = (ev.key || '').toLowerCase();
  if (key === ' ' && !pressable(ev.target)) ev.preventDefault();
  if (ev.repeat) return;
  const s = STROKES.find(x => x.key === key);
  if (s) fire(s.kind, ev.shiftKey ? 1 : KEY_VEL, octSharp(state.octave));
  else if (key === 'z') setOctave(state.octave - 1);
  else if (key === 'x') setOctave(state.octave + 1);
}

// The computer keyboard's octave (1 to 8), shown on the stage.
function setOctave(n) {
  state.octave = clamp(n, 1, 8);
  showOct();
}
function showOct() {
  const o = Number.isInteger(state.octave) ? state.octave : 4;
  const v = $('octVal');
  if (v) v.textContent = 'Octave ' + o;
  const down = $('octDown'), up = $('octUp');
  if (down) down.disabled = o <= 1;
  if (up) up.disabled = o >= 8;
}

// Web MIDI.
let midiAccess = null;
let sustainDown = false;
let midiFlashTimer = null;
let midiPortKey = '';

function onMidi(event) {
  const d = event && event.data;
  if (d && d.length) {
    const status = d[0] >> 4;
    if (status === 0x9 && d[2] > 0) {
      const note = d[1];
      fire(NOTE_KINDS[note % 12] || 'flip', d[2] / 127, octSharp(Math.floor(note / 12) - 1));
    } else if (status === 0xB && d[1] === 1) {
      const grip = d[2] / 127;
      state.params.grip = grip;
      syncCtl('grip', grip);
      if (!sustainDown) send({ type: 'param', name: 'grip', value: grip });
    } else if (status === 0xB && d[1] === 64) {
      // the pedal lets the shell ring: the engine holds an open hand until it goes up
      sustainDown = d[2] >= 64;
      send({ type: 'param', name: 'grip', value: sustainDown ? 0 : state.params.grip });
    } else if (status === 0xE) {
      const tilt = ((d[2] * 128 + d[1]) - 8192) / 8192 * 90;
      applyParam('tilt', tilt);
      syncCtl('tilt', tilt);
    }
  }
  const dot = $('midiDot');
  dot.classList.add('flash');
  clearTimeout(midiFlashTimer);
  midiFlashTimer = setTimeout(() => dot.classList.remove('flash'), MIDI_FLASH_MS);
}

function midiInputs() {
  const ports = [];
  if (midiAccess && midiAccess.inputs) midiAccess.inputs.forEach(p => ports.push(p));
  return ports;
}

function bindMidi() {
  const sel = $('midiIn');
  const choice = sel.value || 'all';
  sel.textContent = '';
  const all = document.createElement('option');
  all.value = 'all';
  all.textContent = 'All inputs';
  sel.appendChild(all);
  const ports = midiInputs();
  for (const p of ports) {
    const o = document.createElement('option');
    o.value = p.id;
    o.textContent = p.name;   // port names are text
    sel.appendChild(o);
  }
  sel.value = ports.some(p => p.id === choice) ? choice : 'all';
  for (const p of ports) p.onmidimessage = (sel.value === 'all' || sel.value === p.id) ? onMidi : null;
  midiPortKey = ports.map(p => p.id).join('\n');
  const names = ports.map(p => p.name).join(', ');
  $('midiStatus').textContent = ports.length ? 'Connected: ' + names + '.' : 'No MIDI inputs found yet.';
  $('midiDot').classList.toggle('on', ports.length > 0);
  $('midiPill').title = ports.length ? names : 'No MIDI inputs';
}

function startMidi() {
  if (!navigator.requestMIDIAccess) {
    $('midiStatus').textContent = 'Web MIDI is not available in this browser (use Chrome or Edge).';
    return;
  }
  navigator.requestMIDIAccess({ sysex: false }).then(access => {
    midiAccess = access;
    bindMidi();
    // opening a port also raises a state change: rebind only when ports come or go
    access.onstatechange = () => {
      if (midiInputs().map(p => p.id).join('\n') !== midiPortKey) bindMidi();
    };
  }, err => {
    $('midiStatus').textContent = 'MIDI access refused: ' + (err && err.message ? err.message : String(err));
  });
}

function wireInput() {
  buildPads();
  $('octDown').addEventListener('click', () => setOctave(state.octave - 1));
  $('octUp').addEventListener('click', () => setOctave(state.octave + 1));
  showOct();
  window.addEventListener('keydown', onKey);
  $('midiIn').addEventListener('change', bindMidi);
}
