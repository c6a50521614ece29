#!/usr/bin/env node
'use strict';
// The core alone over a large generated workspace, as the window drives it, for the sizes past
// 50,000 pages where the window's own figures take long to gather:
//   node bench/app/corescale.cjs DIR [--core PATH] [--runs 3] [--idle 60] [--settle 30]
// DIR is made by generate.cjs. The data folder is made once in DIR/core-data/<name of the core's
// folder>: the folder opened ("hollet.open", answered while its import goes on), the import
// waited for, then the node and search indexes the core writes when quiet; every run starts over
// a copy of it. Per run: the first snapshot, the first search after the start (sent as soon as the
// snapshot's first reply is in, as a user typing at once sends it, while the core may still be
// reading its nodes), the snapshot's slices joined, and a later search, the refreshes of an idle window (a snapshot naming the last one's digest every 3 s:
// the bytes they carry and the core's processor time, measured once the start's own work has had
// --settle seconds to end), a move of a subtree of about 100 pages, and the core's memory. --core runs another core (an older build) over its own data folder.

const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { spawnSync } = require('node:child_process');
const { startCore } = require('../standin/corepeer.cjs');

function fail(sentence) {
  process.stderr.write(sentence + '\n');
  process.exit(1);
}

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const dir = args[0] && !args[0].startsWith('--') ? path.resolve(args[0]) : fail('Usage: node bench/app/corescale.cjs DIR [--core PATH] [--runs 3] [--idle 60]');
const corePath = path.resolve(option('--core', path.join(__dirname, '..', '..', 'resources', 'core', 'core.cjs')));
const runs = Number(option('--runs', '3'));
const idleSeconds = Number(option('--idle', '60'));
const settleSeconds = Number(option('--settle', '30'));
const manifest = JSON.parse(fs.readFileSync(path.join(dir, 'manifest.json'), 'utf8'));
const REFRESH_MS = 3000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
function copyTree(from, to) {
  fs.rmSync(to, { recursive: true, force: true });
  const copied = spawnSync('cp', ['-a', from, to], { encoding: 'utf8' });
  if (copied.status !== 0) fail(`${from} could not be copied to ${to}: ${copied.stderr.trim()}`);
}
// The core's processor time so far, in ms (user and system, from /proc).
function cpuMs(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
}
// The digest the application keeps of a reply line: SHA-256 of its bytes after the id's text.
function digestOf(line) {
  const text = line.toString('utf8');
  const head = `{"id":${JSON.stringify(JSON.parse(text).id)}`;
  return crypto.createHash('sha256').update(line.subarray(Buffer.byteLength(head) - 1)).digest('hex');
}
async function call(core, method, params) {
  const reply = await core.call(method, params);
  if (reply.message.error) throw new Error(`"${method}" failed: ${reply.message.error.message}`);
  return reply;
}

// The data folder for this core, made once.
async function prepared() {
  const home = path.join(dir, 'core-data', path.basename(path.dirname(corePath)) + '-' + crypto.createHash('sha256').update(corePath).digest('hex').slice(0, 8));
  const pristine = path.join(home, 'pristine');
  if (fs.existsSync(path.join(pristine, 'ready.json'))) {
    const info = JSON.parse(fs.readFileSync(path.join(pristine, 'ready.json'), 'utf8'));
    await settled(path.join(pristine, 'data'), info.holletId);
    return { home, pristine, ...info };
  }
  fs.rmSync(home, { recursive: true, force: true });
  fs.mkdirSync(path.join(pristine, 'data'), { recursive: true });
  copyTree(path.join(dir, 'pages'), path.join(pristine, 'pages'));
  const data = path.join(pristine, 'data');
  const core = startCore(corePath, data);
  const started = Date.now();
  const opened = await call(core, 'hollet.open', { path: path.join(pristine, 'pages'), name: 'Benchmark' });
  const holletId = opened.message.result.id;
  const wsDir = path.join(data, 'core', 'workspaces', encodeURIComponent(holletId));
  while (fs.existsSync(path.join(wsDir, 'importing'))) await sleep(250);
  const importMs = Date.now() - started;
  await core.stop();
  await settled(data, holletId);
  const info = { holletId, openMs: opened.ms, importMs };
  fs.writeFileSync(path.join(pristine, 'ready.json'), JSON.stringify(info));
  return { home, pristine, ...info };
}

// Runs the core over the data folder until a start is a quick one, as a user's second start finds
// it: the files put in order once, the node index current and, with a core that keeps one, the
// search index described beside it.
async function settled(data, holletId) {
  const { Store } = require(path.join(path.dirname(corePath), 'lib', 'store.cjs'));
  const wsDir = path.join(data, 'core', 'workspaces', encodeURIComponent(holletId));
  // A description of an older layout is one the core makes again.
  const { SAVED_VERSION: savedVersion } = require(path.join(path.dirname(corePath), 'lib', 'search.cjs'));
  const described = () => {
    try {
      const token = fs.readFileSync(path.join(wsDir, 'nodes-wire')).subarray(0, 36).toString();
      const head = fs.readFileSync(path.join(wsDir, 'search', 'index'), 'utf8').split('\n')[0];
      const { token: described, version } = JSON.parse(head);
      return described === token && (savedVersion === undefined || version === savedVersion);
    } catch {
      return false;
    }
  };
  // An older core keeps no search index on disk.
  const describes = fs.readFileSync(path.join(path.dirname(corePath), 'lib', 'search.cjs'), 'utf8').includes('savedState');
  const ready = () => new Store(data).startsQuickly() && (!describes || described());
  for (let attempt = 0; attempt < 3 && !ready(); attempt++) {
    const core = startCore(corePath, data);
    await core.snapshot();
    // The search index is made (a search waits for it when it is made from every body).
    await call(core, 'search', { holletId, query: manifest.rareWord });
    const until = Date.now() + 600000;
    while (Date.now() < until && !ready()) await sleep(500);
    await core.stop();
  }
  if (!ready()) fail('The core did not leave its indexes current within 10 minutes.');
}

// The node with about `wanted` descendants (the closest count at or above it) and another top
// node to move it under.
function subtreeToMove(nodes, wanted) {
  const children = new Map();
  for (const node of nodes) {
    if (node.deleted) continue;
    const key = node.parent_id ?? null;
    if (!children.has(key)) children.set(key, []);
    children.get(key).push(node);
  }
  const sizes = new Map();
  const sizeOf = (id) => {
    if (sizes.has(id)) return sizes.get(id);
    let size = 0;
    for (const child of children.get(id) ?? []) size += 1 + sizeOf(child.id);
    sizes.set(id, size);
    return size;
  };
  let best = null;
  for (const node of nodes) {
    if (node.deleted || node.kind !== 'page') continue;
    const size = sizeOf(node.id);
    if (size >= wanted && (best === null || size < best.size)) best = { node, size };
  }
  const target = (children.get(null) ?? []).find((n) => n.kind === 'page' && n.id !== best.node.id && n.id !== best.node.parent_id);
  return { ...best, target };
}

async function run(setup, index) {
  const scratch = path.join(setup.home, 'run');
  copyTree(path.join(setup.pristine, 'data'), path.join(scratch + '-data'));
  copyTree(path.join(setup.pristine, 'pages'), path.join(scratch + '-pages'));
  // The workspace folder moved: the registry names where it lies now.
  const registry = path.join(scratch + '-data', 'core', 'hollets.json');
  const listed = JSON.parse(fs.readFileSync(registry, 'utf8'));
  for (const entry of listed.hollets) entry.path = scratch + '-pages';
  fs.writeFileSync(registry, JSON.stringify(listed));
  const figures = {};
  const started = process.hrtime.bigint();
  const core = startCore(corePath, scratch + '-data');
  try {
    const first = await core.call('snapshot');
    figures.firstReplyMs = Number(process.hrtime.bigint() - started) / 1e6;
    const searchOf = async (query) => (await call(core, 'search', { holletId: setup.holletId, query })).ms;
    figures.firstSearchRareMs = await searchOf(manifest.rareWord);
    figures.firstSearchCommonMs = await searchOf(manifest.commonWord);
    const whole = await core.snapshot();
    figures.snapshotMB = whole.bytes / 1e6;
    const hollet = whole.message.result.hollets.find((h) => h.id === setup.holletId);
    figures.laterSearchRareMs = await searchOf(manifest.rareWord.slice(0, -1));
    figures.laterSearchCommonMs = await searchOf(`${manifest.commonWord} `);

    // An idle window: a refresh every 3 s naming the digest of the last snapshot's first line.
    let seen = digestOf(first.line);
    let bytes = 0;
    let refreshes = 0;
    let cpuBefore = cpuMs(core.pid);
    const settleUntil = Date.now() + settleSeconds * 1000;
    const idleUntil = settleUntil + idleSeconds * 1000;
    let settling = settleSeconds > 0;
    while (Date.now() < idleUntil) {
      if (settling && Date.now() >= settleUntil) {
        settling = false;
        cpuBefore = cpuMs(core.pid);
        bytes = 0;
        refreshes = 0;
      }
      await sleep(REFRESH_MS);
      const reply = await core.call('snapshot', { seen });
      bytes += reply.bytes;
      refreshes++;
      if (!reply.message.result.unchanged) {
        seen = digestOf(reply.line);
        for (const h of reply.message.result.hollets) {
          for (let token = h.nodesNext; token !== undefined;) {
            const slice = await core.call('snapshot.nodes', { token });
            bytes += slice.bytes;
            token = slice.message.result?.next;
          }
        }
      }
    }
    figures.idleCoreCpuPercent = ((cpuMs(core.pid) - cpuBefore) / (idleSeconds * 1000)) * 100;
    figures.idleMBPerRefresh = bytes / refreshes / 1e6;

    const { node, size, target } = subtreeToMove(hollet.nodes, 100);
    const moved = await call(core, 'page.moveMany', {
      holletId: setup.holletId, entries: [{ id: node.id, expectedRevision: node.revision }], parentId: target.id, afterId: null,
    });
    figures.moveSubtreeMs = moved.ms;
    figures.movedPages = size + 1;
    figures.coreRssMB = core.rssMB();
  } finally {
    await core.stop();
  }
  process.stderr.write(`run ${index + 1}: ${JSON.stringify(figures)}\n`);
  return figures;
}

(async () => {
  const setup = await prepared();
  const results = [];
  for (let i = 0; i < runs; i++) results.push(await run(setup, i));
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const out = { pages: manifest.pages, core: corePath, openMs: setup.openMs, importMs: setup.importMs };
  for (const key of Object.keys(results[0])) out[key] = { median: median(results.map((r) => r[key])), max: Math.max(...results.map((r) => r[key])) };
  const rows = [
    ['"hollet.open" answered', `${(setup.openMs / 1000).toFixed(1)} s`, '< 120 s'],
    ['import, to its end', `${(setup.importMs / 1000).toFixed(1)} s`, '(info)'],
    ['first snapshot reply after a start', `${out.firstReplyMs.median.toFixed(0)} ms`, '(info)'],
    ['first search after a start, rare word', `${out.firstSearchRareMs.median.toFixed(0)} / ${out.firstSearchRareMs.max.toFixed(0)} ms`, '< 1 s, as later ones'],
    ['first search after a start, common word', `${out.firstSearchCommonMs.median.toFixed(0)} / ${out.firstSearchCommonMs.max.toFixed(0)} ms`, '< 1 s, as later ones'],
    ['later search, rare / common word', `${out.laterSearchRareMs.median.toFixed(0)} / ${out.laterSearchCommonMs.median.toFixed(0)} ms`, '(info)'],
    ['idle window: core processor time', `${out.idleCoreCpuPercent.median.toFixed(2)} %`, '≤ 1 % (with the app)'],
    ['idle window: bytes per refresh', `${(out.idleMBPerRefresh.median * 1e6).toFixed(0)} B`, '"unchanged"'],
    [`move of a subtree of ${out.movedPages.median} pages`, `${out.moveSubtreeMs.median.toFixed(0)} / ${out.moveSubtreeMs.max.toFixed(0)} ms`, '≤ 300 ms'],
    ['core memory (RSS) after all this', `${out.coreRssMB.max.toFixed(0)} MB`, '≤ 500 MB'],
  ];
  process.stdout.write(`The core alone at ${manifest.pages.toLocaleString('en-US')} pages, ${runs} runs (median / max):\n`);
  for (const [figure, value, target] of rows) process.stdout.write(`  ${figure.padEnd(44)} ${value.padEnd(18)} ${target}\n`);
  process.stdout.write(JSON.stringify(out) + '\n');
})().catch((error) => fail(error.message));
