// dazive-webview showing the real page of a real processor (dazive-linkhost): the page, the bridge
// and the link's script come through the dazive:// relay, the page's WebSocket from the
// dazive://app origin is let in by the link, and the page says "hello" to the processor.
// Usage: xvfb-run -a node linkhost.test.mjs path/to/dazive-linkhost path/to/dazive-webview
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { spawn } from 'node:child_process';
import { startHelper, until, groupMembers, sleep } from './fixture.mjs';

const [linkhost, helper] = process.argv.slice(2);

function startLinkhost() {
  const child = spawn(linkhost, [], { detached: true, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  readline.createInterface({ input: child.stdout }).on('line', (line) => lines.push(line));
  return {
    child,
    lines,
    ask: (command) => child.stdin.write(command + '\n'),
    exited: new Promise((resolve) => child.on('exit', resolve)),
  };
}

test('the real page in the helper reaches the processor over the link', async () => {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'dazive-webview-linkhost-'));
  const host = startLinkhost();
  let view;
  try {
    const url = await until('the link address', () => host.lines.find((l) => l.startsWith('url ')), 60000);
    view = startHelper(url.slice(4), { argv: [helper], dataDir });
    await view.windowId();
    for (let tries = 0; !host.lines.includes('ready 1') && tries < 240; ++tries) {
      host.ask('ready');
      await sleep(250);
    }
    assert.ok(host.lines.includes('ready 1'), 'the page said hello: ' + host.lines.join(' | '));
    view.child.stdin.end();
    assert.equal((await view.exited).code, 0);
    await until('the helper\'s processes to end', () => groupMembers(view.child.pid).length === 0, 8000);
  } finally {
    view?.child.kill('SIGKILL');
    host.ask('quit');
    host.child.stdin.end();
    await Promise.race([host.exited, new Promise((r) => setTimeout(r, 5000))]);
    host.child.kill('SIGKILL');
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
});
