import { launch } from '../harness.mjs';
const b = await launch();
const page = await b.open({ start: true });
await page.evaluate(() => {
  window.__t0 = 0;
});
const t0 = Date.now();
await page.click('#startBtn');
await page.waitForFunction(() => audioCtx && engineNode && analyser);
console.log('started after', Date.now() - t0, 'ms; calibWorker', await page.evaluate(() => calibWorker !== null), 'calib', await page.evaluate(() => state.params.calib));
// strokes every 100 ms until one is heard
const heard = await page.evaluate(async () => {
  const buf = new Float32Array(analyser.fftSize);
  const t = performance.now();
  for (let i = 0; i < 100; i++) {
    send({ type: 'trigger', kind: 'alt', vel: 1, sharp: 1 });
    const end = performance.now() + 100;
    while (performance.now() < end) {
      analyser.getFloatTimeDomainData(buf);
      if (buf.some(x => Math.abs(x) > 1e-3)) return [performance.now() - t, audioCtx.currentTime];
      await new Promise(r => setTimeout(r, 5));
    }
  }
  return null;
});
console.log('first heard after start resolved', heard);
async function level(kind, vel, master) {
  return page.evaluate(async ([kind, vel, master]) => {
    applyParam('master', master);
    await new Promise(r => setTimeout(r, 600));
    const buf = new Float32Array(analyser.fftSize);
    let pk = 0, s = 0, n = 0;
    for (let k = 0; k < 4; k++) {
      send({ type: 'trigger', kind, vel, sharp: 1 });
      const end = performance.now() + 500;
      while (performance.now() < end) {
        analyser.getFloatTimeDomainData(buf);
        for (const x of buf) { pk = Math.max(pk, Math.abs(x)); s += x * x; n++; }
        await new Promise(r => setTimeout(r, 20));
      }
    }
    return [20 * Math.log10(pk), 10 * Math.log10(s / n)].map(v => v.toFixed(1)).join(' / ');
  }, [kind, vel, master]);
}
for (const m of [1, 2]) for (const v of [0.35, 1]) console.log('alt vel', v, 'master', m, 'peak/rms dB', await level('alt', v, m));
console.log('flip vel 1 master 1', await level('flip', 1, 1));
console.log(page.errors);
await b.close();
