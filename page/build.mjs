#!/usr/bin/env node
// Assembles the self-contained page: page/src/index.html with every include marker replaced
// by the inlined file, so the result opens from disk and can be embedded in the plug-in.
//
//   <!-- include-style: styles.css -->                 -> <style>…</style>
//   <!-- include-script: ui/state.js -->               -> <script>…</script>
//   <!-- include-engine: engine/a.js engine/b.js -->   -> <script id="engine-src">a + b</script>
//   <!-- include-gains -->                             -> <script>var FACTORY_GAINS = {…}</script>
//
// The factory presets' loudness gains come from page/gains.mjs: the committed table while it fits
// the sources, measured by the page's own script engine otherwise.
//
// Usage: node page/build.mjs [output path]   (default page/dist/index.html)
import { readFileSync, writeFileSync, mkdirSync, renameSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { factoryGains } from './gains.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const srcDir = join(here, 'src');
const out = resolve(process.argv[2] ?? join(here, 'dist', 'index.html'));

function inlineText(rel) {
  const text = readFileSync(join(srcDir, rel), 'utf8');
  if (/<\/(script|style)/i.test(text)) {
    throw new Error(`${rel}: contains a closing </script> or </style> and cannot be inlined`);
  }
  return text;
}

const gainsText = JSON.stringify(await factoryGains());
const marker = /^([ \t]*)<!--\s*include-(style|script|engine|gains):?\s*([^>]*?)\s*-->[ \t]*$/gm;
const template = readFileSync(join(srcDir, 'index.html'), 'utf8');
const page = template.replace(marker, (_, indent, kind, files) => {
  if (kind === 'gains') return `${indent}<script>var FACTORY_GAINS = ${gainsText};</script>`;
  const parts = files.split(/\s+/).filter(Boolean).map(inlineText);
  const body = parts.join('\n');
  if (kind === 'style') return `${indent}<style>\n${body}\n${indent}</style>`;
  if (kind === 'engine') return `${indent}<script id="engine-src">\n${body}\n${indent}</script>`;
  return `${indent}<script>\n${body}\n${indent}</script>`;
});

mkdirSync(dirname(out), { recursive: true });
writeFileSync(out + '.tmp', page);
renameSync(out + '.tmp', out);
