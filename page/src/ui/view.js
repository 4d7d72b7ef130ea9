// @ts-check
// The live shaker view: the cavity outline in the shell's colour, the beads of the current
// layout, placement and turning from the engine's frames; dragging and the wheel.
/* global buildGeom, sdf -- the engine script */
/* global audioCtx, physWorker -- audio.js */
/* global fillColor, shapeRow, shellColor -- ui/vocab.js */
/* global $, clamp, send, setParam, SETTLE_SECS, settleLeft, state, syncCtl -- ui/state.js */
/* global IN_DAW -- ui/input.js */
/* exported draw, dropOutline, wireView */

const DRAG_M_PER_PX = 0.0005;          // 200 px of pointer motion is 10 cm of hand motion
const PX_PER_M = 1 / DRAG_M_PER_PX;    // also places the drawn shaker
const OUTLINE_POINTS = 180;
const WHEEL_TILT_DEG = 4;
const GRID_PX = 40;

const view = { cv: null, ctx: null, W: 0, H: 0, dpr: 1 };
const drag = { on: false, px: 0, py: 0, cx: 0, cy: 0 };
let outline = null;   // { key, geom, pts }

// The middle slice (z = 0) of the cavity as n points, by bisecting rays from (cx, 0, 0);
// the points run counter-clockwise from +x.
function shapeOutline(geom, n) {
  const maxR = Math.max(geom.max[0] - geom.min[0], geom.max[1] - geom.min[1]);
  const nrm = [0, 0, 0];
  const pts = [];
  for (let i = 0; i < n; i++) {
    const a = 2 * Math.PI * i / n;
    const ca = Math.cos(a), sa = Math.sin(a);
    let lo = 0, hi = maxR;
    for (let k = 0; k < 30; k++) {
      const m = (lo + hi) / 2;
      if (sdf(geom, geom.cx + ca * m, sa * m, 0, nrm) < 0) lo = m; else hi = m;
    }
    pts.push([geom.cx + ca * lo, sa * lo]);
  }
  return pts;
}

function dropOutline() { outline = null; }

function currentOutline() {
  const cfg = state.cfg || {};
  const size = cfg.size || 1;
  const key = String(cfg.shape) + size;
  if (!outline || outline.key !== key) {
    const row = shapeRow(cfg.shape) || shapeRow('egg');
    if (!row || typeof buildGeom !== 'function' || typeof sdf !== 'function') return null;
    const geom = buildGeom(row, size);
    outline = { key, geom, pts: shapeOutline(geom, OUTLINE_POINTS) };
  }
  return outline;
}

function resize() {
  const cv = view.cv;
  const r = cv.getBoundingClientRect();
  view.W = r.width;
  view.H = r.height;
  view.dpr = window.devicePixelRatio || 1;
  cv.width = Math.round(view.W * view.dpr);
  cv.height = Math.round(view.H * view.dpr);
}

function drawGrid(ctx, W, H) {
  ctx.fillStyle = 'rgba(232,194,122,0.045)';
  const x0 = W / 2 - Math.floor(W / 2 / GRID_PX) * GRID_PX;
  const y0 = H / 2 - Math.floor(H / 2 / GRID_PX) * GRID_PX;
  for (let x = x0; x <= W; x += GRID_PX) ctx.fillRect(Math.round(x), 0, 1, H);
  for (let y = y0; y <= H; y += GRID_PX) ctx.fillRect(0, Math.round(y), W, 1);
}

// Screen scale in pixels per metre; a maraca leaves room for its handle.
function viewScale(geom, W, H) {
  const len = (geom.max[0] - geom.min[0]) * (geom.handle ? 2.2 : 1);
  return Math.min(W * 0.62 / len, H * 0.62 / (geom.max[1] - geom.min[1]));
}

function drawHandle(ctx, geom, S) {
  const ry = (geom.max[1] - geom.min[1]) / 2;
  const hw = 0.26 * ry;
  const x0 = geom.min[0] - 2.1 * ry;
  const x1 = x0 + 2.1 * ry - 2 / S;
  const grad = ctx.createLinearGradient(0, hw, 0, -hw);
  grad.addColorStop(0, '#5a3d22');
  grad.addColorStop(0.45, '#a9773f');
  grad.addColorStop(1, '#4a3119');
  ctx.beginPath();
  ctx.moveTo(x1, 0.8 * hw);
  ctx.lineTo(x0, hw);
  ctx.arc(x0, 0, hw, Math.PI / 2, 3 * Math.PI / 2);
  ctx.lineTo(x1, -0.8 * hw);
  ctx.closePath();
  ctx.fillStyle = grad;
  ctx.fill();
}

function drawBeads(ctx, geom, S, frame, layout) {
  const zmax = geom.max[2] || 1;
  const minR = 0.6 / S;
  const colors = (layout.slots || []).map(s => fillColor(s.key));
  const pos = frame.pos;
  for (let i = 0; i < layout.N; i++) {
    const z = pos[3 * i + 2];
    ctx.globalAlpha = clamp(0.45 + 0.55 * (0.5 + 0.5 * z / zmax), 0, 1);   // near beads brighter
    ctx.fillStyle = colors[layout.slotOf[i]] || '#c9d1db';
    ctx.beginPath();
    ctx.arc(pos[3 * i], pos[3 * i + 1], Math.max(layout.rad[i], minR), 0, 2 * Math.PI);
    ctx.fill();
  }
  ctx.globalAlpha = 1;
}

function countHits(frame) {
  const now = performance.now() / 1000;
  if (!state.lastHitT) { state.lastHitT = now; state.lastHits = frame.hits; return; }
  const dt = now - state.lastHitT;
  if (dt > 0.25) {
    state.hitRate = (frame.hits - state.lastHits) / dt;
    state.lastHitT = now;
    state.lastHits = frame.hits;
    $('stHits').textContent = String(Math.round(state.hitRate));
  }
}

// The settle of a fresh pour, as a bar that fills while the beads come to rest.
function showSettle() {
  const box = $('settle');
  const left = settleLeft();
  if (left <= 0) { if (!box.hidden) box.hidden = true; return; }
  box.hidden = false;
  $('settleBar').style.width = (100 * (1 - left / SETTLE_SECS)).toFixed(1) + '%';
}

// How far from the stage's centre the shell may go, in metres, so that all of it stays in view
// (as drawn level: the stage leaves no room for the corners of a turned shell).
function dragLimit() {
  const o = currentOutline();
  if (!o || !view.W || !view.H) return { x: Infinity, y: Infinity };
  const g = o.geom;
  const S = viewScale(g, view.W, view.H);
  const ry = (g.max[1] - g.min[1]) / 2;
  const minX = g.handle ? g.min[0] - 2.1 * ry - 0.26 * ry : g.min[0];
  const reachX = Math.max(-minX, g.max[0]) * S + 3;
  const reachY = Math.max(-g.min[1], g.max[1]) * S + 3;
  return {
    x: Math.max(0, view.W / 2 - reachX) / PX_PER_M,
    y: Math.max(0, view.H / 2 - reachY) / PX_PER_M,
  };
}

function audioStatus() {
  const ctx = typeof audioCtx !== 'undefined' ? audioCtx : null;
  if (!ctx || $('help').hidden) return;
  let text = 'audio ' + ctx.sampleRate + ' Hz, ' + Math.round((ctx.baseLatency || 0) * 1000) + ' ms base latency';
  const worker = typeof physWorker !== 'undefined' ? physWorker : null;
  if (worker && state.physLoad !== undefined) text += '\nphysics thread load ' + Math.round(state.physLoad * 100) + '%';
  $('stat').textContent = text;
}

function draw() {
  requestAnimationFrame(draw);
  const { ctx, W, H } = view;
  if (!W || !H) return;
  ctx.setTransform(view.dpr, 0, 0, view.dpr, 0, 0);
  ctx.clearRect(0, 0, W, H);
  drawGrid(ctx, W, H);
  const o = currentOutline();
  const frame = state.frame;
  if (o) {
    const geom = o.geom;
    const S = viewScale(geom, W, H);
    ctx.save();
    // a flick can carry the shell past the drag's bounds for a moment: it is drawn at the stage's edge
    const lim = dragLimit();
    const fx = frame ? clamp(frame.cx, -lim.x, lim.x) : 0;
    const fy = frame ? clamp(frame.cy, -lim.y, lim.y) : 0;
    ctx.translate(W / 2 + fx * PX_PER_M, H / 2 - fy * PX_PER_M);
    ctx.scale(S, -S);   // world y points up
    ctx.rotate(frame ? frame.theta : 0);
    if (geom.handle) drawHandle(ctx, geom, S);
    ctx.beginPath();
    o.pts.forEach(([x, y], i) => (i ? ctx.lineTo(x, y) : ctx.moveTo(x, y)));
    ctx.closePath();
    ctx.fillStyle = 'rgba(255,236,200,0.035)';
    ctx.fill();
    ctx.globalAlpha = 0.9;
    ctx.strokeStyle = shellColor(state.cfg && state.cfg.shell);
    ctx.lineWidth = 4 / S;
    ctx.stroke();
    ctx.globalAlpha = 1;
    const layout = state.layout;
    // a frame of an older configuration is not drawn
    if (frame && layout && frame.version === layout.version && frame.pos) drawBeads(ctx, geom, S, frame, layout);
    ctx.restore();
  }
  if (frame) countHits(frame);
  showSettle();
  audioStatus();
}

// The hand's target for a pointer position, held so that the shaker stays on the stage.
function dragTo(ev) {
  const lim = dragLimit();
  return {
    x: clamp(drag.cx + (ev.clientX - drag.px) * DRAG_M_PER_PX, -lim.x, lim.x),
    y: clamp(drag.cy - (ev.clientY - drag.py) * DRAG_M_PER_PX, -lim.y, lim.y),   // the screen's y runs down
  };
}

// The arrow keys on the focused stage shake by hand: a key held moves the hand that way, letting
// go brings it back.
const KEY_SHAKE_M = 0.03;
const ARROWS = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, 1], ArrowDown: [0, -1] };
const keyHand = new Set();
function keyShake() {
  let x = 0, y = 0;
  for (const k of keyHand) { x += ARROWS[k][0]; y += ARROWS[k][1]; }
  const lim = dragLimit();
  if (keyHand.size === 0) send({ type: 'drag', active: false, x: 0, y: 0 });
  else send({ type: 'drag', active: true, x: clamp(x * KEY_SHAKE_M, -lim.x, lim.x), y: clamp(y * KEY_SHAKE_M, -lim.y, lim.y) });
}

function wireView() {
  const cv = $('cv');
  view.cv = cv;
  view.ctx = cv.getContext('2d');
  resize();
  window.addEventListener('resize', resize);
  if (typeof ResizeObserver === 'function') new ResizeObserver(resize).observe(cv);
  cv.addEventListener('pointerdown', ev => {
    const f = state.frame;
    Object.assign(drag, { on: true, px: ev.clientX, py: ev.clientY, cx: f ? f.cx : 0, cy: f ? f.cy : 0 });
    cv.classList.add('drag');
    try { cv.setPointerCapture(ev.pointerId); } catch (e) { /* synthetic pointers cannot be captured */ }
    send({ type: 'drag', active: true, x: drag.cx, y: drag.cy });
  });
  cv.addEventListener('pointermove', ev => {
    if (!drag.on) return;
    const p = dragTo(ev);
    send({ type: 'drag', active: true, x: p.x, y: p.y });
  });
  const end = () => {
    if (!drag.on) return;
    drag.on = false;
    cv.classList.remove('drag');
    send({ type: 'drag', active: false, x: 0, y: 0 });
  };
  cv.addEventListener('pointerup', end);
  cv.addEventListener('pointercancel', end);
  cv.addEventListener('keydown', ev => {
    if (IN_DAW || !ARROWS[ev.key] || ev.ctrlKey || ev.metaKey || ev.altKey) return;   // in a host the keys are the host's
    ev.preventDefault();
    if (keyHand.has(ev.key)) return;
    keyHand.add(ev.key);
    keyShake();
  });
  const letGo = ev => {
    if (ev && ev.type === 'keyup' && !keyHand.has(ev.key)) return;
    if (ev && ev.type === 'keyup') keyHand.delete(ev.key); else keyHand.clear();
    keyShake();
  };
  cv.addEventListener('keyup', letGo);
  cv.addEventListener('blur', () => { if (keyHand.size) letGo(null); });
  cv.addEventListener('wheel', ev => {
    ev.preventDefault();
    const tilt = clamp((state.params.tilt || 0) + (ev.deltaY > 0 ? WHEEL_TILT_DEG : -WHEEL_TILT_DEG), -90, 90);
    setParam('tilt', tilt);
    syncCtl('tilt', tilt);
  }, { passive: false });
}
