// The page's controls, tiles, presets and library, driven in chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, sent, clearSent } from './harness.mjs';

let b;
before(async () => { b = await launch(); });
after(() => b.close());

const edited = page => page.evaluate(() => ({ state: state.edited, badge: !document.getElementById('edited').hidden }));
const slider = label => `input[aria-label="${label}"]`;
const readout = (page, key) => page.evaluate(k => controls[k].input.closest('.ctl, .strip').querySelector('.val').textContent, key);

test('boots with Classic Egg, its description and the preset list in group order', async () => {
  const page = await b.open();
  assert.equal(await page.textContent('#preName'), 'Classic Egg');
  assert.equal(await page.textContent('#preDesc'), 'Plastic egg shaker, 3mm steel beads');
  assert.deepEqual(await page.$$eval('#preList .grp', els => els.map(e => e.textContent)),
    ['Eggs', 'Shakers and tubes', 'Maracas', 'Jars and boxes', 'Balls and oddities']);
  assert.equal(await page.locator('#preList .pre').count(), 34);
  assert.equal(await page.textContent('#preList .pre.sel .nm'), 'Classic Egg');
  assert.deepEqual(await page.$$eval('.tiles .mt.sel .nm', els => els.map(e => e.textContent)), ['Plastic', 'Egg', '3mm steel']);
  assert.deepEqual(await edited(page), { state: false, badge: false });
  assert.deepEqual(page.errors, []);
});

test('what marks the sound edited', async () => {
  const page = await b.open();
  const cases = [
    ['Volume', () => page.locator(slider('Volume')).fill('1.5'), false],
    ['Pan', () => page.locator(slider('Pan')).fill('-0.3'), false],
    ['Room size', () => page.locator(slider('Room size')).fill('3'), false],
    ['Grip', () => page.locator(slider('Grip')).fill('0.8'), true],
    ['Room', () => page.locator(slider('Room')).fill('0.5'), true],
    ['a double-click reset of Grip', () => page.locator(slider('Grip')).dblclick(), true],
    ['a click on the selected shell tile', () => page.click('#shellList .mt.sel'), true],
    ['a click on the fill already in use', () => page.click('#fillTiles .mt.sel'), false],
  ];
  for (const [name, act, want] of cases) {
    await page.evaluate(() => loadPreset(false, 0));
    await act();
    assert.equal((await edited(page)).badge, want, name);
    assert.equal((await edited(page)).state, want, name);
  }
  // the reset went back to the preset's grip and reached the engine
  await page.evaluate(() => loadPreset(false, 5));   // Crystal Egg, grip 0.2
  await clearSent(page);
  await page.locator(slider('Grip')).dblclick();
  assert.equal(await page.inputValue(slider('Grip')), '0.2');
  assert.deepEqual((await sent(page, 'param')).at(-1), { type: 'param', name: 'grip', value: 0.2 });
  // player settings are kept for the next visit
  assert.deepEqual(await page.evaluate(() => [localStorage.getItem('shaker.pan'), localStorage.getItem('shaker.roomSize')]), ['-0.3', '3']);
});

test('readouts', async () => {
  const page = await b.open();
  const cases = [
    ['shellLevel', 0.6, '0.60'], ['beadLevel', 1.25, '1.25'], ['air', 0.3, '30%'], ['room', 0.18, '18%'],
    ['roomSize', 1.4, '1.4 s'], ['pan', -0.5, 'L 50'], ['pan', 0.004, 'centre'], ['pan', -0.004, 'centre'],
    ['pan', 0.01, 'R 1'], ['master', 1, '100%'], ['size', 1, '1.00x'], ['size', 0.55, '0.55x'],
    ['amount', 30, '30%'], ['grip', 0.35, '35%'], ['tilt', -12, '-12 deg'], ['strokeForce', 140, '140 m/s2'],
    ['strokeMs', 18, '18 ms'],
  ];
  for (const [key, v, want] of cases) {
    await page.evaluate(([k, x]) => syncCtl(k, x), [key, v]);
    assert.equal(await readout(page, key), want, `${key} ${v}`);
  }
  assert.equal(await page.evaluate(() => { syncCtl('nothing', 1); return true; }), true);
});

test('a burst of size changes sends one configuration, with the last size', async () => {
  const page = await b.open();
  await page.waitForFunction(() => configTimer === null);   // the boot's own configuration has gone
  await clearSent(page);
  const early = await page.evaluate(() => {   // one task: the timer cannot run in between
    const input = controls.size.input;
    for (const v of [1.1, 1.2, 1.3, 1.45]) { input.value = v; input.dispatchEvent(new Event('input')); }
    return window.sent.filter(m => m.type === 'config').length;
  });
  assert.equal(early, 0);
  await page.waitForFunction(() => window.sent.some(m => m.type === 'config'));
  await page.waitForTimeout(300);
  const configs = await sent(page, 'config');
  assert.equal(configs.length, 1);
  assert.deepEqual(configs[0].cfg, { shape: 'egg', shell: 'plastic', size: 1.45, fills: [{ type: 'steel3', amount: 30 }], maxParticles: 300 });
  assert.equal(await readout(page, 'size'), '1.45x');
});

test('room is a wet level, never an engine parameter', async () => {
  const page = await b.open();
  await page.evaluate(() => { wetGain = { gain: { value: 0 } }; });
  await clearSent(page);
  await page.locator(slider('Room')).fill('1');
  assert.equal(await page.evaluate(() => wetGain.gain.value), 0.9);
  assert.deepEqual((await sent(page)).filter(m => m.name === 'room'), []);
});

test('tiles change the configuration; a new fill keeps its amount', async () => {
  const page = await b.open();
  await page.waitForFunction(() => configTimer === null);   // the boot's own configuration has gone
  await clearSent(page);
  await page.evaluate(() => {   // within one burst
    for (const sel of ['#shapeTiles [data-key="tube"]', '#shellList [data-key="bronze"]', '#fillTiles [data-key="rice"]']) {
      document.querySelector(sel).click();
    }
  });
  await page.waitForFunction(() => window.sent.some(m => m.type === 'config'));
  await page.waitForTimeout(300);
  const configs = await sent(page, 'config');
  assert.equal(configs.length, 1);
  assert.deepEqual(configs[0].cfg.fills, [{ type: 'rice', amount: 30 }]);
  assert.equal(await page.textContent('#preDesc'), 'Bronze tube shaker (ganza), rice');
  assert.deepEqual(await page.$$eval('.tiles .mt.sel', els => els.map(e => e.dataset.key)), ['bronze', 'tube', 'rice']);
  assert.equal(await page.getAttribute('#fillTiles .mt[data-key="rice"]', 'title'), 'Rice');
});

test('loading a preset sets every sound setting and keeps the continuous shake off', async () => {
  const saved = [{ name: 'Shaky', cfg: { shape: 'box', shell: 'wood', size: 1.2, fills: [] }, s: { shakeAmt: 3, grip: 0.9 } }];
  const page = await b.open({ storage: { 'shaker.user': JSON.stringify(saved) } });
  await page.evaluate(() => { loadPreset(false, 5); markEdited(); loadPreset(false, 3); });   // Crystal Egg, then Lead Egg
  assert.deepEqual(await page.evaluate(() => [state.params.grip, state.params.strokeForce, state.edited]), [0.35, 170, false]);
  assert.equal(await page.inputValue(slider('Grip')), '0.35');
  await clearSent(page);
  await page.click('#preList .pre:has(.nm:text-is("Shaky"))');
  assert.deepEqual(await page.evaluate(() => [state.params.shakeAmt, state.params.grip, state.cfg.fills, state.sel]),
    [0, 0.9, [{ type: 'steel3', amount: 30 }], { user: true, i: 0 }]);
  const params = await sent(page, 'param');
  assert.deepEqual(params.map(m => m.name), ['grip', 'strokeForce', 'strokeMs', 'shakeAmt', 'shakeRate', 'shakeAngle', 'snap', 'tilt', 'shellLevel', 'beadLevel', 'air']);
  assert.equal(params.find(m => m.name === 'shakeAmt').value, 0);
  assert.equal(await page.inputValue(slider('Size')), '1.2');
  assert.equal(await page.textContent('#preDesc'), 'Wood box shaker, 3mm steel beads');
});

test('saving names, selects and stores the sound; names are shown as text', async () => {
  const two = [{ name: 'One', cfg: { shape: 'egg', shell: 'wood', fills: [{ type: 'rice', amount: 10 }] }, s: {} },
    { name: 'Two', cfg: { shape: 'ball', shell: 'steel', fills: [{ type: 'sand', amount: 10 }] }, s: {} }];
  const page = await b.open({ storage: { 'shaker.user': JSON.stringify(two) } });
  await page.locator(slider('Grip')).fill('0.7');
  await page.click('#saveOpen');
  assert.equal(await page.isVisible('#saveRow'), true);
  await page.type('#saveName', 'asdfgh');   // typing a name plays nothing
  assert.deepEqual(await sent(page, 'trigger'), []);
  await page.fill('#saveName', '   ');
  await page.click('#saveBtn');
  assert.equal(await page.isVisible('#saveRow'), false);
  assert.equal(await page.textContent('#preName'), 'Sound 3');
  assert.equal(await page.textContent('#preList .pre.sel .nm'), 'Sound 3');
  assert.deepEqual(await edited(page), { state: false, badge: false });
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('shaker.user')));
  assert.equal(stored.length, 3);
  assert.equal(stored[2].s.grip, 0.7);
  assert.deepEqual(Object.keys(stored[2].s), await page.evaluate(() => SOUND_KEYS));

  const markup = '<img src=x onerror="pwned=1"><b>b</b>';
  await page.click('#saveOpen');
  await page.fill('#saveName', markup);
  await page.press('#saveName', 'Enter');
  assert.equal(await page.textContent('#preList .pre.sel .nm'), markup);
  assert.equal(await page.textContent('#preName'), markup);
  assert.equal(await page.locator('#preList img, #preList b, #preName img').count(), 0);
  await page.click('#saveOpen');
  await page.press('#saveName', 'Escape');
  assert.equal(await page.isVisible('#saveRow'), false);
  assert.equal(await page.evaluate(() => window.pwned), undefined);
});

test('export and import round trip; a failed import adds nothing', async () => {
  const lib = [{ name: 'Kept', cfg: { shape: 'tube', shell: 'bamboo', size: 1.3, fills: [{ type: 'shot2', amount: 12 }] }, s: { grip: 0.4 }, tag: 'x' },
    { name: 'Other', cfg: { shape: 'box', shell: 'steel', fills: [{ type: 'wood10', amount: 20 }] }, s: {} }];
  const from = await b.open({ storage: { 'shaker.user': JSON.stringify(lib) } });
  const [download] = await Promise.all([from.waitForEvent('download'), from.click('#exportBtn')]);
  assert.equal(download.suggestedFilename(), 'shaker-sounds.json');
  const { readFileSync } = await import('node:fs');
  const text = readFileSync(await download.path(), 'utf8');
  assert.deepEqual(JSON.parse(text), { shaker: 1, sounds: lib });

  const to = await b.open();
  const library = () => to.evaluate(() => userPresets.map(e => e.name));
  const importText = async body => {
    await to.setInputFiles('#importFile', { name: 'f.json', mimeType: 'application/json', buffer: Buffer.from(body) });
    const shown = await to.waitForFunction(() => {
      const t = document.getElementById('libStatus').textContent;
      return /^(Imported|That file)/.test(t) && t;
    });
    await to.evaluate(() => { document.getElementById('libStatus').textContent = ''; });
    return shown.jsonValue();
  };
  assert.equal(await importText(text), 'Imported 2 sounds');
  assert.deepEqual(await to.evaluate(() => JSON.parse(localStorage.getItem('shaker.user'))), lib);
  assert.equal(await to.inputValue('#importFile'), '');
  assert.equal(await importText(text), 'Imported 2 sounds');   // the same file again, names may repeat
  assert.deepEqual(await library(), ['Kept', 'Other', 'Kept', 'Other']);
  const cases = [
    ['{"sounds": 5}', 'That file could not be read'],
    [JSON.stringify([lib[0], { ...lib[1], cfg: { ...lib[1].cfg, fills: 'wood10' } }]), 'That file could not be read'],
    ['{"shaker": 1}', 'Imported 0 sounds'],
    [JSON.stringify([{ ...lib[0], cfg: { ...lib[0].cfg, shell: 'tin' } }, { ...lib[1], name: '<i>New</i>' }]), 'Imported 1 sound'],
  ];
  for (const [body, msg] of cases) assert.equal(await importText(body), msg, body);
  assert.deepEqual(await library(), ['Kept', 'Other', 'Kept', 'Other', '<i>New</i>']);
  assert.equal(await to.textContent('#preList .grpBox:last-child .pre:last-child .nm'), '<i>New</i>');
});

test('the help overlay closes from its button and its backdrop, not from the card', async () => {
  const page = await b.open();
  await page.click('#helpBtn');
  assert.equal(await page.isVisible('#help'), true);
  await page.click('#help .helpCard h2');
  assert.equal(await page.isVisible('#help'), true);
  await page.mouse.click(5, 5);
  assert.equal(await page.isVisible('#help'), false);
  await page.click('#helpBtn');
  await page.click('#helpClose');
  assert.equal(await page.isVisible('#help'), false);
});

test('stored player settings come back; bad ones are ignored', async () => {
  const cases = [
    [{ 'shaker.roomSize': '3.2', 'shaker.pan': '-0.5' }, '3.2 s', 'L 50', -0.5],
    [{ 'shaker.roomSize': '9', 'shaker.pan': 'left' }, '1.4 s', 'centre', 0],
  ];
  for (const [storage, room, pan, panValue] of cases) {
    const page = await b.open({ storage });
    assert.deepEqual([await readout(page, 'roomSize'), await readout(page, 'pan'), await page.evaluate(() => state.params.pan)], [room, pan, panValue]);
  }
});
