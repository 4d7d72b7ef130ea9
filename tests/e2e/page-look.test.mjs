// The responsive layout, and screenshots of the playing instrument kept as artefacts for review.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launch, artifacts } from './harness.mjs';

let b;
before(async () => { b = await launch(); });
after(() => b.close());

const PHONE = { width: 390, height: 844, mobile: true };

const boxes = page => page.evaluate(() => {
  const r = id => { const e = document.getElementById(id).getBoundingClientRect(); return { x: e.x, y: e.y, r: e.right, b: e.bottom, w: e.width }; };
  const se = document.scrollingElement;
  return {
    presets: r('presetCol'), kit: r('kitCol'), work: r('work'), stage: r('stage'), cards: r('cards'), pads: r('pads'),
    saveOpen: r('saveOpen'),
    version: getComputedStyle(document.getElementById('version')).display !== 'none',
    scrolls: se.scrollHeight > se.clientHeight,
    sideways: se.scrollWidth > se.clientWidth,
    kitSideways: document.getElementById('kitCol').scrollWidth > document.getElementById('kitCol').clientWidth,
  };
});

// Everything that is cut off or hidden in a scrolled box: boxes that scroll (other than the lists
// that are meant to) and texts cut short.
const hiddenParts = page => page.evaluate(() => {
  const lists = new Set([document.getElementById('preList'), document.getElementById('kitCol')]);
  const found = [];
  const name = e => e.id || e.className || e.tagName;
  for (const e of document.querySelectorAll('main *')) {
    if (e.closest('[hidden]') || e.getClientRects().length === 0) continue;
    const cs = getComputedStyle(e);
    if (lists.has(e)) continue;
    if (/auto|scroll|hidden/.test(cs.overflowY) && e.scrollHeight > e.clientHeight + 1 && e.tagName !== 'CANVAS') {
      found.push('scrolls: ' + name(e));
    }
    const ownText = [...e.childNodes].some(n => n.nodeType === 3 && n.textContent.trim());
    if (ownText && e.scrollWidth > e.clientWidth + 1 && !e.closest('.pre')) found.push('cut: ' + e.textContent.trim());
  }
  return found;
});

test('three layouts by window width; nothing is cut or hidden in an inner scroll', async () => {
  const cases = [
    [1400, 900, 'wide'], [1400, 800, 'wide'], [1250, 800, 'wide'], [1181, 800, 'wide'], [1180, 800, 'middle'],
    [1150, 800, 'middle'], [1101, 800, 'middle'], [1100, 800, 'stacked'], [1000, 800, 'stacked'], [800, 800, 'stacked'],
    [390, 844, 'stacked'], [360, 640, 'stacked'],
  ];
  for (const [width, height, layout] of cases) {
    const page = await b.open({ width, height });
    const g = await boxes(page);
    const at = `${width}x${height}`;
    assert.equal(g.kitSideways, false, at);
    assert.equal(g.sideways, false, at);
    assert.deepEqual(await hiddenParts(page), [], at);
    if (layout === 'stacked') {
      // the instrument first, then the sounds, the kit and the controls
      assert.ok(g.stage.b <= g.pads.y && g.pads.b <= g.presets.y && g.presets.b <= g.kit.y && g.kit.b <= g.cards.y, at);
      assert.equal(g.version, false, at);
      assert.ok(g.pads.b <= height, `${at}: the pads are above the fold`);
      continue;
    }
    assert.equal(g.version, true, at);
    assert.ok(g.presets.r <= g.kit.x && g.presets.r <= g.stage.x, at);
    assert.ok(Math.abs(g.pads.x - g.stage.x) < 1 && g.pads.b <= height, `${at}: the pads are above the fold`);
    if (layout === 'wide') {
      assert.ok(g.kit.r <= g.work.x && g.kit.b > g.work.b && g.pads.y >= g.work.b - 1, at);
      assert.equal(g.scrolls, height < 800, at);
      assert.ok(g.saveOpen.b <= height, `${at}: "+ Save this sound" is in view`);
    } else {
      // the kit above the instrument, the controls under the pads; the page scrolls to them
      assert.ok(Math.abs(g.kit.x - g.stage.x) < 1 && g.kit.b <= g.stage.y && g.stage.b <= g.pads.y && g.pads.b <= g.cards.y, at);
    }
  }
});

test('labels fit from 1250 px; the cards fill their grid without a gap', async () => {
  for (const width of [1250, 1400, 1920]) {
    const page = await b.open({ width, height: 900 });
    const cut = await page.$$eval('.ctl label', ls => ls.filter(l => l.scrollWidth > l.clientWidth).map(l => l.textContent));
    assert.deepEqual(cut, [], `${width} px`);
    // two by two: each card's row holds another card, so no card stands alone beside empty space
    const cards = await page.$$eval('#cards .card', cs => cs.map(c => { const r = c.getBoundingClientRect(); return [Math.round(r.x), Math.round(r.y)]; }));
    assert.equal(new Set(cards.map(c => c[0])).size, 2, `${width} px`);
    assert.equal(new Set(cards.map(c => c[1])).size, 2, `${width} px`);
  }
});

test('a group heading never ends a column of the stacked list', async () => {
  for (const width of [1000, 800, 600]) {
    const page = await b.open({ width, height: 800 });
    const split = await page.$$eval('#preList .grp', hs => hs.filter(h => {
      const first = h.nextElementSibling.getBoundingClientRect(), r = h.getBoundingClientRect();
      return Math.abs(first.x - r.x) > 1 || first.y < r.y;
    }).map(h => h.textContent));
    assert.deepEqual(split, [], `${width} px`);
  }
});

test('on a phone the stage and pads come first, the pads are big and fully labelled, without key letters', async () => {
  const page = await b.open(PHONE);
  const g = await boxes(page);
  assert.ok(g.stage.y < 120 && g.pads.b < 844, JSON.stringify(g.pads));
  const pads = await page.$$eval('.pad', ps => ps.map(p => {
    const r = p.getBoundingClientRect(), lb = p.querySelector('.lb');
    return { w: r.width, h: r.height, full: lb.scrollWidth <= lb.clientWidth && lb.getBoundingClientRect().right <= r.right, key: getComputedStyle(p.querySelector('.k')).display };
  }));
  for (const p of pads) assert.deepEqual([p.w >= 44, p.h >= 44, p.full, p.key], [true, true, true, 'none'], JSON.stringify(p));
  // the title sits above the drawing, so the shaker never runs over the description
  const title = await page.evaluate(() => [document.getElementById('titleRow').getBoundingClientRect().bottom, document.getElementById('cv').getBoundingClientRect().top]);
  assert.ok(title[0] <= title[1] + 0.5, String(title));
  // with a mouse the letters are back
  const desk = await b.open({ width: 390, height: 844 });
  assert.equal(await desk.$eval('.pad .k', k => getComputedStyle(k).display), 'block');
});

test('the shaker cannot be dragged off the stage', async () => {
  for (const [width, height] of [[1400, 900], [390, 844]]) {
    const page = await b.open({ width, height });
    const cv = await page.locator('#cv').boundingBox();
    const cx = cv.x + cv.width / 2, cy = cv.y + cv.height / 2;
    await page.mouse.move(cx, cy);
    await page.mouse.down();
    await page.mouse.move(cx + 3000, cy - 3000, { steps: 4 });
    const far = (await page.evaluate(() => window.sent.filter(m => m.type === 'drag'))).at(-1);
    await page.mouse.up();
    // where the shell would be drawn, and how far from its centre it reaches
    const fit = await page.evaluate(([x, y]) => {
      state.frame = { version: -1, cx: x + 1, cy: y + 1, theta: 0, hits: 0, pos: new Float32Array(0) };   // a flick past the target
      const g = currentOutline().geom, S = viewScale(g, view.W, view.H);
      return { x: x * PX_PER_M + g.max[0] * S, y: y * PX_PER_M + g.max[1] * S, W: view.W / 2, H: view.H / 2 };
    }, [far.x, far.y]);
    assert.ok(far.active && far.x > 0 && far.y > 0, JSON.stringify(far));
    assert.ok(fit.x <= fit.W && fit.y <= fit.H, `${width}: ${JSON.stringify(fit)}`);
    // the drawing keeps a flicked shell on the stage too
    const drawn = await page.evaluate(() => {
      const lim = dragLimit();
      return [clamp(state.frame.cx, -lim.x, lim.x) === lim.x, clamp(state.frame.cy, -lim.y, lim.y) === lim.y];
    });
    assert.deepEqual(drawn, [true, true]);
  }
});

test('screenshots of the default sound playing', async () => {
  mkdirSync(artifacts, { recursive: true });
  for (const size of [{ width: 1400, height: 900 }, { width: 1150, height: 800 }, { width: 1000, height: 800 }, PHONE]) {
    const { width, height } = size;
    const page = await b.open({ ...size, start: true });
    await page.click('#startBtn');
    await page.waitForFunction(() => document.getElementById('start').style.display === 'none' || document.getElementById('start').hidden);
    // beads appear once the engine's layout and frames arrive, and sound once the pour has settled
    await page.waitForFunction(() => state.layout && state.frame && state.frame.version === state.layout.version && settleLeft() === 0);
    await page.locator('.pad[data-kind="alt"]').dispatchEvent('pointerdown');
    await page.waitForTimeout(250);
    await page.screenshot({ path: join(artifacts, `page-${width}x${height}.png`) });
    await page.screenshot({ path: join(artifacts, `page-${width}x${height}-full.png`), fullPage: true });
    assert.deepEqual(page.errors, []);
  }
});
