// The page against the native processor, nothing mocked: dazive-linkhost runs the real processor in
// real time with its page link, and headless chromium opens the link's address as the editor's web
// view would. Needs the C++ build (BUILD_DIR, default build/).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { artifacts, launchChromium, startLinkHost } from './harness.mjs';

const root = fileURLToPath(new URL('../../', import.meta.url));
const linkhost = join(process.env.BUILD_DIR || join(root, 'build'), 'tools/linkhost/dazive-linkhost');
const work = mkdtempSync(join(tmpdir(), 'dazive-link-'));

// One harness process (see startLinkHost).
const startHost = (args = []) => startLinkHost(linkhost, args);

// A state blob as the processor writes it: "OV1", the settings text and the snapshot flag.
function stateFile(name, settings) {
  const file = join(work, name);
  writeFileSync(file, Buffer.concat([Buffer.from('OV1\0'), Buffer.from(JSON.stringify(settings) + '\0'), Buffer.from([1])]));
  return file;
}

let browser;
before(async () => {
  assert.ok(existsSync(linkhost), `${linkhost} is missing: build the project first`);
  browser = await launchChromium();
});
after(() => browser.close());
after(() => rmSync(work, { recursive: true, force: true }));

async function openPage(url) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  // No deadline of Playwright's own: on a loaded machine a boot can take minutes, and a wait that
  // never ends is caught by the test's guard (`guard`) with the test's name.
  context.setDefaultTimeout(0);
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', e => page.errors.push(String(e)));
  await page.goto(url);
  return { page, context };
}

const booted = page => page.waitForFunction(() => typeof state !== 'undefined' && state.layout && state.frame
  && state.frame.version === state.layout.version
  && document.getElementById('midiStatus').textContent === 'MIDI comes from the host.');
const pagePeak = page => page.evaluate(() => {
  const a = new Float32Array(2048);
  analyser.getFloatTimeDomainData(a);
  return Math.max(...a.map(Math.abs));
});

// Each test may take this long before it counts as hung: far beyond any boot on a loaded machine.
const guard = { timeout: 10 * 60 * 1000 };

// Polls until `fn` gives a truthy value; a wait that never ends is the test guard's to report.
async function until(fn, what) {
  const started = Date.now();
  let told = false;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (!told && Date.now() - started > 60000) {
      told = true; // a hint for a run that ends at the guard, not a failure
      console.error(`still waiting for ${what} after a minute`);
    }
    await new Promise(r => setTimeout(r, 50));
  }
}

test('the page plays the native engine: hello, beads from native frames, pads, snapshots, state reload', guard, async () => {
  const host = await startHost();
  const { page, context } = await openPage(host.url);
  try {
    await booted(page);
    assert.equal(await host.ask('ready'), 'ready 1');
    const view = await page.evaluate(() => ({
      inDaw: window.__JUCE__.initialisationData.inDaw[0], sr: window.__DAZIVE__.sr,
      N: state.layout.N, pos: state.frame.pos.length, slots: state.layout.slots.map(s => s.key),
    }));
    assert.deepEqual(view, { inDaw: true, sr: 48000, N: view.N, pos: 3 * view.N, slots: ['steel3'] });
    assert.ok(view.N >= 20);
    // frames keep arriving: the drawn beads move with the engine
    const v1 = await page.evaluate(() => JSON.stringify(state.frame.pos));
    await page.evaluate(() => new Promise(r => setTimeout(r, 300)));

    // A configuration starts with the engine's quiet settle, which swallows a stroke: press again
    // until one is heard.
    const hitsBefore = await host.hits();
    await until(async () => {
      await page.locator('.pad[data-kind="tap"]').click();
      await new Promise(r => setTimeout(r, 400));
      return (await host.hits()) > hitsBefore;
    }, 'native hits after a pad press');
    await until(async () => (await pagePeak(page)) > 0, 'an output level above 0');
    await until(async () => (await page.evaluate(() => JSON.stringify(state.frame.pos))) !== v1, 'moving beads');
    await page.screenshot({ path: join(artifacts, 'link-native.png') });

    // an edit reaches the processor's settings as the page's snapshot
    await page.click('#shellList .mt[data-key="wood"]');
    const edited = await until(async () => {
      const s = await host.settings();
      return s.snapshot && JSON.parse(s.text).cfg.shell === 'wood' ? JSON.parse(s.text) : null;
    }, 'the snapshot with the wooden shell');
    assert.equal(edited.edited, true);
    const layoutVersion = await page.evaluate(() => state.layout.version);
    assert.ok(layoutVersion > 1, 'the new configuration came back as a layout');

    // the host saves, the player changes more, the host loads what it saved: the page reloads
    const saved = join(work, 'session.state');
    assert.equal(await host.ask(`save ${saved}`), 'saved');
    await page.click('#shellList .mt[data-key="steel"]');
    await until(async () => JSON.parse((await host.settings()).text).cfg.shell === 'steel', 'the steel snapshot');
    await page.evaluate(() => { window.beforeReload = true; });
    assert.equal(await host.ask(`load ${saved}`), 'loaded');
    await page.waitForFunction(() => !window.beforeReload && typeof state !== 'undefined' && state.layout);
    await booted(page);
    const restored = await page.evaluate(() => ({
      shell: state.cfg.shell, sel: state.sel, edited: state.edited,
      badge: !document.getElementById('edited').hidden,
    }));
    assert.deepEqual(restored, { shell: 'wood', sel: edited.sel, edited: true, badge: true });
    assert.equal(await host.ask('ready'), 'ready 1');
    assert.deepEqual(page.errors, []);
  } finally {
    await context.close();
    assert.equal(await host.close(), 0);
  }
});

test('a page whose socket dropped gets the layout again when it reconnects', guard, async () => {
  const host = await startHost();
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  context.setDefaultTimeout(0);
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', e => page.errors.push(String(e)));
  // keep hold of the shim's sockets, to drop one as an overflowing queue would
  await page.addInitScript(() => {
    const Native = WebSocket;
    window.sockets = [];
    window.WebSocket = class extends Native {
      constructor(...args) { super(...args); window.sockets.push(this); }
    };
  });
  try {
    await page.goto(host.url);
    await booted(page);
    // the layout that the dropped socket would have carried is gone from the page
    const version = await page.evaluate(() => {
      const v = state.layout.version;
      state.layout = null;
      window.sockets.at(-1).close();
      return v;
    });
    await until(() => page.evaluate(() => window.sockets.length >= 2 && window.sockets.at(-1).readyState === WebSocket.OPEN), 'a new socket');
    await until(() => page.evaluate((v) => state.layout !== null && state.layout.version === v, version), 'the layout again');
    assert.deepEqual(page.errors, []);
  } finally {
    await context.close();
    assert.equal(await host.close(), 0);
  }
});

test('a snapshot holding markup is injected as data and the page still starts', guard, async () => {
  const names = ['<!--<script>', '</script><script>window.owned=1</script>', 'a\u2028b'];
  for (const name of names) {
    const file = stateFile('markup.state', {
      cfg: { shape: 'egg', shell: 'glass', size: 1, fills: [{ type: 'rice', amount: 20 }] },
      params: { room: 0.2 }, sel: null, edited: true, name,
      user: JSON.stringify([{ name, cfg: { shape: 'egg', shell: 'glass', size: 1, fills: [] }, params: {} }]),
    });
    const host = await startHost(['--state', file]);
    const { page, context } = await openPage(host.url);
    try {
      await booted(page);
      const got = await page.evaluate(() => ({ saved: window.__DAZIVE__.saved.name, owned: window.owned === 1,
        shell: state.cfg.shell, list: [...document.querySelectorAll('#preList .pre .nm')].map(e => e.textContent) }));
      assert.equal(got.saved, name);
      assert.equal(got.owned, false);
      assert.equal(got.shell, 'glass');
      assert.ok(got.list.includes(name), `the saved sound ${JSON.stringify(name)} is listed`);
      assert.deepEqual(page.errors, []);
    } finally {
      await context.close();
      await host.close();
    }
  }
});

test('the link keeps other origins, wrong tokens and bad frames out', guard, async () => {
  const host = await startHost(['--standalone']);
  const { page, context } = await openPage(host.url);
  try {
    await booted(page);
    assert.equal(await page.evaluate(() => window.__JUCE__.initialisationData.inDaw[0]), false);
    const token = host.url.split('/')[3];
    const socket = host.url.replace('http:', 'ws:') + 'link';
    const results = await page.evaluate(async ({ socket, token }) => {
      const open = url => new Promise(resolve => {
        const ws = new WebSocket(url);
        ws.onopen = () => resolve(ws);
        ws.onerror = () => resolve(null);
      });
      const closed = ws => new Promise(resolve => { ws.onclose = () => resolve(true); });
      const out = {};
      out.wrongToken = (await open(socket.replace(token, '0'.repeat(32)))) === null;
      out.noToken = (await open(socket.replace(token + '/', ''))) === null;
      out.wrongTokenPage = (await fetch(location.href.replace(token, 'f'.repeat(32)))).status;
      out.otherFile = (await fetch('styles.css')).status;
      out.bridge = (await fetch('x/bridge.js?v=1')).headers.get('content-type');

      const ws = await open(socket);
      out.sameOrigin = ws !== null;
      ws.send('not json');
      ws.send('['.repeat(200000) + ']'.repeat(200000));
      ws.send(JSON.stringify({ event: 'toPlugin', payload: { type: 'engine', m: { type: 'param', name: 'grip', value: 'x' } } }));
      ws.send(JSON.stringify({ event: 'nope', payload: { type: 'engine', m: { type: 'pour' } } }));
      const big = await open(socket);
      const bigClosed = closed(big);
      big.send('x'.repeat(2 * 1024 * 1024));
      out.oversizeClosed = await bigClosed;
      // still open: the batches that every socket gets keep arriving after the bad frames
      const afterBadFrames = new Promise(resolve => {
        ws.onmessage = () => resolve(true);
        ws.onclose = () => resolve(false);
      });
      ws.send(JSON.stringify({ event: 'toPlugin', payload: { type: 'engine', m: { type: 'trigger', kind: 'tap', vel: 1 } } }));
      out.stillOpen = (await afterBadFrames) && ws.readyState === WebSocket.OPEN;
      ws.close();
      return out;
    }, { socket, token });
    assert.deepEqual(results, { wrongToken: true, noToken: true, wrongTokenPage: 404, otherFile: 404,
      bridge: 'text/javascript', sameOrigin: true, oversizeClosed: true, stillOpen: true });
    assert.equal(await host.ask('ready'), 'ready 1', 'the harness still answers');
    // the engine's quiet settle after the page's configuration may swallow a stroke: send more
    await until(async () => {
      if ((await host.hits()) > 0) return true;
      await page.evaluate(s => new Promise(resolve => {
        const ws = new WebSocket(s);
        ws.onopen = () => {
          ws.send(JSON.stringify({ event: 'toPlugin', payload: { type: 'engine', m: { type: 'trigger', kind: 'tap', vel: 1 } } }));
          setTimeout(() => { ws.close(); resolve(); }, 400);
        };
        ws.onerror = () => resolve();
      }), socket);
      return false;
    }, 'a stroke sent after the bad frames');
  } finally {
    await context.close();
    assert.equal(await host.close(), 0);
  }
});

// A page of a web site the user has open in a browser tries the link: its origin is refused.
test('a foreign origin cannot open the page socket', guard, async () => {
  const host = await startHost();
  const context = await browser.newContext();
  const page = await context.newPage();
  try {
    await page.goto('data:text/html,<title>elsewhere</title>');
    const socket = host.url.replace('http:', 'ws:') + 'link';
    const opened = await page.evaluate(url => new Promise(resolve => {
      const ws = new WebSocket(url);
      ws.onopen = () => resolve(true);
      ws.onerror = () => resolve(false);
    }), socket);
    assert.equal(opened, false);
  } finally {
    await context.close();
    await host.close();
  }
});
