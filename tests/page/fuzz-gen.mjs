// Seeded generator of hostile library and session texts for the page's fuzz tests: random JSON
// values, mutations of well-formed export files (wrong types in any field, prototype keys, huge
// numbers, markup in every text, very long strings, deep nesting) and broken JSON text.
// FUZZ_SEED picks another sequence; the default keeps every run the same.

export const DEFAULT_SEED = 0x5eed0006;
export const fuzzSeed = () => (process.env.FUZZ_SEED ? Number(process.env.FUZZ_SEED) >>> 0 : DEFAULT_SEED);

/** xorshift32 with small helpers; the same seed gives the same sequence. */
export function rng(seed) {
  // the seed is mixed first: xorshift's first draws from nearby small seeds are nearly the same
  let s = seed >>> 0;
  s = Math.imul(s ^ (s >>> 16), 0x85ebca6b) >>> 0;
  s = Math.imul(s ^ (s >>> 13), 0xc2b2ae35) >>> 0;
  s = (s ^ (s >>> 16)) >>> 0 || 1;
  const next = () => {
    s ^= s << 13; s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5; s >>>= 0;
    return s / 4294967296;
  };
  const r = {
    next,
    int: n => Math.floor(next() * n),
    chance: p => next() < p,
    pick: a => a[Math.floor(next() * a.length)],
  };
  return r;
}

// Markup that would run if any of it reached the page as HTML: each sets window.__owned.
export const MARKUP = [
  '<img src=x onerror="window.__owned=1">',
  '<script>window.__owned=1</script>',
  '"><svg onload="window.__owned=1">',
  "'><iframe srcdoc=\"<script>parent.__owned=1</script>\"></iframe>",
  '</script><script>window.__owned=1</script>',
  '<a href="javascript:window.__owned=1" id=owned>x</a>',
  '<style onload="window.__owned=1"></style><details open ontoggle="window.__owned=1">',
];
export const OWNED_MARK = '__owned';

export const SHAPES = ['egg', 'torpedo', 'maraca', 'tube', 'box', 'ball'];
export const SHELLS = ['plastic', 'wood', 'gourd', 'bamboo', 'ceramic', 'glass', 'aluminum', 'steel', 'bronze'];
export const FILLS = ['sand', 'rice', 'plastic2', 'shot2', 'steel3', 'plastic4', 'glass6', 'wood10'];
const SOUND_KEYS = ['grip', 'strokeForce', 'strokeMs', 'shakeAmt', 'shakeRate', 'shakeAngle',
  'snap', 'tilt', 'shellLevel', 'beadLevel', 'air', 'room'];
const PROTO_KEYS = ['__proto__', 'constructor', 'prototype', 'toString', 'valueOf', 'hasOwnProperty', 'toJSON', 'length'];
const ODD_TEXTS = ['', ' ', 'NaN', 'Infinity', '-Infinity', '1e999', '30', '-1', '0x1f', 'null', 'undefined',
  'Egg', 'EGG', 'steel3 ', '\u0000', '\u2028\u2029', '\ud800', 'ü\u0301', '🥚'];
const ODD_NUMBERS = [0, -0, -1, 1e-320, 1e308, -1e308, 70, 71, 1000, 2 ** 53, 0.5, 4000];

/** An own, enumerable property, even for "__proto__" (a plain assignment would set the prototype). */
export function put(o, k, v) {
  Object.defineProperty(o, k, { value: v, enumerable: true, writable: true, configurable: true });
  return o;
}

export function oddText(r) {
  const c = r.int(6);
  if (c === 0) return r.pick(MARKUP);
  if (c === 1) return r.pick(ODD_TEXTS);
  if (c === 2) return r.pick(PROTO_KEYS);
  if (c === 3) return 'x'.repeat(r.chance(0.03) ? 100000 : 1 + r.int(300)) + r.pick(MARKUP);
  if (c === 4) return r.pick([...SHAPES, ...SHELLS, ...FILLS]);
  return String.fromCharCode(...Array.from({ length: r.int(12) }, () => r.int(0x3000)));
}

/** Any JSON value, small and shallow unless the dice say otherwise. */
export function anyValue(r, depth = 0) {
  const c = r.int(depth > 3 ? 5 : 8);
  if (c === 0) return null;
  if (c === 1) return r.chance(0.5);
  if (c === 2) return r.chance(0.5) ? r.pick(ODD_NUMBERS) : (r.next() - 0.5) * 10 ** r.int(12);
  if (c === 3 || c === 4) return oddText(r);
  if (c === 5) return Array.from({ length: r.int(4) }, () => anyValue(r, depth + 1));
  if (c === 6) return nestedObject(r, depth + 1);
  return oddObject(r);
}

function nestedObject(r, depth) {
  const o = {};
  for (let i = r.int(4); i > 0; --i) put(o, r.chance(0.3) ? r.pick(PROTO_KEYS) : oddText(r).slice(0, 20), anyValue(r, depth));
  return o;
}

// Objects that trip code which turns values into text or looks keys up through the prototype.
function oddObject(r) {
  return r.pick([
    () => put({}, 'toString', 1),
    () => put(put({}, 'toString', null), 'valueOf', null),
    () => put({}, '__proto__', { polluted: 1, type: 'steel3', name: 'proto' }),
    () => ({ constructor: { prototype: { polluted: 1 } } }),
    () => ({ length: 1e9 }),
    () => [put({}, 'toString', 1)],
  ])();
}

/** A well-formed saved sound; markup in its name now and then. */
export function goodSound(r, i = 0) {
  const s = {};
  for (const k of SOUND_KEYS) if (r.chance(0.7)) s[k] = Math.round(r.next() * 1000) / 1000;
  return {
    name: r.chance(0.3) ? r.pick(MARKUP) : 'Sound ' + i,
    cfg: { shape: r.pick(SHAPES), shell: r.pick(SHELLS), size: 0.5 + Math.round(r.next() * 15) / 10,
      fills: [{ type: r.pick(FILLS), amount: 1 + r.int(70) }] },
    s,
  };
}

export function goodLibrary(r, n = r.int(5)) {
  return Array.from({ length: n }, (_, i) => goodSound(r, i));
}

// Every place inside v where a value could be replaced: [parent, key] pairs.
function slots(v, out = [], depth = 0) {
  if (v === null || typeof v !== 'object' || depth > 6) return out;
  for (const k of Object.keys(v)) {
    out.push([v, k]);
    slots(v[k], out, depth + 1);
  }
  return out;
}

/** A value with a few of its fields replaced, removed or added. */
export function mutateValue(r, v) {
  v = structuredClone(v);
  for (let m = 1 + r.int(3); m > 0; --m) {
    const all = slots(v);
    if (all.length === 0) return anyValue(r);
    const [parent, key] = r.pick(all);
    const c = r.int(4);
    if (c === 0 && !Array.isArray(parent)) delete parent[key];
    else if (c === 1 && typeof parent[key] === 'object' && parent[key] !== null && !Array.isArray(parent[key])) {
      put(parent[key], r.chance(0.5) ? r.pick(PROTO_KEYS) : oddText(r).slice(0, 30), anyValue(r));
    } else put(parent, key, anyValue(r));
  }
  return v;
}

/** Broken or stretched JSON text made from a good one. */
export function mutateText(r, text) {
  const at = r.int(text.length + 1);
  const c = r.int(9);
  if (c === 0) return text.slice(0, at);                                    // truncated
  if (c === 1) return text.slice(0, at) + r.pick(['{', '[', ']', '}', ',', '"', ':', 'NaN', '//', '\u0000']) + text.slice(at);
  if (c === 2) return '\ufeff' + text;                                      // a byte order mark
  if (c === 3) return text + r.pick([' x', '\n{}', ',', ' // end']);       // trailing garbage
  if (c === 4) {                                                            // a value nested deeper than any stack
    const n = r.pick([50, 3000, 20000, 100000]);
    const deep = r.chance(0.5) ? '['.repeat(n) + '1' + ']'.repeat(n) : '{"a":'.repeat(n) + '1' + '}'.repeat(n);
    const i = text.indexOf(':', at);
    if (i < 0) return deep;
    const j = text.slice(i + 1).search(/[,}\]]/);
    return j < 0 ? deep : text.slice(0, i + 1) + deep + text.slice(i + 1 + j);
  }
  if (c === 5) return text.replace(/"name": ?"[^"]*"/, '"name": ' + JSON.stringify(r.pick(MARKUP)) + ', "name": 5');
  if (c === 6) return text.replace(/\d+(\.\d+)?/, r.pick(['1e400', '-1e400', '1e-400', '00', '.5', '1.', '0x10']));
  if (c === 7) return text.replace(/"/g, "'");
  return text.slice(0, at) + text.slice(at + 1 + r.int(20));              // a hole
}

/** One hostile import file's text. */
export function importText(r) {
  const lib = goodLibrary(r, 1 + r.int(4));
  const base = r.chance(0.5) ? { shaker: 1, sounds: lib } : lib;
  const c = r.int(10);
  if (c === 0) return JSON.stringify(anyValue(r));
  if (c === 1) return JSON.stringify(base, null, r.int(3));
  if (c <= 5) return JSON.stringify(mutateValue(r, base), null, 1);
  if (c <= 8) return mutateText(r, JSON.stringify(base, null, 1));
  return mutateText(r, JSON.stringify(mutateValue(r, base)));
}

/** One hostile stored library text ("shaker.user"). */
export function libraryText(r) {
  const lib = goodLibrary(r);
  const c = r.int(8);
  if (c === 0) return JSON.stringify(anyValue(r));
  if (c <= 2) return JSON.stringify(lib);
  if (c <= 5) return JSON.stringify(mutateValue(r, lib));
  return mutateText(r, JSON.stringify(lib));
}
