// @ts-check
// The Dazive engine in script: the same tables, cavity, configuration, strokes, physics step,
// sound emission and rendering as the native engine (engine/), with the same constants, the same
// order of operations and the same order of random draws, so both play alike. DOM-free: it runs
// on the page, in the audio worklet, in workers and under node.
//
// Two differences from the native engine: setParam stores a value under any name, and a
// configuration without "fills" has no fills. Two extra modes split the work across threads:
// physics-only (`sink` set: emissions become events) and synth-only (`external`: no physics in
// `process`, events arrive through `receiveEvents`).

/** Cavity shapes at size 1 (lengths in m, f0 in Hz, ratios of the eight shell modes). */
// The kind of a cavity, which decides its fields and its distance function (the shape rows' `kind`).
const CAVITY_ELLIPSOID = 0, CAVITY_CAPSULE = 1, CAVITY_CYLINDER = 2, CAVITY_ROUNDED_BOX = 3, CAVITY_SPHERE = 4;
const SHAPES = [
  { key: 'egg', name: 'Egg shaker', kind: CAVITY_ELLIPSOID, rx1: 0.024, rx2: 0.018, ry: 0.0165, rz: 0.0165, h: 0, R: 0, bx: 0, by: 0, bz: 0, rr: 0, handle: false, f0: 1700, ratios: [1, 1.47, 2.09, 2.56, 3.31, 4.12, 4.9, 5.83] },
  { key: 'torpedo', name: 'Torpedo shaker', kind: CAVITY_CAPSULE, rx1: 0, rx2: 0, ry: 0, rz: 0, h: 0.042, R: 0.015, bx: 0, by: 0, bz: 0, rr: 0, handle: false, f0: 1150, ratios: [1, 1.58, 2.24, 2.97, 3.71, 4.62, 5.5, 6.48] },
  { key: 'maraca', name: 'Maraca', kind: CAVITY_ELLIPSOID, rx1: 0.04, rx2: 0.04, ry: 0.036, rz: 0.036, h: 0, R: 0, bx: 0, by: 0, bz: 0, rr: 0, handle: true, f0: 820, ratios: [1, 1.41, 1.98, 2.43, 3.1, 3.86, 4.52, 5.4] },
  { key: 'tube', name: 'Tube shaker (ganza)', kind: CAVITY_CYLINDER, rx1: 0, rx2: 0, ry: 0, rz: 0, h: 0.11, R: 0.017, bx: 0, by: 0, bz: 0, rr: 0, handle: false, f0: 640, ratios: [1, 1.9, 2.76, 3.6, 5.4, 6.1, 8.93, 10.2] },
  { key: 'box', name: 'Box shaker', kind: CAVITY_ROUNDED_BOX, rx1: 0, rx2: 0, ry: 0, rz: 0, h: 0, R: 0, bx: 0.035, by: 0.024, bz: 0.016, rr: 0.004, handle: false, f0: 950, ratios: [1, 1.33, 1.87, 2.21, 2.74, 3.4, 4.05, 4.8] },
  { key: 'ball', name: 'Ball shaker', kind: CAVITY_SPHERE, rx1: 0, rx2: 0, ry: 0, rz: 0, h: 0, R: 0.024, bx: 0, by: 0, bz: 0, rr: 0, handle: false, f0: 1500, ratios: [1, 1.54, 2.23, 2.98, 3.76, 4.6, 5.5, 6.4] },
];

/** Shell materials: fs scales the shape's f0, t60 in s, lp in Hz, trans 0..1, adm, wall restitution e. */
const SHELLS = [
  { key: 'plastic', name: 'Plastic', color: '#e8633a', fs: 0.85, t60: 0.035, lp: 14000, trans: 0.85, adm: 1, e: 0.55 },
  { key: 'wood', name: 'Wood (maple)', color: '#b07a45', fs: 1, t60: 0.06, lp: 10000, trans: 0.7, adm: 0.8, e: 0.5 },
  { key: 'gourd', name: 'Gourd', color: '#c9a25a', fs: 0.7, t60: 0.045, lp: 8000, trans: 0.65, adm: 1.1, e: 0.4 },
  { key: 'bamboo', name: 'Bamboo', color: '#cdbb72', fs: 1.15, t60: 0.09, lp: 11000, trans: 0.75, adm: 0.9, e: 0.55 },
  { key: 'ceramic', name: 'Ceramic', color: '#d8d0c0', fs: 1.35, t60: 0.22, lp: 15000, trans: 0.8, adm: 0.6, e: 0.7 },
  { key: 'glass', name: 'Glass', color: '#9fd6e0', fs: 1.55, t60: 0.55, lp: 18000, trans: 0.95, adm: 0.55, e: 0.8 },
  { key: 'aluminum', name: 'Aluminum', color: '#c8ccd2', fs: 1.75, t60: 0.8, lp: 18000, trans: 0.9, adm: 0.7, e: 0.75 },
  { key: 'steel', name: 'Steel', color: '#9aa3ad', fs: 1.65, t60: 1.1, lp: 18000, trans: 0.9, adm: 0.45, e: 0.8 },
  { key: 'bronze', name: 'Bronze', color: '#c08a3e', fs: 1.3, t60: 1.8, lp: 16000, trans: 0.85, adm: 0.4, e: 0.75 },
];

/** Fill materials: bead radius r (m), density rho (kg/m³), restitution, friction, click sound. */
const FILLS = [
  { key: 'sand', name: 'Coarse sand', color: '#d9c08c', r: 0.0011, rho: 2600, e: 0.25, mu: 0.3, f: [8000, 10800, 13600, 16500], t60: 0.004, lp: 18000, hp: 2500, grains: 2, noise: 0.5, ring: 0.35 },
  { key: 'rice', name: 'Rice', color: '#f2eedc', r: 0.0012, rho: 1400, e: 0.35, mu: 0.3, f: [5600, 7800, 10400, 13500], t60: 0.004, lp: 15000, hp: 1800, grains: 2, noise: 0.5, ring: 0.45 },
  { key: 'plastic2', name: '2mm plastic beads', color: '#ff6fa8', r: 0.001, rho: 1050, e: 0.6, mu: 0.15, f: [7400, 9600, 12300, 15200], t60: 0.006, lp: 16000, hp: 2000, grains: 1, noise: 0.15, ring: 0.6 },
  { key: 'plastic4', name: '4mm plastic beads', color: '#62d26f', r: 0.002, rho: 1050, e: 0.6, mu: 0.15, f: [4600, 6300, 8400, 10900], t60: 0.008, lp: 13000, hp: 1400, grains: 1, noise: 0.15, ring: 0.6 },
  { key: 'steel3', name: '3mm steel beads', color: '#c9d1db', r: 0.0015, rho: 7800, e: 0.85, mu: 0.08, f: [7600, 9900, 12400, 15000], t60: 0.03, lp: 18000, hp: 2000, grains: 1, noise: 0.05, ring: 1 },
  { key: 'shot2', name: '2mm lead shot', color: '#6f757d', r: 0.001, rho: 11300, e: 0.2, mu: 0.2, f: [4800, 6900, 9300, 12000], t60: 0.003, lp: 11000, hp: 1500, grains: 1, noise: 0.2, ring: 0.35 },
  { key: 'glass6', name: '6mm glass beads', color: '#7fd8f0', r: 0.003, rho: 2500, e: 0.8, mu: 0.1, f: [6200, 8500, 11200, 14300], t60: 0.025, lp: 19000, hp: 1600, grains: 1, noise: 0.05, ring: 0.9 },
  { key: 'wood10', name: '10mm wooden beads', color: '#c58a4f', r: 0.005, rho: 700, e: 0.45, mu: 0.3, f: [2300, 3500, 5200, 7600], t60: 0.012, lp: 9000, hp: 700, grains: 1, noise: 0.2, ring: 0.6 },
];

/** The 17 engine parameters with their defaults, in stored order. */
const ENGINE_PARAMS = {
  strokeForce: 140, strokeMs: 18, shakeAmt: 0, shakeRate: 5, shakeAngle: 0, snap: 0.5, tilt: 0,
  tumble: 0, gravity: 1, grip: 0.35, shellLevel: 0.6, beadLevel: 0.8, master: 1, air: 0.3, pan: 0,
  calib: 1, physRate: 2100,
};

function findShape(key) {
  for (const row of SHAPES) if (row.key === key) return row;
  return null;
}

/** Any key that is no shell gives plastic. */
function findShell(key) {
  for (const row of SHELLS) if (row.key === key) return row;
  return SHELLS[0];
}

function findFill(key) {
  for (const row of FILLS) if (row.key === key) return row;
  return null;
}

/** Scales a shape row by `size` (exactly 0 counts as 1) into a geometry record, lengths in m. */
function buildGeom(row, size) {
  const s = size === 0 ? 1 : size;
  const g = { kind: row.kind, handle: row.handle, rx1: 0, rx2: 0, ry: 0, rz: 0, h: 0, R: 0, bx: 0, by: 0, bz: 0,
    rr: 0, min: [0, 0, 0], max: [0, 0, 0], cx: 0, halfX: 0 };
  switch (row.kind) {
    case CAVITY_ELLIPSOID:
      g.rx1 = row.rx1 * s; g.rx2 = row.rx2 * s; g.ry = row.ry * s; g.rz = row.rz * s;
      g.min = [-g.rx2, -g.ry, -g.rz]; g.max = [g.rx1, g.ry, g.rz];
      break;
    case CAVITY_CAPSULE:
      g.h = row.h * s; g.R = row.R * s;
      g.min = [-(g.h + g.R), -g.R, -g.R]; g.max = [g.h + g.R, g.R, g.R];
      break;
    case CAVITY_CYLINDER:
      g.h = row.h * s; g.R = row.R * s;
      g.min = [-g.h, -g.R, -g.R]; g.max = [g.h, g.R, g.R];
      break;
    case CAVITY_ROUNDED_BOX:
      g.bx = row.bx * s; g.by = row.by * s; g.bz = row.bz * s; g.rr = row.rr * s;
      g.min = [-g.bx, -g.by, -g.bz]; g.max = [g.bx, g.by, g.bz];
      break;
    default:
      g.R = row.R * s;
      g.min = [-g.R, -g.R, -g.R]; g.max = [g.R, g.R, g.R];
  }
  g.cx = (g.min[0] + g.max[0]) / 2;
  g.halfX = (g.max[0] - g.min[0]) / 2;
  return g;
}

/**
 * Signed distance (m) from a point to the inner wall, negative inside; writes the unit outward
 * normal into `n` (three numbers) on every path.
 */
function sdf(g, x, y, z, n) {
  const s = SDF_SCRATCH;
  s[0] = x; s[1] = y; s[2] = z;
  sdfAt(g, s);
  n[0] = s[0]; n[1] = s[1]; n[2] = s[2];
  return s[3];
}

const SDF_SCRATCH = new Float64Array(4);

/**
 * `sdf` for the point in n[0..2], with the normal written over it and the distance into n[3]:
 * the engine's form, since numbers passed to or returned from a call that is not inlined are
 * boxed on the heap, which made garbage for every bead in every step.
 */
function sdfAt(g, n) {
  const TINY = 1e-9;
  const x = n[0], y = n[1], z = n[2];
  switch (g.kind) {
    case CAVITY_ELLIPSOID: { // ellipsoid; the +x half-axis also covers x = 0
      const a = x >= 0 ? g.rx1 : g.rx2;
      const b = g.ry;
      const c = g.rz;
      const ex = x / a, ey = y / b, ez = z / c;
      const k0 = Math.sqrt(ex * ex + ey * ey + ez * ez);
      const gx = x / (a * a), gy = y / (b * b), gz = z / (c * c);
      const k1 = Math.sqrt(gx * gx + gy * gy + gz * gz);
      if (k1 < TINY) { n[0] = 0; n[1] = 1; n[2] = 0; n[3] = -g.ry; return; }
      n[0] = gx / k1; n[1] = gy / k1; n[2] = gz / k1;
      // first-order estimate: exact on a sphere, zero on the surface
      n[3] = k0 * (k0 - 1) / k1; return;
    }
    case CAVITY_CAPSULE: { // capsule
      const xc = x < -g.h ? -g.h : (x > g.h ? g.h : x);
      const dx = x - xc;
      const l = Math.sqrt(dx * dx + y * y + z * z);
      if (l < TINY) { n[0] = 0; n[1] = 1; n[2] = 0; n[3] = -g.R; return; }
      n[0] = dx / l; n[1] = y / l; n[2] = z / l;
      n[3] = l - g.R; return;
    }
    case CAVITY_CYLINDER: { // cylinder with flat ends; a tie goes to the side
      const dx = Math.abs(x) - g.h;
      const rho = Math.sqrt(y * y + z * z);
      const dr = rho - g.R;
      if (dx > dr) { n[0] = x >= 0 ? 1 : -1; n[1] = 0; n[2] = 0; n[3] = dx; return; }
      if (rho < TINY) { n[0] = 0; n[1] = 1; n[2] = 0; } else { n[0] = 0; n[1] = y / rho; n[2] = z / rho; }
      n[3] = dr; return;
    }
    case CAVITY_ROUNDED_BOX: { // rounded box
      const sx = x >= 0 ? 1 : -1, sy = y >= 0 ? 1 : -1, sz = z >= 0 ? 1 : -1;
      const qx = Math.abs(x) - (g.bx - g.rr);
      const qy = Math.abs(y) - (g.by - g.rr);
      const qz = Math.abs(z) - (g.bz - g.rr);
      if (qx <= 0 && qy <= 0 && qz <= 0) {
        if (qx >= qy && qx >= qz) { n[0] = sx; n[1] = 0; n[2] = 0; n[3] = qx - g.rr; return; }
        if (qy >= qz) { n[0] = 0; n[1] = sy; n[2] = 0; n[3] = qy - g.rr; return; }
        n[0] = 0; n[1] = 0; n[2] = sz; n[3] = qz - g.rr; return;
      }
      const mx = qx > 0 ? qx : 0, my = qy > 0 ? qy : 0, mz = qz > 0 ? qz : 0;
      const l = Math.sqrt(mx * mx + my * my + mz * mz);
      n[0] = sx * mx / l; n[1] = sy * my / l; n[2] = sz * mz / l;
      n[3] = l - g.rr; return;
    }
    default: { // sphere
      const l = Math.sqrt(x * x + y * y + z * z);
      if (l < TINY) { n[0] = 0; n[1] = 1; n[2] = 0; n[3] = -g.R; return; }
      n[0] = x / l; n[1] = y / l; n[2] = z / l;
      n[3] = l - g.R; return;
    }
  }
}

/**
 * A quick test that a ball of radius r lies inside the wall by more than its radius and a margin,
 * so that `sdf` certainly finds it clear: no square root, no division. Balls it is unsure of answer
 * false and are measured exactly, so skipping the cleared ones changes nothing.
 */
const CLEAR_MARGIN = 1e-3; // of the radius
class WallClearance {
  constructor(g) {
    this.kind = g.kind;
    this.ix1 = 1 / g.rx1; this.ix2 = 1 / g.rx2; this.iy = 1 / g.ry; this.iz = 1 / g.rz;
    this.aMin = Math.min(g.rx1, g.rx2, g.ry, g.rz);
    this.h = g.h; this.R = g.R;
    this.bx = g.bx - g.rr; this.by = g.by - g.rr; this.bz = g.bz - g.rr; this.rr = g.rr;
  }

  /**
   * Lists in `near` the awake beads (sleep below SL) of the N that are not certainly clear, in
   * index order, and returns their count. One loop per shape, with its test written out in it:
   * a call per bead cost more than the test.
   */
  nearBeads(px, py, pz, rad, sleep, N, near) {
    let n = 0;
    switch (this.kind) {
      case CAVITY_ELLIPSOID: {
        // the distance is at most −(1 − k0)·(shortest half-axis), k0 the ellipsoidal radius
        const ix1 = this.ix1, ix2 = this.ix2, iy = this.iy, iz = this.iz, aMin = this.aMin;
        for (let i = 0; i < N; ++i) {
          near[n] = i;
          if (sleep[i] >= SL) continue;
          const x = px[i], y = py[i], z = pz[i];
          const t = 1 - rad[i] * (1 + CLEAR_MARGIN) / aMin;
          const ex = x * (x >= 0 ? ix1 : ix2), ey = y * iy, ez = z * iz;
          if (!(t > 0 && ex * ex + ey * ey + ez * ez <= t * t * (1 - CLEAR_MARGIN))) ++n;
        }
        return n;
      }
      case CAVITY_CAPSULE: {
        const h = this.h, R = this.R;
        for (let i = 0; i < N; ++i) {
          near[n] = i;
          if (sleep[i] >= SL) continue;
          const x = px[i], y = py[i], z = pz[i];
          const xc = x < -h ? -h : (x > h ? h : x);
          const dx = x - xc, t = R - rad[i] * (1 + CLEAR_MARGIN);
          if (!(t > 0 && dx * dx + y * y + z * z <= t * t)) ++n;
        }
        return n;
      }
      case CAVITY_CYLINDER: {
        const h = this.h, R = this.R;
        for (let i = 0; i < N; ++i) {
          near[n] = i;
          if (sleep[i] >= SL) continue;
          const x = px[i], y = py[i], z = pz[i];
          const reach = rad[i] * (1 + CLEAR_MARGIN), t = R - reach;
          if (!(Math.abs(x) - h <= -reach && t > 0 && y * y + z * z <= t * t)) ++n;
        }
        return n;
      }
      case CAVITY_ROUNDED_BOX: {
        const bx = this.bx, by = this.by, bz = this.bz, rr = this.rr;
        for (let i = 0; i < N; ++i) {
          near[n] = i;
          if (sleep[i] >= SL) continue;
          const reach = rad[i] * (1 + CLEAR_MARGIN);
          const qx = Math.abs(px[i]) - bx, qy = Math.abs(py[i]) - by, qz = Math.abs(pz[i]) - bz;
          if (!(qx <= 0 && qy <= 0 && qz <= 0 && qx - rr <= -reach && qy - rr <= -reach && qz - rr <= -reach)) ++n;
        }
        return n;
      }
      default: {
        const R = this.R;
        for (let i = 0; i < N; ++i) {
          near[n] = i;
          if (sleep[i] >= SL) continue;
          const x = px[i], y = py[i], z = pz[i];
          const t = R - rad[i] * (1 + CLEAR_MARGIN);
          if (!(t > 0 && x * x + y * y + z * z <= t * t)) ++n;
        }
        return n;
      }
    }
  }
}

/**
 * Cube root by Newton's method in plain IEEE arithmetic; the native engine runs the same iteration,
 * so both get the same bead sizes bit for bit (library cbrt and pow differ between runtimes).
 */
function cubeRoot(x) {
  if (!(x > 0) || !Number.isFinite(x)) return x > 0 ? x : 0;
  // Start above the root (any y with y³ ≥ x), then Newton's steps fall monotonically onto it;
  // stop when a step no longer moves down.
  let y = x > 1 ? x : 1;
  for (let i = 0; i < 2000; ++i) {
    const next = y - (y * y * y - x) / (3 * y * y);
    if (!(next < y)) break;
    y = next;
  }
  return y;
}

// The clicks' sine, cosine and power (as in engine/ClickMath.h): polynomials in + - * alone, which
// V8 and C++ round alike, so both engines compute the same values bit for bit, where Math.sin, cos
// and pow may differ from the C++ library in the last bit. They set only what goes into the float
// rings and the click resonators' coefficients, never the physics; their relative error against
// the library, a few 1e-11 over their whole range, is far below what a float (6e-8) holds.

// π and π/2 as a double and the rest: PI_HI - w is exact for w in [π/2, π] and HALF_PI_HI - w for w
// in [π/4, π], so adding the rest gives the distance to π or π/2 to within a rounding even where
// the sine or cosine comes close to zero.
const PI_HI = 3.141592653589793, PI_LO = 1.2246467991473532e-16;
const HALF_PI_HI = 1.5707963267948966, HALF_PI_LO = 6.123233995736766e-17;

/**
 * sin t for |t| ≤ 1.5708 rad as t·S(t²), S of degree 5 fitted to the relative error (Remez);
 * worst relative error 2.2e-11 against the library over that range. S is summed in pairs of terms
 * (Estrin's scheme), which takes half the latency of Horner's.
 */
function sinNearZero(t) {
  const z = t * t;
  const z2 = z * z, z4 = z2 * z2;
  const s01 = 0.9999999999788484 + -0.16666666608824685 * z;
  const s23 = 0.008333330720507971 + -0.00019840832817060765 * z;
  const s45 = 2.7523970761503116e-06 + -2.386834102085247e-08 * z;
  return t * ((s01 + z2 * s23) + z4 * s45);
}

/** sin w for 0 ≤ w ≤ π rad, by sin w = sin(π - w) beyond π/2; worst relative error 2.2e-11. */
function sinUpToPi(w) {
  return sinNearZero(w > HALF_PI_HI ? (PI_HI - w) + PI_LO : w);
}

/** cos w for 0 ≤ w ≤ π rad, as sin(π/2 - w); worst relative error 2.2e-11, also near π/2. */
function cosUpToPi(w) {
  return sinNearZero((HALF_PI_HI - w) + HALF_PI_LO);
}

// 2^(0.8 r) for r = 0..4
const POW2_FOUR_FIFTHS = new Float64Array([1, 1.7411011265922482, 3.031433133020796, 5.278031643091577,
  9.18958683997628]);
// a double's bits as two 32-bit words; HIGH_WORD is the one with the sign and exponent
const POW_BITS = new Float64Array(1), POW_WORDS = new Uint32Array(POW_BITS.buffer);
const POW_ARG = new Float64Array(1); // powFourFifths' value on its way through powFourFifthsIn
const HIGH_WORD = new Uint8Array(new Float64Array([1]).buffer)[7] === 0x3f ? 1 : 0;

/**
 * y^0.8, how a click's level grows with its impulse: y = m·2^e with m in [1, 2) from y's bits and
 * e = 5q + r, so that y^0.8 = m^0.8 · 2^(0.8 r) · 2^(4q), with m^0.8 a polynomial of degree 10 in
 * m - 1.5 fitted to the relative error (Remez); worst relative error 2.0e-11 against the library
 * over every positive normal y. Zero, subnormal, infinite, negative or NaN (never a click's) go to
 * the library.
 */
function powFourFifths(y) {
  POW_ARG[0] = y;
  powFourFifthsIn(POW_ARG, 0);
  return POW_ARG[0];
}

/**
 * v[at] becomes powFourFifths(v[at]). The step calls this one: a number handed to or returned from a
 * call that V8 does not inline is boxed on the heap, which made garbage for every click.
 */
function powFourFifthsIn(v, at) {
  const y = v[at];
  if (!(y >= 2.2250738585072014e-308 && y <= 1.7976931348623157e308)) { v[at] = Math.pow(y, 0.8); return; }
  POW_BITS[0] = y;
  const hi = POW_WORDS[HIGH_WORD];
  const e = (hi >>> 20) - 1023;
  POW_WORDS[HIGH_WORD] = (hi & 0xfffff) | 0x3ff00000;
  const u = POW_BITS[0] - 1.5;
  // the polynomial in pairs of terms (Estrin's scheme), for the latency
  const u2 = u * u, u4 = u2 * u2, u8 = u4 * u4;
  const p01 = 1.3831618672370989 + 0.7376863296963931 * u;
  const p23 = -0.04917909182316211 + 0.013114382487156661 * u;
  const p45 = -0.004808504738646199 + 0.0020525972983262753 * u;
  const p67 = -0.0009590272219528164 + 0.0004658999328194657 * u;
  const p89 = -0.0002354505587816244 + 0.00016235583407973653 * u;
  const p = ((p01 + u2 * p23) + u4 * (p45 + u2 * p67)) + u8 * (p89 + u2 * -9.719524318061966e-05);
  // e + 1025 ≥ 3 for a normal y, and 1025 = 5 · 205: the division by 5 is the floor
  const n = e + 1025;
  const q = (n / 5) | 0, r = n - 5 * q;
  POW_WORDS[HIGH_WORD] = (4 * (q - 205) + 1023) << 20;
  POW_WORDS[1 - HIGH_WORD] = 0;
  v[at] = p * POW2_FOUR_FIFTHS[r] * POW_BITS[0];
}

/** The random sequence's step: the state after x, as 32 bits in a signed integer (`randBits`). */
function nextSeed(x) {
  x ^= x << 13;
  x ^= x >>> 17;
  x ^= x << 5;
  return x | 0;
}

/** A number read leniently from a JSON value: numbers as they are, booleans 1/0, strings by their leading number. */
function jsonNumber(v, fallback) {
  if (typeof v === 'number') return v;
  if (typeof v === 'boolean') return v ? 1 : 0;
  if (typeof v === 'string') { const x = parseFloat(v); return Number.isNaN(x) ? 0 : x; }
  return fallback;
}

// A size that makes no sense (not finite, zero or below) counts as 1; sizes past MAX_SIZE are held
// there, so that no extent, volume or bead count can overflow.
function usableSize(size) {
  if (!Number.isFinite(size) || size <= 0) return 1;
  return Math.min(size, MAX_SIZE);
}

function usableCap(maxParticles) {
  let cap = maxParticles;
  if (!Number.isFinite(cap) || cap === 0) cap = 500;
  return Math.min(MAX_PARTICLES, Math.max(20, cap));
}

/** A configuration record from a JSON object; unlike the native reading, no "fills" means no fills. */
function readConfig(v) {
  const o = v !== null && typeof v === 'object' ? v : {};
  const fills = [];
  if (Array.isArray(o.fills)) {
    for (const e of o.fills) {
      const eo = e !== null && typeof e === 'object' ? e : {};
      fills.push({ type: typeof eo.type === 'string' ? eo.type : '', amount: jsonNumber(eo.amount, 0) });
    }
  }
  return {
    shape: typeof o.shape === 'string' ? o.shape : 'egg',
    shell: typeof o.shell === 'string' ? o.shell : 'plastic',
    size: jsonNumber(o.size, 1),
    fills,
    maxParticles: jsonNumber(o.maxParticles, 500),
  };
}

/**
 * A fill slot of `row` (a FILLS row) under `key`, with `real` beads' worth of fill; `configure`
 * sets the rest. Every slot has this one shape, so the render loops see one kind of object.
 */
function newSlot(key, row, real) {
  const slot = { key, f: row, count: 0, real, mult: 0, r: 0, mass: 0, invm: 0, grains: 1, ampK: 0, spread: 0, res: [], lpc: 0.5, hpc: 0.5, lpL: 0.5, lpR: 0.5, hpL: 0.5, hpR: 0.5, hpxL: 0.5, hpxR: 0.5, rings: [] };
  slot.lpL = slot.lpR = slot.hpL = slot.hpR = slot.hpxL = slot.hpxR = 0;
  return slot;
}

/**
 * A gesture record: a stroke (type 0: push A2 for T2, then A1 back for T1, along dx, dy, with
 * twists R2 and R1) or a swirl (type 1: A around a circle in T, turning by sgn), from t0 on.
 * Every record has this one shape, with fields that hold fractions from the start.
 */
function newGesture() {
  const g = { type: 0, t0: 0.5, T1: 0.5, T2: 0.5, A1: 0.5, A2: 0.5, dx: 0.5, dy: 0.5, R2: 0.5, R1: 0.5, T: 0.5, A: 0.5, sgn: 1 };
  g.t0 = g.T1 = g.T2 = g.A1 = g.A2 = g.dx = g.dy = g.R2 = g.R1 = g.T = g.A = 0;
  return g;
}

/** Takes the gesture at gi out of the first count of gs, keeping the order; its record moves past them. Returns the new count. */
function removeGesture(gs, gi, count) {
  const done = gs[gi];
  for (let k = gi + 1; k < count; ++k) gs[k - 1] = gs[k];
  gs[count - 1] = done;
  return count - 1;
}

/** A click resonator tuned to f0 (Hz) with pole radius r, at rest. */
function newResonator(f0, r, a1, a2, b) {
  const res = { f0, r, a1, a2, b, yL1: 0.5, yL2: 0.5, yR1: 0.5, yR2: 0.5 };
  res.yL1 = res.yL2 = res.yR1 = res.yR2 = 0;
  return res;
}

const RING = 8192;
const MASK = RING - 1;
const SL = 24;        // quiet steps until a bead sleeps
const VTH = 0.1;      // restitution threshold, m/s
const S0 = 0.04;      // sound knee start, m/s
const S1 = 0.12;      // sound knee end, m/s
const SK = 1 / (S1 - S0);
const MAX_SIZE = 10;
const MAX_AMOUNT = 1000;
const MAX_PARTICLES = 4000;
const MAX_SPS = RING / 2; // keeps every deposit inside the ring
const MAX_GESTURES = 33;  // strokes and swirls under way at once; a new one beyond drops the oldest
const CANDIDATE_PAD = 4;  // readable entries past the last bead in the grid arrays
const RAND_RANGE = 4294967296; // 2³²: the random draws' 32 bits to [0, 1)
// physics step constants (the native engine's names and values)
const SHAKE_PHASE_WRAP = 6.283185307;
const GRAVITY = 9.81;        // m/s²
const HAND_HZ = 1;           // the hand's critically damped spring back to rest
const DRAG_HAND_HZ = 9;      // ... and towards a drag target
const DRAG_SMOOTH_HZ = 25;   // smoothing of the drag target
const TWIST_HZ = 2.2;        // the rotation spring around the tumble angle
const FLIP_FOLD = 20;        // rad: flips fold back by whole turns beyond this
const WAKE_AGITATION = 0.4;  // m/s² (and the rotational equivalent) that wakes every bead
const WAKE_APPROACH = 0.15;  // m/s: a real hit wakes a sleeper, a gentle touch does not
const WARM_DAMP = 0.9;       // per step while the pour settles silently
const PLAY_DAMP = 0.99995;   // per step while playing
const SETTLE_DELAY_SEC = 0.15, SETTLE_RAMP_SEC = 0.35, SETTLE_RATE = 40;
const OVERLAP_SLOP = 0.02;   // of the radius sum: overlap left in place
const MIN_D2 = 1e-14;        // m²: centres closer than this have no direction
const MIN_SLIDE = 1e-9;      // m/s: slower sliding has no direction for friction
const CANDIDATE_REACH = 1; // pairs this close (in radius sums) when the grid is built are resolved
const SLOW2 = 0.0016, VERY_SLOW2 = 0.0004, SLOW_KEEP = 0.95, VERY_SLOW_KEEP = 0.85, REST2 = 0.0003;
const MIXED_CLICK = 0.7, WALL_BEAD_CLICK = 0.6;
const SILENCE = 1e-10;       // filter states below this count as died away
// places in an engine's `emission` record: a click's amplitude and container x, and a pair's
// impulse and knee factor
const EMIT_AMP = 0, EMIT_X = 1, EMIT_J = 2, EMIT_KNEE = 3, EMIT_FIELDS = 4;
const DOUBLE_FIELDS = ['clock', 'time', 'limiterEnv', 'cx', 'cy', 'cvx', 'cvy', 'theta', 'omega', 'alpha', 'flipOffset',
  'tumblePhase', 'shakePhase', 'dragX', 'dragY', 'dragSX', 'dragSY', 'quietT', 'volume', 'cellSize', 'shellF0',
  'shellLpc',
  'wallLowCoeff', 'shellExciteA', 'shellExciteB', 'wallLowL', 'wallLowR', 'airPrevL', 'airPrevR', 'dcOutL', 'dcOutR',
  'dcInL', 'dcInR', 'dt', 'lastDeposit'];
// What `configure` and `pour` make, in the order the native engine's adoptConfiguration takes it
// over. The shell and shape rows, the wall clearance, the modes and the shell rings are not in it:
// `adoptConfiguration` finds the rows again from the configuration, makes the clearance from the
// geometry, recomputes the modes and clears the rings.
const CONFIGURATION_FIELDS = ['cfg', 'geom', 'volume', 'slots', 'N',
  'px', 'py', 'pz', 'vx', 'vy', 'vz', 'rad', 'mass', 'invm', 'rest', 'mu', 'rootRest', 'passInvm', 'slotOf', 'touch',
  'sleep', 'warm', 'warmLen', 'allAsleep',
  'cellSize', 'cellsX', 'cellsY', 'cellsZ', 'cellStart', 'cellOf', 'sorted', 'beadCellX', 'beadCellY',
  'beadCellZ', 'gridX', 'gridY', 'gridZ',
  'gridR', 'maxContacts', 'contactA', 'contactB', 'contactNormal', 'contactMass', 'maxCandidates', 'candI', 'candJ',
  'nearWall', 'wallContactBead', 'wallContactNormal',
  'shellF0', 'shellLpc', 'wallLowCoeff', 'shellExciteA', 'shellExciteB', 'wallLowL', 'wallLowR', 'airPrevL',
  'airPrevR', 'dcOutL', 'dcOutR', 'dcInL', 'dcInR'];
// ... and what `pour` alone makes
const POUR_FIELDS = ['px', 'py', 'pz', 'vx', 'vy', 'vz', 'warm', 'warmLen'];

/**
 * The whole simulated shaker at sample rate `sr`: parameters, shell motion, beads, collision grid,
 * click resonators per fill, shell modes and output filters. SI units; angles in radians except
 * the `tilt` and `shakeAngle` parameters (degrees).
 */
class ShakerEngine {
  constructor(sr) {
    this.sr = sr;
    this.params = Object.assign({}, ENGINE_PARAMS);
    this.clock = 0; // exact as a Number up to 2^53 samples
    this.time = 0;
    // the random sequence's state (`seed`), in a typed array: V8 boxed the number on the heap for
    // every draw written back into a field
    this.randState = new Uint32Array(1);
    this.randState[0] = 0x9e3779b9;
    this.samplesPerStep = 1;
    this.dt = 0;
    this.stepCount = 0;
    this.lastDeposit = 0; // the latest sample a click has been deposited for
    // what the step's stages hand on: the hand's push (m/s²) and twist, the shell's frame forces
    this.hand = { Ax: 0.5, Ay: 0.5, alphaG: 0.5 };
    this.frameForces = { Ax: 0.5, Ay: 0.5, lx: 0.5, ly: 0.5, om: 0.5, om2: 0.5, alpha: 0.5 };
    this.quiet = false;   // the pile sleeps and every filter has died away: silence is written
    this.limiterEnv = 0;
    this.cx = 0; this.cy = 0; this.cvx = 0; this.cvy = 0;
    this.theta = 0; this.omega = 0; this.alpha = 0;
    this.flipOffset = 0; this.flipSign = 1;
    this.tumblePhase = 0; this.shakePhase = 0;
    this.altDir = 1;
    this.dragActive = false;
    this.dragX = 0; this.dragY = 0; this.dragSX = 0; this.dragSY = 0;
    // the strokes and swirls under way, oldest first: gestureCount of the records in gestures
    this.gestures = [];
    for (let k = 0; k < MAX_GESTURES; ++k) this.gestures.push(newGesture());
    this.gestureCount = 0;
    this.hits = 0;
    this.nrm = new Float64Array(4); // sdfAt's point in, normal and distance out
    this.emission = new Float64Array(EMIT_FIELDS); // what an emission hands on, at the EMIT_ places
    this.sink = null;      // physics-only mode: (frame, type, slot, amp, x) per emission
    this.external = false; // synth-only mode: no physics in process
    this.cfg = null;
    this.geom = null;
    this.wallClearance = null;
    this.shell = SHELLS[0];
    this.volume = 0;
    this.slots = [];
    this.N = 0;
    this.warm = 0; this.warmLen = 0;
    this.allAsleep = false;
    this.sleepers = 0;
    this.quietT = 0;
    this.cellSize = 0; this.cellsX = 1; this.cellsY = 1; this.cellsZ = 1;
    this.maxContacts = 0;
    this.shellF0 = 0;
    this.shellRatios = SHAPES[0].ratios;
    this.modes = { a1: new Float64Array(8), a2: new Float64Array(8), b: new Float64Array(8), wA: new Float64Array(8), wB: new Float64Array(8), y1: new Float64Array(8), y2: new Float64Array(8) };
    this.shellA = new Float32Array(RING);
    this.shellB = new Float32Array(RING);
    this.shellLpc = 0; this.wallLowCoeff = 0;
    this.shellExciteA = 0; this.shellExciteB = 0; this.wallLowL = 0; this.wallLowR = 0; this.airPrevL = 0;
    this.airPrevR = 0;
    this.dcOutL = 0; this.dcOutR = 0; this.dcInL = 0; this.dcInR = 0;
    this.version = 0;
    // V8 keeps a field as a small integer until it first holds a fraction, and that change of the
    // object's shape throws away optimised code while playing; these start out as fractions.
    for (const k of DOUBLE_FIELDS) { const v = this[k]; this[k] = 0.5; this[k] = v; }
    this.setPhysicsRate(this.params.physRate);
    this.configure({ shape: 'egg', shell: 'plastic', size: 1, fills: [{ type: 'steel3', amount: 30 }], maxParticles: 500 });
  }

  /** The next number of the engine's one 32-bit xorshift sequence, in [0, 1). */
  rand() {
    return (this.randBits() >>> 0) / RAND_RANGE;
  }

  /**
   * The next number of the sequence as its 32 bits in a signed integer: `rand()` is
   * (randBits() >>> 0) / 2³². V8 hands a small integer back from a call it does not inline as it
   * is, but a fraction in a new heap number, so the clicks' draws, deep in the step, use this.
   */
  randBits() {
    const x = nextSeed(this.randState[0]);
    this.randState[0] = x;
    return x;
  }

  /** Where the random sequence stands: a 32-bit unsigned integer. */
  get seed() { return this.randState[0]; }

  set seed(v) { this.randState[0] = v; }


  /**
   * Applies a configuration object {shape, shell, size, fills: [{type, amount}], maxParticles}:
   * beads, fill slots, collision grid and shell modes. Never fails; unusable parts fall back to
   * defaults or are skipped. Without "fills" there are no fills.
   */
  configure(config) {
    const c = readConfig(config);
    this.cfg = c;
    const sr = this.sr;
    const s = usableSize(c.size);
    let shapeRow = findShape(c.shape);
    if (shapeRow === null) shapeRow = SHAPES[0];
    const geom = buildGeom(shapeRow, s);
    this.geom = geom;
    this.wallClearance = new WallClearance(geom);
    const bx = geom.max[0] - geom.min[0];
    const by = geom.max[1] - geom.min[1];
    const bz = geom.max[2] - geom.min[2];
    this.shell = findShell(c.shell);

    // volume by counting random points inside the cavity
    const nrm = this.nrm;
    let inside = 0;
    for (let i = 0; i < 30000; ++i) {
      const x = geom.min[0] + this.rand() * bx;
      const y = geom.min[1] + this.rand() * by;
      const z = geom.min[2] + this.rand() * bz;
      nrm[0] = x; nrm[1] = y; nrm[2] = z;
      sdfAt(geom, nrm);
      if (nrm[3] < 0) ++inside;
    }
    this.volume = bx * by * bz * inside / 30000;
    const volume = this.volume;

    // usable fills, their real bead counts, and the cap
    const kept = [];
    let total = 0;
    for (const entry of c.fills) {
      if (kept.length >= 4) break;
      const row = findFill(entry.type);
      if (row === null || !(entry.amount > 0) || !Number.isFinite(entry.amount)) continue;
      const amount = Math.min(entry.amount, MAX_AMOUNT);
      const r = row.r;
      const real = Math.max(1, (amount / 100) * volume * 0.6 / (4 / 3 * Math.PI * r * r * r));
      kept.push({ key: entry.type, row, real });
      total += real;
    }
    const cap = usableCap(c.maxParticles);
    const scale = total > cap ? cap / total : 1;
    const minDim = Math.min(bx, by, bz);

    // fill slots; each draws its four resonator tunings before the next is built
    const slots = [];
    for (let si = 0; si < kept.length; ++si) {
      const row = kept[si].row;
      const real = kept[si].real;
      const slot = newSlot(kept[si].key, row, real);
      slot.count = Math.max(1, Math.floor(real * scale + 0.5)) | 0;
      slot.mult = real / slot.count;
      slot.r = Math.min(row.r * cubeRoot(slot.mult), 0.3 * minDim);
      slot.mass = row.rho * (4 / 3) * Math.PI * slot.r * slot.r * slot.r;
      slot.invm = 1 / slot.mass;
      slot.grains = Math.min(8, Math.max(1, row.grains * Math.ceil(Math.sqrt(slot.mult)))) | 0;
      // the physical impulse over that of a 4 mm plastic bead at 1 m/s, corrected for multiplicity
      slot.ampK = 1 / (3.5e-5 * Math.sqrt(slot.mult));
      slot.spread = (slot.mult > 1.5 ? Math.floor(sr * 0.003 + 0.5) : Math.floor(sr * 0.0006 + 0.5)) | 0;
      slot.lpc = 1 - Math.exp(-2 * Math.PI * Math.min(row.lp, 0.45 * sr) / sr);
      slot.hpc = Math.exp(-2 * Math.PI * row.hp / sr);
      for (let j = 0; j < 4; ++j) {
        const fr = Math.min(row.f[j] * (0.94 + 0.12 * this.rand()), 0.45 * sr);
        const w = 2 * Math.PI * fr / sr;
        const q = Math.exp(-6.91 / (row.t60 * sr));
        slot.res.push(newResonator(fr, q, 2 * q * Math.cos(w), q * q, Math.sin(w) * row.ring));
      }
      for (let k = 0; k < 10; ++k) slot.rings.push(new Float32Array(RING));
      slots.push(slot);
    }
    this.slots = slots;

    // the beads
    let N = 0;
    for (const slot of slots) N += slot.count;
    this.N = N;
    this.px = new Float64Array(N); this.py = new Float64Array(N); this.pz = new Float64Array(N);
    this.vx = new Float64Array(N); this.vy = new Float64Array(N); this.vz = new Float64Array(N);
    this.rad = new Float64Array(N); this.mass = new Float64Array(N); this.invm = new Float64Array(N);
    this.rest = new Float64Array(N); this.mu = new Float64Array(N);
    this.rootRest = new Float64Array(N); this.passInvm = new Float64Array(N);
    this.slotOf = new Uint8Array(N); this.touch = new Uint8Array(N); this.sleep = new Uint16Array(N);
    let maxR = 0.0005;
    let p = 0;
    for (let si = 0; si < slots.length; ++si) {
      const slot = slots[si];
      maxR = Math.max(maxR, slot.r * 1.07);
      for (let b = 0; b < slot.count; ++b, ++p) {
        const rj = slot.r * (0.93 + 0.14 * this.rand());
        const q = rj / slot.r;
        this.rad[p] = rj;
        this.mass[p] = slot.mass * (q * q * q);
        this.invm[p] = 1 / this.mass[p];
        this.rest[p] = Math.min(0.95, slot.f.e * (0.75 + 0.5 * this.rand()));
        this.rootRest[p] = Math.sqrt(this.rest[p]);
        this.mu[p] = slot.f.mu * (0.6 + 0.8 * this.rand());
        this.slotOf[p] = si;
      }
    }

    // scatter them; they settle silently
    this.pour();

    // collision grid of at most 6000 cells, each at least a bead diameter
    let cellSize = slots.length > 0 ? 2 * maxR : 0.001;
    const along = (extent) => Math.max(1, Math.min(0x7fffffff, Math.ceil(extent / cellSize))) | 0;
    let cellsX = along(bx), cellsY = along(by), cellsZ = along(bz);
    while (cellsX * cellsY * cellsZ > 6000) {
      cellSize *= 1.15;
      cellsX = along(bx); cellsY = along(by); cellsZ = along(bz);
    }
    this.cellSize = cellSize; this.cellsX = cellsX; this.cellsY = cellsY; this.cellsZ = cellsZ;
    const cells = cellsX * cellsY * cellsZ;
    this.cellStart = new Int32Array(cells + 1);
    this.cellOf = new Int32Array(N);
    // the candidate scan reads whole groups of four past its last bead in the native engine
    this.sorted = new Int32Array(N + CANDIDATE_PAD);
    this.beadCellX = new Int16Array(N); this.beadCellY = new Int16Array(N); this.beadCellZ = new Int16Array(N);
    this.gridX = new Float64Array(N + CANDIDATE_PAD); this.gridY = new Float64Array(N + CANDIDATE_PAD);
    this.gridZ = new Float64Array(N + CANDIDATE_PAD); this.gridR = new Float64Array(N + CANDIDATE_PAD);
    this.maxContacts = 8 * N + 16;
    this.maxCandidates = 2 * this.maxContacts;
    this.candI = new Int32Array(this.maxCandidates + N + 2 * CANDIDATE_PAD);
    this.candJ = new Int32Array(this.maxCandidates + N + 2 * CANDIDATE_PAD);
    this.contactA = new Int32Array(this.maxContacts);
    this.contactB = new Int32Array(this.maxContacts);
    this.contactMass = new Float64Array(this.maxContacts);
    this.contactNormal = new Float64Array(3 * this.maxContacts);
    this.nearWall = new Int32Array(N); // the awake beads the wall stage measures exactly
    this.wallContactBead = new Int32Array(N);
    this.wallContactNormal = new Float64Array(3 * N);

    // shell modes
    this.shellF0 = shapeRow.f0 * this.shell.fs / s;
    this.shellRatios = shapeRow.ratios;
    const m = this.modes;
    for (const key in m) m[key].fill(0);
    this.updateShell();

    // output filters
    this.shellLpc = 1 - Math.exp(-2 * Math.PI * Math.min(this.shell.lp, 0.45 * sr) / sr);
    this.wallLowCoeff = 1 - Math.exp(-2 * Math.PI * Math.min(6000, 0.45 * sr) / sr);
    this.shellExciteA = this.shellExciteB = this.wallLowL = this.wallLowR = this.airPrevL = this.airPrevR = 0;
    this.dcOutL = this.dcOutR = this.dcInL = this.dcInR = 0;
    this.shellA.fill(0);
    this.shellB.fill(0);
    this.quiet = false;

    this.version = (this.version + 1) >>> 0;
  }

  /** Scatters the beads anew and restarts the silent 1.5 s settling. */
  pour() {
    const geom = this.geom, nrm = this.nrm;
    const bx = geom.max[0] - geom.min[0];
    const by = geom.max[1] - geom.min[1];
    const bz = geom.max[2] - geom.min[2];
    for (let i = 0; i < this.N; ++i) {
      let placed = false;
      for (let t = 0; t < 200; ++t) {
        const x = geom.min[0] + this.rand() * bx;
        const y = geom.min[1] + this.rand() * by;
        const z = geom.min[2] + this.rand() * bz;
        // the last try is drawn but never taken
        nrm[0] = x; nrm[1] = y; nrm[2] = z;
        sdfAt(geom, nrm);
        if (t < 199 && nrm[3] <= -1.05 * this.rad[i]) {
          this.px[i] = x; this.py[i] = y; this.pz[i] = z;
          placed = true;
          break;
        }
      }
      if (!placed) { this.px[i] = geom.cx; this.py[i] = 0; this.pz[i] = 0; }
      this.vx[i] = 0; this.vy[i] = 0; this.vz[i] = 0;
    }
    this.warm = Math.floor(1.5 * this.sr + 0.5) | 0;
    this.warmLen = this.warm;
    this.allAsleep = false;
    this.sleep.fill(0);
  }

  /**
   * What `configure` (and the pour in it) made, as a message for another engine's
   * `adoptConfiguration`: { seed, fields, transfer }, with the buffers that can move instead of
   * being copied in `transfer`. They move out of this engine, which must be configured again
   * before it plays.
   */
  configuration() {
    const fields = {};
    const transfer = [];
    for (const k of CONFIGURATION_FIELDS) {
      const v = this[k];
      fields[k] = v;
      if (ArrayBuffer.isView(v)) transfer.push(v.buffer);
    }
    for (const slot of this.slots) for (const ring of slot.rings) transfer.push(ring.buffer);
    return { seed: this.seed, fields, transfer };
  }

  /**
   * Takes over a configuration made by `configuration()` of an engine of this rate, as the native
   * engine's adoptConfiguration does: everything `configure` and `pour` write, the random sequence
   * from where that engine left it, and a version counted on. The modes follow this engine's grip.
   * Returns the buffers it let go of, for handing back to the thread that made them.
   */
  adoptConfiguration(configuration) {
    const old = this.configuration().transfer;
    const f = configuration.fields;
    for (const k of CONFIGURATION_FIELDS) this[k] = f[k];
    // a configuration that crossed threads arrives as plain copies: the rows are found again and
    // the slots get the one shape the render loops know
    const shapeRow = findShape(this.cfg.shape);
    this.shell = findShell(this.cfg.shell);
    this.shellRatios = (shapeRow === null ? SHAPES[0] : shapeRow).ratios;
    this.wallClearance = new WallClearance(this.geom);
    this.slots = this.slots.map((s) => {
      const slot = newSlot(s.key, findFill(s.key), s.real);
      for (const k of Object.keys(slot)) if (k !== 'f' && k !== 'res') slot[k] = s[k];
      slot.res = s.res.map((r) => newResonator(r.f0, r.r, r.a1, r.a2, r.b));
      return slot;
    });
    this.seed = configuration.seed >>> 0;
    const m = this.modes;
    for (const key in m) m[key].fill(0);
    this.shellA.fill(0);
    this.shellB.fill(0);
    this.quiet = false;
    this.updateShell();
    this.version = (this.version + 1) >>> 0;
    return old;
  }

  /**
   * What `pour` made, as a message for another engine with these beads: { seed, fields, transfer }.
   * Only `geom`, `N` and `rad` of this engine are read by the pour.
   */
  pourResult() {
    const fields = {};
    for (const k of POUR_FIELDS) fields[k] = this[k];
    return { seed: this.seed, fields, transfer: POUR_FIELDS.filter((k) => ArrayBuffer.isView(this[k])).map((k) => this[k].buffer) };
  }

  /** Takes over a pour made by `pourResult()` for this engine's beads; false for other beads. */
  adoptPour(poured) {
    const f = poured.fields;
    if (!f || !f.px || f.px.length !== this.N) return false;
    for (const k of POUR_FIELDS) {
      if (ArrayBuffer.isView(this[k])) /** @type {Float64Array} */ (this[k]).set(f[k]);
      else this[k] = f[k];
    }
    this.seed = poured.seed >>> 0;
    this.allAsleep = false;
    this.sleep.fill(0);
    return true;
  }

  /** Recomputes the eight shell modes from shellF0, the shape's ratios, the shell's t60 and grip. */
  updateShell() {
    const sr = this.sr;
    const grip = this.params.grip;
    const g = grip < 0 ? 0 : (grip > 1 ? 1 : grip);
    // a full grip shortens the ring to 12 %
    const t60 = this.shell.t60 * (1 - 0.88 * g);
    const m = this.modes;
    for (let k = 0; k < 8; ++k) {
      const f = this.shellRatios[k] * this.shellF0;
      const gain = 1 / (1 + 0.18 * k);
      const t60k = t60 / (1 + 0.35 * k);
      if (f > 0.45 * sr) { m.b[k] = 0; m.a1[k] = 0; m.a2[k] = 0; continue; }
      const w = 2 * Math.PI * f / sr;
      const q = Math.exp(-6.91 / (Math.max(0.004, t60k) * sr));
      m.a1[k] = 2 * q * Math.cos(w);
      m.a2[k] = q * q;
      m.b[k] = Math.sin(w) * gain;
      // hits near the centre favour even modes, hits near the ends odd ones
      if (k % 2 === 0) { m.wA[k] = 1; m.wB[k] = 0.4; } else { m.wA[k] = 0.3; m.wB[k] = 1; }
    }
  }

  /** Stores a parameter under any name; a value that is not finite is ignored. */
  setParam(name, value) {
    if (typeof value !== 'number' || !Number.isFinite(value)) return;
    name = String(name);
    if (name === '__proto__') return;
    this.params[name] = value;
    if (name === 'grip') this.updateShell();
    else if (name === 'physRate') this.setPhysicsRate(value);
  }

  /** Sets the step length from a rate in steps per second; a rate that is 0, negative or not finite is ignored. */
  setPhysicsRate(hz) {
    if (!(hz > 0) || !Number.isFinite(hz)) return;
    this.samplesPerStep = Math.min(MAX_SPS, Math.max(1, Math.floor(this.sr / hz + 0.5))) | 0;
    this.dt = this.samplesPerStep / this.sr;
  }

  /** Drag target (x, y) in world metres; a target that is not finite keeps the previous one. */
  setDrag(active, x, y) {
    active = !!active;
    if (active && !this.dragActive) { this.dragSX = this.cx; this.dragSY = this.cy; }
    this.dragActive = active;
    if (Number.isFinite(x) && Number.isFinite(y)) { this.dragX = x; this.dragY = y; }
  }

  /** Plays a stroke: kind "alt", "fwd", "back", "up", "down", "tap", "swirl" or "flip"; vel 0..1; sharp scales its duration. */
  trigger(kind, vel, sharp) {
    if (typeof vel !== 'number' || !Number.isFinite(vel)) return;
    const v = vel < 0 ? 0 : (vel > 1 ? 1 : vel);
    const s = (typeof sharp !== 'number' || sharp === 0 || !Number.isFinite(sharp)) ? 1 : sharp;
    const P = this.params;
    // a soft stroke still has 12 % of the force
    let A2 = P.strokeForce * (0.12 + 0.88 * Math.pow(v, 1.4));
    let T2 = Math.max(0.003, P.strokeMs * 0.001 * s);
    let dx = Math.cos(this.theta), dy = Math.sin(this.theta);
    let sign = 1;
    const tap = kind === 'tap';
    switch (kind) {
      case 'alt': this.altDir = -this.altDir; sign = this.altDir; break;
      case 'fwd': sign = 1; this.altDir = 1; break;
      case 'back': sign = -1; this.altDir = -1; break;
      case 'up': dx = -Math.sin(this.theta); dy = Math.cos(this.theta); break;
      case 'down': dx = Math.sin(this.theta); dy = -Math.cos(this.theta); break;
      case 'tap': dx = 0; dy = -1; A2 *= 1.6; T2 *= 0.35; break;
      case 'swirl': {
        const g = this.nextGesture();
        g.type = 1; g.t0 = this.time; g.T1 = 0; g.T2 = 0; g.A1 = 0; g.A2 = 0; g.dx = 0; g.dy = 0; g.R2 = 0; g.R1 = 0;
        g.T = Math.max(0.08, 0.2 * s); g.A = 0.45 * A2; g.sgn = this.rand() < 0.5 ? -1 : 1;
        return;
      }
      case 'flip':
        this.flipSign = -this.flipSign;
        this.flipOffset += Math.PI * this.flipSign;
        return;
      default: break;
    }
    const T1 = tap ? 5 * T2 : 8 * T2;
    const j = (this.rand() - 0.5) * 0.4;
    const cj = Math.cos(j), sj = Math.sin(j);
    const gdx = (dx * cj - dy * sj) * sign;
    const gdy = (dx * sj + dy * cj) * sign;
    const mag = 0.25 + 0.35 * this.rand();
    const twistSign = this.rand() < 0.5 ? -1 : 1;
    const R2 = mag * twistSign * A2 / Math.max(0.01, this.geom.halfX);
    const g = this.nextGesture();
    g.type = 0; g.t0 = this.time; g.T1 = T1; g.T2 = T2; g.A1 = A2 * T2 / T1; g.A2 = A2; g.dx = gdx; g.dy = gdy;
    g.R2 = R2; g.R1 = R2 * T2 / T1; g.T = 0; g.A = 0; g.sgn = 1;
  }

  /**
   * The record of a new gesture, appended to the list, which keeps at most MAX_GESTURES: with that
   * many the oldest leaves and its record is taken. The records are made once, so a stroke makes
   * no garbage.
   */
  nextGesture() {
    const gs = this.gestures;
    if (this.gestureCount < MAX_GESTURES) return gs[this.gestureCount++];
    const oldest = gs[0];
    for (let k = 1; k < MAX_GESTURES; ++k) gs[k - 1] = gs[k];
    gs[MAX_GESTURES - 1] = oldest;
    return oldest;
  }

  /** One physics step of dt seconds; its stages follow in the order it runs them. */
  step() {
    const hand = this.stepGestures();
    const f = this.stepShell(hand);

    // waking and settling
    const warming = this.warm > 0;
    const agit = Math.abs(f.Ax) + Math.abs(f.Ay) + (Math.abs(f.alpha) + f.om2) * this.geom.halfX;
    if (agit > WAKE_AGITATION || warming || this.params.gravity !== 1) {
      this.sleep.fill(0);
      this.allAsleep = false;
    }
    if (agit > WAKE_AGITATION || warming) this.quietT = 0;
    else this.quietT += this.dt;
    const qs = this.quietT - SETTLE_DELAY_SEC;
    const settle = qs > 0 ? Math.exp(-this.dt * SETTLE_RATE * Math.min(1, qs / SETTLE_RAMP_SEC)) : 1;

    // a pile at rest costs nothing
    if (this.allAsleep) { this.time += this.dt; return; }

    this.stepIntegrate(f, warming ? WARM_DAMP : PLAY_DAMP);
    this.stepGrid();
    const candidates = this.stepFindCandidates();
    const contacts = this.stepResolvePairs(candidates, warming);
    const wallContacts = this.stepWall(warming);
    this.stepVelocityPasses(contacts, wallContacts);
    this.stepRest(settle);

    this.allAsleep = this.N > 0 && this.sleepers === this.N;
    this.time += this.dt;
  }

  /** The gestures' acceleration of the shell and twist, newest first; finished ones leave. */
  stepGestures() {
    let Ax = 0, Ay = 0, alphaG = 0;
    const gs = this.gestures;
    const time = this.time;
    let count = this.gestureCount;
    for (let gi = count - 1; gi >= 0; --gi) {
      const g = gs[gi];
      const tt = time - g.t0;
      if (g.type === 0) {
        let a, ar;
        if (tt < g.T2) {
          const u = Math.sin(Math.PI * tt / g.T2);
          a = -g.A2 * u; ar = -g.R2 * u;
        } else if (tt < g.T2 + g.T1) {
          const u = Math.sin(Math.PI * (tt - g.T2) / g.T1);
          a = g.A1 * u; ar = g.R1 * u;
        } else {
          count = removeGesture(gs, gi, count);
          continue;
        }
        Ax += a * g.dx; Ay += a * g.dy; alphaG += ar;
      } else {
        if (tt >= g.T) { count = removeGesture(gs, gi, count); continue; }
        const ph = 2 * Math.PI * tt / g.T;
        Ax += g.A * Math.cos(ph);
        Ay += g.A * Math.sin(ph) * g.sgn;
      }
    }
    this.gestureCount = count;
    // one record, filled anew each step: the audio thread must not make garbage
    const h = this.hand;
    h.Ax = Ax; h.Ay = Ay; h.alphaG = alphaG;
    return h;
  }

  /** Shake, hand, translation, tumble and rotation; returns the pseudo-forces in the shell's frame. */
  stepShell(h) {
    const P = this.params;
    const dt = this.dt;
    let Ax = h.Ax, Ay = h.Ay;

    // continuous shake; an exponent below 1 squares the wave into glides and abrupt reversals
    if (P.shakeAmt > 0) {
      this.shakePhase += 2 * Math.PI * P.shakeRate * dt;
      if (this.shakePhase > SHAKE_PHASE_WRAP) this.shakePhase -= SHAKE_PHASE_WRAP;
      const sv = Math.sin(this.shakePhase);
      const wv = (sv < 0 ? -1 : 1) * Math.pow(Math.abs(sv), 1 / (1 + 3 * P.snap));
      const ang = this.theta + P.shakeAngle * Math.PI / 180;
      Ax += P.shakeAmt * wv * Math.cos(ang);
      Ay += P.shakeAmt * wv * Math.sin(ang);
    }

    // the hand: a critically damped spring to rest, or to the smoothed drag position
    let tx = 0, ty = 0, w0 = 2 * Math.PI * HAND_HZ;
    if (this.dragActive) {
      const sm = 1 - Math.exp(-dt * 2 * Math.PI * DRAG_SMOOTH_HZ);
      this.dragSX += (this.dragX - this.dragSX) * sm;
      this.dragSY += (this.dragY - this.dragSY) * sm;
      tx = this.dragSX; ty = this.dragSY; w0 = 2 * Math.PI * DRAG_HAND_HZ;
    }
    Ax += -w0 * w0 * (this.cx - tx) - 2 * w0 * this.cvx;
    Ay += -w0 * w0 * (this.cy - ty) - 2 * w0 * this.cvy;

    // translation, semi-implicit
    this.cvx += Ax * dt; this.cvy += Ay * dt;
    this.cx += this.cvx * dt; this.cy += this.cvy * dt;

    // tumble; when it stops, whole turns come off so the shell rests at the nearest angle
    this.tumblePhase += 2 * Math.PI * P.tumble * dt;
    if (P.tumble === 0) {
      const wrap = 2 * Math.PI * Math.floor(this.tumblePhase / (2 * Math.PI) + 0.5);
      this.tumblePhase -= wrap;
      this.theta -= wrap;
    }

    // rotation spring around the tumble speed
    const thT = P.tilt * Math.PI / 180 + this.flipOffset + this.tumblePhase;
    const wr = 2 * Math.PI * TWIST_HZ;
    this.alpha = -wr * wr * (this.theta - thT) - 2 * wr * (this.omega - 2 * Math.PI * P.tumble) + h.alphaG;
    this.omega += this.alpha * dt;
    this.theta += this.omega * dt;

    // flips fold back before the angle grows without bound
    if (Math.abs(this.flipOffset) > FLIP_FOLD) {
      const fw = 2 * Math.PI * Math.floor(this.flipOffset / (2 * Math.PI) + 0.5);
      this.flipOffset -= fw;
      this.theta -= fw;
    }

    // pseudo-forces in the container frame
    const Wx = -Ax;
    const Wy = -GRAVITY * P.gravity - Ay;
    const ct = Math.cos(this.theta), st = Math.sin(this.theta);
    const f = this.frameForces;
    f.Ax = Ax; f.Ay = Ay;
    f.lx = ct * Wx + st * Wy; f.ly = -st * Wx + ct * Wy;
    f.om = this.omega; f.om2 = this.omega * this.omega; f.alpha = this.alpha;
    return f;
  }

  /** The uniform field, then Euler, centrifugal and Coriolis terms, for every bead awake. */
  stepIntegrate(f, damp) {
    const N = this.N, dt = this.dt, sleep = this.sleep;
    const px = this.px, py = this.py, pz = this.pz, vx = this.vx, vy = this.vy, vz = this.vz;
    const lx = f.lx, ly = f.ly, om = f.om, om2 = f.om2, a = f.alpha;
    let asleep = 0;
    for (let i = 0; i < N; ++i) {
      if (sleep[i] >= SL) { vx[i] = 0; vy[i] = 0; vz[i] = 0; ++asleep; continue; }
      const x = px[i], y = py[i], ux = vx[i], uy = vy[i];
      const vx1 = ux + (lx + a * y + om2 * x + 2 * om * uy) * dt;
      const vy1 = uy + (ly - a * x + om2 * y - 2 * om * vx1) * dt;
      const vx2 = vx1 * damp, vy2 = vy1 * damp, vz2 = vz[i] * damp;
      vx[i] = vx2; vy[i] = vy2; vz[i] = vz2;
      px[i] = x + vx2 * dt; py[i] = y + vy2 * dt; pz[i] += vz2 * dt;
    }
    this.sleepers = asleep;
  }

  /**
   * Counting sort of the beads into cells, then their positions and radii in that order. The
   * counts are summed in place into each cell's end, and the beads go in from the last down, so
   * that each cell ends up starting where its count began and holds its beads in index order.
   */
  stepGrid() {
    const N = this.N, geom = this.geom;
    const cellsX = this.cellsX, cellsY = this.cellsY, cellsZ = this.cellsZ;
    const ncells = cellsX * cellsY * cellsZ;
    const inv = 1 / this.cellSize;
    const cellStart = this.cellStart, cellOf = this.cellOf, sorted = this.sorted;
    const px = this.px, py = this.py, pz = this.pz, rad = this.rad;
    const beadCellX = this.beadCellX, beadCellY = this.beadCellY, beadCellZ = this.beadCellZ;
    const minX = geom.min[0], minY = geom.min[1], minZ = geom.min[2];
    cellStart.fill(0);
    for (let i = 0; i < N; ++i) {
      const ix = cellCoord((px[i] - minX) * inv, cellsX);
      const iy = cellCoord((py[i] - minY) * inv, cellsY);
      const iz = cellCoord((pz[i] - minZ) * inv, cellsZ);
      beadCellX[i] = ix; beadCellY[i] = iy; beadCellZ[i] = iz;
      const ci = (iz * cellsY + iy) * cellsX + ix;
      cellOf[i] = ci;
      cellStart[ci] += 1;
    }
    let end = 0;
    for (let c = 0; c < ncells; ++c) { end += cellStart[c]; cellStart[c] = end; }
    cellStart[ncells] = N;
    for (let i = N - 1; i >= 0; --i) sorted[--cellStart[cellOf[i]]] = i;
    const gx = this.gridX, gy = this.gridY, gz = this.gridZ, gr = this.gridR;
    for (let k = 0; k < N; ++k) {
      const i = sorted[k];
      gx[k] = px[i]; gy[k] = py[i]; gz[k] = pz[i]; gr[k] = rad[i];
    }
  }

  /**
   * The pairs within reach, bead by bead in grid order, over the half neighbourhood of its cell:
   * the rest of its own cell and the next one along x, then the row of three cells at y + 1,
   * then the three rows at z + 1, each one contiguous run of the sorted beads. Returns the count.
   * The beads of a cell follow one another, so the runs are looked up once per cell; each run has
   * a loop of its own, which V8 keeps in registers better than one loop over a table of runs.
   */
  stepFindCandidates() {
    const N = this.N, maxCandidates = this.maxCandidates;
    const cellsX = this.cellsX, cellsY = this.cellsY, cellsZ = this.cellsZ;
    const cellStart = this.cellStart, sorted = this.sorted;
    const beadCellX = this.beadCellX, beadCellY = this.beadCellY, beadCellZ = this.beadCellZ;
    const gx = this.gridX, gy = this.gridY, gz = this.gridZ, gr = this.gridR;
    const ci = this.candI, cj = this.candJ;
    const reach2 = CANDIDATE_REACH * CANDIDATE_REACH;
    let n = 0;
    // the present cell's end, and its runs: its own (from the bead on), y + 1, and z + 1 at y − 1, y, y + 1
    let cellEnd = 0, ownTo = 0, upFrom = 0, upTo = 0;
    let loFrom = 0, loTo = 0, midFrom = 0, midTo = 0, hiFrom = 0, hiTo = 0;
    for (let k = 0; k < N && n < maxCandidates; ++k) {
      const i = sorted[k];
      if (k >= cellEnd) {
        const x = beadCellX[i], y = beadCellY[i], z = beadCellZ[i];
        const xLo = x > 0 ? x - 1 : 0;
        const xHi = x < cellsX - 1 ? x + 1 : x;
        const row = (z * cellsY + y) * cellsX;
        cellEnd = cellStart[row + x + 1];
        ownTo = cellStart[row + xHi + 1];
        upFrom = upTo = loFrom = loTo = midFrom = midTo = hiFrom = hiTo = 0;
        if (y + 1 < cellsY) { upFrom = cellStart[row + cellsX + xLo]; upTo = cellStart[row + cellsX + xHi + 1]; }
        if (z + 1 < cellsZ) {
          const next = row + cellsX * cellsY;
          if (y > 0) { loFrom = cellStart[next - cellsX + xLo]; loTo = cellStart[next - cellsX + xHi + 1]; }
          midFrom = cellStart[next + xLo]; midTo = cellStart[next + xHi + 1];
          if (y + 1 < cellsY) { hiFrom = cellStart[next + cellsX + xLo]; hiTo = cellStart[next + cellsX + xHi + 1]; }
        }
      }
      const ax = gx[k], ay = gy[k], az = gz[k], ar = gr[k];
      for (let b = k + 1; b < ownTo; ++b) {
        const dx = gx[b] - ax, dy = gy[b] - ay, dz = gz[b] - az;
        const rs = ar + gr[b];
        if (dx * dx + dy * dy + dz * dz < rs * rs * reach2) { ci[n] = i; cj[n] = sorted[b]; ++n; }
      }
      for (let b = upFrom; b < upTo; ++b) {
        const dx = gx[b] - ax, dy = gy[b] - ay, dz = gz[b] - az;
        const rs = ar + gr[b];
        if (dx * dx + dy * dy + dz * dz < rs * rs * reach2) { ci[n] = i; cj[n] = sorted[b]; ++n; }
      }
      for (let b = loFrom; b < loTo; ++b) {
        const dx = gx[b] - ax, dy = gy[b] - ay, dz = gz[b] - az;
        const rs = ar + gr[b];
        if (dx * dx + dy * dy + dz * dz < rs * rs * reach2) { ci[n] = i; cj[n] = sorted[b]; ++n; }
      }
      for (let b = midFrom; b < midTo; ++b) {
        const dx = gx[b] - ax, dy = gy[b] - ay, dz = gz[b] - az;
        const rs = ar + gr[b];
        if (dx * dx + dy * dy + dz * dz < rs * rs * reach2) { ci[n] = i; cj[n] = sorted[b]; ++n; }
      }
      for (let b = hiFrom; b < hiTo; ++b) {
        const dx = gx[b] - ax, dy = gy[b] - ay, dz = gz[b] - az;
        const rs = ar + gr[b];
        if (dx * dx + dy * dy + dz * dz < rs * rs * reach2) { ci[n] = i; cj[n] = sorted[b]; ++n; }
      }
    }
    return Math.min(n, maxCandidates);
  }

  /**
   * Resolves the candidates in scan order, each with the positions earlier pushes left: an
   * overlapping pair is pushed apart, exchanges its impulse, wakes and clicks, and becomes a contact
   * for the velocity passes. One loop with every array in a local: a call per pair cost more than
   * its arithmetic.
   */
  stepResolvePairs(candidates, silent) {
    const ci = this.candI, cj = this.candJ, sleep = this.sleep, rad = this.rad, touch = this.touch;
    const px = this.px, py = this.py, pz = this.pz, vx = this.vx, vy = this.vy, vz = this.vz;
    const invm = this.invm, rootRest = this.rootRest, mu = this.mu, slotOf = this.slotOf;
    const contactA = this.contactA, contactB = this.contactB, contactNormal = this.contactNormal,
      contactMass = this.contactMass, em = this.emission;
    const maxContacts = this.maxContacts;
    let nct = 0;
    for (let c = 0; c < candidates && nct < maxContacts; ++c) {
      const i = ci[c], j = cj[c];
      // asked per pair: an earlier pair may have woken one of them
      if (sleep[i] >= SL && sleep[j] >= SL) continue;
      const xi = px[i], yi = py[i], zi = pz[i], xj = px[j], yj = py[j], zj = pz[j];
      const dx = xj - xi, dy = yj - yi, dz = zj - zi;
      const rs = rad[i] + rad[j];
      const d2 = dx * dx + dy * dy + dz * dz;
      if (d2 >= rs * rs || d2 < MIN_D2) continue;
      const k = nct++;
      const d = Math.sqrt(d2);
      const invD = 1 / d;
      const nx = dx * invD, ny = dy * invD, nz = dz * invD;
      if (sleep[i] >= SL || sleep[j] >= SL) {
        const avn = (vx[j] - vx[i]) * nx + (vy[j] - vy[i]) * ny + (vz[j] - vz[i]) * nz;
        if (avn < -WAKE_APPROACH) { sleep[i] = 0; sleep[j] = 0; }
      }
      const mi = invm[i], mj = invm[j];
      const ws = mi + mj;
      // the overlap beyond the slop, or +0: (|v| + v) / 2 is exactly that, without a branch
      const over = (rs - d) - OVERLAP_SLOP * rs;
      const pen = (Math.abs(over) + over) * 0.5;
      touch[i] = 1; touch[j] = 1;
      contactA[k] = i; contactB[k] = j;
      contactNormal[3 * k] = nx; contactNormal[3 * k + 1] = ny; contactNormal[3 * k + 2] = nz;
      if (ws === 0) { contactMass[k] = 0; continue; }
      const iw = 1 / ws;
      contactMass[k] = iw;
      const pi = pen * mi * iw, pj = pen * mj * iw;
      const xi1 = xi - nx * pi, xj1 = xj + nx * pj;
      px[i] = xi1; py[i] = yi - ny * pi; pz[i] = zi - nz * pi;
      px[j] = xj1; py[j] = yj + ny * pj; pz[j] = zj + nz * pj;
      const uxi = vx[i], uyi = vy[i], uzi = vz[i], uxj = vx[j], uyj = vy[j], uzj = vz[j];
      const rvx = uxj - uxi, rvy = uyj - uyi, rvz = uzj - uzi;
      const vn = rvx * nx + rvy * ny + rvz * nz;
      if (vn >= 0) continue;
      // slow impacts are fully inelastic
      const e = vn < -VTH ? rootRest[i] * rootRest[j] : 0;
      const J = -(1 + e) * vn * iw;
      const tX = rvx - vn * nx, tY = rvy - vn * ny, tZ = rvz - vn * nz;
      const tl = Math.sqrt(tX * tX + tY * tY + tZ * tZ);
      // Coulomb friction, capped at the impulse that stops the sliding
      const Jt = tl > MIN_SLIDE ? Math.min(0.5 * (mu[i] + mu[j]) * J, tl * iw) / tl : 0;
      const Ix = nx * J + tX * Jt, Iy = ny * J + tY * Jt, Iz = nz * J + tZ * Jt;
      vx[i] = uxi - Ix * mi; vy[i] = uyi - Iy * mi; vz[i] = uzi - Iz * mi;
      vx[j] = uxj + Ix * mj; vy[j] = uyj + Iy * mj; vz[j] = uzj + Iz * mj;
      if (!silent && vn < -S0) {
        // a knee from silence at S0 to full level at S1
        em[EMIT_J] = J;
        em[EMIT_KNEE] = Math.min(1, (-vn - S0) * SK);
        em[EMIT_X] = (xi1 + xj1) / 2;
        this.clickPair(slotOf[i], slotOf[j]);
      }
    }
    return nct;
  }

  /** Pushes awake beads out of the wall and reflects their approach; returns the wall contacts. */
  stepWall(silent) {
    const N = this.N, geom = this.geom, n = this.nrm;
    const px = this.px, py = this.py, pz = this.pz, vx = this.vx, vy = this.vy, vz = this.vz;
    const sleep = this.sleep, rad = this.rad;
    const touch = this.touch, rest = this.rest, mu = this.mu, mass = this.mass, slotOf = this.slotOf;
    const wallContactBead = this.wallContactBead, wallContactNormal = this.wallContactNormal;
    const shellE = this.shell.e, adm = this.shell.adm, em = this.emission;
    // the awake beads near the wall, in index order
    const clearance = this.wallClearance, near = this.nearWall;
    const nearCount = clearance.nearBeads(px, py, pz, rad, sleep, N, near);
    let nwc = 0;
    for (let w = 0; w < nearCount; ++w) {
      const i = near[w];
      n[0] = px[i]; n[1] = py[i]; n[2] = pz[i];
      sdfAt(geom, n);
      const dd = n[3], r = rad[i];
      if (dd <= -r) continue;
      const pe = dd + r;
      const nx = n[0], ny = n[1], nz = n[2];
      touch[i] = 1;
      const x = px[i] - nx * pe;
      px[i] = x; py[i] -= ny * pe; pz[i] -= nz * pe;
      wallContactBead[nwc] = i; wallContactNormal[3 * nwc] = nx; wallContactNormal[3 * nwc + 1] = ny;
      wallContactNormal[3 * nwc + 2] = nz;
      ++nwc;
      const ux = vx[i], uy = vy[i], uz = vz[i];
      const vnn = ux * nx + uy * ny + uz * nz;
      if (vnn <= 0) continue;
      const ew = vnn > VTH ? rest[i] * shellE : 0;
      const dvn = (1 + ew) * vnn;
      const tX = ux - vnn * nx, tY = uy - vnn * ny, tZ = uz - vnn * nz;
      const tl = Math.sqrt(tX * tX + tY * tY + tZ * tZ);
      const fsc = tl > MIN_SLIDE ? Math.max(0, 1 - mu[i] * dvn / tl) : 1;
      vx[i] = tX * fsc - ew * vnn * nx;
      vy[i] = tY * fsc - ew * vnn * ny;
      vz[i] = tZ * fsc - ew * vnn * nz;
      if (!silent && vnn > S0) {
        const knw = Math.min(1, (vnn - S0) * SK);
        const Jw = mass[i] * dvn;
        em[EMIT_AMP] = Jw * this.slots[slotOf[i]].ampK;
        powFourFifthsIn(em, EMIT_AMP);
        const aw = em[EMIT_AMP] * knw;
        em[EMIT_X] = x;
        em[EMIT_AMP] = aw * adm;
        this.emitShell();
        em[EMIT_AMP] = WALL_BEAD_CLICK * aw;
        this.emitBead(slotOf[i]);
      }
    }
    return nwc;
  }

  /**
   * Two silent passes over this step's contacts let piles come to rest; sleepers act as ground
   * (no inverse mass). A separating contact gets an impulse of zero: the positive part of v is
   * (|v| + v) / 2, exactly v or +0 like v > 0 ? v : 0, without the branch that V8 makes of that.
   */
  stepVelocityPasses(contacts, wallContacts) {
    const N = this.N, sleep = this.sleep, invm = this.invm;
    const vx = this.vx, vy = this.vy, vz = this.vz;
    const pinv = this.passInvm;
    for (let i = 0; i < N; ++i) pinv[i] = sleep[i] >= SL ? 0 : invm[i];
    const contactA = this.contactA, contactB = this.contactB, contactNormal = this.contactNormal,
      contactMass = this.contactMass, wallContactBead = this.wallContactBead,
      wallContactNormal = this.wallContactNormal;
    for (let pass = 0; pass < 2; ++pass) {
      for (let w = 0; w < wallContacts; ++w) {
        const i = wallContactBead[w];
        const nx = wallContactNormal[3 * w], ny = wallContactNormal[3 * w + 1], nz = wallContactNormal[3 * w + 2];
        const ux = vx[i], uy = vy[i], uz = vz[i];
        const v = ux * nx + uy * ny + uz * nz;
        const wv = (Math.abs(v) + v) * 0.5;
        vx[i] = ux - wv * nx; vy[i] = uy - wv * ny; vz[i] = uz - wv * nz;
      }
      for (let c = 0; c < contacts; ++c) {
        const a = contactA[c], b = contactB[c];
        const nx = contactNormal[3 * c], ny = contactNormal[3 * c + 1], nz = contactNormal[3 * c + 2];
        const ax = vx[a], ay = vy[a], az = vz[a], bx = vx[b], by = vy[b], bz = vz[b];
        const cv = (bx - ax) * nx + (by - ay) * ny + (bz - az) * nz;
        const Jc = (Math.abs(cv) - cv) * 0.5 * contactMass[c];
        const ia = Jc * pinv[a], ib = Jc * pinv[b];
        vx[a] = ax - nx * ia; vy[a] = ay - ny * ia; vz[a] = az - nz * ia;
        vx[b] = bx + nx * ib; vy[b] = by + ny * ib; vz[b] = bz + nz * ib;
      }
    }
  }

  /** Slows touching beads that barely move, counts them towards sleep, wakes the rest. */
  stepRest(settle) {
    const N = this.N, sleep = this.sleep, touch = this.touch;
    const vx = this.vx, vy = this.vy, vz = this.vz;
    for (let i = 0; i < N; ++i) {
      if (sleep[i] >= SL) { vx[i] = 0; vy[i] = 0; vz[i] = 0; touch[i] = 0; continue; }
      if (touch[i]) {
        let ux = vx[i], uy = vy[i], uz = vz[i];
        if (settle < 1) { ux *= settle; uy *= settle; uz *= settle; }
        const sp2 = ux * ux + uy * uy + uz * uz;
        if (sp2 < SLOW2) {
          const k = sp2 < VERY_SLOW2 ? VERY_SLOW_KEEP : SLOW_KEEP;
          ux *= k; uy *= k; uz *= k;
        }
        vx[i] = ux; vy[i] = uy; vz[i] = uz;
        if (sp2 < REST2) sleep[i] += 1; else sleep[i] = 0;
        touch[i] = 0;
      } else {
        sleep[i] = 0;
      }
    }
  }

  /**
   * The click of a pair of beads of slots si and sj, with the impulse, knee factor and container x
   * in `emission`: one per slot, each at MIXED_CLICK of its own level when the slots differ. A
   * click's level grows as (J · ampK)^0.8, here and at the wall.
   */
  clickPair(si, sj) {
    const em = this.emission;
    const J = em[EMIT_J], kn = em[EMIT_KNEE];
    em[EMIT_AMP] = J * this.slots[si].ampK;
    powFourFifthsIn(em, EMIT_AMP);
    const am = em[EMIT_AMP] * kn;
    if (si !== sj) {
      em[EMIT_AMP] = MIXED_CLICK * am;
      this.emitBead(si);
      em[EMIT_AMP] = J * this.slots[sj].ampK;
      powFourFifthsIn(em, EMIT_AMP);
      em[EMIT_AMP] = MIXED_CLICK * em[EMIT_AMP] * kn;
      this.emitBead(sj);
    } else {
      em[EMIT_AMP] = am;
      this.emitBead(si);
    }
  }

  /**
   * A bead click of slot si, somewhere within the coming step, with the amplitude and container x
   * in `emission`: numbers handed to a call that is not inlined are boxed on the heap, which made
   * garbage for every click.
   */
  emitBead(si) {
    this.hits = (this.hits + 1) | 0;
    const off = (((this.randBits() >>> 0) / RAND_RANGE) * this.samplesPerStep) | 0;
    if (this.sink !== null) this.sink(this.clock + off, 0, si, this.emission[EMIT_AMP], this.emission[EMIT_X]);
    else this.depositBead(si, off);
  }

  /** A shell excitation somewhere within the coming step, amplitude and container x in `emission`. */
  emitShell() {
    const off = (((this.randBits() >>> 0) / RAND_RANGE) * this.samplesPerStep) | 0;
    if (this.sink !== null) this.sink(this.clock + off, 1, 0, this.emission[EMIT_AMP], this.emission[EMIT_X]);
    else this.depositShell(off);
  }

  /**
   * Writes the grains of one click of slot si, off0 samples after the clock, into the slot's
   * rings; amplitude and container x in `emission`.
   */
  depositBead(si, off0) {
    const amp = this.emission[EMIT_AMP], x = this.emission[EMIT_X];
    const slot = this.slots[si];
    if (slot === undefined || slot.grains < 1) return;
    const geom = this.geom, sr = this.sr;
    let pan = 0.5 + 0.35 * (x - geom.cx) / geom.halfX;
    pan = pan < 0 ? 0 : (pan > 1 ? 1 : pan);
    const gL = cosUpToPi(pan * 1.5708), gR = sinUpToPi(pan * 1.5708);
    const ng = slot.grains;
    // the grains share the click's energy
    const a = amp / Math.sqrt(ng);
    const base = this.clock;
    const f = slot.f, rings = slot.rings, res = slot.res, noise = f.noise;
    // The grains' draws come from a copy of the sequence in a local: randBits' draws in its order.
    // (d >>> 0) / 2³² is rand()'s number, never negative, so truncation gives the floor.
    let s = this.randState[0] | 0;
    for (let g = 0; g < ng; ++g) {
      let off = off0;
      if (g > 0) {
        s = nextSeed(s);
        off += (((s >>> 0) / RAND_RANGE) * slot.spread) | 0;
      }
      // With probability `noise` the sign is drawn too. The sign's draw is made either way and
      // kept only then, by a mask rather than a branch, which the processor would guess wrong for
      // every other grain of sand; the sign is negative where that draw is below one half (its top
      // bit clear).
      const flipDraw = nextSeed(s);
      const signDraw = nextSeed(flipDraw);
      const flips = ((flipDraw >>> 0) / RAND_RANGE) < noise ? -1 : 0;
      s = (signDraw & flips) | (flipDraw & ~flips);
      const sgn = 1 - 2 * ((flips & ~signDraw) >>> 31);
      s = nextSeed(s);
      const v = a * sgn * (0.7 + 0.6 * ((s >>> 0) / RAND_RANGE));
      s = nextSeed(s);
      const k = s >>> 30; // the floor of 4 · rand()
      const at = base + off;
      if (at > this.lastDeposit) this.lastDeposit = at;
      const idx = at & MASK;
      s = nextSeed(s);
      if (((s >>> 0) / RAND_RANGE) < 0.3) {
        // retune: no two clicks sound quite the same
        const rk = res[k];
        s = nextSeed(s);
        const fq = Math.min(rk.f0 * (0.82 + 0.36 * ((s >>> 0) / RAND_RANGE)), 0.45 * sr);
        const wq = 6.283185307 * fq / sr;
        rk.a1 = 2 * rk.r * cosUpToPi(wq);
        rk.b = sinUpToPi(wq) * f.ring;
      }
      rings[k][idx] += v * gL;
      rings[4][idx] += v * gL;
      rings[5 + k][idx] += v * gR;
      rings[9][idx] += v * gR;
    }
    this.randState[0] = s;
  }

  /**
   * Writes one shell excitation off samples after the clock, split between centre and ends;
   * amplitude and container x in `emission`.
   */
  depositShell(off) {
    const amp = this.emission[EMIT_AMP], x = this.emission[EMIT_X];
    const geom = this.geom;
    let u = Math.abs((x - geom.cx) / geom.halfX);
    if (u > 1) u = 1;
    const at = this.clock + off;
    if (at > this.lastDeposit) this.lastDeposit = at;
    const idx = at & MASK;
    this.shellA[idx] += amp * (1 - u);
    this.shellB[idx] += amp * u;
  }

  /**
   * Synth-only mode: deposits n events (frame, type, slot, amplitude, x) from a physics engine.
   * An event more than 7000 samples ahead is held there, one already late plays at once.
   */
  receiveEvents(ev, n) {
    n = Math.min(n | 0, Math.floor(ev.length / 5));
    const em = this.emission;
    for (let e = 0; e < n; ++e) {
      let off = ev[5 * e] - this.clock;
      off = off > 7000 ? 7000 : (off > 0 ? Math.trunc(off) : 0);
      em[EMIT_AMP] = ev[5 * e + 3]; em[EMIT_X] = ev[5 * e + 4];
      if (ev[5 * e + 1] === 0) this.depositBead(ev[5 * e + 2], off);
      else this.depositShell(off);
    }
  }

  /** Renders len samples of stereo output into outL and outR (either may be null). */
  process(outL, outR, len) {
    if (!(len > 0)) return;
    const P = this.params;
    const sr = this.sr;
    const OUT = 0.03 * P.calib * P.master;
    const gS = P.shellLevel * 0.35 * OUT;
    const gB = P.beadLevel * 0.5 * OUT;
    const limRel = Math.exp(-1 / (0.06 * sr));
    const limThr = 0.89;
    let env = this.limiterEnv;
    const trans = this.shell.trans;
    const airK = P.air * 1.5;
    const pn = P.pan;
    const pA = Math.abs(pn) * 1.5707963;
    const pC = Math.cos(pA), pS = Math.sin(pA);
    const m = this.modes;
    const ma1 = m.a1, ma2 = m.a2, mb = m.b, mwA = m.wA, mwB = m.wB, my1 = m.y1, my2 = m.y2;
    const shellA = this.shellA, shellB = this.shellB;
    const shellLpc = this.shellLpc, wallLowCoeff = this.wallLowCoeff;
    const slots = this.slots, ns = slots.length;
    const external = this.external;
    // The samples run in stretches between physics steps. The step runs before its sample is
    // read, so a deposit at offset 0 sounds now. A stretch in which nothing can sound (see
    // silentFromHere) is written as zeros without running the filters.
    for (let i = 0; i < len;) {
      let n = len - i;
      if (!external) {
        if (this.stepCount <= 1) {
          this.stepCount = this.samplesPerStep + 1; // this sample's count makes it samplesPerStep, as after any step
          this.step();
          this.limiterEnv = env;
          this.quiet = this.silentFromHere();
          env = this.limiterEnv;
        }
        n = Math.min(n, this.stepCount - 1);
        this.stepCount -= n;
        if (this.quiet) {
          if (outL) outL.fill(0, i, i + n);
          if (outR) outR.fill(0, i, i + n);
          this.clock += n;
          i += n;
          continue;
        }
      }
      for (const stop = i + n; i < stop; ++i) {
      const idx = this.clock & MASK;

      const eA = shellA[idx], eB = shellB[idx];
      shellA[idx] = 0; shellB[idx] = 0;
      this.shellExciteA += shellLpc * (eA - this.shellExciteA);
      this.shellExciteB += shellLpc * (eB - this.shellExciteB);
      const shellExciteA = this.shellExciteA, shellExciteB = this.shellExciteB;
      let sh = 0;
      for (let k = 0; k < 8; ++k) {
        const y = ma1[k] * my1[k] - ma2[k] * my2[k] + mb[k] * (mwA[k] * shellExciteA + mwB[k] * shellExciteB);
        my2[k] = my1[k]; my1[k] = y;
        sh += y;
      }

      let bl = 0, br = 0;
      for (let s = 0; s < ns; ++s) {
        const slot = slots[s];
        const rings = slot.rings, res = slot.res;
        for (let q = 0; q < 4; ++q) {
          const rl = rings[q], rr = rings[5 + q];
          const exL = rl[idx], exR = rr[idx];
          rl[idx] = 0; rr[idx] = 0;
          const r = res[q];
          const yl = r.a1 * r.yL1 - r.a2 * r.yL2 + r.b * exL;
          r.yL2 = r.yL1; r.yL1 = yl;
          const yr = r.a1 * r.yR1 - r.a2 * r.yR2 + r.b * exR;
          r.yR2 = r.yR1; r.yR1 = yr;
          bl += yl; br += yr;
        }
        const dL = rings[4][idx], dR = rings[9][idx];
        rings[4][idx] = 0; rings[9][idx] = 0;
        // lowpass: the contact hardness; highpass: a collision radiates a pressure change, never DC
        slot.lpL += slot.lpc * (dL - slot.lpL);
        const hl = slot.hpc * (slot.hpL + slot.lpL - slot.hpxL);
        slot.hpxL = slot.lpL; slot.hpL = hl;
        slot.lpR += slot.lpc * (dR - slot.lpR);
        const hr = slot.hpc * (slot.hpR + slot.lpR - slot.hpxR);
        slot.hpxR = slot.lpR; slot.hpR = hr;
        bl += 1.6 * hl; br += 1.6 * hr;
      }

      // the wall passes the bead sound whole below about 6 kHz, only the fraction trans above
      this.wallLowL += wallLowCoeff * (bl - this.wallLowL);
      this.wallLowR += wallLowCoeff * (br - this.wallLowR);
      const bL2 = this.wallLowL + trans * (bl - this.wallLowL);
      const bR2 = this.wallLowR + trans * (br - this.wallLowR);

      let mute = 1;
      if (this.warm > 0) { this.warm -= 1; mute = 0; }

      let oL = mute * (gS * sh + gB * bL2);
      let oR = mute * (gS * sh + gB * bR2);

      const dfL = oL - this.airPrevL; this.airPrevL = oL; oL += airK * dfL;
      const dfR = oR - this.airPrevR; this.airPrevR = oR; oR += airK * dfR;

      // the far side folds into the near one
      if (pn > 0) { oR += oL * pS; oL *= pC; } else if (pn < 0) { oL += oR * pS; oR *= pC; }

      this.dcOutL = oL - this.dcInL + 0.995 * this.dcOutL; this.dcInL = oL; oL = this.dcOutL;
      this.dcOutR = oR - this.dcInR + 0.995 * this.dcOutR; this.dcInR = oR; oR = this.dcOutR;

      // the envelope never falls below the present peak, or a peak just under the last one
      // would pass unlimited
      const pk = Math.max(Math.abs(oL), Math.abs(oR));
      const released = env * limRel;
      env = pk > released ? pk : released;
      if (env > limThr) { const gl = limThr / env; oL *= gl; oR *= gl; }

      oL = oL / (1 + 0.12 * Math.abs(oL));
      oR = oR / (1 + 0.12 * Math.abs(oR));
      if (outL) outL[i] = oL;
      if (outR) outR[i] = oR;
      this.clock += 1;
      }
    }
    this.limiterEnv = env;
  }

  /**
   * Nothing can sound from here on while the pile sleeps, no deposit waits in the rings and every
   * filter has died away below SILENCE: then the filters are set to exact zeros, which they keep.
   * Asked at each step only, so that the result does not depend on how the blocks are cut.
   */
  silentFromHere() {
    if (!this.allAsleep || this.clock <= this.lastDeposit) return false;
    if (this.quiet) return true;
    const tiny = (v) => Math.abs(v) < SILENCE;
    const m = this.modes;
    for (let k = 0; k < 8; ++k) if (!tiny(m.y1[k]) || !tiny(m.y2[k])) return false;
    for (const slot of this.slots) {
      for (const r of slot.res) if (!tiny(r.yL1) || !tiny(r.yL2) || !tiny(r.yR1) || !tiny(r.yR2)) return false;
      if (!tiny(slot.lpL) || !tiny(slot.lpR) || !tiny(slot.hpL) || !tiny(slot.hpR) || !tiny(slot.hpxL) || !tiny(slot.hpxR)) return false;
    }
    for (const v of [this.shellExciteA, this.shellExciteB, this.wallLowL, this.wallLowR, this.airPrevL,
      this.airPrevR, this.dcOutL, this.dcOutR, this.dcInL, this.dcInR, this.limiterEnv]) {
      if (!tiny(v)) return false;
    }
    m.y1.fill(0); m.y2.fill(0);
    for (const slot of this.slots) {
      for (const r of slot.res) r.yL1 = r.yL2 = r.yR1 = r.yR2 = 0;
      slot.lpL = slot.lpR = slot.hpL = slot.hpR = slot.hpxL = slot.hpxR = 0;
    }
    this.shellExciteA = this.shellExciteB = this.wallLowL = this.wallLowR = this.airPrevL = this.airPrevR = 0;
    this.dcOutL = this.dcOutR = this.dcInL = this.dcInR = 0;
    this.limiterEnv = 0;
    return true;
  }

  /** The bead layout for the page: version, N, slotOf, rad, slots, volume. */
  layout() {
    return {
      type: 'layout', version: this.version, N: this.N,
      slotOf: Array.from(this.slotOf), rad: Array.from(this.rad),
      slots: this.slots.map((s) => ({ key: s.key, count: s.count, real: Math.round(s.real), mult: s.mult })),
      volume: this.volume,
    };
  }

  /** A particle frame for the page; `pos` is a fresh array that can be handed over without copying. */
  frame() {
    const N = this.N, pos = new Float32Array(3 * N);
    for (let i = 0; i < N; ++i) { pos[3 * i] = this.px[i]; pos[3 * i + 1] = this.py[i]; pos[3 * i + 2] = this.pz[i]; }
    return { type: 'frame', version: this.version, pos, cx: this.cx, cy: this.cy, theta: this.theta, hits: this.hits };
  }
}

/** A cell coordinate along one axis of n cells: truncated toward zero, non-finite as 0, clamped to the grid. */
function cellCoord(f, n) {
  if (!(f >= 0)) return 0; // negative, NaN
  if (f < n) return f | 0;
  return f === Infinity ? 0 : n - 1;
}

/** Applies an engine message ("param", "params", "trigger", "drag", "pour") to an engine. */
function applyEngineMessage(engine, m) {
  switch (m.type) {
    case 'param': engine.setParam(m.name, jsonNumber(m.value, 0)); break;
    case 'params': {
      const v = m.values;
      if (v !== null && typeof v === 'object') for (const name of Object.keys(v)) engine.setParam(name, jsonNumber(v[name], 0));
      break;
    }
    case 'trigger':
      engine.trigger(typeof m.kind === 'string' ? m.kind : 'alt', jsonNumber(m.vel, 0.8), jsonNumber(m.sharp, 1));
      break;
    case 'drag': engine.setDrag(!!m.active, jsonNumber(m.x, 0), jsonNumber(m.y, 0)); break;
    case 'pour': engine.pour(); break;
    default: break;
  }
}

if (typeof module !== 'undefined' && module.exports) {
  module.exports = { SHAPES, SHELLS, FILLS, ENGINE_PARAMS, findShape, findShell, findFill, buildGeom, sdf, cubeRoot, sinUpToPi, cosUpToPi, powFourFifths, readConfig, applyEngineMessage, ShakerEngine, RING, MASK };
}
