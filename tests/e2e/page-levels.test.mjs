// Start and levels in a browser with the page's own audio: the settle of a fresh pour is shown,
// factory presets play at their measured level at once, only the newest calibration request is
// measured, and a saved sound keeps the gain measured for it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from './harness.mjs';
import { loadEngine } from '../page/load-engine.mjs';

let b;
before(async () => { b = await launch(); });
after(() => b.close());

// Starts the page's audio and records every calibration the worker is asked for and every gain
// the engine is sent.
async function started(opts = {}) {
  const page = await b.open({ ...opts, start: true });
  await page.click('#startBtn');
  await page.waitForFunction(() => document.getElementById('start').style.display === 'none');
  await page.evaluate(() => {
    window.gains = [];
    const post = engineNode.port.postMessage.bind(engineNode.port);
    engineNode.port.postMessage = m => { if (m.type === 'param' && m.name === 'calib') window.gains.push(m.value); post(m); };
    window.measured = [];
    const run = runCalibration;
    runCalibration = () => {
      const w = calibWorker;
      run();
      if (calibWorker && calibWorker !== w && !calibWorker.watched) {
        const post = calibWorker.postMessage.bind(calibWorker);
        calibWorker.postMessage = m => { window.measured.push(m.id); post(m); };
        calibWorker.watched = true;
        window.measured.push(calibRunning.id);   // the first request went out before the watch
      }
    };
  });
  return page;
}

test('the settle of a fresh pour shows on the stage, and a stroke during it is answered', async () => {
  const page = await started();
  // everything in one task, so the audio clock cannot run out the settle in between
  const during = await page.evaluate(() => {
    send({ type: 'config', cfg: currentEngineConfig() });
    const left = settleLeft();
    showSettle();
    fire('alt', 1, 1);
    const box = document.getElementById('settle');
    return { left, shown: !box.hidden, nudged: box.classList.contains('nudge'), bar: parseFloat(document.getElementById('settleBar').style.width) };
  });
  assert.ok(during.left > 1.4 && during.left < 1.5 + 1e-9, String(during.left));   // 1.5 s of audio clock, in floating point
  assert.deepEqual([during.shown, during.nudged], [true, true]);
  assert.ok(during.bar >= 0 && during.bar < 10, String(during.bar));
  // it goes once the beads have settled
  await page.waitForFunction(() => settleLeft() === 0 && document.getElementById('settle').hidden);
  // a new preset pours anew, and settles anew
  const before = await page.evaluate(() => settleUntil);
  await page.click('#pre-1');
  await page.waitForFunction(() => configTimer === null);
  assert.ok(await page.evaluate(() => settleUntil) > before);
  assert.deepEqual(page.errors, []);
});

// The page's build measures the factory gains with this source's engine under node. Chromium's
// Math functions round some results differently from node's, and the shaker is chaotic, so the
// browser's own measurement of the same configuration lands near, not on, the same gain (within
// 1.3 dB over all 34 presets at both rates when this was written).
const BROWSER_SPREAD_DB = 1.5;

test('factory presets play at their measured level at once, measured with the current engine', async () => {
  const engine = loadEngine();
  const page = await started();
  for (const name of ['Soft Egg', 'Seed Maraca', 'Steel Rattle Ball', 'Classic Egg']) {
    await page.click(`#preList .pre:has(.nm:text-is("${name}"))`);
    await page.waitForFunction(() => configTimer === null);
    const { calib, last, cfg, sr, inBrowser } = await page.evaluate(() => ({
      calib: state.params.calib, last: window.gains.at(-1), cfg: currentEngineConfig(), sr: audioCtx.sampleRate,
      inBrowser: calibrateConfig(currentEngineConfig(), audioCtx.sampleRate),
    }));
    const built = engine.calibrateConfig(cfg, sr);
    assert.deepEqual([calib, last], [built, built], name);
    assert.ok(Math.abs(20 * Math.log10(inBrowser / built)) < BROWSER_SPREAD_DB, `${name}: ${inBrowser} measured here, ${built} built`);
  }
  assert.equal(await page.evaluate(() => calibWorker), null, 'no measurement was needed');
});

test('only the newest calibration request is measured; older answers are never applied', async () => {
  const page = await started();
  const ids = await page.evaluate(() => {
    window.gains.length = 0;
    const ids = [];
    for (const size of [1.05, 1.1, 1.15, 1.2, 1.25]) {   // five edits faster than one measurement
      state.cfg.size = size;
      calibrate();
      ids.push(calibReqId);
    }
    return ids;
  });
  await page.waitForFunction(() => calibRunning === null && calibWaiting === null && window.gains.length > 0);
  const { measured, gains, want } = await page.evaluate(() => ({
    measured: window.measured, gains: window.gains,
    want: calibrateConfig(currentEngineConfig(), audioCtx.sampleRate),
  }));
  assert.deepEqual(measured, [ids[0], ids[4]]);
  assert.deepEqual(gains, [want]);
  // the skipped ones cost nothing later; the measured ones are kept for this visit
  await page.evaluate(() => { state.cfg.size = 1.05; calibrate(); });
  assert.equal(await page.evaluate(() => calibRunning), null);
});

test('a saved sound keeps the gain measured for it', async () => {
  const page = await started();
  await page.evaluate(() => { state.cfg.size = 1.3; calibrate(); });
  await page.waitForFunction(() => calibRunning === null && window.gains.length > 0);
  // saved while its gain is known: the entry carries it
  await page.click('#saveOpen');
  await page.fill('#saveName', 'Big egg');
  await page.press('#saveName', 'Enter');
  const { entry, gain, rate } = await page.evaluate(() => ({ entry: userPresets[0], gain: state.params.calib, rate: String(audioCtx.sampleRate) }));
  assert.deepEqual(entry.calib, { [rate]: gain });
  assert.equal(entry.cfg.size, 1.3);
  // saved while it is still being measured: the gain joins the entry when it comes
  await page.evaluate(() => { state.cfg.size = 1.35; markEdited(); calibrate(); doSave(); });
  await page.waitForFunction(() => calibRunning === null && userPresets[1].calib);
  const second = await page.evaluate(() => [userPresets[1].calib, state.params.calib, JSON.parse(localStorage.getItem('shaker.user'))[1].calib]);
  assert.deepEqual(second[0], { [rate]: second[1] });
  assert.deepEqual(second[2], second[0]);
  // another visit: the saved sound plays at its level the moment it loads
  const stored = await page.evaluate(() => localStorage.getItem('shaker.user'));
  const next = await started({ storage: { 'shaker.user': stored } });
  const atOnce = await next.evaluate(() => { document.getElementById('usr-0').click(); return state.params.calib; });
  assert.equal(atOnce, gain);
});
