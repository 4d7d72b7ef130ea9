// The page opened from disk in Debian's chromium plays on its own: Start makes the audio graph with
// the script engine in a worklet, a stroke reaches the analyser, and a new configuration brings a
// new layout (made by the configuration builder, off the audio thread) that plays, and a calibration
// answer. The same with the physics in a worker.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const CHROMIUM = '/usr/bin/chromium';
const ARGS = ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--no-first-run', '--autoplay-policy=no-user-gesture-required'];

let dir, pageUrl, context;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'dazive-audio-'));
  const html = join(dir, 'index.html');
  execFileSync(process.execPath, [join(root, 'page', 'build.mjs'), html]);
  pageUrl = pathToFileURL(html).href;
  context = await chromium.launchPersistentContext(join(dir, 'profile'), { executablePath: CHROMIUM, headless: true, args: ARGS });
});

after(async () => {
  if (context) await context.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// Starts audio with the physics in the worklet or in a worker, and collects what the engine reports.
async function startPage(usePhysicsWorker) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(pageUrl);
  await page.evaluate((flag) => {
    USE_PHYSICS_WORKER = flag;
    window.__seen = { layouts: [], frames: 0 };
    // watch the engine's messages on their way to the page
    const route = routeEngineMsg;
    routeEngineMsg = (msg) => {
      if (msg && msg.type === 'layout') window.__seen.layouts.push({ version: msg.version, N: msg.N });
      if (msg && msg.type === 'frame') window.__seen.frames += 1;
      route(msg);
    };
  }, usePhysicsWorker);
  await page.click('#startBtn');
  await page.waitForFunction(() => audioCtx && engineNode && analyser, null, { timeout: 10000 });
  return { page, errors };
}

// Largest analyser sample over `ms` milliseconds.
function peakOver(page, ms) {
  return page.evaluate(async (ms) => {
    const buf = new Float32Array(analyser.fftSize);
    let peak = 0;
    const end = performance.now() + ms;
    while (performance.now() < end) {
      analyser.getFloatTimeDomainData(buf);
      for (const x of buf) peak = Math.max(peak, Math.abs(x));
      await new Promise((r) => setTimeout(r, 10));
    }
    return peak;
  }, ms);
}

// Strokes until one is heard: a busy machine may stretch the worker's warm-up past 1.5 s.
async function strokeHeard(page) {
  let peak = 0;
  for (let tries = 0; tries < 30 && peak <= 1e-3; ++tries) {
    await page.evaluate(() => send({ type: 'trigger', kind: 'alt', vel: 1, sharp: 1 }));
    peak = await peakOver(page, 400);
  }
  assert.ok(peak > 1e-3, `analyser peak after a stroke: ${peak}`);
  return true;
}

for (const usePhysicsWorker of [false, true]) {
  test(`a stroke sounds and a new configuration is laid out and calibrated (physics worker ${usePhysicsWorker ? 'on' : 'off'})`, { skip: !existsSync(CHROMIUM) && 'no /usr/bin/chromium' }, async () => {
    const { page, errors } = await startPage(usePhysicsWorker);
    assert.equal(await page.evaluate(() => physWorker !== null), usePhysicsWorker);
    assert.equal(await page.evaluate(() => builderWorker !== null), true, 'configurations are made off the audio thread');
    assert.equal(await page.evaluate(() => document.getElementById('start').style.display), 'none');
    // the first layout arrives with the engine; the warm-up is silent
    await page.waitForFunction(() => window.__seen.layouts.length > 0, null, { timeout: 5000 });
    await page.waitForTimeout(1600);
    assert.ok(await strokeHeard(page));
    assert.ok(await page.evaluate(() => window.__seen.frames) > 0, 'frames reach the page');

    const before = await page.evaluate(() => ({ id: calibReqId, version: window.__seen.layouts.at(-1).version }));
    await page.evaluate(() => {
      state.params.calib = -1;
      send({ type: 'config', cfg: { shape: 'tube', shell: 'bamboo', size: 1, fills: [{ type: 'rice', amount: 20 }], maxParticles: 300 } });
      state.cfg = { shape: 'tube', shell: 'bamboo', size: 1, fills: [{ type: 'rice', amount: 20 }] };
      calibrate();
    });
    await page.waitForFunction((v) => window.__seen.layouts.some((l) => l.version > v), before.version, { timeout: 5000 });
    const layout = await page.evaluate(() => window.__seen.layouts.at(-1));
    assert.equal(layout.version, before.version + 1);
    assert.ok(layout.N > 0 && layout.N <= 300);
    // the configuration made by the builder is the one that plays
    await page.waitForTimeout(1600);
    assert.ok(await strokeHeard(page));
    await page.waitForFunction(() => state.params.calib > 0, null, { timeout: 20000 });
    assert.equal(await page.evaluate(() => calibReqId), before.id + 1);
    assert.deepEqual(errors, []);
    await page.close();
  });
}
