// Pure parts of the instrument page: fills, presets, the library file, icons, outline, input maps.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import vm from 'node:vm';
import { uiContext, run } from './ui-context.mjs';

test('oneFill keeps the biggest known fill at the total amount, capped at 70', () => {
  const ctx = uiContext();
  const cases = [
    ['[]', [{ type: 'steel3', amount: 30 }]],
    ['null', [{ type: 'steel3', amount: 30 }]],
    ['[{type:"rice",amount:30},{type:"sand",amount:50}]', [{ type: 'sand', amount: 70 }]],
    ['[{type:"rice",amount:40},{type:"sand",amount:40}]', [{ type: 'rice', amount: 70 }]],
    ['[{type:"rice",amount:10},{type:"sand",amount:15}]', [{ type: 'sand', amount: 25 }]],
    ['[{type:"gravel",amount:50},{type:"rice",amount:0},{type:"shot2",amount:12}]', [{ type: 'shot2', amount: 12 }]],
    ['[{type:"Steel3",amount:20},null,"x"]', [{ type: 'steel3', amount: 30 }]],
  ];
  for (const [input, want] of cases) assert.deepEqual(run(ctx, `oneFill(${input})`), want, input);
});

test('factory presets: 34 sounds in five groups, in table order, all playable', () => {
  const ctx = uiContext();
  const groups = run(ctx, 'PRESETS.map(p => p.g).filter((g, i, a) => g !== a[i - 1])');
  assert.deepEqual(groups, ['Eggs', 'Shakers and tubes', 'Maracas', 'Jars and boxes', 'Balls and oddities']);
  assert.equal(run(ctx, 'PRESETS.length'), 34);
  assert.deepEqual(run(ctx, 'PRESETS.filter(p => p.g === "Eggs").map(p => p.name)'),
    ['Classic Egg', 'Soft Egg', 'Rice Egg', 'Lead Egg', 'Wooden Egg', 'Crystal Egg', 'Tiny Egg', 'Goose Egg']);
  assert.deepEqual(run(ctx, 'PRESETS[PRESETS.length - 1]'), {
    g: 'Balls and oddities', name: 'Glass Bowl of Marbles', shape: 'ball', shell: 'glass', size: 1.8,
    fills: [['glass6', 18]], s: { grip: 0.1 },
  });
  const bad = run(ctx, `PRESETS.filter(p => !isShapeKey(p.shape) || !isShellKey(p.shell) || p.fills.length !== 1
    || !isFillKey(p.fills[0][0]) || !(p.size >= 0.5 && p.size <= 2)
    || Object.keys(p.s || {}).some(k => !SOUND_KEYS.includes(k))).map(p => p.name)`);
  assert.deepEqual(bad, []);
});

test('the description names shell, container and fill', () => {
  const ctx = uiContext();
  const cases = [
    ['{shape:"egg",shell:"plastic",fills:[{type:"steel3",amount:30}]}', 'Plastic egg shaker, 3mm steel beads'],
    ['{shape:"tube",shell:"wood",fills:[{type:"sand",amount:30}]}', 'Wood tube shaker (ganza), coarse sand'],
    ['{shape:"maraca",shell:"gourd",fills:[]}', 'Gourd maraca, empty'],
    ['{shape:"box",shell:"glass",fills:[{type:"rice",amount:1},{type:"wood10",amount:1}]}', 'Glass box shaker, rice + 10mm wooden beads'],
  ];
  for (const [cfg, want] of cases) assert.equal(run(ctx, `describeText(${cfg})`), want);
});

test('the fill summary gives the cavity, the count and the stand-in beads', () => {
  const ctx = uiContext();
  const lines = run(ctx, `fillInfoLines({ volume: 0.0000982, N: 340, slots: [
    { key: 'steel3', count: 300, real: 420, mult: 1.4 }, { key: 'rice', count: 40, real: 42, mult: 1.05 }] })`);
  assert.deepEqual(lines, ['Cavity 98.2 cm3, 340 particles',
    '3mm steel beads: 300 (each stands in for 1.4, ~420 real)', 'Rice: 40']);
});

test('stored library: anything but a JSON list is an empty library; fills are reduced', () => {
  const ctx = uiContext();
  for (const text of ['null', '"[]"', '{"sounds":[]}', 'not json', '{']) {
    assert.deepEqual(run(ctx, `parseLibrary(${JSON.stringify(text)})`), [], text);
  }
  assert.deepEqual(run(ctx, 'parseLibrary(null)'), []);
  const lib = run(ctx, `parseLibrary(JSON.stringify([{ name: 'Old', extra: 7, cfg: { shape: 'egg', shell: 'wood',
    fills: [{ type: 'rice', amount: 20 }, { type: 'sand', amount: 30 }] } }, { name: 'No cfg' }]))`);
  assert.deepEqual(lib, [
    { name: 'Old', extra: 7, cfg: { shape: 'egg', shell: 'wood', fills: [{ type: 'sand', amount: 50 }] } },
    { name: 'No cfg' },
  ]);
});

test('import: accepted sounds, skipped entries, and files that add nothing', () => {
  const ctx = uiContext();
  const good = { name: 'Mine', cfg: { shape: 'ball', shell: 'steel', size: 1, fills: [{ type: 'rice', amount: 20 }] }, s: { grip: 0.2 }, note: 'kept' };
  const cases = [
    ['an export file', { shaker: 1, sounds: [good, good] }, 2],
    ['a bare list', [good], 1],
    ['unknown container or shell skipped', [good, { ...good, cfg: { ...good.cfg, shape: 'vase' } },
      { ...good, cfg: { ...good.cfg, shell: 'Steel' } }], 1],
    ['unnamed or cfg-less entries skipped', [{ ...good, name: '' }, { name: 'x' }, null, 5, good], 1],
    ['an object without sounds', { shaker: 1 }, 0],
    ['a number', 5, 0],
    ['not JSON', 'oops{', null],
    ['JSON null', null, null],
    ['sounds that is not a list', { sounds: { a: good } }, null],
    ['an acceptable entry with fills not a list', [good, { ...good, cfg: { ...good.cfg, fills: 'rice' } }], null],
  ];
  for (const [name, data, want] of cases) {
    const text = name === 'not JSON' ? data : JSON.stringify(data);
    const got = run(ctx, `parseImport(${JSON.stringify(text)})`);
    assert.equal(got === null ? null : got.length, want, name);
  }
  const [entry] = run(ctx, `parseImport(${JSON.stringify(JSON.stringify([{ ...good, cfg: { ...good.cfg, fills: [] } }]))})`);
  assert.deepEqual(entry.cfg.fills, [{ type: 'steel3', amount: 30 }]);
  assert.equal(entry.note, 'kept');
  assert.deepEqual(run(ctx, '[0, 1, 3].map(importMessage)'), ['Imported 0 sounds', 'Imported 1 sound', 'Imported 3 sounds']);
});

test('export writes the library as a versioned object, indented by one space', () => {
  const ctx = uiContext();
  const text = run(ctx, 'exportText([{ name: "A", cfg: { shape: "egg" } }])');
  assert.equal(text, '{\n "shaker": 1,\n "sounds": [\n  {\n   "name": "A",\n   "cfg": {\n    "shape": "egg"\n   }\n  }\n ]\n}');
});

test('a deletion is confirmed only by a second click on the same sound within 2 s', () => {
  const ctx = uiContext();
  ctx.renderPresets = () => {};   // the rows show the armed sound; the list is not part of this
  ctx.announce = () => {};
  vm.runInContext('var a = { name: "A" }, twin = { name: "A" }, b = { name: "B" }', ctx);
  const steps = [
    ['first click arms', 'confirmDelete(a)', 0, false],
    ['second click within 2 s deletes', 'confirmDelete(a)', 1999, true],
    ['next click arms again', 'confirmDelete(a)', 0, false],
    ['too late', 'confirmDelete(a)', 2001, false],
    ['a sound of the same name arms for itself', 'confirmDelete(twin)', 100, false],
    ['the first one is no longer armed', 'confirmDelete(a)', 100, false],
    ['then that sound confirms', 'confirmDelete(a)', 100, true],
  ];
  for (const [name, code, waitMs, want] of steps) {
    ctx.advance(waitMs);
    assert.equal(run(ctx, code), want, name);
  }
});

test('fill heap icons are the same on every load and keep their grains apart', () => {
  const a = uiContext(), b = uiContext();
  const minFactor = { rice: 1.6 };
  for (const key of run(a, 'FILLS.map(f => f.key)')) {
    const svg = run(a, `fillIcon("${key}")`);
    assert.equal(svg, run(b, `fillIcon("${key}")`), key);
    const grains = [...svg.matchAll(/<(?:circle|ellipse) cx="([\d.]+)" cy="([\d.]+)"/g)].map(m => [+m[1], +m[2]]);
    assert.ok(grains.length >= 2 && grains.length <= 90, `${key}: ${grains.length} grains`);
    const r = run(a, `FILL_GRAIN["${key}"]`);
    for (let i = 0; i < grains.length; i++) {
      const [x, y] = grains[i];
      assert.ok(x >= r && x <= 40 - r && y <= 38 && y >= 37 - (19 - Math.abs(x - 20)) * 1.25 - 0.1, `${key} grain ${i} inside`);
      if (i) assert.ok(y >= grains[i - 1][1], `${key} drawn top first`);
      for (let j = 0; j < i; j++) {
        const d = Math.hypot(x - grains[j][0], y - grains[j][1]);
        assert.ok(d >= r * (minFactor[key] || 1.85) - 0.15, `${key} grains ${j},${i} apart`);
      }
    }
  }
  assert.match(run(a, 'fillIcon("wood10")'), /stroke="#7a4f27"/);
  assert.match(run(a, 'fillIcon("sand")'), /r="\d+\.\d\d" fill="#(d9c08c|b99a62|ecd9aa)"/);
});

test('the outline runs counter-clockwise along the cavity wall of the middle slice', () => {
  const ctx = uiContext();
  const cases = [['ball', 1], ['egg', 1], ['tube', 1.5], ['box', 0.5]];
  for (const [shape, size] of cases) {
    const res = run(ctx, `(() => {
      const g = buildGeom(findShape("${shape}"), ${size});
      const pts = shapeOutline(g, 180);
      return { n: pts.length, g, pts, d: pts.map(([x, y]) => sdf(g, x, y, 0, [0, 0, 0])) };
    })()`);
    assert.equal(res.n, 180);
    for (const d of res.d) assert.ok(Math.abs(d) < 1e-6, `${shape}: ${d} off the wall`);
    const [x0, y0] = res.pts[0], [x45, y45] = res.pts[45];
    assert.ok(Math.abs(y0) < 1e-12 && x0 > res.g.cx, `${shape} starts on +x`);
    assert.ok(y45 > 0 && Math.abs(x45 - res.g.cx) < 1e-9, `${shape} a quarter turn later points up`);
  }
  const ball = run(ctx, 'shapeOutline(buildGeom(findShape("ball"), 1), 12).map(([x, y]) => Math.hypot(x, y))');
  for (const r of ball) assert.ok(Math.abs(r - 0.024) < 1e-9);
});

test('stroke length by octave, pad force by height', () => {
  const ctx = uiContext();
  const sharp = run(ctx, '[4, 5, 6, 3].map(octSharp)');
  [1, Math.SQRT1_2, 0.5, Math.SQRT2].forEach((want, i) => assert.ok(Math.abs(sharp[i] - want) < 1e-12));
  // pad from y 100 to 162
  const cases = [[162, 0.35], [100, 1], [131, 0.675], [170, 0.35], [90, 1]];
  for (const [y, want] of cases) assert.ok(Math.abs(run(ctx, `padVel(${y}, 100, 62)`) - want) < 1e-12, `y ${y}`);
});

test('stored room length and pan are used only when they are numbers in range', () => {
  const ctx = uiContext();
  const cases = [['2.5', 0.4, 5, 2.5], ['0.3', 0.4, 5, null], ['abc', 0.4, 5, null], [null, 0.4, 5, null],
    ['', -1, 1, null], ['-1', -1, 1, -1], ['1.01', -1, 1, null]];
  for (const [text, lo, hi, want] of cases) assert.equal(run(ctx, `storedNumber(${JSON.stringify(text)}, ${lo}, ${hi})`), want, String(text));
});
