// Factory gains built under node against Chromium's own measurement of the same configurations.
import { launch } from '../harness.mjs';
const b = await launch();
const page = await b.open();
const r = await page.evaluate(() => {
  const out = [];
  for (const sr of [44100, 48000]) for (const p of PRESETS) {
    const cfg = Object.assign(entryCfg(p, false), { maxParticles: state.maxParticles });
    const g = calibrateConfig(cfg, sr), t = FACTORY_GAINS[sr][calibKey(cfg)];
    out.push([sr, p.name, g, t, 20 * Math.log10(g / t)]);
  }
  return out;
});
const diffs = r.map(x => Math.abs(x[4]));
console.log('exact', r.filter(x => x[2] === x[3]).length, 'of', r.length, 'max dB', Math.max(...diffs).toFixed(3), 'mean', (diffs.reduce((a, c) => a + c) / diffs.length).toFixed(3));
await b.close();
