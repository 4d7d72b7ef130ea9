// dazive-webview against a stand-in page link, under Xvfb: the id line, the dazive:// relay, the
// navigation policy, quitting (end of input, parent killed) with every WebKit process gone, and
// localStorage kept across runs on different ports.
// Usage: xvfb-run -a node helper.test.mjs path/to/dazive-webview
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import crypto from 'node:crypto';
import { HELPER, startLink, startHelper, until, groupMembers, descendants, alive } from './fixture.mjs';

const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'dazive-webview-test-'));
after(() => fs.rmSync(dataDir, { recursive: true, force: true }));

const page = (script) => (root) => `<!doctype html><html><head><meta charset="utf-8"></head><body>
<script>const ROOT = ${JSON.stringify(root)};
const report = (q) => fetch('report?' + new URLSearchParams(q));
(async () => { ${script} })().catch((e) => report({ error: String(e) }));</script></body></html>`;

async function expectGone(pgid, processes) {
  await until('the helper and its WebKit processes to end', () =>
    groupMembers(pgid).length === 0 && processes.every((p) => !alive(p.pid)), 8000);
}

test('the helper prints one id line, relays the page and its same-origin fetches, stays on its page, and leaves nothing behind at end of input', async () => {
  const link = await startLink(page(`
    const r = await fetch('probe?x=1&y=two', { method: 'POST', body: 'hello',
                                              headers: { 'Content-Type': 'text/plain', 'X-Test': '1' } });
    await report({ fetched: await r.text(), status: r.status, probe: r.headers.get('X-Probe') });
    const missing = await fetch('nothing.js');
    await report({ missing: missing.status });
    window.open(ROOT + 'escaped-window');
    location.href = ROOT + 'escaped';
    await new Promise((resolve) => setTimeout(resolve, 700));
    await report({ stayed: location.href });`));
  const run = startHelper(link.root, { dataDir });
  try {
    await run.windowId();
    await until('the page to report', () => link.report('stayed'), 30000);

    const port = new URL(link.root).port;
    const pageLoad = link.log.find((r) => r.url === `/${link.token}/`);
    assert.ok(pageLoad, 'the page was requested at the root');
    assert.equal(pageLoad.method, 'GET');
    const probe = link.log.find((r) => r.url.startsWith(`/${link.token}/probe`));
    assert.equal(probe.url, `/${link.token}/probe?x=1&y=two`);
    assert.equal(probe.method, 'POST');
    assert.equal(probe.body, 'hello');
    assert.equal(probe.headers['x-test'], '1');
    assert.equal(probe.headers.host, `127.0.0.1:${port}`);
    assert.equal(link.report('error'), undefined);
    assert.equal(link.report('fetched'), 'pong');
    assert.equal(link.report('status'), '200');
    assert.equal(link.report('probe'), 'yes');
    assert.equal(link.report('missing'), '404');
    assert.equal(link.report('stayed'), 'dazive://app/');
    assert.deepEqual(link.log.filter((r) => r.url.includes('escaped')), []);

    run.child.stdin.write('reload\n');
    await until('the reloaded page', () => link.log.filter((r) => r.url === `/${link.token}/`).length === 2);

    const processes = descendants(run.child.pid);
    assert.ok(processes.some((p) => p.comm.startsWith('WebKit')), 'WebKit processes ran under the helper');
    run.child.stdin.end();
    assert.deepEqual(await run.exited, { code: 0, signal: null });
    assert.match(run.stdout, /^\d+\n$/, 'stdout holds the id line and nothing else');
    await expectGone(run.child.pid, processes);
  } finally {
    run.child.kill('SIGKILL');
    await link.close();
  }
});

test('the helper and its WebKit processes end when its parent is killed', async () => {
  const link = await startLink(page(`await report({ loaded: 1 });`));
  // sh stands in for the plug-in's host; stdin stays open, so only the parent's death can end it
  const run = startHelper(link.root, {
    dataDir,
    argv: ['sh', '-c', 'exec 3<&0; DAZIVE_PARENT_PID=$$ "$0" <&3 3<&- & wait', HELPER],
  });
  try {
    await run.windowId();
    await until('the page', () => link.report('loaded'), 30000);
    const processes = descendants(run.child.pid);
    assert.ok(processes.some((p) => p.comm === 'dazive-webview'));
    process.kill(run.child.pid, 'SIGKILL');
    await expectGone(run.child.pid, processes);
  } finally {
    run.child.stdin.end();
    for (const pid of groupMembers(run.child.pid)) process.kill(pid, 'SIGKILL');
    await link.close();
  }
});

test('localStorage written just before end of input is there in the next run on another port', async () => {
  const value = crypto.randomBytes(8).toString('hex');
  const first = await startLink(page(`localStorage.setItem('k', ${JSON.stringify(value)});
    await report({ written: 1 });`));
  const writer = startHelper(first.root, { dataDir });
  try {
    await until('the write', () => first.report('written'), 30000);
    writer.child.stdin.end();
    assert.equal((await writer.exited).code, 0);
  } finally {
    writer.child.kill('SIGKILL');
    await first.close();
  }
  assert.equal(fs.statSync(path.join(dataDir, 'cache')).mode & 0o777, 0o700);

  const second = await startLink(page(`await report({ v: localStorage.getItem('k') });`));
  assert.notEqual(new URL(second.root).port, new URL(first.root).port);
  const reader = startHelper(second.root, { dataDir });
  try {
    assert.equal(await until('the read', () => second.report('v'), 20000), value);
  } finally {
    reader.child.stdin.end();
    await reader.exited;
    await second.close();
  }
});
