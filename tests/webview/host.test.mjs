// WebViewHost with the real helper in a real window (webview_host_test "embeds"): the page shows at
// the component's size, keeps drawing frames, follows a resize of the component, and everything
// ends with the window.
// Usage: xvfb-run -a node host.test.mjs path/to/webview_host_test path/to/dazive-webview
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { startLink, until } from './fixture.mjs';

const [harness, helper] = process.argv.slice(2);

test('the embedded page fills the component, keeps drawing and follows its size; all ends with the window', async () => {
  const link = await startLink(() => `<!doctype html><html><head></head><body><script>
    let frames = 0;
    const frame = () => { frames++; requestAnimationFrame(frame); };
    requestAnimationFrame(frame);
    setInterval(() => fetch('report?' + new URLSearchParams({ size: innerWidth + 'x' + innerHeight, frames })), 250);
    </script></body></html>`);
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'dazive-host-test-'));
  const run = spawn(harness, ['embeds'], {
    stdio: ['pipe', 'pipe', 'inherit'],
    env: { ...process.env, HOME: home, DAZIVE_WEBVIEW: helper, DAZIVE_TEST_LINK_ROOT: link.root },
  });
  let out = '';
  run.stdout.on('data', (d) => { out += d; });
  const exited = new Promise((resolve) => run.on('exit', (code) => resolve(code)));
  const reports = () => link.reports().filter((r) => 'size' in r);
  // two reports at `size` whose frame counts differ: the page is on screen at that size and drawing
  const drawingAt = (size) => {
    const at = reports().filter((r) => r.size === size).map((r) => Number(r.frames));
    return at.length >= 2 && at[at.length - 1] > at[0];
  };
  try {
    await until('the embedded window', () => out.includes('embedded\n') || run.exitCode !== null, 60000);
    assert.ok(out.includes('embedded\n'), out);
    await until('frames at 800x500', () => drawingAt('800x500'));
    run.stdin.write('size 1000 640\n');
    await until('frames at 1000x640', () => drawingAt('1000x640'));
    run.stdin.write('close\n');
    assert.equal(await exited, 0, out);
  } finally {
    run.kill('SIGKILL');
    await link.close();
    fs.rmSync(home, { recursive: true, force: true });
    process.stdout.write(out);
  }
});
