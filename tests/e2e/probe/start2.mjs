import { launch } from '../harness.mjs';
const b = await launch();
for (let i = 0; i < 3; i++) {
  const page = await b.open({ start: true });
  await page.evaluate(() => {
    const T = window.__T = [];
    const now = () => performance.now();
    const wrap = (name) => { const f = window[name]; window[name] = function (...a) { T.push([name + '<', now()]); const r = f.apply(this, a); T.push([name + '>', now()]); return r; }; };
    ['makeImpulse', 'audioSend', 'calibrate', 'startMidi', 'currentEngineConfig'].forEach(wrap);
    const N = window.AudioWorkletNode;
    window.AudioWorkletNode = function (...a) { T.push(['node<', now()]); const n = new N(...a); T.push(['node>', now()]); return n; };
    const orig = loadEngineModule;
    loadEngineModule = async (ctx) => { T.push(['mod<', now()]); await orig(ctx); T.push(['mod>', now()]); };
  });
  await page.click('#startBtn');
  await page.waitForFunction(() => document.getElementById('start').style.display === 'none');
  const T = await page.evaluate(() => window.__T);
  const c = T[0][1];
  console.log(T.map(([k, t]) => `${k}${(t - c).toFixed(0)}`).join(' '));
}
await b.close();
