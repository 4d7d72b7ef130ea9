// dazive-webview showing the real page of a real processor (dazive-linkhost): the page, the bridge
// and the link's script come through the dazive:// relay, the page's WebSocket from the
// dazive://app origin is let in by the link, and the page says "hello" to the processor. The
// user's library that one editor stored is there in the next editor, of another processor on
// another port.
// Usage: xvfb-run -a node linkhost.test.mjs path/to/dazive-linkhost path/to/dazive-webview
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { spawn } from 'node:child_process';
import { startHelper, until, groupMembers, sleep } from './fixture.mjs';

const [linkhost, helper] = process.argv.slice(2);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'dazive-webview-linkhost-'));
after(() => fs.rmSync(work, { recursive: true, force: true }));

// The processor with its link and, in the helper, its editor's page.
async function openEditor({ dataDir, state }) {
  const child = spawn(linkhost, state ? ['--state', state] : [], { detached: true, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  readline.createInterface({ input: child.stdout }).on('line', (line) => lines.push(line));
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const ask = (command) => child.stdin.write(command + '\n');
  const url = await until('the link address', () => lines.find((l) => l.startsWith('url ')), 60000);
  const view = startHelper(url.slice(4), { argv: [helper], dataDir });
  const editor = {
    url: url.slice(4),
    view,
    lines,
    // polls the processor until `predicate` holds for one of its answers to `command`
    async poll(command, predicate, tries = 240) {
      for (let i = 0; i < tries; ++i) {
        const hit = lines.find((l) => l.startsWith(command + ' ') && predicate(l));
        if (hit) return hit;
        ask(command);
        await sleep(250);
      }
      return undefined;
    },
    async close() {
      view.child.stdin.end();
      const code = (await view.exited).code;
      await until('the helper\'s processes to end', () => groupMembers(view.child.pid).length === 0, 8000);
      ask('quit');
      child.stdin.end();
      await Promise.race([exited, sleep(5000)]);
      child.kill('SIGKILL');
      return code;
    },
    kill() {
      view.child.kill('SIGKILL');
      child.kill('SIGKILL');
    },
  };
  await view.windowId();
  return editor;
}

// A host's saved state: "OV1", the settings text, each with a zero byte, and the snapshot flag.
function stateBlob(settings) {
  return Buffer.concat([Buffer.from('OV1\0'), Buffer.from(JSON.stringify(settings)), Buffer.from([0, 1])]);
}

test('the real page in the helper reaches the processor over the link', async () => {
  const editor = await openEditor({ dataDir: path.join(work, 'hello') });
  try {
    assert.ok(await editor.poll('ready', (l) => l === 'ready 1'), 'the page said hello: ' + editor.lines.join(' | '));
    assert.equal(await editor.close(), 0);
  } finally {
    editor.kill();
  }
});

test('the library one editor stored is in the next editor, of another processor on another port', async () => {
  const dataDir = path.join(work, 'library');
  const sound = `Kept sound ${process.pid}`;
  const library = JSON.stringify([{ name: sound }]);
  // a snapshot from the page itself (it has the page's "cfg"; the loaded state had none) with the library
  const inSnapshot = (l) => {
    if (!l.startsWith('settings 1 ')) return false;
    const snap = JSON.parse(l.slice(11));
    return snap.cfg !== undefined && snap.user === library;
  };

  // the first processor's session carries the library; its page stores it, and closes at once
  const state = path.join(work, 'with-library.state');
  fs.writeFileSync(state, stateBlob({ user: library }));
  const first = await openEditor({ dataDir, state });
  try {
    assert.ok(await first.poll('settings', inSnapshot), 'the first page took the library');
    assert.equal(await first.close(), 0);
  } finally {
    first.kill();
  }

  // a processor with nothing saved: the library can only come from the page's own storage
  const second = await openEditor({ dataDir });
  try {
    assert.notEqual(new URL(second.url).port, new URL(first.url).port);
    assert.ok(await second.poll('settings', inSnapshot), 'the second page has the library: ' + second.lines.at(-1));
    assert.equal(await second.close(), 0);
  } finally {
    second.kill();
  }
});
