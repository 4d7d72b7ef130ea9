// Script engine benchmark at 48 kHz, the same scenario as the native engine_bench's
// default_playing: a warmed default engine renders 10 s in 128-sample blocks with an "alt" stroke
// at 0.8 every 250 ms. Prints `realtime_factor js_default_playing <x>`, the best of 3 runs.
// Then, per configuration, the milliseconds a configuration costs where it is made
// (`configure_ms_js`, in the page's configuration builder) and where it is taken over
// (`adopt_ms_js`, the audio thread's share, with the copy across threads), the best of 7.
//
//   node bench/engine_js.mjs
import { loadEngine } from '../tests/page/load-engine.mjs';

const { ShakerEngine } = loadEngine();
const SR = 48000;
const BLOCK = 128;
const PLAY_SEC = 10;
const STROKE_EVERY_SEC = 0.25;
const RUNS = 3;

function warmedEngine() {
  const e = new ShakerEngine(SR);
  const l = new Float32Array(BLOCK), r = new Float32Array(BLOCK);
  while (e.warm > 0) e.process(l, r, BLOCK);
  return e;
}

// Seconds of wall time to render PLAY_SEC with the strokes; a stroke starts its own block.
function renderPlaying(e) {
  const l = new Float32Array(BLOCK), r = new Float32Array(BLOCK);
  const total = Math.floor(PLAY_SEC * SR);
  const strokeEvery = Math.floor(STROKE_EVERY_SEC * SR);
  const t0 = performance.now();
  for (let pos = 0; pos < total;) {
    if (pos % strokeEvery === 0) e.trigger('alt', 0.8, 1);
    const n = Math.min(BLOCK, total - pos, strokeEvery - pos % strokeEvery);
    e.process(l, r, n);
    pos += n;
  }
  return (performance.now() - t0) / 1000;
}

let best = 0;
for (let run = 0; run < RUNS; ++run) best = Math.max(best, PLAY_SEC / renderPlaying(warmedEngine()));
console.log(`realtime_factor js_default_playing ${best.toFixed(3)}`);

const CONFIGS = [
  ['egg_default', { shape: 'egg', shell: 'plastic', size: 1, fills: [{ type: 'steel3', amount: 30 }], maxParticles: 300 }],
  ['tube_sand_2x', { shape: 'tube', shell: 'bamboo', size: 2, fills: [{ type: 'sand', amount: 70 }], maxParticles: 300 }],
  ['maraca_rice_2000', { shape: 'maraca', shell: 'gourd', size: 2, fills: [{ type: 'rice', amount: 70 }], maxParticles: 2000 }],
  ['box_shot_4000', { shape: 'box', shell: 'wood', size: 2, fills: [{ type: 'shot2', amount: 70 }], maxParticles: 4000 }],
];
const maker = new ShakerEngine(SR), player = new ShakerEngine(SR);
for (const [name, cfg] of CONFIGS) {
  let made = Infinity, adopted = Infinity;
  for (let run = 0; run < 7; ++run) {
    const t0 = performance.now();
    maker.configure(cfg);
    const t1 = performance.now();
    const c = maker.configuration();
    const t2 = performance.now();
    player.adoptConfiguration(structuredClone(c, { transfer: c.transfer }));
    adopted = Math.min(adopted, performance.now() - t2);
    made = Math.min(made, t1 - t0);
  }
  console.log(`configure_ms_js ${name} ${made.toFixed(2)}`);
  console.log(`adopt_ms_js ${name} ${adopted.toFixed(3)}`);
}
