// @ts-check
// The page's instrument vocabulary: keys, display names and colours come from the engine's
// tables (SHAPES, SHELLS, FILLS, read when called, so script order does not matter); the
// captions under the tiles and a few short forms are the page's own.
/* global FILLS, SHAPES, SHELLS -- the engine script */
/* exported fillCaption, fillColor, fillName, fillRows, isFillKey, isShapeKey, isShellKey,
   shapeCaption, shapeName, shapeRow, shapeRows, shellCaption, shellColor, shellRows */

// Fill captions are shorter than the display names and not derivable from them.
const FILL_CAPTIONS = {
  sand: 'Sand', rice: 'Rice', plastic2: '2mm plastic', plastic4: '4mm plastic',
  steel3: '3mm steel', shot2: '2mm lead', glass6: '6mm glass', wood10: '10mm wood',
};

function shapeRows() { return typeof SHAPES !== 'undefined' ? SHAPES : []; }
function shellRows() { return typeof SHELLS !== 'undefined' ? SHELLS : []; }
function fillRows() { return typeof FILLS !== 'undefined' ? FILLS : []; }

function rowOf(rows, key) {
  for (const r of rows) if (r.key === key) return r;
  return null;
}
function shapeRow(key) { return rowOf(shapeRows(), key); }
function shellRow(key) { return rowOf(shellRows(), key); }
function fillRow(key) { return rowOf(fillRows(), key); }
function isShapeKey(key) { return typeof key === 'string' && shapeRow(key) !== null; }
function isShellKey(key) { return typeof key === 'string' && shellRow(key) !== null; }
function isFillKey(key) { return typeof key === 'string' && fillRow(key) !== null; }

// Unknown keys read as the engine reads them: egg and plastic.
function shapeName(key) { const r = shapeRow(key) || shapeRow('egg'); return r ? r.name : String(key); }
function shapeCaption(key) { return shapeName(key).replace(' shaker', '').replace(' (ganza)', ''); }
function shellName(key) { const r = shellRow(key) || shellRow('plastic'); return r ? r.name : String(key); }
function shellCaption(key) { return shellName(key).replace(' (maple)', ''); }
function fillName(key) { const r = fillRow(key); return r ? r.name : String(key); }
function fillCaption(key) { return Object.hasOwn(FILL_CAPTIONS, key) ? FILL_CAPTIONS[key] : fillName(key); }
function shellColor(key) { const r = shellRow(key) || shellRow('plastic'); return r ? r.color : '#e8633a'; }
function fillColor(key) { const r = fillRow(key); return r ? r.color : '#c9d1db'; }
