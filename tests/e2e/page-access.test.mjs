// The page with the keyboard alone and with assistive technology: axe-core over the main states at
// every width, the list, the pads, the stage, the sliders, the help dialog and the start card.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import AxeBuilder from '@axe-core/playwright';
import { launch, sent, clearSent } from './harness.mjs';

let b;
before(async () => { b = await launch(); });
after(() => b.close());

const LIB = JSON.stringify([{ name: 'Mine', cfg: { shape: 'box', shell: 'wood', fills: [{ type: 'rice', amount: 20 }] }, s: {} }]);
const SIZES = [{ width: 1400, height: 900 }, { width: 1150, height: 800 }, { width: 1000, height: 800 }, { width: 390, height: 844, mobile: true }];

// The states a user meets: the start card, the playing page, the help dialog, and the library
// with a saved sound selected, its delete armed and the name row open.
const STATES = {
  start: { start: true },
  playing: {},
  help: { act: page => page.click('#helpBtn') },
  library: {
    act: async page => {
      await page.click('#usr-0');
      await page.click('#usr-0 .del');
      await page.click('#renameBtn');
    },
  },
};

test('axe finds no serious or critical fault in any main state at any width', async () => {
  for (const size of SIZES) {
    for (const [name, st] of Object.entries(STATES)) {
      const page = await b.open({ ...size, start: st.start, storage: { 'shaker.user': LIB } });
      if (st.act) await st.act(page);
      const { violations } = await new AxeBuilder({ page }).analyze();
      const bad = violations.filter(v => v.impact === 'serious' || v.impact === 'critical')
        .map(v => `${v.id}: ${v.nodes.map(n => n.target.join(' ')).join(', ')}`);
      assert.deepEqual(bad, [], `${size.width}x${size.height} ${name}`);
    }
  }
});

test('controls have names that say what they do', async () => {
  const page = await b.open({ storage: { 'shaker.user': LIB } });
  for (const cryptic of ['?', 'x', '\u00d7', '+', '\u2212']) {
    assert.equal(await page.getByRole('button', { name: cryptic, exact: true }).count(), 0, cryptic);
  }
  for (const name of ['How to play', 'Octave up', 'Octave down', 'Alternate', 'Flip', 'Export saved sounds']) {
    assert.equal(await page.getByRole('button', { name, exact: true }).count(), 1, name);
  }
  await page.click('#helpBtn');
  assert.equal(await page.getByRole('dialog', { name: 'How to play' }).getByRole('button', { name: 'Close' }).count(), 1);
  await page.keyboard.press('Escape');
  await page.click('#saveOpen');
  assert.equal(await page.getByRole('textbox', { name: 'Name of the sound' }).count(), 1);
  // the stage tells how to play it from the keyboard
  assert.match(await page.getAttribute('#cv', 'aria-label'), /A, S, D, F, G, H, J and K play strokes.*arrow keys shake/);
  const small = await page.$$eval('.strip .name', ns => ns.map(n => parseFloat(getComputedStyle(n).fontSize)));
  assert.ok(small.every(px => px >= 11), String(small));
});

test('Start has the focus, keeps it, and shows that it is starting', async () => {
  const page = await b.open({ start: true });
  assert.equal(await page.evaluate(() => document.activeElement.id), 'startBtn');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'startBtn');
  // what Start shows in the moment after it is pressed, before the audio is up
  const during = await page.evaluate(() => {
    document.getElementById('startBtn').click();
    return [document.getElementById('startBtn').getAttribute('aria-busy'), document.getElementById('startStatus').textContent];
  });
  assert.deepEqual(during, ['true', 'Starting the audio\u2026']);
  await page.waitForFunction(() => document.getElementById('start').style.display === 'none');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'cv');
  assert.deepEqual(page.errors, []);
});

test('the preset list is moved through with the arrow keys, and each sound loads', async () => {
  const page = await b.open({ storage: { 'shaker.user': LIB } });
  const at = () => page.evaluate(() => [document.activeElement.id, document.getElementById('preName').textContent,
    document.activeElement.getAttribute('aria-selected'), document.querySelectorAll('[role=option][tabindex="0"]').length]);
  await page.focus('#preList [aria-selected=true]');
  await page.keyboard.press('ArrowDown');
  assert.deepEqual(await at(), ['pre-1', 'Soft Egg', 'true', 1]);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowUp');
  assert.deepEqual(await at(), ['pre-1', 'Soft Egg', 'true', 1]);
  await page.keyboard.press('End');
  assert.deepEqual(await at(), ['usr-0', 'Mine', 'true', 1]);
  await page.keyboard.press('Home');
  assert.deepEqual(await at(), ['pre-0', 'Classic Egg', 'true', 1]);
  // arrows in the list move the list only, never the shaker
  assert.deepEqual(await sent(page, 'drag'), []);
  // Tab leaves the list in one press, from the selected row
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => !!document.activeElement.closest('#preList')), false);
});

test('pads, the stage and the keys play from the keyboard; Space presses what has the focus', async () => {
  const page = await b.open();
  const pad = page.locator('.pad[data-kind="tap"]');
  await pad.focus();
  await clearSent(page);
  await page.keyboard.press('Enter');
  await page.keyboard.press(' ');
  assert.deepEqual((await sent(page, 'trigger')).map(m => [m.kind, m.vel]), [['tap', 0.75], ['tap', 0.75]]);
  // Space on a focused button presses it
  await page.focus('#helpBtn');
  await page.keyboard.press(' ');
  assert.equal(await page.isVisible('#help'), true);
  await page.keyboard.press('Escape');
  // the stage: the arrow keys shake by hand while held, the stroke keys play
  await page.focus('#cv');
  await clearSent(page);
  await page.keyboard.down('ArrowLeft');
  await page.keyboard.down('ArrowUp');
  await page.keyboard.up('ArrowLeft');
  await page.keyboard.up('ArrowUp');
  await page.keyboard.press('Shift+K');
  const drags = (await sent(page, 'drag')).map(m => [m.active, Math.sign(m.x), Math.sign(m.y)]);
  assert.deepEqual(drags, [[true, -1, 0], [true, -1, 1], [true, 0, 1], [false, 0, 0]]);
  assert.deepEqual((await sent(page, 'trigger')).map(m => [m.kind, m.vel]), [['flip', 1]]);
  // Space on the stage plays nothing and does not scroll
  assert.equal(await page.evaluate(() => {
    const ev = new KeyboardEvent('keydown', { key: ' ', bubbles: true, cancelable: true });
    document.getElementById('cv').dispatchEvent(ev);
    return ev.defaultPrevented;
  }), true);
});

test('sliders speak their readout and show the keyboard focus', async () => {
  const page = await b.open();
  const grip = page.locator('input[aria-label="Grip"]');
  assert.equal(await grip.getAttribute('aria-valuetext'), '35%');
  await page.focus('#ctl-size');
  await page.keyboard.press('Tab');   // the keyboard moves the focus: the ring shows
  const ring = await page.evaluate(() => {
    const e = document.activeElement;
    return [e.getAttribute('aria-label'), getComputedStyle(e).outlineStyle, getComputedStyle(e).outlineWidth];
  });
  assert.deepEqual(ring, ['Fill amount', 'solid', '2px']);
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.getAttribute('#ctl-amount', 'aria-valuetext'), '31%');
  const cases = [['Volume', '100%'], ['Room size', '1.4 s'], ['Pan', 'centre'], ['Tilt', '0 deg'], ['Shell', '0.60']];
  for (const [label, text] of cases) assert.equal(await page.getAttribute(`input[aria-label="${label}"]`, 'aria-valuetext'), text, label);
});

test('the help is a dialog: focus goes in and stays, Escape closes it, and the keys rest meanwhile', async () => {
  const page = await b.open();
  await page.focus('#helpBtn');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'helpClose');
  await clearSent(page);
  await page.keyboard.press('a');
  assert.deepEqual(await sent(page, 'trigger'), []);
  const inside = [];
  for (let i = 0; i < 6; i++) {
    await page.keyboard.press('Tab');
    inside.push(await page.evaluate(() => !!document.activeElement.closest('#help')));
  }
  assert.deepEqual(inside, Array(6).fill(true));
  await page.keyboard.press('Escape');
  assert.deepEqual([await page.isVisible('#help'), await page.evaluate(() => document.activeElement.id)], [false, 'helpBtn']);
});
