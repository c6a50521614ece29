#!/usr/bin/env node
'use strict';
// The first search after a start, over a workspace made by bench/app/generate.cjs, in the three
// states a start finds it in:
//   settled       the node index and the search index's description current, no log
//   logged        as settled, then pages edited, renamed, moved, trashed and made, and the core
//                 stopped: the changes are logged beside the node index
//   after-import  the first import just ended and the core stopped
//   node bench/standin/firstsearch.cjs DIR WORK [--runs 3] [--states settled,logged,after-import]
// DIR is made by generate.cjs and only read; WORK is a folder of this benchmark's own, where the
// states are made once and copied for every run. Per run: the first snapshot, then a search for
// the rare word and one for the common word, sent at once as a user typing then would; both are
// checked against the same searches once the start's work is done.

const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { startCore } = require('./corepeer.cjs');

function fail(sentence) {
  process.stderr.write(sentence + '\n');
  process.exit(1);
}

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const usage = 'Usage: node bench/standin/firstsearch.cjs DIR WORK [--runs 3] [--states settled,logged,after-import] [--core PATH]';
const dir = args[0] && !args[0].startsWith('--') ? path.resolve(args[0]) : fail(usage);
const work = args[1] && !args[1].startsWith('--') ? path.resolve(args[1]) : fail(usage);
const runs = Number(option('--runs', '3'));
const states = option('--states', 'settled,logged,after-import').split(',');
const corePath = path.resolve(option('--core', path.join(__dirname, '..', '..', 'resources', 'core', 'core.cjs')));
const manifest = JSON.parse(fs.readFileSync(path.join(dir, 'manifest.json'), 'utf8'));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function copyTree(from, to) {
  fs.rmSync(to, { recursive: true, force: true });
  const copied = spawnSync('cp', ['-a', from, to], { encoding: 'utf8' });
  if (copied.status !== 0) fail(`${from} could not be copied to ${to}: ${copied.stderr.trim()}`);
}

async function call(core, method, params) {
  const reply = await core.call(method, params);
  if (reply.message.error) throw new Error(`"${method}" failed: ${reply.message.error.message}`);
  return reply;
}

// A state's data folder next to its own copy of the pages, the registry naming that copy.
function copyState(from, to) {
  fs.mkdirSync(to, { recursive: true });
  copyTree(path.join(from, 'data'), path.join(to, 'data'));
  copyTree(path.join(from, 'pages'), path.join(to, 'pages'));
  const registry = path.join(to, 'data', 'core', 'hollets.json');
  const listed = JSON.parse(fs.readFileSync(registry, 'utf8'));
  for (const entry of listed.hollets) entry.path = path.join(to, 'pages');
  fs.writeFileSync(registry, JSON.stringify(listed));
}

const wsDirOf = (state, holletId) => path.join(state, 'data', 'core', 'workspaces', encodeURIComponent(holletId));

async function afterImport() {
  const state = path.join(work, 'after-import');
  if (fs.existsSync(path.join(state, 'ready.json'))) return JSON.parse(fs.readFileSync(path.join(state, 'ready.json'), 'utf8'));
  fs.rmSync(state, { recursive: true, force: true });
  fs.mkdirSync(path.join(state, 'data'), { recursive: true });
  copyTree(path.join(dir, 'pages'), path.join(state, 'pages'));
  const core = startCore(corePath, path.join(state, 'data'));
  const opened = await call(core, 'hollet.open', { path: path.join(state, 'pages'), name: 'Benchmark' });
  const holletId = opened.message.result.id;
  while (fs.existsSync(path.join(wsDirOf(state, holletId), 'importing'))) await sleep(250);
  await core.stop();
  const info = { holletId };
  fs.writeFileSync(path.join(state, 'ready.json'), JSON.stringify(info));
  return info;
}

// Started until a start is a quick one with the search index described (as corescale.cjs).
async function settled(info) {
  const state = path.join(work, 'settled');
  if (fs.existsSync(path.join(state, 'ready.json'))) return;
  copyState(path.join(work, 'after-import'), state);
  const { Store } = require(path.join(path.dirname(corePath), 'lib', 'store.cjs'));
  const data = path.join(state, 'data');
  const wsDir = wsDirOf(state, info.holletId);
  const described = () => {
    try {
      const token = fs.readFileSync(path.join(wsDir, 'nodes-wire')).subarray(0, 36).toString();
      const head = JSON.parse(fs.readFileSync(path.join(wsDir, 'search', 'index'), 'utf8').split('\n')[0]);
      return head.token === token && head.complete === true && !fs.existsSync(path.join(wsDir, 'nodes-index.log'));
    } catch {
      return false;
    }
  };
  const ready = () => new Store(data).startsQuickly() && described();
  for (let attempt = 0; attempt < 3 && !ready(); attempt++) {
    const core = startCore(corePath, data);
    await core.snapshot();
    await call(core, 'search', { holletId: info.holletId, query: manifest.rareWord });
    const until = Date.now() + 600000;
    while (Date.now() < until && !ready()) await sleep(500);
    await core.stop();
  }
  if (!ready()) fail('The core did not leave its indexes current within 10 minutes.');
  fs.writeFileSync(path.join(state, 'ready.json'), '{}');
}

// From settled: a few dozen changes of each kind, each touching what a search for the rare word
// finds, then a stop, which leaves them logged.
async function logged(info) {
  const state = path.join(work, 'logged');
  if (fs.existsSync(path.join(state, 'ready.json'))) return;
  copyState(path.join(work, 'settled'), state);
  const core = startCore(corePath, path.join(state, 'data'));
  const holletId = info.holletId;
  const whole = await core.snapshot();
  const nodes = whole.message.result.hollets.find((h) => h.id === holletId).nodes.filter((n) => n.kind === 'page' && !n.deleted);
  const rare = (await call(core, 'search', { holletId, query: manifest.rareWord })).message.result.items.map((item) => item.id);
  const others = nodes.filter((node) => !rare.includes(node.id));
  const pick = (list, from, count) => list.slice(from, from + count);
  // The page that held the rare word renamed; others moved, trashed, edited.
  const holder = nodes.find((node) => node.id === rare[0]);
  if (holder === undefined) fail('No page holds the rare word.');
  const [moved, trashed, edited] = pick(others, 61, 3);
  await call(core, 'page.update', { holletId, id: holder.id, expectedRevision: holder.revision, title: `${holder.title} renamed` });
  await call(core, 'page.moveMany', { holletId, entries: [{ id: moved.id, expectedRevision: moved.revision }], parentId: others[0].id, afterId: null });
  await call(core, 'page.trash', { holletId, id: trashed.id, expectedRevision: trashed.revision });
  await call(core, 'page.update', { holletId, id: edited.id, expectedRevision: edited.revision, body: 'Nothing much here any more.' });
  // Pages that now hold it, edited and made; pages retitled with it.
  for (const node of pick(others, 1, 20)) {
    const body = (await call(core, 'page.read', { holletId, id: node.id })).message.result.body;
    await call(core, 'page.update', { holletId, id: node.id, expectedRevision: node.revision, body: `${body}\n\nA ${manifest.rareWord} turn.` });
  }
  for (const node of pick(others, 21, 20)) {
    await call(core, 'page.update', { holletId, id: node.id, expectedRevision: node.revision, title: `${node.title} ${manifest.rareWord}` });
  }
  for (let i = 0; i < 20; i++) await call(core, 'page.create', { holletId, title: `New page ${i}`, body: `A new ${manifest.rareWord} page ${i}.` });
  await core.stop();
  if (!fs.existsSync(path.join(wsDirOf(state, holletId), 'nodes-index.log'))) fail('The stop left no log: the workspace is too small for this state.');
  fs.writeFileSync(path.join(state, 'ready.json'), '{}');
}

async function run(name, info) {
  const scratch = path.join(work, 'run');
  copyState(path.join(work, name), scratch);
  const core = startCore(corePath, path.join(scratch, 'data'));
  const holletId = info.holletId;
  const figures = {};
  try {
    const started = process.hrtime.bigint();
    await core.call('snapshot');
    figures.firstReplyMs = Number(process.hrtime.bigint() - started) / 1e6;
    const rare = await call(core, 'search', { holletId, query: manifest.rareWord });
    const common = await call(core, 'search', { holletId, query: manifest.commonWord });
    figures.firstSearchRareMs = rare.ms;
    figures.firstSearchCommonMs = common.ms;
    // Once the start's work is done (a snapshot waits for the nodes behind a page's properties).
    await call(core, 'properties.read', { holletId, id: rare.message.result.items[0]?.id ?? '' }).catch(() => {});
    const later = await call(core, 'search', { holletId, query: manifest.rareWord });
    const laterCommon = await call(core, 'search', { holletId, query: manifest.commonWord });
    figures.agrees = JSON.stringify(later.message.result) === JSON.stringify(rare.message.result)
      && JSON.stringify(laterCommon.message.result) === JSON.stringify(common.message.result);
    figures.rareHits = rare.message.result.total;
  } finally {
    await core.stop();
  }
  process.stderr.write(`${name} run ${figures.agrees ? '' : '(DISAGREES) '}: ${JSON.stringify(figures)}\n`);
  return figures;
}

(async () => {
  fs.mkdirSync(work, { recursive: true });
  const info = await afterImport();
  if (states.includes('settled') || states.includes('logged')) await settled(info);
  if (states.includes('logged')) await logged(info);
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  process.stdout.write(`First search after a start at ${manifest.pages.toLocaleString('en-US')} pages, ${runs} runs (median / max ms):\n`);
  for (const name of runs > 0 ? states : []) {
    const results = [];
    for (let i = 0; i < runs; i++) results.push(await run(name, info));
    const figure = (key) => `${median(results.map((r) => r[key])).toFixed(0)} / ${Math.max(...results.map((r) => r[key])).toFixed(0)}`;
    const agree = results.every((r) => r.agrees) ? 'agree' : 'DISAGREE with the later search';
    process.stdout.write(`  ${name.padEnd(13)} snapshot ${figure('firstReplyMs').padEnd(12)} rare ${figure('firstSearchRareMs').padEnd(14)} common ${figure('firstSearchCommonMs').padEnd(14)} ${agree}\n`);
  }
})().catch((error) => fail(error.stack));
