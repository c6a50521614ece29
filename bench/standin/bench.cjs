'use strict';
// Speed of the stand-in core on a workspace of 10,000 pages, measured as the application sees
// it: from writing the request line to reading the whole reply line.
//   node bench/standin/bench.cjs [path/to/core.cjs] [pages]
// Targets: "snapshot" under 100 ms, "page.update" under 20 ms.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startCore: startCoreAt } = require('./corepeer.cjs');

const corePath = path.resolve(process.argv[2] || path.join(__dirname, '..', '..', 'resources', 'core', 'core.cjs'));
const PAGES = Number(process.argv[3] || 10000);
const SNAPSHOTS = 30;
const UPDATES = 300;

// Replies as results; an error reply rejects.
function startCore(data) {
  const core = startCoreAt(corePath, data);
  const call = async (method, params = {}) => {
    const { message, ms, bytes } = await core.call(method, params);
    if (message.error) throw new Error(message.error.message);
    return { result: message.result, ms, bytes };
  };
  return { call, stop: core.stop };
}

function summary(times) {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return `median ${at(0.5).toFixed(1)} ms, p95 ${at(0.95).toFixed(1)} ms, max ${sorted[sorted.length - 1].toFixed(1)} ms`;
}

function paragraph(i) {
  return `## Section ${i}\n\nSome words about topic ${i % 97}, with a [[link]] and *emphasis*. `.repeat(6);
}

async function main() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'corvel-bench-'));
  const folder = path.join(root, 'workspace');
  const data = path.join(root, 'data');
  fs.mkdirSync(folder);
  for (let i = 0; i < PAGES; i++) {
    fs.writeFileSync(path.join(folder, `Page ${String(i).padStart(5, '0')}.md`), `# Page ${i}\n\n${paragraph(i)}\n`);
  }
  console.log(`Stand-in core, ${PAGES} pages (${corePath})`);

  let core = startCore(data);
  const opened = await core.call('hollet.open', { path: folder });
  const ws = opened.result.id;
  console.log(`hollet.open importing ${PAGES} files: ${opened.ms.toFixed(0)} ms`);

  // A tree, not a flat list: every page after the first hundred goes under one of them.
  let snap = await core.call('snapshot');
  const ids = snap.result.hollets[0].nodes.map((n) => n.id);
  const revisions = new Map(snap.result.hollets[0].nodes.map((n) => [n.id, n.revision]));
  for (let i = 100; i < 1100; i++) {
    const id = ids[i];
    const reply = await core.call('page.moveMany', {
      holletId: ws, entries: [{ id, expectedRevision: revisions.get(id) }], parentId: ids[i % 100], afterId: null,
    });
    revisions.set(id, reply.result[0].revision);
  }

  const snapshotTimes = [];
  let bytes = 0;
  for (let i = 0; i < SNAPSHOTS; i++) {
    snap = await core.call('snapshot');
    snapshotTimes.push(snap.ms);
    bytes = snap.bytes;
  }
  console.log(`snapshot (${(bytes / 1e6).toFixed(1)} MB reply): ${summary(snapshotTimes)}   target < 100 ms`);

  const updateTimes = [];
  const autosaveTimes = [];
  for (let i = 0; i < UPDATES; i++) {
    const id = ids[(i * 7919) % ids.length];
    const params = { holletId: ws, id, expectedRevision: revisions.get(id), body: `# Page\n\n${paragraph(i)}\nEdit ${i}\n` };
    const autosave = i % 2 === 1;
    if (autosave) params.autosaveSession = 'BENCH-SESSION';
    const reply = await core.call('page.update', params);
    revisions.set(id, reply.result.revision);
    (autosave ? autosaveTimes : updateTimes).push(reply.ms);
  }
  console.log(`page.update, finishing save: ${summary(updateTimes)}   target < 20 ms`);
  console.log(`page.update, autosave:       ${summary(autosaveTimes)}   target < 20 ms`);

  const search = await core.call('search', { holletId: ws, query: 'topic 42' });
  console.log(`search (${search.result.items.length} hits): ${search.ms.toFixed(1)} ms`);
  await core.stop();

  const started = process.hrtime.bigint();
  core = startCore(data);
  const first = await core.call('snapshot');
  console.log(`restart to first snapshot: ${(Number(process.hrtime.bigint() - started) / 1e6).toFixed(0)} ms (snapshot itself ${first.ms.toFixed(1)} ms)`);
  await core.stop();
  fs.rmSync(root, { recursive: true, force: true });
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
