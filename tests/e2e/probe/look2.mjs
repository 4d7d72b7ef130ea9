import { launch } from '../harness.mjs';
const b = await launch();
for (const o of [{ width: 1400, height: 900 }, { width: 390, height: 844, mobile: true }]) {
  const page = await b.open({ ...o, start: true });
  await page.click('#startBtn');
  await page.waitForFunction(() => !document.getElementById('settle').hidden && settleLeft() < 1.0);
  const r = await page.locator('#stage').boundingBox();
  await page.screenshot({ path: `/tmp/wt15x/settle-${o.width}.png`, clip: r });
}
await b.close();
