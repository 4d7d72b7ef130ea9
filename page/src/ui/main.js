// @ts-check
// Builds the page once, top to bottom, and boots it with the first factory preset.
/* global startAudio -- audio.js */
/* global $, ROOM_SECS_DEFAULT, ROOM_SECS_MAX, ROOM_SECS_MIN, roomSecs:writable, send, state,
   storedNumber, storeGet, syncCtl -- ui/state.js */
/* global beadGradientDefs -- ui/icons.js */
/* global buildMixAndOutput, buildShakerAndStrokes, renderFillTiles, renderShapeTiles,
   renderShellTiles -- ui/controls.js */
/* global loadLibrary, loadPreset, renderPresets, wireLibrary -- ui/presets.js */
/* global IN_DAW, startMidi, wireInput -- ui/input.js */
/* global draw, wireView -- ui/view.js */
/* exported dialogOpen */

// The help is a modal dialog: focus goes in and stays in, Escape closes it, and focus returns to
// the button that opened it.
function dialogOpen() { return !$('help').hidden; }

function openHelp() {
  $('help').hidden = false;
  $('helpClose').focus();
}
function closeHelp() {
  if (!dialogOpen()) return;
  $('help').hidden = true;
  $('helpBtn').focus();
}

function focusables(root) {
  return [...root.querySelectorAll('button, select, input, a[href], [tabindex]:not([tabindex="-1"])')]
    .filter(e => !e.disabled && !e.hidden && e.getClientRects().length > 0);
}

function wireHelp() {
  const help = $('help');
  $('helpBtn').addEventListener('click', openHelp);
  $('helpClose').addEventListener('click', closeHelp);
  help.addEventListener('click', ev => { if (ev.target === help) closeHelp(); });
  help.addEventListener('keydown', ev => {
    if (ev.key === 'Escape') { ev.preventDefault(); closeHelp(); return; }
    if (ev.key !== 'Tab') return;
    const items = focusables(help);
    if (!items.length) return;
    const first = items[0], last = items[items.length - 1];
    if (ev.shiftKey && document.activeElement === first) { ev.preventDefault(); last.focus(); }
    else if (!ev.shiftKey && document.activeElement === last) { ev.preventDefault(); first.focus(); }
  });
  // focus that escapes the open dialog (a click on the page behind) is brought back
  document.addEventListener('focusin', ev => {
    if (dialogOpen() && !help.contains(ev.target)) $('helpClose').focus();
  });
}

// Start shows that it is working while the audio context and the engine come up, then hands the
// focus to the shaker, where the stroke keys play.
function wireStart() {
  const btn = $('startBtn');
  btn.addEventListener('click', () => {
    if (btn.getAttribute('aria-busy') === 'true') return;
    if (typeof startAudio !== 'function') {
      // without an audio path the page still plays its controls
      $('start').hidden = true;
      startMidi();
      return;
    }
    btn.setAttribute('aria-busy', 'true');
    btn.textContent = 'Starting';
    $('startStatus').textContent = 'Starting the audio…';
    Promise.resolve(startAudio()).then(() => {
      $('startStatus').textContent = '';
      const start = $('start');
      // with a keyboard at hand the stroke keys play at once; a touch screen keeps its view clear
      const keyboard = !window.matchMedia || window.matchMedia('(any-pointer: fine)').matches;
      if (keyboard && !IN_DAW && (start.hidden || start.style.display === 'none')) $('cv').focus({ preventScroll: true });
    }, err => {
      btn.removeAttribute('aria-busy');
      btn.textContent = 'Start';
      $('startStatus').textContent = 'The audio could not start: ' + (err && err.message ? err.message : String(err));
    });
  });
  // the start card is modal: the keyboard stays on its button until the page has started
  $('start').addEventListener('keydown', ev => { if (ev.key === 'Tab') ev.preventDefault(); });
  if (!$('start').hidden) btn.focus();
}

(function bootPage() {
  const rs = storedNumber(storeGet('shaker.roomSize'), ROOM_SECS_MIN, ROOM_SECS_MAX);
  roomSecs = rs === null ? ROOM_SECS_DEFAULT : rs;
  loadLibrary();

  buildMixAndOutput();
  const pan = storedNumber(storeGet('shaker.pan'), -1, 1);
  if (pan !== null) state.params.pan = pan;
  syncCtl('master', state.params.master);
  syncCtl('roomSize', roomSecs);
  syncCtl('pan', state.params.pan);

  buildShakerAndStrokes();
  renderShellTiles();
  renderShapeTiles();
  document.body.insertAdjacentHTML('beforeend', beadGradientDefs());
  renderFillTiles();
  $('repour').addEventListener('click', () => send({ type: 'pour' }));

  renderPresets();
  wireLibrary();
  wireHelp();
  wireInput();
  wireStart();
  wireView();

  loadPreset(false, 0);
  requestAnimationFrame(draw);
})();
