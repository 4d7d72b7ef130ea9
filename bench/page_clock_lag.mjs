// How far the page's audio clock falls behind the wall clock while a player works the page, in
// Debian's Chromium: a scripted session of preset switches, size changes and shaker drags. When a
// render quantum takes longer than its share of real time (a configuration built on the audio
// thread, garbage collection there, a stroke's physics), the clock stalls and the player hears a
// dropout.
//
// A tap worklet after the engine reports the audio clock (its currentFrame) every 8 quanta to a
// worker, which timestamps each report on its own thread, so a busy main thread does not pass for
// a late audio clock. The lag at a report is how much more wall time than audio time has passed
// since the best-aligned report of its phase (or of the second before it); each phase's worst lag
// is printed, then the session's.
//
//   node bench/page_clock_lag.mjs [--worker] [--load N] [--rounds N]
//     --worker   physics in the physics worker (USE_PHYSICS_WORKER)
//     --load N   N busy processes beside the browser, for a loaded machine
//     --rounds N repeat the session N times (default 1); the figures are the worst over the rounds
//     --trace F  write each report (wall ms, audio frame) and the phase marks to F, for a closer look
import { chromium } from 'playwright-core';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const ARGS = ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--no-first-run', '--autoplay-policy=no-user-gesture-required'];

const argv = process.argv.slice(2);
const option = (name, fallback) => {
  const i = argv.indexOf(name);
  return i >= 0 && i + 1 < argv.length ? Number(argv[i + 1]) : fallback;
};
const useWorker = argv.includes('--worker');
const load = option('--load', 0);
const rounds = Math.max(1, option('--rounds', 1));
const traceFile = argv.includes('--trace') ? argv[argv.indexOf('--trace') + 1] : null;

const TAP = `
registerProcessor('clock-tap', class extends AudioWorkletProcessor {
  constructor() { super(); this.n = 0; this.port.onmessage = (e) => { this.out = e.data; }; }
  process() {
    if (this.out && ++this.n % 8 === 0) this.out.postMessage(currentFrame);
    return true;
  }
});`;

const STAMPER = `
const seen = [];
self.onmessage = (e) => {
  if (e.data === 'take') { self.postMessage(seen.splice(0)); return; }
  e.ports[0].onmessage = (m) => seen.push([performance.timeOrigin + performance.now(), m.data]);
};`;

// Puts the tap after the engine and the stamping worker beside it; the page keeps the worker in
// window.__stamper.
async function installTap(page) {
  await page.evaluate(async ([tap, stamper]) => {
    await audioCtx.audioWorklet.addModule('data:text/javascript;base64,' + btoa(tap));
    const node = new AudioWorkletNode(audioCtx, 'clock-tap', { numberOfInputs: 1, numberOfOutputs: 1 });
    engineNode.connect(node);
    node.connect(audioCtx.destination); // silent: a tap writes nothing
    const worker = new Worker(URL.createObjectURL(new Blob([stamper], { type: 'application/javascript' })));
    const channel = new MessageChannel();
    worker.postMessage(null, [channel.port2]);
    node.port.postMessage(channel.port1, [channel.port1]);
    window.__stamper = worker;
  }, [TAP, STAMPER]);
}

const takeStamps = (page) => page.evaluate(() => new Promise((resolve) => {
  window.__stamper.onmessage = (e) => resolve(e.data);
  window.__stamper.postMessage('take');
}));

const wallNow = (page) => page.evaluate(() => performance.timeOrigin + performance.now());

// The phases of one session; each returns when its last action is done.
const PHASES = [
  ['idle', async (page) => { await page.waitForTimeout(3000); }],
  ['preset switches', async (page) => {
    const rows = page.locator('#preList [role=option]');
    const count = Math.min(await rows.count(), 12);
    for (let i = 0; i < count; ++i) {
      await rows.nth(i).click();
      await page.waitForTimeout(600);
    }
  }],
  ['size changes', async (page) => {
    const size = page.locator('input[aria-label="Size"]');
    for (const v of ['2', '0.5', '1.6', '0.8', '2', '1']) {
      await size.fill(v);
      await page.waitForTimeout(700);
    }
  }],
  ['shaker drags', async (page) => {
    const box = await page.locator('#cv').boundingBox();
    const cx = box.x + box.width / 2, cy = box.y + box.height / 2;
    for (let d = 0; d < 3; ++d) {
      await page.mouse.move(cx, cy);
      await page.mouse.down();
      for (let i = 0; i < 120; ++i) {
        const a = i * 0.35;
        await page.mouse.move(cx + 160 * Math.cos(a), cy + 90 * Math.sin(2 * a));
        await page.waitForTimeout(16);
      }
      await page.mouse.up();
      await page.waitForTimeout(500);
    }
  }],
];

// Worst lag (ms) of the stamps within [from, to): wall time past audio time, against the best
// alignment seen from a second before `from` on. A stall that the clock never makes up shows in
// the phase where it happened, not in every later one.
function worstLag(stamps, sr, from, to) {
  let best = Infinity, worst = 0;
  for (const [wall, frame] of stamps) {
    if (wall < from - 1000 || wall >= to) continue;
    const offset = wall - frame * 1000 / sr;
    best = Math.min(best, offset);
    if (wall >= from) worst = Math.max(worst, offset - best);
  }
  return worst;
}

async function session(browser, url) {
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.addInitScript((flag) => { window.__physicsWorker = flag; }, useWorker);
  await page.goto(url);
  await page.evaluate(() => { USE_PHYSICS_WORKER = window.__physicsWorker; });
  await page.click('#startBtn');
  await page.waitForFunction(() => audioCtx && engineNode && analyser && audioCtx.state === 'running', null, { timeout: 60000 });
  await installTap(page);
  await page.waitForTimeout(2000); // the first pour settles
  const sr = await page.evaluate(() => audioCtx.sampleRate);
  const marks = [];
  for (const [name, run] of PHASES) {
    const from = await wallNow(page);
    await run(page);
    await page.waitForTimeout(300); // reports of the phase's last quanta arrive
    marks.push([name, from, await wallNow(page)]);
  }
  const stamps = await takeStamps(page);
  await page.close();
  if (errors.length > 0) throw new Error('page errors: ' + errors.join('; '));
  if (stamps.length < 100) throw new Error(`the audio clock reported ${stamps.length} times only`);
  if (traceFile) {
    const lines = stamps.map(([wall, frame]) => `${wall.toFixed(2)} ${frame}`);
    for (const [name, from, to] of marks) lines.push(`# ${name} ${from.toFixed(2)} ${to.toFixed(2)}`);
    writeFileSync(traceFile, lines.join('\n') + '\n');
  }
  const lags = marks.map(([name, from, to]) => [name, worstLag(stamps, sr, from, to)]);
  lags.push(['session', Math.max(...lags.map(([, lag]) => lag))]);
  return lags;
}

const dir = mkdtempSync(join(tmpdir(), 'dazive-lag-'));
const busy = [];
let browser = null;
try {
  const html = join(dir, 'index.html');
  execFileSync(process.execPath, [join(root, 'page', 'build.mjs'), html]);
  for (let i = 0; i < load; ++i) busy.push(spawn(process.execPath, ['-e', 'for (;;) {}'], { stdio: 'ignore' }));
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ARGS });
  const worst = new Map();
  for (let r = 0; r < rounds; ++r) {
    for (const [name, lag] of await session(browser, pathToFileURL(html).href)) {
      worst.set(name, Math.max(worst.get(name) ?? 0, lag));
    }
  }
  const mode = useWorker ? 'physics_worker' : 'worklet';
  for (const [name, lag] of worst) console.log(`audio_clock_lag_ms ${mode} ${name.replace(/ /g, '_')} ${lag.toFixed(1)}`);
} finally {
  if (browser) await browser.close();
  for (const p of busy) p.kill();
  rmSync(dir, { recursive: true, force: true });
}
