// Opens the assembled page in Debian's chromium. Each page gets a fresh browser context (its
// own storage); engine messages are captured instead of reaching an audio engine.
import { chromium } from 'playwright-core';
import { execFileSync, spawn } from 'node:child_process';
import assert from 'node:assert/strict';
import { createInterface } from 'node:readline';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = fileURLToPath(new URL('../../', import.meta.url));
export const ARGS = ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--no-first-run', '--autoplay-policy=no-user-gesture-required'];

// Debian's chromium, headless, with the flags every page test uses.
export const launchChromium = () => chromium.launch({ executablePath: '/usr/bin/chromium', args: ARGS });

/**
 * Starts the link harness (dazive-linkhost, or the Windows one under Wine: command is then Wine and
 * args begin with the .exe) and resolves with it once it has printed the page's address.
 * ask(command) resolves with its one-line answer; lines lose a trailing CR (Windows' text mode).
 */
export function startLinkHost(command, args = []) {
  const child = spawn(command, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', line => { const w = waiting.shift(); if (w) w(line.replace(/\r$/, '')); });
  const next = () => new Promise(resolve => waiting.push(resolve));
  const host = {
    child,
    url: null,
    async ask(line) { const answer = next(); child.stdin.write(line + '\n'); return answer; },
    async settings() {
      const [, flag, ...rest] = (await host.ask('settings')).split(' ');
      return { snapshot: flag === '1', text: rest.join(' ') };
    },
    async hits() { return Number((await host.ask('hits')).split(' ')[1]); },
    close() {
      return new Promise(resolve => {
        if (child.exitCode !== null) { resolve(child.exitCode); return; }
        child.on('exit', code => resolve(code));
        child.stdin.end();
      });
    },
  };
  return next().then(line => {
    assert.match(line, /^url http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/$/);
    host.url = line.slice(4);
    return host;
  });
}

export const artifacts = join(root, 'tests/e2e/artifacts');

// The assembled page, in a folder of its own that goes when the test process ends.
export function buildPage() {
  const dir = mkdtempSync(join(tmpdir(), 'dazive-page-'));
  process.on('exit', () => rmSync(dir, { recursive: true, force: true }));
  const out = join(dir, 'index.html');
  execFileSync(process.execPath, [join(root, 'page/build.mjs'), out]);
  return pathToFileURL(out).href;
}

export async function launch() {
  const url = buildPage();
  const browser = await launchChromium();
  let current = null;
  return {
    browser,
    close: () => browser.close(),
    // opts: width, height, mobile (a touch screen without a mouse), storage (key -> text put in localStorage before the page runs),
    // init (a function run before the page's scripts), start (leave the start card up)
    // Opening a page closes the previous one: idle pages still draw every animation frame.
    async open(opts = {}) {
      if (current) await current.close().catch(() => {});
      const context = await browser.newContext({
        viewport: { width: opts.width || 1400, height: opts.height || 900 },
        ...(opts.mobile ? { isMobile: true, hasTouch: true } : {}),
      });
      current = context;
      context.setDefaultTimeout(90000);   // a loaded machine is slow, not wrong
      const page = await context.newPage();
      page.errors = [];
      page.on('pageerror', e => page.errors.push(String(e)));
      if (opts.storage) {
        await page.addInitScript(s => { for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v); }, opts.storage);
      }
      if (opts.init) await page.addInitScript(opts.init, opts.initArg);
      await page.goto(url);
      if (!opts.start) await capture(page);
      return page;
    },
  };
}

// Hides the start card and stands in for the engine node: every engine message lands in window.sent.
export async function capture(page) {
  await page.evaluate(() => {
    document.getElementById('start').hidden = true;
    window.sent = [];
    engineNode = { port: { postMessage: m => window.sent.push(JSON.parse(JSON.stringify(m))) } };
  });
}

export const sent = (page, type) => page.evaluate(t => window.sent.filter(m => !t || m.type === t), type);
export const clearSent = page => page.evaluate(() => { window.sent.length = 0; });
