// The responsive layout, and screenshots of the playing instrument kept as artefacts for review.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launch, artifacts } from './harness.mjs';

let b;
before(async () => { b = await launch(); });
after(() => b.close());

const boxes = page => page.evaluate(() => {
  const r = id => { const e = document.getElementById(id).getBoundingClientRect(); return { x: e.x, y: e.y, r: e.right, b: e.bottom }; };
  const se = document.scrollingElement;
  return {
    presets: r('presetCol'), kit: r('kitCol'), work: r('work'), pads: r('pads'),
    version: getComputedStyle(document.getElementById('version')).display !== 'none',
    scrolls: se.scrollHeight > se.clientHeight,
    kitSideways: document.getElementById('kitCol').scrollWidth > document.getElementById('kitCol').clientWidth,
  };
});

test('three layouts by window width', async () => {
  const cases = [
    [1400, 'wide'], [1181, 'wide'], [1180, 'middle'], [1101, 'middle'], [1100, 'stacked'], [800, 'stacked'],
  ];
  for (const [width, layout] of cases) {
    const page = await b.open({ width, height: 800 });
    const g = await boxes(page);
    const at = `${width} px`;
    assert.equal(g.kitSideways, false, at);
    if (layout === 'stacked') {
      assert.ok(g.presets.b <= g.kit.y && g.kit.b <= g.work.y && g.work.b <= g.pads.y, at);
      assert.equal(g.version, false, at);
      assert.equal(g.scrolls, true, at);
      continue;
    }
    assert.equal(g.version, true, at);
    assert.equal(g.scrolls, false, at);
    assert.ok(g.presets.r <= g.kit.x && g.presets.r <= g.work.x, at);
    assert.ok(Math.abs(g.pads.x - g.work.x) < 1 && g.pads.y >= g.work.b && g.pads.b <= 800, at);
    if (layout === 'wide') assert.ok(g.kit.r <= g.work.x && g.kit.b > g.work.b, at);
    else assert.ok(Math.abs(g.kit.x - g.work.x) < 1 && g.kit.b <= g.work.y, at);
  }
});

test('long names end in an ellipsis; fill captions wrap without moving the faces', async () => {
  const long = [{ name: 'A very long name for a saved sound that goes on', cfg: { shape: 'egg', shell: 'wood', fills: [] }, s: {} }];
  const page = await b.open({ storage: { 'shaker.user': JSON.stringify(long) } });
  const nm = await page.evaluate(() => {
    const e = [...document.querySelectorAll('#preList .pre .nm')].at(-1);
    return { cut: e.scrollWidth > e.clientWidth, one: e.getBoundingClientRect().height < 24 };
  });
  assert.deepEqual(nm, { cut: true, one: true });
  const tops = await page.$$eval('#fillTiles .mt', ts => ts.map(t => Math.round(t.querySelector('.face').getBoundingClientRect().y)));
  assert.equal(new Set(tops.slice(0, 4)).size, 1);
  assert.equal(new Set(tops.slice(4)).size, 1);
});

test('screenshots of the default sound playing', async () => {
  mkdirSync(artifacts, { recursive: true });
  for (const [width, height] of [[1400, 900], [1150, 800], [1000, 800]]) {
    const page = await b.open({ width, height, start: true });
    await page.click('#startBtn');
    await page.waitForFunction(() => document.getElementById('start').style.display === 'none' || document.getElementById('start').hidden);
    // beads appear once the engine's layout and frames arrive; then play a stroke
    await page.waitForFunction(() => state.layout && state.frame && state.frame.version === state.layout.version, null, { timeout: 10000 })
      .catch(() => {});
    await page.click('.pad[data-kind="alt"]');
    await page.waitForTimeout(250);
    await page.screenshot({ path: join(artifacts, `page-${width}x${height}.png`) });
    if (width <= 1100) {   // the stacked page scrolls: keep the whole of it too
      await page.screenshot({ path: join(artifacts, `page-${width}x${height}-full.png`), fullPage: true });
    }
    assert.deepEqual(page.errors, []);
  }
});
