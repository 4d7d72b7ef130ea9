import { launch } from '../harness.mjs';
const fns = ['pow', 'exp', 'sin', 'cos', 'log', 'atan2', 'sqrt', 'tanh', 'log10', 'hypot', 'cbrt', 'tan', 'acos', 'asin', 'atan', 'expm1', 'log1p', 'sinh', 'cosh'];
function table() {
  let seed = 12345;
  const rnd = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; };
  const out = {};
  for (const f of fns) {
    const vals = [];
    for (let i = 0; i < 20000; i++) {
      const a = (rnd() - 0.5) * 20, b2 = (rnd() - 0.5) * 6;
      vals.push(f === 'pow' ? Math.pow(Math.abs(a), b2) : f === 'atan2' || f === 'hypot' ? Math[f](a, b2) : Math[f](f === 'log' || f === 'log10' || f === 'sqrt' || f === 'acos' || f === 'asin' || f === 'log1p' ? Math.abs(a) / 10 : a));
    }
    out[f] = vals;
  }
  return out;
}
const b = await launch();
const page = await b.open();
const src = `const fns = ${JSON.stringify(fns)}; (${table.toString()})()`;
const inPage = await page.evaluate(src);
const inNode = eval(src);
for (const f of fns) { let d = 0; inPage[f].forEach((v, i) => { if (!Object.is(v, inNode[f][i])) d++; }); if (d) console.log(f, 'differs in', d, 'of 20000'); }
console.log('done');
await b.close();
