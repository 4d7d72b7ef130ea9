// @ts-check
// Small pictures of the page: shell tile faces, container outline icons and fill heap icons.
// All markup here is built from the page's own constants and known table keys.
/* exported beadGradientDefs, fillIconSvg, shapeIcon, SHELL_FACES */

const SHELL_FACES = {
  plastic: 'radial-gradient(circle at 30% 25%, #ffb38a, #e8633a 45%, #9a3a1c)',
  wood: 'repeating-linear-gradient(100deg, #c8925a 0 6px, #a9733f 6px 9px, #d29d63 9px 15px)',
  gourd: 'radial-gradient(circle at 35% 30%, #ecd194, #c9a25a 50%, #84612c)',
  bamboo: 'repeating-linear-gradient(90deg, transparent 0 22px, #8f7f3e 22px 25px), ' +
    'linear-gradient(180deg, #b8a55c, #e3d391 50%, #b8a55c)',
  ceramic: 'radial-gradient(circle at 30% 25%, #ffffff, #ece4d3 40%, #b5aa94)',
  glass: 'linear-gradient(135deg, rgba(200,240,248,0.95), rgba(110,185,205,0.55) 50%, rgba(60,125,145,0.85))',
  aluminum: 'repeating-linear-gradient(90deg, rgba(255,255,255,0.08) 0 2px, transparent 2px 4px), ' +
    'linear-gradient(135deg, #a9aeb6, #dde1e6 45%, #8f949c)',
  steel: 'linear-gradient(135deg, #6f7882, #c3cad2 45%, #5e6670)',
  bronze: 'radial-gradient(circle at 35% 30%, #f4ca86, #c08a3e 50%, #6a4519)',
};

// Container outlines in a 40 x 40 box; the faint details are drawn at half opacity.
const SHAPE_ICONS = {
  egg: '<path d="M5 20C5 11.5 12.5 6 21.5 6C30 6 36 12 36 20S30 34 21.5 34C12.5 34 5 28.5 5 20Z"/>',
  torpedo: '<path d="M10 13H30A7 7 0 0 1 30 27H10A7 7 0 0 1 10 13Z"/>' +
    '<path opacity=".5" d="M14 13V27M26 13V27"/>',
  maraca: '<circle cx="25" cy="15" r="10"/><path d="M18 22L7 34"/>' +
    '<path opacity=".5" d="M20 10Q24 7.4 28 9"/>',
  tube: '<rect x="3" y="15" width="34" height="10" rx="1.5"/><path opacity=".5" d="M7 15V25M33 15V25"/>',
  box: '<rect x="6" y="10" width="28" height="21" rx="3"/><path opacity=".5" d="M6 15H34"/>',
  ball: '<circle cx="20" cy="20" r="14"/><path opacity=".5" d="M8 17Q20 29 32 17"/>' +
    '<circle cx="20" cy="27" r="1.6"/>',
};

function shapeIcon(key) {
  return '<svg class="shp" viewBox="0 0 40 40" aria-hidden="true">' +
    (Object.hasOwn(SHAPE_ICONS, key) ? SHAPE_ICONS[key] : SHAPE_ICONS.egg) + '</svg>';
}

// Grain radius of each fill in the 40 x 40 icon box.
const FILL_GRAIN = { sand: 1.45, rice: 1.7, plastic2: 2.6, shot2: 2.5, steel3: 3.2, plastic4: 4.0, glass6: 5.2, wood10: 6.6 };

// The icons' own generator: seeded from the key so every icon is the same on every load.
function iconRandom(key) {
  let seed = 0;
  for (let i = 0; i < key.length; i++) seed = (seed * 31 + key.charCodeAt(i)) | 0;
  return function next() {
    // the product is formed in doubles on purpose: the icons depend on this exact sequence
    seed = (seed * 1103515245 + 12345) | 0;
    return ((seed >>> 8) & 0xffff) / 65536;
  };
}

// The heap of grains of a fill as SVG elements for a 40 x 40 view box.
function fillHeap(key) {
  const r = Object.hasOwn(FILL_GRAIN, key) ? FILL_GRAIN[key] : 3;
  const rnd = iconRandom(key);
  const minDist = r * (key === 'rice' ? 1.6 : 1.85);
  const grains = [];
  for (let tries = 0; tries < 6000 && grains.length < 90; tries++) {
    const x = 2 + r + rnd() * (36 - 2 * r);
    const y = 38 - r - (rnd() * rnd()) * 30;   // the product gathers the grains low
    if (y < 37 - (19 - Math.abs(x - 20)) * 1.25) continue;
    let free = true;
    for (const g of grains) {
      if (Math.hypot(g.x - x, g.y - y) < minDist) { free = false; break; }
    }
    if (free) grains.push({ x, y });
  }
  grains.sort((a, b) => a.y - b.y);   // lower grains are drawn over higher ones
  const n1 = v => v.toFixed(1);
  let out = '';
  for (const { x, y } of grains) {
    if (key === 'rice') {
      const a = Math.floor(rnd() * 180);
      out += `<ellipse cx="${n1(x)}" cy="${n1(y)}" rx="${n1(1.9 * r)}" ry="${n1(0.8 * r)}" ` +
        `transform="rotate(${a} ${n1(x)} ${n1(y)})" fill="url(#fg_rice)"/>`;
    } else if (key === 'sand') {
      const rad = r * (0.7 + 0.6 * rnd());
      const col = rnd() < 0.5 ? '#d9c08c' : rnd() < 0.5 ? '#b99a62' : '#ecd9aa';
      out += `<circle cx="${n1(x)}" cy="${n1(y)}" r="${rad.toFixed(2)}" fill="${col}"/>`;
    } else {
      out += `<circle cx="${n1(x)}" cy="${n1(y)}" r="${n1(r)}" fill="url(#fg_${key})"/>`;
      if (key === 'wood10') {
        out += `<path d="M${n1(x - 0.6 * r)} ${n1(y - 0.15 * r)}Q${n1(x)} ${n1(y - 0.5 * r)} ` +
          `${n1(x + 0.6 * r)} ${n1(y - 0.15 * r)}" fill="none" stroke="#7a4f27" stroke-width="0.8" opacity="0.7"/>`;
      }
    }
  }
  return out;
}

const fillIconCache = {};
function fillIcon(key) {
  if (!Object.hasOwn(fillIconCache, key)) fillIconCache[key] = fillHeap(key);
  return fillIconCache[key];
}
function fillIconSvg(key) {
  return '<svg class="fil" viewBox="0 0 40 40" aria-hidden="true">' + fillIcon(key) + '</svg>';
}

// One shared radial gradient per bead fill, referenced by the icons as url(#fg_key).
const BEAD_STOPS = {
  rice: ['#ffffff', '#f2eedc', '#bdb59a'],
  plastic2: ['#ffc2da', '#ff6fa8', '#b8346a'],
  plastic4: ['#b8f2bf', '#62d26f', '#2f8a3a'],
  steel3: ['#ffffff', '#c9d1db', '#5d6670'],
  shot2: ['#c3c8ce', '#6f757d', '#2e3236'],
  glass6: ['#ffffff', 'rgba(127,216,240,0.75)', 'rgba(40,120,150,0.85)'],
  wood10: ['#e8b57d', '#c58a4f', '#7d5028'],
};
function beadGradientDefs() {
  let defs = '';
  for (const [key, stops] of Object.entries(BEAD_STOPS)) {
    defs += `<radialGradient id="fg_${key}" cx="0.35" cy="0.3" r="0.75">` +
      [0, 0.45, 1].map((o, i) => `<stop offset="${o}" stop-color="${stops[i]}"/>`).join('') +
      '</radialGradient>';
  }
  return '<svg width="0" height="0" style="position:absolute" aria-hidden="true"><defs>' + defs + '</defs></svg>';
}
