// The user's library on the page: deleting at the row, renaming, saving over, and what the title
// shows; stored entries keep their form.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from './harness.mjs';

let b;
before(async () => { b = await launch(); });
after(() => b.close());

const sound = (name, extra = {}) => ({ name, cfg: { shape: 'egg', shell: 'glass', size: 1, fills: [{ type: 'rice', amount: 10 }] }, s: { grip: 0.5 }, ...extra });
const open = lib => b.open({ storage: { 'shaker.user': JSON.stringify(lib) } });
const savedRow = (page, n) => page.locator('#preList .grpBox:last-child .pre').nth(n);
const stored = page => page.evaluate(() => localStorage.getItem('shaker.user'));
const names = page => page.$$eval('#preList .grpBox:last-child .pre .nm', els => els.map(e => e.textContent));

test('each row confirms its own deletion, at the row; the sound plays on under a title that says so', async () => {
  const page = await open([sound('Twin'), sound('Twin'), sound('Other')]);
  await savedRow(page, 1).click();
  const cfg = await page.evaluate(() => JSON.stringify(state.cfg));
  await savedRow(page, 0).locator('.del').click();
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.pre.armed')].map(r => r.id)), ['usr-0']);
  assert.equal(await savedRow(page, 0).locator('.del').textContent(), 'Delete?');
  assert.deepEqual(await page.evaluate(() => state.sel), { user: true, i: 1 });   // the click did not load its row
  // the other sound of the same name asks for itself
  await savedRow(page, 1).locator('.del').click();
  assert.deepEqual(await names(page), ['Twin', 'Twin', 'Other']);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.pre.armed')].map(r => r.id)), ['usr-1']);
  await savedRow(page, 1).locator('.del').click();
  assert.deepEqual(await names(page), ['Twin', 'Other']);
  // the loaded sound was deleted: it plays on, nothing is selected, and the title says it is gone
  assert.deepEqual(await page.evaluate(() => [state.sel, JSON.stringify(state.cfg), state.edited]), [null, cfg, false]);
  assert.equal(await page.locator('#preList .pre.sel').count(), 0);
  assert.equal(await page.textContent('#preName'), 'Twin (deleted)');
  assert.deepEqual(JSON.parse(await stored(page)), [sound('Twin'), sound('Other')]);
  // an armed delete lapses after 2 s
  await savedRow(page, 1).locator('.del').click();
  await page.waitForFunction(() => !document.querySelector('.pre.armed'));
  await savedRow(page, 1).locator('.del').click();
  assert.deepEqual(await names(page), ['Twin', 'Other']);
  // from the keyboard: Delete twice on the focused row
  await savedRow(page, 0).focus();
  await page.keyboard.press('Delete');
  await page.keyboard.press('Delete');
  assert.deepEqual(await names(page), ['Other']);
  assert.deepEqual(page.errors, []);
});

test('renaming by double-click, F2 or the button changes only the name', async () => {
  const lib = [sound('First', { tag: 'kept' }), sound('Second')];
  const page = await open(lib);
  await savedRow(page, 0).dblclick();
  assert.equal(await page.inputValue('#saveName'), 'First');
  assert.equal(await page.textContent('#saveBtn'), 'Rename');
  await page.fill('#saveName', '  Shaker one ');
  await page.press('#saveName', 'Enter');
  assert.equal(await page.isVisible('#saveRow'), false);
  assert.deepEqual(JSON.parse(await stored(page)), [{ ...lib[0], name: 'Shaker one' }, lib[1]]);
  // the loaded sound's title follows its new name, from the keyboard
  await savedRow(page, 1).click();
  await savedRow(page, 1).focus();
  await page.keyboard.press('F2');
  await page.keyboard.type('Two');
  await page.keyboard.press('Enter');
  assert.equal(await page.textContent('#preName'), 'Two');
  assert.deepEqual(await names(page), ['Shaker one', 'Two']);
  // the button renames the selected sound; an empty name or Escape keeps the old one
  await page.click('#renameBtn');
  await page.fill('#saveName', '   ');
  await page.click('#saveBtn');
  await page.click('#renameBtn');
  await page.press('#saveName', 'Escape');
  assert.deepEqual(await names(page), ['Shaker one', 'Two']);
  assert.equal(await page.evaluate(() => state.edited), false);
});

test('save over keeps the current sound under the loaded name', async () => {
  const lib = [sound('Mine', { tag: 'kept' }), sound('Yours')];
  const page = await open(lib);
  assert.equal(await page.isVisible('#saveOver'), false);   // a factory preset is loaded
  await savedRow(page, 0).click();
  await page.locator('input[aria-label="Grip"]').fill('0.8');
  await page.click('#shellList [data-key="bronze"]');
  assert.equal(await page.evaluate(() => state.edited), true);
  await page.click('#saveOver');
  const entry = JSON.parse(await stored(page))[0];
  assert.deepEqual([entry.name, entry.tag, entry.cfg.shell, entry.s.grip, Object.keys(entry.s).length], ['Mine', 'kept', 'bronze', 0.8, 12]);
  assert.deepEqual(await page.evaluate(() => [state.sel, state.edited, document.getElementById('edited').hidden]), [{ user: true, i: 0 }, false, true]);
  assert.equal(await page.textContent('#libStatus'), 'Saved over "Mine"');
  assert.equal(JSON.parse(await stored(page))[1].name, 'Yours');
});

test('the library tools sit beside the list and speak where the user looks', async () => {
  const page = await open([sound('A')]);
  for (const id of ['saveOpen', 'exportBtn', 'importBtn']) {
    assert.equal(await page.isVisible('#' + id), true, id);
    assert.equal(await page.evaluate(i => !!document.getElementById(i).closest('#presetCol'), id), true, id);
  }
  await page.setInputFiles('#importFile', { name: 'f.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify([sound('B')])) });
  await page.waitForFunction(() => document.getElementById('libStatus').textContent === 'Imported 1 sound');
  assert.equal(await page.getAttribute('#libStatus', 'role'), 'status');
  const near = await page.evaluate(() => {
    const s = document.getElementById('libStatus').getBoundingClientRect(), i = document.getElementById('importBtn').getBoundingClientRect();
    return s.top - i.bottom;
  });
  assert.ok(near >= 0 && near < 40, String(near));
});

test('the octave is shown and changes from the keys and its buttons', async () => {
  const page = await b.open();
  assert.equal(await page.textContent('#octVal'), 'Octave 4');
  await page.keyboard.press('x');
  await page.keyboard.press('x');
  assert.equal(await page.textContent('#octVal'), 'Octave 6');
  for (let i = 0; i < 5; i++) await page.click('#octDown');
  await page.keyboard.press('z');   // already at the bottom
  assert.deepEqual([await page.textContent('#octVal'), await page.evaluate(() => state.octave), await page.isDisabled('#octDown')], ['Octave 1', 1, true]);
  await page.click('#octUp');
  await page.locator('.pad[data-kind="alt"]').dispatchEvent('pointerdown');
  assert.ok(Math.abs((await page.evaluate(() => window.sent.filter(m => m.type === 'trigger').at(-1).sharp)) - 2) < 1e-9);
});
