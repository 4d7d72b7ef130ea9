// Builds the page once, top to bottom, and boots it with the first factory preset.

function wireHelp() {
  const help = $('help');
  $('helpBtn').addEventListener('click', () => { help.hidden = false; });
  $('helpClose').addEventListener('click', () => { help.hidden = true; });
  help.addEventListener('click', ev => { if (ev.target === help) help.hidden = true; });
}

function wireStart() {
  $('startBtn').addEventListener('click', () => {
    if (typeof startAudio === 'function') {
      Promise.resolve(startAudio()).catch(() => {});   // the audio path reports its own failure
      return;
    }
    // without an audio path the page still plays its controls
    $('start').hidden = true;
    startMidi();
  });
}

(function bootPage() {
  const rs = storedNumber(storeGet('shaker.roomSize'), 0.4, 5);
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
