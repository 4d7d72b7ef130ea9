// The plug-in bridge in chromium: the page runs against a stand-in for the editor's event
// backend, with the injected record and the bridge evaluated ahead of the page's scripts, as the
// editor serves them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { launch, buildPage } from './harness.mjs';

const bridge = readFileSync(fileURLToPath(new URL('../../page/bridge.js', import.meta.url)), 'utf8');

let b, url, current = null;
before(async () => { b = await launch(); url = buildPage(); });
after(() => b.close());

// Opens the page inside a fake editor. injected: the injected record (undefined leaves it out);
// storage: key -> text in storage before anything runs; breakStorage: storage throws on use.
async function openInEditor({ injected, storage, breakStorage } = {}) {
  if (current) await current.close().catch(() => {});
  const context = await b.browser.newContext({ viewport: { width: 1400, height: 900 } });
  current = context;
  context.setDefaultTimeout(90000);
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', e => page.errors.push(String(e)));
  await page.addInitScript(({ injected, storage, breakStorage }) => {
    if (storage) for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
    if (breakStorage) {
      Object.defineProperty(window, 'localStorage', {
        configurable: true, get() { throw new DOMException('denied', 'SecurityError'); },
      });
    }
    window.toPlugin = [];
    window.toPluginAt = [];   // when each message went, page clock
    const listeners = {};
    window.__JUCE__ = {
      initialisationData: { inDaw: [true] },
      backend: {
        emitEvent(name, payload) {
          if (name === 'toPlugin') {
            window.toPlugin.push(JSON.parse(JSON.stringify(payload)));
            window.toPluginAt.push(performance.now());
          }
        },
        addEventListener(name, fn) { (listeners[name] = listeners[name] || []).push(fn); return [name, fn]; },
        removeEventListener() {},
      },
    };
    window.fromPlugin = m => (listeners.fromPlugin || []).forEach(fn => fn(m));
    if (injected !== undefined) window.__DAZIVE__ = injected;
  }, { injected, storage, breakStorage });
  await page.addInitScript({ content: bridge });
  await page.goto(url);
  return page;
}

const emitted = (page, type) => page.evaluate(t => window.toPlugin.filter(m => !t || m.type === t), type);
const clearEmitted = page => page.evaluate(() => { window.toPlugin.length = 0; window.toPluginAt.length = 0; });
const untilSnaps = (page, n) => page.waitForFunction(k => window.toPlugin.filter(m => m.type === 'snap').length >= k, n);
const INJECTED = { sr: 44100, userKey: 'shaker.user', saved: null };

test('the page boots against the processor: hello, engine, room and wet, then the host owns MIDI', async () => {
  const page = await openInEditor({ injected: INJECTED });
  await untilSnaps(page, 1);
  const msgs = await emitted(page);
  const types = msgs.map(m => m.type);
  assert.equal(types.filter(t => t === 'hello').length, 1);
  assert.ok(types.indexOf('hello') < types.indexOf('engine'), 'hello comes with the engine node, before its messages');
  assert.ok(types.indexOf('roomSize') < types.indexOf('wet'), 'the room length goes before the wet level');

  const engine = msgs.filter(m => m.type === 'engine').map(m => m.m);
  const params = engine.find(m => m.type === 'params');
  assert.equal(params.values.grip, 0.35);
  assert.equal('room' in params.values, false);
  assert.equal(engine.find(m => m.type === 'config').cfg.shape, 'egg');
  assert.equal(engine.filter(m => m.type === 'config').length, 1, 'one configuration per page load');
  assert.equal(engine.some(m => m.type === 'builderPort'), false, 'the processor makes its configurations itself');
  // the processor measures loudness itself: the page sends no gain of its own
  assert.equal(engine.some(m => m.type === 'param' && m.name === 'calib'), false);
  assert.equal(msgs.find(m => m.type === 'wet').v, 0.18 * 0.9);
  assert.ok(Math.abs(msgs.find(m => m.type === 'roomSize').v - 1.4) < 1e-3);

  assert.equal(await page.evaluate(() => audioCtx.sampleRate), 44100);
  assert.equal(await page.textContent('#midiStatus'), 'MIDI comes from the host.');
  assert.equal(await page.isHidden('#midiIn'), true);
  assert.equal(await page.isHidden('#start'), true);

  // the page's own controls reach the processor as engine messages
  await clearEmitted(page);
  await page.$eval('#repour', el => el.click());   // the button sits in the help card
  await page.locator('input[aria-label="Room"]').fill('0.5');
  const after = await emitted(page);
  assert.deepEqual(after.find(m => m.type === 'engine'), { type: 'engine', m: { type: 'pour' } });
  assert.equal(after.find(m => m.type === 'wet').v, 0.5 * 0.9);
  assert.deepEqual(page.errors, []);
});

test('a batch from the processor drives layout, frame, level and parameter echoes', async () => {
  const page = await openInEditor({ injected: INJECTED });
  await untilSnaps(page, 1);
  await clearEmitted(page);
  const layout = { type: 'layout', version: 7, N: 2, slotOf: [0, 0], rad: [0.0015, 0.0015],
    slots: [{ key: 'steel3', count: 2, real: 2, mult: 1 }], volume: 9.82e-5 };
  const frame = { type: 'frame', version: 7, pos: [0, 0, 0, 0.001, 0, 0], cx: 0, cy: 0, theta: 0, hits: 12 };
  await page.evaluate(b => window.fromPlugin(b), { t: 'batch', list: [
    { t: 'engine', m: layout }, { t: 'engine', m: frame },
    { t: 'sync', name: 'tilt', value: 0.25 }, { t: 'level', v: 0.4 }, { t: 'mystery' },
  ] });
  const got = await page.evaluate(() => {
    const a = new Float32Array(8);
    analyser.getFloatTimeDomainData(a);
    return { layout: state.layout, frame: state.frame, tilt: state.params.tilt, edited: state.edited,
      peak: Math.max(...a.map(Math.abs)), info: document.getElementById('fillInfo').textContent };
  });
  assert.deepEqual(got.layout, layout);
  assert.deepEqual(got.frame, frame);
  assert.equal(got.tilt, 0.25);
  assert.equal(got.edited, false, 'an echo from the host is not an edit');
  assert.ok(Math.abs(got.peak - 0.4) < 1e-6);
  assert.match(got.info, /Cavity 98\.2 cm3, 2 particles/);
  // the echo is not sent back, but it reaches the session with the next snapshot
  await untilSnaps(page, 1);
  const msgs = await emitted(page);
  assert.deepEqual(msgs.map(m => m.type), ['snap']);
  assert.equal(msgs[0].s.params.tilt, 0.25);
  assert.deepEqual(page.errors, []);
});

test('a burst of changes reaches the session as one snapshot after the last of them', async () => {
  const page = await openInEditor({ injected: INJECTED });
  await untilSnaps(page, 1);
  await clearEmitted(page);
  // a preset and three grip moves 100 ms apart, timed on the page's clock
  const changes = await page.evaluate(async () => {
    const at = [];
    loadPreset(false, 3);
    at.push(performance.now());
    const grip = document.querySelector('input[aria-label="Grip"]');
    for (const v of ['0.6', '0.7', '0.8']) {
      await new Promise(r => setTimeout(r, 100));
      grip.value = v;
      grip.dispatchEvent(new Event('input', { bubbles: true }));
      at.push(performance.now());
    }
    return at;
  });
  const last = changes.at(-1);
  await page.waitForFunction(t => window.toPlugin.some((m, k) => m.type === 'snap' && window.toPluginAt[k] > t), last);
  await page.waitForTimeout(600);
  const sent = await page.evaluate(() => window.toPlugin.map((m, k) => ({ type: m.type, at: window.toPluginAt[k], s: m.s })));
  // a snapshot waits for a pause of 400 ms after the latest change; a loaded machine can only make
  // the pauses longer, never the wait shorter
  for (const snap of sent.filter(m => m.type === 'snap')) {
    const before = changes.filter(t => t <= snap.at).at(-1);
    assert.ok(snap.at - before >= 400 - 5, `a snapshot ${snap.at - before} ms after a change`);
  }
  const snaps = sent.filter(m => m.type === 'snap' && m.at > last);
  assert.equal(snaps.length, 1);
  const s = snaps[0].s;
  assert.deepEqual(Object.keys(s), ['cfg', 'params', 'sel', 'edited', 'maxParticles', 'octave', 'roomSize', 'name', 'user']);
  assert.deepEqual(s.sel, { user: false, i: 3 });
  assert.equal(s.edited, true);
  assert.equal(s.params.grip, 0.8);
  assert.equal(s.cfg.fills[0].type, 'shot2');
  assert.equal(s.name, 'Lead Egg');
  assert.equal(s.user, null);
  assert.ok(Math.abs(s.roomSize - 1.4) < 1e-3);
});

test('a snapshot restores the sound, the selection, the edited mark and the library', async () => {
  // a saved sound, selected and then edited, recorded by one page ...
  const first = await openInEditor({ injected: INJECTED });
  await untilSnaps(first, 1);
  await first.click('#saveOpen');
  await first.fill('#saveName', 'Mine');
  await first.click('#saveBtn');
  await first.click('#shellList .mt[data-key="wood"]');
  await first.locator('input[aria-label="Grip"]').fill('0.7');
  await first.locator('input[aria-label="Room size"]').fill('3');
  // the room's length is the last change to arrive: its impulse is built after a pause of its own
  await first.waitForFunction(() => window.toPlugin.some(m => m.type === 'snap' && m.s.roomSize === 3));
  const saved = (await emitted(first, 'snap')).pop().s;
  assert.deepEqual(saved.sel, { user: true, i: 0 });
  assert.equal(saved.edited, true);
  assert.equal(saved.roomSize, 3);

  // ... comes back in the next page, whose storage is empty
  const page = await openInEditor({ injected: { ...INJECTED, saved } });
  await untilSnaps(page, 1);
  const got = await page.evaluate(() => ({
    cfg: state.cfg, params: state.params, sel: state.sel, edited: state.edited,
    badge: !document.getElementById('edited').hidden, name: document.getElementById('preName').textContent,
    stored: localStorage.getItem('shaker.user'), room: localStorage.getItem('shaker.roomSize'),
    list: [...document.querySelectorAll('#preList .pre.sel .nm')].map(e => e.textContent),
  }));
  assert.deepEqual(got.cfg, saved.cfg);
  assert.equal(got.cfg.shell, 'wood');
  assert.deepEqual(got.params, saved.params);
  assert.deepEqual(got.sel, { user: true, i: 0 });
  assert.equal(got.edited, true);
  assert.equal(got.badge, true);
  assert.equal(got.name, 'Mine');
  assert.equal(got.stored, saved.user);
  assert.equal(got.room, '3');
  assert.deepEqual(got.list, ['Mine']);
  // the start sends the restored sound to the processor
  const msgs = await emitted(page);
  assert.equal(msgs.filter(m => m.type === 'engine' && m.m.type === 'params').pop().m.values.grip, 0.7);
  assert.equal(msgs.find(m => m.type === 'roomSize').v, 3);
  const snap = msgs.filter(m => m.type === 'snap').pop().s;
  assert.deepEqual({ ...snap, roomSize: undefined }, { ...saved, roomSize: undefined });
  assert.deepEqual(page.errors, []);
});

test('what the injected record does to storage and the selection', async () => {
  const base = { cfg: { shape: 'tube', shell: 'steel', size: 1.2, fills: [{ type: 'sand', amount: 20 }] },
    params: { grip: 0.6 }, sel: null, edited: false, name: 'Kept' };
  const cases = [
    { name: 'an empty library text is written unchanged', saved: { ...base, user: '[]' },
      storage: { 'shaker.user': '[{"name":"old","cfg":{"shape":"egg","shell":"wood"}}]' },
      expect: { user: '[]', room: null } },
    { name: 'a library text that is not a JSON list leaves the stored library', saved: { ...base, user: '' },
      storage: { 'shaker.user': '[{"name":"old","cfg":{"shape":"egg","shell":"wood"}}]' },
      expect: { user: '[{"name":"old","cfg":{"shape":"egg","shell":"wood"}}]', room: null } },
    { name: 'a null library and no room size leave storage alone', saved: { ...base, user: null, roomSize: 0 },
      storage: { 'shaker.user': '[]', 'shaker.roomSize': '2' }, expect: { user: '[]', room: '2' } },
    { name: 'a selection past the end of its list is cleared; the rest still comes back',
      saved: { ...base, sel: { user: true, i: 4 }, edited: true, user: '[]' },
      expect: { user: '[]', room: null, sel: null, edited: true } },
  ];
  for (const c of cases) {
    const page = await openInEditor({ injected: { ...INJECTED, saved: c.saved }, storage: c.storage });
    await untilSnaps(page, 1);
    const got = await page.evaluate(() => ({
      user: localStorage.getItem('shaker.user'), room: localStorage.getItem('shaker.roomSize'),
      sel: state.sel, edited: state.edited, cfg: state.cfg, grip: state.params.grip,
      name: document.getElementById('preName').textContent,
    }));
    assert.equal(got.user, c.expect.user, c.name);
    assert.equal(got.room, c.expect.room, c.name);
    assert.deepEqual(got.cfg, base.cfg, c.name);
    assert.equal(got.grip, 0.6, c.name);
    assert.equal(got.name, 'Kept', c.name);
    if ('sel' in c.expect) {
      assert.equal(got.sel, c.expect.sel, c.name);
      assert.equal(got.edited, c.expect.edited, c.name);
    }
    assert.deepEqual(page.errors, [], c.name);
  }
});

test('without usable storage the library lives in memory and still reaches the session', async () => {
  const saved = { cfg: null, params: {}, sel: null, edited: false,
    user: '[{"name":"Kept","cfg":{"shape":"egg","shell":"wood","fills":[{"type":"rice","amount":20}]}}]', roomSize: 2 };
  const page = await openInEditor({ injected: { ...INJECTED, saved }, breakStorage: true });
  await untilSnaps(page, 1);
  assert.deepEqual(await page.$$eval('#preList .pre .nm', els => els.map(e => e.textContent).slice(-1)), ['Kept']);
  assert.equal(await page.evaluate(() => roomSecs), 2);
  await clearEmitted(page);
  await page.click('#saveOpen');
  await page.fill('#saveName', 'Second');
  await page.click('#saveBtn');
  await untilSnaps(page, 1);
  const s = (await emitted(page, 'snap')).pop().s;
  assert.deepEqual(JSON.parse(s.user).map(e => e.name), ['Kept', 'Second']);
  assert.deepEqual(page.errors, []);
});

test('without the injected record or a backend the page still starts', async () => {
  const page = await openInEditor({});
  await page.waitForFunction(() => document.getElementById('midiStatus').textContent === 'MIDI comes from the host.');
  assert.equal(await page.evaluate(() => audioCtx.sampleRate), 48000);
  await untilSnaps(page, 1);
  assert.equal('user' in (await emitted(page, 'snap'))[0].s, false);
  await page.evaluate(() => { delete window.__JUCE__; });
  await page.$eval('#repour', el => el.click());   // the button sits in the help card
  await page.locator('input[aria-label="Grip"]').fill('0.9');
  await page.waitForTimeout(600);
  assert.deepEqual(page.errors, []);
});
