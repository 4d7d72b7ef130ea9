// The page link served by the Windows build: dazive-linkhost.exe (the real processor and its
// link, as the Windows editor runs them) under Wine, and Debian's chromium on the Linux side
// opening the address that the editor's "Open in browser" hands to the user's browser. The page
// boots against the native engine, a pad press is heard by it, an edit comes back as the
// processor's settings, and the link's checks refuse what they refuse on Linux.
// Run by link.sh, which sets WINDOWS_BUILD_DIR and the Wine environment.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import http from 'node:http';
import { launchChromium, startLinkHost } from '../e2e/harness.mjs';

const linkhost = join(process.env.WINDOWS_BUILD_DIR, 'tools/linkhost/dazive-linkhost.exe');

// The harness under Wine.
const startHost = () => startLinkHost(process.env.WINE, [linkhost]);

// A plain request with a Host header of our choosing; resolves with the status.
function status(url, headers = {}) {
  return new Promise((resolve, reject) => {
    http.get(url, { headers }, res => { res.resume(); resolve(res.statusCode); }).on('error', reject);
  });
}

async function until(fn) {
  for (;;) {
    const v = await fn();
    if (v) return v;
    await new Promise(r => setTimeout(r, 50));
  }
}

let browser;
before(async () => {
  assert.ok(existsSync(linkhost), `${linkhost} is missing: run scripts/build-windows.sh`);
  browser = await launchChromium();
});
after(() => browser.close());

test('the Windows build serves the page to a browser, and a pad press reaches its engine', { timeout: 10 * 60 * 1000 }, async () => {
  const host = await startHost();
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  context.setDefaultTimeout(0); // a hang ends at the test's timeout, with its name
  try {
    const base = new URL(host.url);
    assert.equal(await status(host.url), 200);
    assert.notEqual(await status(`${base.origin}/`), 200, 'a request without the token is refused');
    assert.notEqual(await status(host.url, { Host: 'evil.example:80' }), 200, 'a foreign Host is refused');

    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', e => errors.push(String(e)));
    await page.goto(host.url);
    await page.waitForFunction(() => typeof state !== 'undefined' && state.layout && state.frame
      && state.frame.version === state.layout.version);
    assert.equal(await host.ask('ready'), 'ready 1');

    // A configuration starts with the engine's quiet settle, which swallows a stroke: press again
    // until one is heard.
    const hitsBefore = await host.hits();
    await until(async () => {
      await page.locator('.pad[data-kind="tap"]').click();
      await new Promise(r => setTimeout(r, 400));
      return (await host.hits()) > hitsBefore;
    });

    await page.click('#shellList .mt[data-key="wood"]');
    await until(async () => {
      const s = await host.settings();
      return s.snapshot && JSON.parse(s.text).cfg.shell === 'wood';
    });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    assert.equal(await host.close(), 0);
  }
});
