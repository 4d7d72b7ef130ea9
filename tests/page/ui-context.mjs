// Loads the page's classic UI scripts (and the script engine's tables) into one vm context,
// as the browser would, for testing their pure functions without a DOM.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const src = fileURLToPath(new URL('../../page/src/', import.meta.url));

export function uiContext(files = ['vocab.js', 'state.js', 'icons.js', 'presets.js', 'input.js', 'view.js'], extra = {}) {
  const store = new Map();
  const timers = [];
  const ctx = {
    console, Math, JSON,
    localStorage: {
      getItem: k => (store.has(k) ? store.get(k) : null),
      setItem: (k, v) => store.set(k, String(v)),
      removeItem: k => store.delete(k),
    },
    // timers run only when a test advances the clock
    now: 0,
    setTimeout(fn, ms) { timers.push({ fn, at: ctx.now + ms, id: timers.length + 1 }); return timers.length; },
    clearTimeout(id) { const t = timers.find(x => x.id === id); if (t) t.fn = null; },
    advance(ms) {
      ctx.now += ms;
      for (const t of timers) if (t.fn && t.at <= ctx.now) { const fn = t.fn; t.fn = null; fn(); }
    },
    store,
    ...extra,
  };
  ctx.window = ctx;
  vm.createContext(ctx);
  vm.runInContext(readFileSync(src + 'engine/engine.js', 'utf8'), ctx, { filename: 'engine.js' });
  for (const f of files) vm.runInContext(readFileSync(src + 'ui/' + f, 'utf8'), ctx, { filename: f });
  return ctx;
}

// Evaluates an expression inside the context; values come back as plain JSON.
export function run(ctx, code) {
  return JSON.parse(JSON.stringify(vm.runInContext(code, ctx) ?? null));
}
