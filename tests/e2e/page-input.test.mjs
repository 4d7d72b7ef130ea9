// Playing input and the shaker view: pads, keys, MIDI, drag and wheel.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, sent, clearSent } from './harness.mjs';

let b;
before(async () => { b = await launch(); });
after(() => b.close());

const near = (a, b, eps = 1e-9) => Math.abs(a - b) < eps;

test('a pad plays harder the higher it is pressed', async () => {
  const page = await b.open();
  const box = await page.locator('.pad[data-kind="tap"]').boundingBox();
  const cases = [[box.height - 1, 0.35, 0.37], [box.height / 2, 0.66, 0.69], [1, 0.98, 1]];
  for (const [dy, lo, hi] of cases) {
    await clearSent(page);
    await page.mouse.click(box.x + box.width / 2, box.y + dy);
    const [m] = await sent(page, 'trigger');
    assert.equal(m.kind, 'tap');
    assert.equal(m.sharp, 1);
    assert.ok(m.vel >= lo && m.vel <= hi, `press at ${dy}: ${m.vel}`);
  }
  const lit = await page.evaluate(() => {
    const pad = document.querySelector('.pad[data-kind="up"]');
    pad.dispatchEvent(new PointerEvent('pointerdown', { clientY: 0, bubbles: true, cancelable: true }));
    return [...document.querySelectorAll('.pad.hit')].map(p => p.dataset.kind);
  });
  assert.ok(lit.includes('up'));
  await page.waitForFunction(() => !document.querySelector('.pad.hit'));
  assert.deepEqual(await page.$$eval('.pad', ps => ps.map(p => p.textContent)),
    ['AlternateA', 'ForwardS', 'BackD', 'UpF', 'DownG', 'TapH', 'SwirlJ', 'FlipK']);
});

test('the computer keyboard plays strokes and moves the octave within 1 to 8', async () => {
  const page = await b.open();
  const steps = [
    ['a', { kind: 'alt', vel: 0.75, sharp: 1 }],
    ['Shift+S', { kind: 'fwd', vel: 1, sharp: 1 }],
    ['x', null], ['x', null], ['x', null], ['x', null], ['x', null],
    ['k', { kind: 'flip', vel: 0.75, sharp: 0.25 }],   // octave 8, not 9
    ...Array(9).fill(['z', null]),
    ['J', { kind: 'swirl', vel: 0.75, sharp: Math.pow(2, 1.5) }],   // octave 1
    ['q', null], [' ', null],
  ];
  for (const [key, want] of steps) {
    await clearSent(page);
    await page.keyboard.press(key);
    const got = await sent(page, 'trigger');
    if (!want) { assert.deepEqual(got, [], key); continue; }
    assert.equal(got.length, 1, key);
    assert.equal(got[0].kind, want.kind);
    assert.ok(near(got[0].vel, want.vel) && near(got[0].sharp, want.sharp), `${key}: ${JSON.stringify(got[0])}`);
  }
  // a select or a text field keeps its keys; a focused slider does not
  await clearSent(page);
  await page.click('#helpBtn');
  await page.focus('#midiIn');
  await page.keyboard.press('a');
  await page.click('#helpClose');
  await page.click('#saveOpen');
  await page.keyboard.press('d');
  assert.deepEqual(await sent(page, 'trigger'), []);
  await page.focus('input[aria-label="Grip"]');
  await page.keyboard.press('g');
  assert.deepEqual((await sent(page, 'trigger')).map(m => m.kind), ['down']);
});

test('inside a host the computer keys play nothing; in the standalone program they play', async () => {
  for (const [inDaw, plays] of [[[true], false], [true, false], [[false], true]]) {
    const page = await b.open({ init: v => { window.__JUCE__ = { initialisationData: { inDaw: v } }; }, initArg: inDaw });
    await page.keyboard.press('a');
    assert.equal((await sent(page, 'trigger')).length, plays ? 1 : 0, JSON.stringify(inDaw));
  }
});

test('MIDI notes, wheels, pedal and bend', async () => {
  const page = await b.open();
  const midi = bytes => page.evaluate(d => onMidi({ data: new Uint8Array(d) }), bytes);
  const notes = [
    [[0x90, 61, 127], { kind: 'flip', vel: 1, sharp: 1 }],
    [[0x90, 72, 127], { kind: 'alt', vel: 1, sharp: Math.SQRT1_2 }],
    [[0x93, 48, 64], { kind: 'alt', vel: 64 / 127, sharp: Math.SQRT2 }],
    [[0x90, 62, 100], { kind: 'fwd', vel: 100 / 127, sharp: 1 }],
    [[0x90, 71, 1], { kind: 'swirl', vel: 1 / 127, sharp: 1 }],
    [[0x90, 66, 1], { kind: 'flip', vel: 1 / 127, sharp: 1 }],
    [[0x90, 60, 0], null],
    [[0x80, 60, 64], null],
  ];
  for (const [bytes, want] of notes) {
    await clearSent(page);
    await midi(bytes);
    const got = await sent(page, 'trigger');
    if (!want) { assert.deepEqual(got, [], String(bytes)); continue; }
    assert.equal(got.length, 1);
    assert.equal(got[0].kind, want.kind, String(bytes));
    assert.ok(near(got[0].vel, want.vel) && near(got[0].sharp, want.sharp), String(bytes));
  }
  assert.equal(await page.evaluate(() => { onMidi({ data: new Uint8Array([0xF8]) }); return document.getElementById('midiDot').classList.contains('flash'); }), true);

  // grip follows the mod wheel, except that the engine holds 0 while the pedal is down
  const grips = [
    [[0xB0, 1, 127], 1, [1]],
    [[0xB0, 1, 0], 0, [0]],
    [[0xB0, 64, 127], 0, [0]],
    [[0xB0, 1, 127], 1, []],
    [[0xB0, 1, 64], 64 / 127, []],
    [[0xB0, 64, 10], 64 / 127, [64 / 127]],
    [[0xB0, 7, 100], 64 / 127, []],
  ];
  for (const [bytes, held, engine] of grips) {
    await clearSent(page);
    await midi(bytes);
    assert.equal(await page.evaluate(() => state.params.grip), held, String(bytes));
    assert.deepEqual((await sent(page, 'param')).map(m => [m.name, m.value]), engine.map(v => ['grip', v]), String(bytes));
  }
  assert.equal(await page.inputValue('input[aria-label="Grip"]'), '0.5');   // 64/127 on a 0.01 step

  const bends = [[[0xE0, 0, 64], 0, '0 deg'], [[0xE0, 0, 0], -90, '-90 deg'], [[0xE5, 127, 127], 8191 / 8192 * 90, '90 deg']];
  for (const [bytes, tilt, text] of bends) {
    await clearSent(page);
    await midi(bytes);
    assert.deepEqual(await sent(page, 'param'), [{ type: 'param', name: 'tilt', value: tilt }]);
    assert.equal(await page.evaluate(() => controls.tilt.input.closest('.ctl').querySelector('.val').textContent), text);
  }
  assert.equal(await page.evaluate(() => state.edited), false);
  await page.waitForFunction(() => !document.getElementById('midiDot').classList.contains('flash'));
});

test('MIDI inputs are listed, chosen and reported', async () => {
  const fake = () => {
    const port = (id, name) => ({ id, name, onmidimessage: null });
    window.midiPorts = [port('p1', 'Keys'), port('p2', 'Pads <b>2</b>')];
    navigator.requestMIDIAccess = opts => {
      window.midiOpts = opts;
      const access = { inputs: new Map(window.midiPorts.map(p => [p.id, p])), onstatechange: null };
      window.midiAccess = access;
      return Promise.resolve(access);
    };
  };
  const page = await b.open({ init: fake });
  await page.evaluate(() => startMidi());
  await page.waitForFunction(() => document.getElementById('midiStatus').textContent !== '');
  assert.equal(await page.textContent('#midiStatus'), 'Connected: Keys, Pads <b>2</b>.');
  assert.equal(await page.getAttribute('#midiPill', 'title'), 'Keys, Pads <b>2</b>');
  assert.equal(await page.evaluate(() => document.getElementById('midiDot').classList.contains('on')), true);
  assert.deepEqual(await page.evaluate(() => window.midiOpts.sysex), false);
  assert.deepEqual(await page.$$eval('#midiIn option', os => os.map(o => [o.value, o.textContent])),
    [['all', 'All inputs'], ['p1', 'Keys'], ['p2', 'Pads <b>2</b>']]);
  const bound = () => page.evaluate(() => window.midiPorts.map(p => p.onmidimessage === onMidi));
  assert.deepEqual(await bound(), [true, true]);
  await page.click('#helpBtn');
  await page.selectOption('#midiIn', 'p2');
  assert.deepEqual(await bound(), [false, true]);
  // a port goes away: the choice falls back to all inputs
  await page.evaluate(() => { window.midiAccess.inputs.delete('p2'); window.midiAccess.onstatechange({}); });
  assert.equal(await page.inputValue('#midiIn'), 'all');
  assert.equal(await page.textContent('#midiStatus'), 'Connected: Keys.');
  await page.evaluate(() => { window.midiAccess.inputs.clear(); window.midiAccess.onstatechange({}); });
  assert.equal(await page.textContent('#midiStatus'), 'No MIDI inputs found yet.');
  assert.equal(await page.getAttribute('#midiPill', 'title'), 'No MIDI inputs');
  assert.equal(await page.evaluate(() => document.getElementById('midiDot').classList.contains('on')), false);
});

test('MIDI unavailable or refused is said in the status line', async () => {
  const cases = [
    [() => { delete Navigator.prototype.requestMIDIAccess; }, 'Web MIDI is not available in this browser (use Chrome or Edge).'],
    [() => { navigator.requestMIDIAccess = () => Promise.reject(new Error('no permission')); }, 'MIDI access refused: no permission'],
  ];
  for (const [init, text] of cases) {
    const page = await b.open({ init });
    await page.evaluate(() => startMidi());
    await page.waitForFunction(() => document.getElementById('midiStatus').textContent !== '');
    assert.equal(await page.textContent('#midiStatus'), text);
  }
});

test('dragging the shaker moves the hand from where the shell is', async () => {
  const page = await b.open();
  const box = await page.locator('#cv').boundingBox();
  const cx = box.x + box.width / 2, cy = box.y + box.height / 2;
  const cases = [[null, 0, 0], [{ cx: 0.01, cy: -0.02 }, 0.01, -0.02]];
  for (const [frame, x0, y0] of cases) {
    await page.evaluate(f => { state.frame = f && { type: 'frame', version: -1, pos: [], theta: 0.3, hits: 0, ...f }; }, frame);
    await clearSent(page);
    await page.mouse.move(cx, cy);
    await page.mouse.down();
    assert.equal(await page.evaluate(() => document.getElementById('cv').classList.contains('drag')), true);
    await page.mouse.move(cx + 200, cy - 60);   // within the stage's bounds
    await page.mouse.up();
    const drags = await sent(page, 'drag');
    assert.deepEqual(drags[0], { type: 'drag', active: true, x: x0, y: y0 });
    const last = drags.at(-2);
    assert.ok(last.active && near(last.x, x0 + 0.1) && near(last.y, y0 + 0.03), JSON.stringify(last));
    assert.deepEqual(drags.at(-1), { type: 'drag', active: false, x: 0, y: 0 });
    assert.equal(await page.evaluate(() => document.getElementById('cv').classList.contains('drag')), false);
  }
  assert.equal(await page.evaluate(() => state.edited), false);
  assert.deepEqual(page.errors, []);
});

test('the wheel tilts in steps of 4 degrees up to the stops, as an edit', async () => {
  const page = await b.open();
  const box = await page.locator('#cv').boundingBox();
  await page.mouse.move(box.x + 50, box.y + 50);
  const tilt = () => page.evaluate(() => [state.params.tilt, controls.tilt.input.value]);
  for (let i = 0; i < 5; i++) await page.mouse.wheel(0, 100);
  assert.deepEqual(await tilt(), [20, '20']);
  assert.equal(await page.isVisible('#edited'), true);
  assert.deepEqual((await sent(page, 'param')).at(-1), { type: 'param', name: 'tilt', value: 20 });
  for (let i = 0; i < 20; i++) await page.mouse.wheel(0, 100);
  assert.deepEqual(await tilt(), [90, '90']);
  await page.mouse.wheel(0, -100);
  await page.mouse.wheel(0, 0);
  assert.deepEqual(await tilt(), [82, '82']);
  assert.equal(await page.evaluate(() => document.scrollingElement.scrollTop), 0);
});

test('layouts and frames reach the view and the info lines', async () => {
  const page = await b.open();
  await page.evaluate(() => {
    onEngineMsg({ type: 'layout', version: 3, N: 2, slotOf: [0, 0], rad: [0.0015, 0.0000001],
      slots: [{ key: 'steel3', count: 2, real: 3, mult: 1.4 }], volume: 0.0000982 });
    onEngineMsg({ type: 'frame', version: 3, pos: [0, 0, 0.01, 0.005, 0, -0.01], cx: 0, cy: 0, theta: 0, hits: 100 });
    onEngineMsg({ type: 'load', load: 0.25 });
  });
  assert.equal(await page.textContent('#fillInfo'), 'Cavity 98.2 cm3, 2 particles3mm steel beads: 2 (each stands in for 1.4, ~3 real)');
  assert.equal(await page.evaluate(() => state.physLoad), 0.25);
  // the engine keeps counting clicks: about 2000 a second
  await page.evaluate(() => setInterval(() => { state.frame = Object.assign({}, state.frame, { hits: state.frame.hits + 100 }); }, 50));
  await page.waitForFunction(() => Number(document.getElementById('stHits').textContent) > 500);
  // beads are drawn from the frame's positions in the fill's colour
  const centre = version => page.evaluate(async v => {
    state.frame = Object.assign({}, state.frame, { version: v });
    await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
    const cv = document.getElementById('cv');
    const g = cv.getContext('2d').getImageData(Math.round(cv.width / 2), Math.round(cv.height / 2), 1, 1).data;
    return g[3];   // opacity: the grid and the shell's wash are faint, a bead is not
  }, version);
  assert.ok(await centre(3) > 110, 'a bead at the centre');
  const old = await centre(2);
  assert.ok(old < 40, `no beads from a frame of an older configuration: ${old}`);
  assert.deepEqual(page.errors, []);
});
