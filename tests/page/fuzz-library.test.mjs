// The library under hostile input: thousands of seeded random and malformed stored libraries and
// import files go through the page's own library code (parse, list, load, save, import) in a vm
// context with a small stand-in document. A failure names the seed and the case; FUZZ_SEED=<n>
// replays another sequence, FUZZ_SCALE=<k> runs k times as many cases.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import vm from 'node:vm';
import { uiContext } from './ui-context.mjs';
import { rng, fuzzSeed, libraryText, importText, goodLibrary, MARKUP, OWNED_MARK, SHAPES, SHELLS, FILLS } from './fuzz-gen.mjs';

const SCALE = Number(process.env.FUZZ_SCALE) || 1;   // FUZZ_SCALE=20 for a longer hunt
const LIBRARY_CASES = 1500 * SCALE;
const IMPORT_CASES = 2500 * SCALE;
const QUOTA_CHARS = 2_000_000;   // storage refuses texts past this, as a full browser storage does

// A document just large enough for the library code: elements keep their text and children, and
// every string given to innerHTML is recorded so the test can see whether outside text got there.
function fakeDocument(htmlWrites) {
  class El {
    constructor(tag) {
      this.tag = tag; this.children = []; this.text = ''; this.hidden = false; this.value = '';
      this.className = ''; this.title = ''; this.type = ''; this.listeners = {}; this.attrs = {}; this.dataset = {};
      const classes = new Set();
      this.classList = {
        add: c => classes.add(c), remove: c => classes.delete(c), contains: c => classes.has(c),
        toggle: (c, on) => (on ? classes.add(c) : classes.delete(c)),
      };
    }
    setAttribute(k, v) { this.attrs[k] = String(v); }
    getAttribute(k) { return k in this.attrs ? this.attrs[k] : null; }
    contains(e) { return e === this || this.children.some(c => c.contains(e)); }
    querySelector() { return null; }
    get textContent() { return this.text + this.children.map(c => c.textContent).join(''); }
    set textContent(t) { this.text = String(t); this.children = []; }
    set innerHTML(h) { htmlWrites.push(String(h)); this.text = ''; this.children = []; }
    appendChild(c) { this.children.push(c); return c; }
    addEventListener(type, fn) { (this.listeners[type] = this.listeners[type] || []).push(fn); }
    focus() {}
  }
  const byId = new Map();
  return {
    El,
    createElement: tag => new El(tag),
    getElementById(id) {
      if (!byId.has(id)) byId.set(id, new El('div'));
      return byId.get(id);
    },
  };
}

function pageContext() {
  const htmlWrites = [];
  const document = fakeDocument(htmlWrites);
  const ctx = uiContext(['vocab.js', 'state.js', 'icons.js', 'controls.js', 'presets.js'], { document });
  ctx.syncTiles = () => {};   // the tile grids are not part of the library
  ctx.htmlWrites = htmlWrites;
  // storage with a quota: a refused write throws, as the browser's does
  const setItem = ctx.localStorage.setItem;
  ctx.localStorage.setItem = (k, v) => {
    if (String(v).length > QUOTA_CHARS) throw new Error('QuotaExceededError');
    setItem(k, v);
  };
  return ctx;
}

const call = (ctx, code) => vm.runInContext(code, ctx);
const storedText = ctx => ctx.store.get('shaker.user') ?? null;
const listNames = ctx => call(ctx, '$("preList").children').flatMap(box => box.children).filter(c => c.className === 'pre')
  .map(row => row.children.find(c => c.className === 'nm').textContent);

// What the page must be able to do with every entry it holds: list it, load it, save it.
function assertUsable(ctx, where) {
  call(ctx, 'renderPresets()');
  const n = call(ctx, 'userPresets.length');
  assert.equal(listNames(ctx).length, 34 + n, where + ': one row per sound');
  for (let i = 0; i < n; ++i) {
    call(ctx, `loadPreset(true, ${i})`);
    const cfg = call(ctx, 'state.cfg');
    if (call(ctx, `isPlainObject(userPresets[${i}])`)) {
      assert.equal(typeof call(ctx, '$("preName").textContent'), 'string', where);
      assert.equal(cfg.fills.length, 1, where + ': one fill');
      assert.ok(FILLS.includes(cfg.fills[0].type) && cfg.fills[0].amount > 0 && cfg.fills[0].amount <= 70, where + ': a known fill');
      assert.ok(cfg.size === undefined || (typeof cfg.size === 'number' && cfg.size > 0), where + ': a usable size');
      for (const k of ['shape', 'shell']) assert.ok(cfg[k] === undefined || typeof cfg[k] === 'string', where + ': a key as text, for the view');
    }
  }
  for (const h of ctx.htmlWrites) assert.ok(!h.includes(OWNED_MARK), where + ': outside text reached innerHTML');
  ctx.htmlWrites.length = 0;
}

// Fresh library in storage and in memory.
function setLibrary(ctx, text) {
  if (text === null) ctx.store.delete('shaker.user'); else ctx.store.set('shaker.user', text);
  call(ctx, 'loadLibrary()');
}

test('a stored library of any text loads, lists, loads each sound and saves back identically', () => {
  const seed = fuzzSeed();
  const r = rng(seed);
  const ctx = pageContext();
  for (let k = 0; k < LIBRARY_CASES; ++k) {
    const text = libraryText(r);
    const where = `seed ${seed}, library case ${k}: ${text.slice(0, 160)}`;
    try {
      setLibrary(ctx, text);
      const lib = call(ctx, 'userPresets');
      assert.ok(Array.isArray(lib), where);
      call(ctx, 'saveUser()');
      const saved = storedText(ctx);
      // the library as the page holds it survives its own save and the next load unchanged
      setLibrary(ctx, saved);
      call(ctx, 'saveUser()');
      assert.equal(storedText(ctx), saved, where + ': saving again changes nothing');
      assertUsable(ctx, where);
    } catch (err) {
      err.message = `${where}\n${err.message}`;
      throw err;
    }
  }
});

test('an import of any file adds well-formed sounds or nothing, and never touches the sounds already saved', async t => {
  const seed = fuzzSeed();
  const r = rng(seed + 1);
  const ctx = pageContext();
  const counts = { unreadable: 0, none: 0, some: 0 };
  for (let k = 0; k < IMPORT_CASES; ++k) {
    const before = JSON.stringify(goodLibrary(r));
    const text = importText(r);
    const where = `seed ${seed}, import case ${k}: ${text.slice(0, 160)}`;
    try {
      setLibrary(ctx, before);
      const held = JSON.stringify(call(ctx, 'userPresets'));
      ctx.file = r.chance(0.02) ? { text: () => Promise.reject(new Error('gone')) } : { text: async () => text };
      await call(ctx, 'importFromFile(file)');
      const msg = call(ctx, '$("libStatus").textContent');
      const after = storedText(ctx);
      const lib = call(ctx, 'userPresets');
      if (msg === 'That file could not be read') {
        ++counts.unreadable;
        assert.equal(after, before, where + ': an unreadable file leaves storage alone');
        assert.equal(JSON.stringify(lib), held, where + ': and the library in memory');
        continue;
      }
      const m = /^Imported (\d+) sounds?$/.exec(msg);
      assert.ok(m, where + ': flashed ' + msg.slice(0, 80));
      const n = Number(m[1]);
      ++counts[n ? 'some' : 'none'];
      const beforeList = JSON.parse(before);
      assert.equal(lib.length, beforeList.length + n, where);
      assert.equal(JSON.stringify(lib.slice(0, beforeList.length)), held, where + ': the saved sounds come first, unchanged');
      if (after !== before) {
        // stored: the whole library, and it reads back as itself
        assert.equal(after, JSON.stringify(lib), where);
        setLibrary(ctx, after);
        call(ctx, 'saveUser()');
        assert.equal(storedText(ctx), after, where + ': the stored library re-saves identically');
      } else {
        assert.ok(n === 0 || JSON.stringify(lib).length > QUOTA_CHARS, where + ': storage kept the old text only when full');
      }
      for (const e of lib.slice(beforeList.length)) {
        assert.equal(typeof e.name, 'string', where);
        assert.notEqual(e.name, '', where);
        assert.ok(SHAPES.includes(e.cfg.shape) && SHELLS.includes(e.cfg.shell), where + ': known container and shell');
        assert.equal(e.cfg.fills.length, 1, where);
        assert.ok(FILLS.includes(e.cfg.fills[0].type), where);
      }
      if (k % 10 === 0) assertUsable(ctx, where);
    } catch (err) {
      err.message = `${where}\n${err.message}`;
      throw err;
    }
  }
  t.diagnostic(JSON.stringify(counts));
  // the generator must reach every outcome, or the properties above test little
  assert.ok(counts.unreadable > 100 && counts.none > 100 && counts.some > 100, JSON.stringify(counts));
});

test('markup in a sound name is shown as text in the list and the title', () => {
  const ctx = pageContext();
  const lib = MARKUP.map((name, i) => ({ name, cfg: { shape: SHAPES[i % 6], shell: 'wood', fills: [{ type: 'rice', amount: 20 }] } }));
  setLibrary(ctx, JSON.stringify(lib));
  call(ctx, 'renderPresets()');
  assert.deepEqual(listNames(ctx).slice(34), MARKUP);
  call(ctx, 'loadPreset(true, 1)');
  assert.equal(call(ctx, '$("preName").textContent'), MARKUP[1]);
  for (const h of ctx.htmlWrites) assert.ok(!h.includes(OWNED_MARK));
});

// Cases the fuzzer found: each once threw out of the list, the import or the save.
test('sounds that once broke the page: names, amounts and shapes that cannot become text, and deep nesting', async () => {
  const good = { name: 'Kept', cfg: { shape: 'ball', shell: 'steel', fills: [{ type: 'rice', amount: 20 }] } };
  const deep = '['.repeat(20000) + ']'.repeat(20000);
  const cases = [
    ['a name whose toString is not a function', '{"name":[{"toString":1}],"cfg":{"shape":"egg","shell":"wood"}}', false],
    ['a fill amount whose toString is not a function',
      '{"name":"A","cfg":{"shape":"egg","shell":"wood","fills":[{"type":"rice","amount":{"toString":1}}]}}', true],
    ['a shape that is an object', '{"name":"A","cfg":{"shape":{"__proto__":{"x":1}},"shell":"wood"}}', false],
    ['a field nested 20000 deep', `{"name":"A","cfg":{"shape":"egg","shell":"wood"},"x":${deep}}`, false],
  ];
  for (const [name, entry, importable] of cases) {
    const ctx = pageContext();
    const text = `[${JSON.stringify(good)},${entry}]`;
    setLibrary(ctx, text);
    assertUsable(ctx, name);
    call(ctx, 'saveUser()');
    assert.equal(call(ctx, 'userPresets[0].name'), 'Kept', name);
    if (name.includes('deep')) assert.equal(call(ctx, 'userPresets.length'), 1, name + ': the deep entry is dropped');

    setLibrary(ctx, null);
    ctx.file = { text: async () => text };
    await call(ctx, 'importFromFile(file)');
    assert.equal(call(ctx, '$("libStatus").textContent'), importable ? 'Imported 2 sounds' : 'Imported 1 sound', name);
    assertUsable(ctx, name);
  }
});
