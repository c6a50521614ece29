#!/usr/bin/env node
'use strict';
// Makes the Corvel data folder that bench_app runs over, from a generated workspace folder DIR:
//   DIR/corvel-data      the data folder (HOLLET_DATA_DIR), made through the build's own core
//   DIR/corvel-pages     the workspace folder: a copy of DIR/pages, since the core writes pages
//                        back into it (a workspace may not lie inside the data folder)
//   DIR/corvel-pristine  both as they were made, which bench_app copies back before every run
//                        that changes them, so that every run measures the same work
// DIR/corvel-data/bench-app.json names the workspace, the page to open at start and the
// manifest it was made for; when it matches the manifest, nothing is done.
//
// Run: node bench/app/prepare.cjs DIR   (HOLLET_BUILD_DIR when the build is not in build/)

const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { startCore } = require('../standin/corepeer.cjs');

function fail(sentence) {
  process.stderr.write(sentence + '\n');
  process.exit(1);
}

// `cp -a` keeps every folder's modification time to the nanosecond, which the core compares with
// the one its node index was written against (fs.cpSync sets a folder's before filling it).
function copyTree(from, to) {
  fs.rmSync(to, { recursive: true, force: true });
  const copied = spawnSync('cp', ['-a', from, to], { encoding: 'utf8' });
  if (copied.status !== 0) fail(`${from} could not be copied to ${to}: ${copied.stderr.trim()}`);
}

// Whether a start of the core over the data folder answers its first snapshot from every
// workspace's node index, as it does for a user's data left quiet (the core's own test: the index
// leads with that snapshot's text, and no node changed since it was written). Otherwise the core
// writes the index again itself, after a quiet spell; bench_app copies the data back before every
// run, so it is done here once.
function quickIndex(corePath, data) {
  const { Store } = require(path.join(path.dirname(corePath), 'lib', 'store.cjs'));
  return new Store(data).startsQuickly();
}

// Whether every workspace's search index is described on disk for its current node index, so that
// a start searches at once (the core writes it once its search index is made and changes have
// been quiet a while): the description's token is the one the node index's kept text leads with,
// and it describes every node, as a start needs to search before the nodes are read (an older
// core's description doesn't, and a start then waits for them).
// A description of an older layout (the core's SAVED_VERSION) is one the core makes again.
function searchDescribed(corePath, data) {
  const { SAVED_VERSION: version } = require(path.join(path.dirname(corePath), 'lib', 'search.cjs'));
  const firstLine = (file) => {
    try {
      const bytes = fs.readFileSync(file);
      return bytes.subarray(0, bytes.indexOf(10)).toString('utf8');
    } catch {
      return null;
    }
  };
  const workspaces = path.join(data, 'core', 'workspaces');
  let names = [];
  try {
    names = fs.readdirSync(workspaces);
  } catch {
    return false;
  }
  return names.every((name) => {
    const token = firstLine(path.join(workspaces, name, 'nodes-wire'));
    try {
      const head = JSON.parse(firstLine(path.join(workspaces, name, 'search', 'index')));
      return token !== null && head.token === token && head.complete === true && Number.isInteger(head.nodes) &&
        (version === undefined || head.version === version);
    } catch {
      return false;
    }
  });
}

const ready = (corePath, data) => quickIndex(corePath, data) && searchDescribed(corePath, data);

// Runs the core over the data folder until its node index is one a start answers quickly from,
// and its search index is described beside it, then stops it; again if the core changed anything
// between the look and the stop.
async function waitForQuickIndex(corePath, extractor, data) {
  for (let attempt = 0; attempt < 3; attempt++) {
    const core = startCore(corePath, data, { HOLLET_EXTRACTOR: extractor });
    try {
      const { message } = await core.snapshot();
      if (message.error) throw Object.assign(new Error(`"snapshot" failed: ${message.error.message}`), { rewriting: true });
      const until = Date.now() + 600000;
      while (!ready(corePath, data)) {
        if (Date.now() > until) throw Object.assign(new Error('The core did not write its node and search indexes within 10 minutes.'), { rewriting: true });
        await new Promise((resolve) => setTimeout(resolve, 500));
      }
    } finally {
      await core.stop();
    }
    if (ready(corePath, data)) return;
  }
  throw Object.assign(new Error('The core kept changing the data folder after writing its node index.'), { rewriting: true });
}

// The pristine data of an older core with its node index written anew.
async function rewriteIndex(corePath, extractor, { data, pages, pristine }) {
  if (!fs.existsSync(corePath)) fail(`${corePath} is missing: build first (./test).`);
  process.stdout.write(`Writing the node index of ${pristine} anew…\n`);
  copyTree(path.join(pristine, 'data'), data);
  copyTree(path.join(pristine, 'pages'), pages);
  await waitForQuickIndex(corePath, extractor, data);
  copyTree(data, path.join(pristine, 'data'));
  copyTree(pages, path.join(pristine, 'pages'));
}

async function main() {
  const given = process.argv[2];
  if (!given) fail('Usage: node bench/app/prepare.cjs DIR (a folder made by bench/app/generate.cjs)');
  const dir = path.resolve(given);
  let manifest;
  try {
    manifest = JSON.parse(fs.readFileSync(path.join(dir, 'manifest.json'), 'utf8'));
  } catch (error) {
    fail(`${path.join(dir, 'manifest.json')} could not be read: ${error.message}`);
  }
  for (const folder of ['pages', 'attached']) {
    if (!fs.statSync(path.join(dir, folder), { throwIfNoEntry: false })?.isDirectory())
      fail(`${path.join(dir, folder)} is not a folder.`);
  }

  const data = path.join(dir, 'corvel-data');
  const pages = path.join(dir, 'corvel-pages');
  const pristine = path.join(dir, 'corvel-pristine');
  const markerPath = path.join(data, 'bench-app.json');
  const wanted = { version: manifest.version, pages: manifest.pages, seed: manifest.seed,
                   lastOpenTitle: manifest.lastOpenTitle };
  const root = path.resolve(__dirname, '..', '..');
  const build = process.env.HOLLET_BUILD_DIR ? path.resolve(process.env.HOLLET_BUILD_DIR) : path.join(root, 'build');
  const corePath = path.join(build, 'OndrelHollet', 'Contents', 'Resources', 'core.cjs');
  const extractor = path.join(build, 'OndrelHollet', 'Contents', 'Helpers', 'HolletExtract');
  try {
    const marker = JSON.parse(fs.readFileSync(markerPath, 'utf8'));
    const same = Object.keys(wanted).every((key) => marker.manifest?.[key] === wanted[key]);
    if (same && fs.existsSync(path.join(pristine, 'data', 'bench-app.json'))) {
      if (!ready(corePath, path.join(pristine, 'data'))) await rewriteIndex(corePath, extractor, { data, pages, pristine });
      process.stdout.write(`${data} is ready.\n`);
      return;
    }
  } catch (error) {
    if (error.rewriting) fail(error.message);
    // Not made yet, or made for another manifest: made again below.
  }

  if (!fs.existsSync(corePath)) fail(`${corePath} is missing: build first (./test).`);

  for (const folder of [data, pages, pristine]) fs.rmSync(folder, { recursive: true, force: true });
  fs.mkdirSync(data, { recursive: true });
  copyTree(path.join(dir, 'pages'), pages);

  const started = Date.now();
  // The core finds the folder reader beside the extractor, as the application tells it.
  const core = startCore(corePath, data, { HOLLET_EXTRACTOR: extractor });
  const call = async (method, params) => {
    const { message } = await core.call(method, params);
    if (message.error) fail(`"${method}" failed: ${message.error.message}`);
    return message.result;
  };
  try {
    const { id: holletId } = await call('hollet.open', { path: pages, name: 'Benchmark' });
    // A large folder goes on being imported after the answer, until its marker goes.
    const importing = path.join(data, 'core', 'workspaces', encodeURIComponent(holletId), 'importing');
    while (fs.existsSync(importing)) await new Promise((resolve) => setTimeout(resolve, 250));
    await call('source.attach', { holletId, parentId: null, path: path.join(dir, 'attached'), title: 'attached' });
    const { message: whole } = await core.snapshot();
    if (whole.error) fail(`"snapshot" failed: ${whole.error.message}`);
    const snapshot = whole.result;
    const hollet = snapshot.hollets.find((h) => h.id === holletId);
    const live = hollet.nodes.filter((n) => !n.deleted);
    const pageCount = live.filter((n) => n.kind === 'page').length;
    const lastOpen = live.find((n) => n.kind === 'page' && n.title === manifest.lastOpenTitle);
    if (!lastOpen) fail(`No page is titled “${manifest.lastOpenTitle}” after the import.`);
    const missing = [manifest.typingTitle, ...(manifest.switchTitles ?? [])].filter(
      (title) => !live.some((n) => n.kind === 'page' && n.title === title));
    if (missing.length) fail(`Pages missing after the import: ${missing.slice(0, 5).join(', ')}`);
    const rss = core.rssMB();
    await core.stop();
    // The import's last writes can land after the core wrote its node index; one more run over
    // the finished folder leaves an index that is current, as a user's second start finds it.
    const again = startCore(corePath, data, { HOLLET_EXTRACTOR: extractor });
    try {
      const { message } = await again.snapshot();
      if (message.error) fail(`"snapshot" failed: ${message.error.message}`);
    } finally {
      await again.stop();
    }
    if (!ready(corePath, data)) await waitForQuickIndex(corePath, extractor, data);
    // Written last: a data folder without it is incomplete and made again.
    fs.writeFileSync(markerPath, JSON.stringify({
      manifest: wanted, holletId, lastOpenId: lastOpen.id, workspace: pages, pristine,
      startLink: `hollet://${holletId}/${lastOpen.id}`,
    }, null, 1) + '\n');
    fs.mkdirSync(pristine);
    copyTree(data, path.join(pristine, 'data'));
    copyTree(pages, path.join(pristine, 'pages'));
    process.stdout.write(`${data}: ${pageCount} pages and ${live.length} nodes in ` +
      `${((Date.now() - started) / 1000).toFixed(1)} s (core ${rss.toFixed(0)} MB).\n`);
  } catch (error) {
    await core.stop();
    fail(`The data folder could not be made: ${error.message}`);
  }
}

main();
