'use strict';
// Speed and memory of the stand-in core on large workspaces, measured as the application sees
// it: from writing the request line to reading the whole reply line.
//   node bench/standin/bench.cjs [path/to/core.cjs] [pages[,pages…]]
// Sizes default to 10,000, 50,000 and 100,000 pages; one table at the end shows how each figure
// grows. Targets (at 10,000 pages): "snapshot" under 100 ms, "page.update" under 20 ms; at every
// size the snapshot reply stays well under the application's 20 MiB line and the core's memory
// stays flat over repeated snapshots and searches.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startCore: startCoreAt } = require('./corepeer.cjs');

const corePath = path.resolve(process.argv[2] || path.join(__dirname, '..', '..', 'resources', 'core', 'core.cjs'));
const SIZES = String(process.argv[3] || '10000,50000,100000').split(',').map(Number);
const SNAPSHOTS = 20;
const SEARCHES = 20;
const UPDATES = 300;
const RARE = 'quokkaesque';
const LINE_LIMIT = 20971520;

// Replies as results; an error reply rejects.
function startCore(data) {
  const core = startCoreAt(corePath, data);
  const call = async (method, params = {}) => {
    const { message, ms, bytes } = await core.call(method, params);
    if (message.error) throw new Error(`${method}: ${message.error.message}`);
    return { result: message.result, ms, bytes };
  };
  // The snapshot with its node slices joined in: the times and bytes of all its replies.
  const snapshot = async () => {
    const { message, ms, bytes, replies } = await core.snapshot();
    if (message.error) throw new Error(`snapshot: ${message.error.message}`);
    return { result: message.result, ms, bytes, replies };
  };
  return { call, snapshot, stop: core.stop, rssMB: core.rssMB };
}

function stats(times) {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1] };
}

function summary(times) {
  const s = stats(times);
  return `median ${s.median.toFixed(1)} ms, p95 ${s.p95.toFixed(1)} ms, max ${s.max.toFixed(1)} ms`;
}

function paragraph(i) {
  return `## Section ${i}\n\nSome words about the topic ${i % 97}, with a [[link]] and *emphasis*. `.repeat(6);
}

async function measure(pages) {
  const row = { pages };
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'corvel-bench-'));
  const folder = path.join(root, 'workspace');
  const data = path.join(root, 'data');
  fs.mkdirSync(folder);
  for (let i = 0; i < pages; i++) {
    const rare = i === Math.floor(pages / 2) ? ` A ${RARE} remark.` : '';
    fs.writeFileSync(path.join(folder, `Page ${String(i).padStart(6, '0')}.md`), `# Page ${i}\n\n${paragraph(i)}${rare}\n`);
  }
  console.log(`\nStand-in core, ${pages} pages (${corePath})`);
  let core = startCore(data);
  try {
    const opened = await core.call('hollet.open', { path: folder });
    const ws = opened.result.id;
    row.open = opened.ms;
    console.log(`hollet.open importing ${pages} files: ${opened.ms.toFixed(0)} ms`);

    // A tree, not a flat list: every page after the first hundred goes under one of them.
    let snap = await core.snapshot();
    const ids = snap.result.hollets[0].nodes.map((n) => n.id);
    const revisions = new Map(snap.result.hollets[0].nodes.map((n) => [n.id, n.revision]));
    for (let i = 100; i < 1100; i++) {
      const id = ids[i];
      const reply = await core.call('page.moveMany', {
        holletId: ws, entries: [{ id, expectedRevision: revisions.get(id) }], parentId: ids[i % 100], afterId: null,
      });
      revisions.set(id, reply.result[0].revision);
    }

    row.rssStart = core.rssMB();
    const snapshotTimes = [];
    for (let i = 0; i < SNAPSHOTS; i++) {
      snap = await core.snapshot();
      row.replies = snap.replies;
      snapshotTimes.push(snap.ms);
      row.bytes = snap.bytes;
    }
    row.snapshot = stats(snapshotTimes);
    row.rssSnapshots = core.rssMB();
    console.log(`snapshot (${(row.bytes / 1e6).toFixed(1)} MB in ${row.replies} ${row.replies === 1 ? 'reply' : 'replies'}, each under the ${LINE_LIMIT}-byte line): ${summary(snapshotTimes)}   target < 100 ms`);
    console.log(`core memory: ${row.rssStart.toFixed(0)} MB before, ${row.rssSnapshots.toFixed(0)} MB after ${SNAPSHOTS} snapshots`);

    const rareTimes = [];
    for (let i = 0; i < 5; i++) rareTimes.push((await core.call('search', { holletId: ws, query: RARE })).ms);
    row.rare = stats(rareTimes);
    const commonTimes = [];
    let hits = 0;
    for (let i = 0; i < SEARCHES; i++) {
      const found = await core.call('search', { holletId: ws, query: 'the' });
      commonTimes.push(found.ms);
      hits = `${found.result.items.length} of ${found.result.total}`;
    }
    row.common = stats(commonTimes);
    row.rssSearches = core.rssMB();
    console.log(`search, rare word: ${summary(rareTimes)}`);
    console.log(`search "the" (${hits} hits): ${summary(commonTimes)}; core memory ${row.rssSearches.toFixed(0)} MB after ${SEARCHES} searches`);

    const updateTimes = [];
    const autosaveTimes = [];
    for (let i = 0; i < UPDATES; i++) {
      const id = ids[(i * 7919) % ids.length];
      const params = { holletId: ws, id, expectedRevision: revisions.get(id), body: `# Page\n\n${paragraph(i)}\nEdit ${i} wombatine\n` };
      const autosave = i % 2 === 1;
      if (autosave) params.autosaveSession = 'BENCH-SESSION';
      const reply = await core.call('page.update', params);
      revisions.set(id, reply.result.revision);
      (autosave ? autosaveTimes : updateTimes).push(reply.ms);
    }
    row.update = stats(updateTimes);
    console.log(`page.update, finishing save: ${summary(updateTimes)}   target < 20 ms`);
    console.log(`page.update, autosave:       ${summary(autosaveTimes)}   target < 20 ms`);
    const saved = await core.call('search', { holletId: ws, query: 'wombatine' });
    console.log(`search for a word of the saves (${saved.result.items.length} hits): ${saved.ms.toFixed(1)} ms`);
    const stopping = process.hrtime.bigint();
    await core.stop();
    row.stop = Number(process.hrtime.bigint() - stopping) / 1e6;
    const indexKept = fs.existsSync(path.join(data, 'core', 'workspaces', ws, 'nodes-index.json'));
    console.log(`clean stop after the saves: ${row.stop.toFixed(0)} ms, node index ${indexKept ? 'kept' : 'NOT kept'}   target < 1000 ms`);

    const started = process.hrtime.bigint();
    core = startCore(data);
    const first = await core.snapshot();
    row.restart = Number(process.hrtime.bigint() - started) / 1e6;
    row.rssRestart = core.rssMB();
    console.log(`restart to first snapshot: ${row.restart.toFixed(0)} ms (snapshot itself ${first.ms.toFixed(1)} ms); core memory ${row.rssRestart.toFixed(0)} MB`);
    // The first search after a start waits for the search index; other requests do not.
    const searching = core.call('search', { holletId: ws, query: 'the' });
    const reads = [];
    let searched = false;
    searching.then(() => (searched = true), () => (searched = true));
    while (!searched) reads.push((await core.call('page.read', { holletId: ws, id: ids[reads.length % ids.length] })).ms);
    row.firstSearch = (await searching).ms;
    row.readsMeanwhile = stats(reads);
    console.log(`first search "the" after the start: ${row.firstSearch.toFixed(0)} ms; ${reads.length} page.read meanwhile: ${summary(reads)}`);
  } catch (error) {
    row.failed = error.message;
    console.log(`failed: ${error.message}`);
  } finally {
    await core.stop();
    fs.rmSync(root, { recursive: true, force: true });
  }
  return row;
}

function table(rows) {
  const ms = (v) => (v === undefined ? '–' : `${v.toFixed(v < 10 ? 1 : 0)} ms`);
  const mb = (v) => (v === undefined ? '–' : `${v.toFixed(0)} MB`);
  const lines = [
    ['figure', ...rows.map((r) => `${r.pages.toLocaleString('en')} pages`)],
    ['import (hollet.open)', ...rows.map((r) => ms(r.open))],
    ['snapshot', ...rows.map((r) => (r.bytes === undefined ? '–' : `${(r.bytes / 1e6).toFixed(1)} MB in ${r.replies} ${r.replies === 1 ? 'reply' : 'replies'}`))],
    ['snapshot median / max', ...rows.map((r) => (r.snapshot ? `${ms(r.snapshot.median)} / ${ms(r.snapshot.max)}` : '–'))],
    [`core memory: start → ${SNAPSHOTS} snapshots → ${SEARCHES} searches`, ...rows.map((r) => `${mb(r.rssStart)} → ${mb(r.rssSnapshots)} → ${mb(r.rssSearches)}`)],
    ['search, rare word (median)', ...rows.map((r) => ms(r.rare?.median))],
    ['search "the" (median)', ...rows.map((r) => ms(r.common?.median))],
    ['page.update finishing save (median)', ...rows.map((r) => ms(r.update?.median))],
    ['clean stop', ...rows.map((r) => ms(r.stop))],
    ['restart to first snapshot', ...rows.map((r) => ms(r.restart))],
    ['first search after the start / page.read meanwhile (max)', ...rows.map((r) => `${ms(r.firstSearch)} / ${ms(r.readsMeanwhile?.max)}`)],
    ['core memory after restart', ...rows.map((r) => mb(r.rssRestart))],
  ];
  for (const r of rows) if (r.failed) lines.push([`failed at ${r.pages}`, r.failed]);
  console.log('\n' + lines.map((cells) => `| ${cells.join(' | ')} |`).join('\n'));
}

async function main() {
  const rows = [];
  for (const pages of SIZES) rows.push(await measure(pages));
  table(rows);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
