// A stand-in page link (a plain HTTP server on 127.0.0.1 with a token root, logging every request)
// and a way to run dazive-webview against it in a process group of its own.
import http from 'node:http';
import crypto from 'node:crypto';
import fs from 'node:fs';
import { spawn } from 'node:child_process';

export const HELPER = process.env.DAZIVE_WEBVIEW ?? process.argv[2];

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export async function until(what, predicate, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await predicate();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(25);
  }
}

// Serves `page` (a function of the root address giving HTML) at the root, answers `probe` with a
// text and an extra header, and logs every request with its body.
export async function startLink(page) {
  const token = crypto.randomBytes(16).toString('hex');
  const log = [];
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      log.push({ method: req.method, url: req.url, headers: req.headers, body: Buffer.concat(chunks).toString() });
      const prefix = `/${token}/`;
      if (!req.url.startsWith(prefix)) {
        res.writeHead(403).end();
        return;
      }
      const name = req.url.slice(prefix.length).split('?')[0];
      if (name === '') {
        res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end(page(link.root));
      } else if (name === 'probe') {
        res.writeHead(200, { 'Content-Type': 'text/plain', 'X-Probe': 'yes' }).end('pong');
      } else if (name === 'report') {
        res.writeHead(204).end();
      } else {
        res.writeHead(404, { 'Content-Type': 'text/plain' }).end('no such file');
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const link = {
    token,
    log,
    root: `http://127.0.0.1:${server.address().port}/${token}/`,
    // query parameters of every /report request, in order
    reports: () => log.filter((r) => r.url.startsWith(`/${token}/report?`))
      .map((r) => Object.fromEntries(new URL(r.url, 'http://x').searchParams)),
    report: (key) => link.reports().find((q) => key in q)?.[key],
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
  return link;
}

// Every process's pid, command name, state, parent and process group, from /proc.
function processes() {
  const found = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try { stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8'); } catch { continue; }
    // the command name may hold spaces and parentheses: the fields resume after the last ')'
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    found.push({ pid: Number(name), comm: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')),
                 state: fields[0], ppid: Number(fields[1]), pgrp: Number(fields[2]) });
  }
  return found;
}

const live = () => processes().filter((p) => p.state !== 'Z');

// Pids of live processes in the process group `pgid`.
export function groupMembers(pgid) {
  return live().filter((p) => p.pgrp === pgid).map((p) => p.pid);
}

// Live descendants of `pid`, with their command names.
export function descendants(pid) {
  const all = live();
  const found = [];
  const walk = (parent) => all.filter((p) => p.ppid === parent).forEach((p) => { found.push(p); walk(p.pid); });
  walk(pid);
  return found;
}

export function alive(pid) {
  return live().some((p) => p.pid === pid);
}

// Starts `argv` (default: the helper itself) in a new process group with the link root on stdin;
// stdout is collected whole so that the test can check that nothing follows the id line.
export function startHelper(root, { dataDir, argv = [HELPER], env = {} } = {}) {
  const child = spawn(argv[0], argv.slice(1), {
    detached: true,
    stdio: ['pipe', 'pipe', 'inherit'],
    env: { ...process.env, DAZIVE_WEBVIEW_DATA_DIR: dataDir, ...env },
  });
  const run = { child, stdout: '', exit: null };
  child.stdout.on('data', (d) => { run.stdout += d; });
  run.exited = new Promise((resolve) => child.on('exit', (code, signal) => {
    run.exit = { code, signal };
    resolve(run.exit);
  }));
  child.stdin.on('error', () => {});
  child.stdin.write(root + '\n');
  run.windowId = () => until('the window id', () => /^\d+\n/.test(run.stdout) && run.stdout);
  return run;
}
