// The page in a fake editor under hostile sessions: seeded random and damaged snapshots (markup in
// every text, wrong types, prototype keys, damaged library texts) go in as window.__DAZIVE__.saved,
// with a good library already in storage, and a few hostile files go through the import button.
// The page must boot, throw nothing, run no markup and keep the library. A failure names the seed
// and the case; FUZZ_SEED=<n> replays another sequence.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { launch, buildPage } from './harness.mjs';
import { rng, fuzzSeed, put, mutateValue, mutateText, anyValue, importText, goodLibrary, MARKUP, SHAPES, SHELLS, FILLS } from '../page/fuzz-gen.mjs';

const bridge = readFileSync(fileURLToPath(new URL('../../page/bridge.js', import.meta.url)), 'utf8');
const SESSIONS = Number(process.env.FUZZ_SESSIONS) || 24;
const IMPORTS_EVERY = 4;   // every fourth session also imports two hostile files

let b, url;
before(async () => { b = await launch(); url = buildPage(); });
after(() => b.close());

// One page serves every session: the cases go in once, ahead of the bridge, and each load of
// index.html?case=K starts from a storage holding only case K's library and injects its record.
async function sessionPage(cases) {
  const context = await b.browser.newContext({ viewport: { width: 1400, height: 900 } });
  context.setDefaultTimeout(Number(process.env.FUZZ_TIMEOUT_MS) || 90000);
  const page = await context.newPage();
  page.errors = [];
  page.restoreFailures = 0;
  page.on('pageerror', e => page.errors.push(String(e.stack || e)));
  page.on('console', m => { if (m.type() === 'error' && m.text().startsWith('restoring the saved page failed')) ++page.restoreFailures; });
  // the cases go in as script text, the way the editor injects its record: a "__proto__" key in
  // it is an object literal's, as it would be in the plug-in
  await page.addInitScript({ content: `(${inject})(${JSON.stringify(cases).replace(/</g, '\\u003c')});` });
  await page.addInitScript({ content: bridge });
  return page;
}

function inject(cases) {
  const c = cases[Number(new URLSearchParams(location.search).get('case'))];
  if (!c) return;
  localStorage.clear();
  localStorage.setItem('shaker.user', c.library);
  window.toPlugin = [];
  const listeners = [];
  window.__JUCE__ = { initialisationData: { inDaw: [true] }, backend: {
    emitEvent(name, payload) { if (name === 'toPlugin') window.toPlugin.push(JSON.parse(JSON.stringify(payload))); },
    addEventListener(name, fn) { if (name === 'fromPlugin') listeners.push(fn); return [name, fn]; },
    removeEventListener() {},
  } };
  window.fromPlugin = m => listeners.forEach(fn => fn(m));
  window.__DAZIVE__ = { sr: 48000, userKey: 'shaker.user', saved: c.saved };
}

// A snapshot as the page writes it, with markup in its texts.
function goodSnapshot(r, libraryText) {
  return {
    cfg: { shape: r.pick(SHAPES), shell: r.pick(SHELLS), size: 1 + r.int(10) / 10, fills: [{ type: r.pick(FILLS), amount: 1 + r.int(70) }] },
    params: { grip: r.next(), strokeForce: 100 + r.int(100), room: r.next() },
    sel: r.chance(0.5) ? { user: r.chance(0.5), i: r.int(4) } : null,
    edited: r.chance(0.5),
    maxParticles: 300,
    octave: 4,
    roomSize: 1 + r.int(30) / 10,
    name: r.pick(MARKUP),
    user: libraryText,
  };
}

// The library text a session carries: good, damaged, or not text at all.
function sessionLibrary(r) {
  const good = JSON.stringify(goodLibrary(r, 1 + r.int(3)));
  const c = r.int(7);
  if (c === 0) return good;
  if (c === 1) return r.pick(['', 'null', '{"sounds":[]}', '5', '"[]"', 'not json', '[]']);
  if (c === 2) return anyValue(r);
  if (c === 3) return JSON.stringify(mutateValue(r, goodLibrary(r, 2)));
  return mutateText(r, good);
}

// What the bridge may put into storage: only a text that reads as a library (a JSON list).
function readsAsLibrary(user) {
  if (typeof user !== 'string') return false;
  try { return Array.isArray(JSON.parse(user)); } catch (e) { return false; }
}

const pageFacts = page => page.evaluate(() => ({
  owned: window.__owned, polluted: ({}).polluted, stored: localStorage.getItem('shaker.user'),
  rows: document.querySelectorAll('#preList .pre').length, library: userPresets.length,
  hello: window.toPlugin.some(m => m.type === 'hello'),
  snaps: window.toPlugin.filter(m => m.type === 'snap').map(m => m.s),
  title: document.getElementById('preName').textContent, desc: document.getElementById('preDesc').textContent,
  names: [...document.querySelectorAll('#preList .pre .nm')].map(e => e.textContent),
  injected: document.querySelectorAll('#preList img, #preList script, #preList iframe, #preName *, #fillInfo img, #preDesc *').length,
}));

test('hostile sessions and imports: the page boots, throws nothing, runs no markup and keeps the library', async t => {
  const seed = fuzzSeed();
  const r = rng(seed + 2);
  const counts = { seeded: 0, kept: 0, partial: 0, imports: 0 };
  // First the sessions that broke the page before the bridge checked them: a kit of objects made
  // the view throw on every frame, a room size that cannot become text stopped the bridge before
  // it started, a library text that is not a list replaced the library in storage, and a saved
  // sound whose container is an object made the view throw once selected. Then
  // other fields of the wrong type where the page turns values into text, looks keys up or draws.
  const odd = { toString: 1, valueOf: 1 };
  const cases = [
    { cfg: { shape: odd, shell: odd, size: odd, fills: [{ type: odd, amount: odd }] }, user: '' },
    { cfg: { shape: MARKUP[0], shell: MARKUP[1], size: 'big', fills: 'rice' }, sel: { user: true, i: '0' } },
    { cfg: 'egg', params: odd, sel: { user: odd, i: odd }, name: odd, maxParticles: odd, octave: odd, roomSize: odd },
    { cfg: [], params: [1, 2], sel: { user: false, i: '__proto__' }, edited: 'yes', user: odd },
    { cfg: { fills: [null, 5, { type: 'sand' }] }, params: put({}, '__proto__', { polluted: 1 }) },
    { cfg: null, sel: { user: true, i: 0 }, user: JSON.stringify([{ name: 'odd', cfg: { shape: odd, shell: odd, size: 1 } }]) },
  ].map(saved => ({ library: JSON.stringify(goodLibrary(r, 2)), saved: { ...goodSnapshot(r, '[]'), ...saved } }));
  const fixedCases = cases.length;
  for (let k = cases.length; k < SESSIONS; ++k) {
    const library = JSON.stringify(goodLibrary(r, 2).map((e, i) => ({ ...e, name: MARKUP[(k + i) % MARKUP.length] })));
    let saved = goodSnapshot(r, sessionLibrary(r));
    if (r.chance(0.7)) saved = mutateValue(r, saved);
    if (r.chance(0.3)) saved.user = sessionLibrary(r);
    cases.push({ library, saved });
  }
  const page = await sessionPage(cases);
  const only = process.env.FUZZ_CASE === undefined ? null : Number(process.env.FUZZ_CASE);   // replays one case
  for (let k = 0; k < SESSIONS; ++k) {
    if (only !== null && k !== only) continue;
    const { library, saved } = cases[k];
    const where = `seed ${seed}, session ${k}: ${JSON.stringify(saved).slice(0, 300)}`;
    page.errors.length = 0;
    page.restoreFailures = 0;
    await page.goto(url + '?case=' + k);
    try {
      await page.waitForFunction(() => window.toPlugin.some(m => m.type === 'snap'));
      // the processor's layout names its fill slots; a name it does not know is shown as text
      await page.evaluate(m => window.fromPlugin(m), { t: 'batch', list: [{ t: 'engine', m: {
        type: 'layout', version: 1, N: 1, slotOf: [0], rad: [0.001], volume: 1e-4,
        slots: [{ key: MARKUP[k % MARKUP.length], count: 1, real: 1, mult: 1 }] } }] });
      await page.waitForTimeout(150);   // long enough for an injected image's onerror to have run
      const seeds = saved && typeof saved === 'object' && readsAsLibrary(saved.user);
      ++counts[seeds ? 'seeded' : 'kept'];
      let f = await pageFacts(page);
      assert.deepEqual(page.errors, [], where);
      assert.equal(f.owned, undefined, where + ': markup ran');
      assert.equal(f.polluted, undefined, where + ': Object.prototype changed');
      assert.equal(f.injected, 0, where + ': markup became elements');
      assert.ok(f.hello && f.snaps.length > 0, where + ': the page started and sent its snapshot');
      assert.equal(f.rows, 34 + f.library, where);
      assert.equal(f.stored, seeds ? saved.user : library, where + ': the library in storage');
      assert.equal(f.snaps.at(-1).user, f.stored, where + ': the session gets the library back');
      // a restore that fails part-way (a setting of the wrong type) leaves the page as far as it got
      if (k < fixedCases) assert.equal(page.restoreFailures, 0, where + ': the restore went through');
      if (page.restoreFailures) ++counts.partial;
      else if (typeof saved.name === 'string' && saved.name !== '') assert.equal(f.title, saved.name, where);

      // every saved sound loads and is drawn; then the first is deleted with its two clicks
      await page.evaluate(() => userPresets.forEach((_, i) => loadPreset(true, i)));
      await page.evaluate(() => new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done))));
      if (f.library > 0) {
        await page.click('#preList .pre .del');
        await page.click('#preList .pre .del');
        f = await pageFacts(page);
        assert.equal(JSON.parse(f.stored).length, f.library, where + ': the deletion is stored');
      }
      assert.deepEqual(page.errors, [], where + ': loading and deleting saved sounds');
      assert.equal(f.owned, undefined, where + ': markup ran');

      if (k % IMPORTS_EVERY === 0) {
        for (let n = 0; n < 2; ++n) {
          const before = f.stored;
          const held = await page.evaluate(() => JSON.stringify(userPresets));
          const text = importText(r);
          const at = where + `, import ${n}: ${text.slice(0, 200)}`;
          await page.evaluate(() => { document.getElementById('libStatus').textContent = ''; });
          await page.setInputFiles('#importFile', { name: 'shaker-sounds.json', mimeType: 'application/json', buffer: Buffer.from(text) });
          await page.waitForFunction(() => /^(Imported \d+ sounds?|That file could not be read)$/
            .test(document.getElementById('libStatus').textContent));
          await page.waitForTimeout(100);
          f = await pageFacts(page);
          ++counts.imports;
          assert.deepEqual(page.errors, [], at);
          assert.equal(f.owned, undefined, at + ': markup ran');
          assert.equal(f.injected, 0, at + ': markup became elements');
          if (f.desc === 'That file could not be read') assert.equal(f.stored, before, at + ': nothing of it is added');
          else if (f.stored !== before) {
            // the sounds already saved stay first, as they were
            const heldCount = JSON.parse(held).length;
            assert.equal(JSON.stringify(JSON.parse(f.stored).slice(0, heldCount)), held, at);
          }
          assert.deepEqual(f.names.slice(34, 34 + f.library), (await page.evaluate(() => userPresets.map(entryName))), at);
        }
      }
    } catch (err) {
      err.message = `${where}\n${err.message}\npage errors: ${page.errors.slice(0, 3).join('\n')}`;
      throw err;
    }
  }
  await page.context().close();
  t.diagnostic(JSON.stringify(counts));
  if (only === null) assert.ok(counts.seeded > 2 && counts.kept > 2, JSON.stringify(counts));
});
