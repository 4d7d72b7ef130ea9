// Loudness calibration: the gain that brings a configuration toward a common level, measured on a
// private engine with a fixed stroke pattern. The native processor runs the same measurement.

/**
 * Renders a fresh engine for `cfg` at `sr`: 0.35 s of settling, master 0.02 and grip 0.35, an
 * "alt" stroke at 0.8 every quarter second after 0.4 s, for 1.25 s in 128-sample blocks. Returns
 * the gain (10^(-15/20) / rms)^0.7 of the left channel after 0.4 s, clamped to 0.02..60.
 */
function calibrateConfig(cfg, sr) {
  const BLOCK = 128;
  const e = new ShakerEngine(sr);
  e.configure(cfg);
  e.warm = e.warmLen = Math.floor(0.35 * sr + 0.5);
  e.setParam('master', 0.02);
  e.setParam('grip', 0.35);
  const blocks = Math.max(0, Math.ceil(1.25 * sr / BLOCK));
  const every = Math.floor(0.25 * sr / BLOCK + 0.5);
  const L = new Float32Array(BLOCK), R = new Float32Array(BLOCK);
  let sum = 0, count = 0;
  for (let b = 0; b < blocks; ++b) {
    const t = b * BLOCK / sr;
    if (t > 0.4 && b % every === 0) e.trigger('alt', 0.8, 1);
    e.process(L, R, BLOCK);
    if (t > 0.4) {
      // as if at master 1
      for (let i = 0; i < BLOCK; ++i) { const v = L[i] / 0.02; sum += v * v; }
      count += BLOCK;
    }
  }
  const rms = Math.sqrt(sum / Math.max(1, count));
  const gain = Math.pow(0.1778279410038923 / (rms + 1e-9), 0.7);
  return Math.min(60, Math.max(0.02, gain));
}

if (typeof module !== 'undefined' && module.exports) {
  module.exports = { calibrateConfig };
}
