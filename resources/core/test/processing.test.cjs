'use strict';
// The processing queue end to end, with the built HolletSources and HolletExtract (see
// sources.test.cjs for where they come from): rows, jobs, results, proposals and settings.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { spawnSync } = require('node:child_process');
const { startCore, tempDir, stopAll, refused, EXTRACTOR, skipWithoutHelpers, nodesOf } = require('./core-process.cjs');
const { pdfBytes } = require('./pdf-fixture.cjs');

test.after(stopAll);

const skip = skipWithoutHelpers;

const TIMESTAMP = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/;
const ALPHA = [['Alpha report'], ['Alpha closing page']];
const ALPHA_TEXT = 'Alpha report\n\nAlpha closing page';

function setup(files, settings = {}) {
  const root = tempDir('corvel-processing-');
  const data = path.join(root, 'data');
  const workspace = path.join(root, 'Workspace');
  const folder = path.join(root, 'Papers');
  for (const dir of [workspace, folder, path.join(data, 'core')]) fs.mkdirSync(dir, { recursive: true });
  for (const [rel, content] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(folder, rel)), { recursive: true });
    fs.writeFileSync(path.join(folder, rel), content);
  }
  fs.writeFileSync(path.join(data, 'core', 'standin-test.json'), JSON.stringify({ watchIntervalMs: 60000, ...settings }));
  return { root, data, workspace, folder };
}

// A workspace with the folder attached; the PDFs wait in manual mode unless `automatic`.
async function attached(files, { settings = {}, automatic = false } = {}) {
  const ctx = setup(files, settings);
  const core = startCore(ctx.data, { extractor: EXTRACTOR });
  const { id: ws } = await core.call('hollet.open', { path: ctx.workspace });
  if (!automatic) {
    await core.call('processing.settings', { holletId: ws, settings: { mode: 'manual', processor: 'apple-basic', review: false } });
  }
  const { id: att } = await core.call('source.attach', { holletId: ws, parentId: null, path: ctx.folder, title: 'Papers' });
  const nodes = await nodesOf(core, ws);
  const ids = Object.fromEntries(nodes.filter((n) => n.relative_path).map((n) => [n.relative_path, n.id]));
  return { ...ctx, core, ws, att, ids };
}

async function rows(core, ws, state = 'all') {
  return (await core.call('processing.list', { holletId: ws, state })).items;
}

async function bodyOf(core, ws, id) {
  return (await core.call('page.read', { holletId: ws, id })).body;
}

async function refreshFolder(core, ws, att) {
  const node = (await nodesOf(core, ws)).find((n) => n.id === att);
  await core.call('source.refresh', { holletId: ws, id: att, expectedRevision: node.revision });
}

const rowOf = async (core, ws, id) => (await rows(core, ws)).find((row) => row.id === id);

async function waitForRow(core, ws, id, predicate, what) {
  const deadline = Date.now() + 120000;
  for (;;) {
    const row = await rowOf(core, ws, id);
    if (row && predicate(row)) return row;
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}; last ${JSON.stringify(row)}`);
    await new Promise((resolve) => setTimeout(resolve, 30));
  }
}

// The helpers the core is running now.
function helpersOf(core) {
  const out = spawnSync('ps', ['--ppid', String(core.child.pid), '-o', 'comm='], { encoding: 'utf8' }).stdout;
  return out.split('\n').filter((name) => name.startsWith('HolletExtract'));
}

const proposalsDir = (data, ws) => path.join(data, 'core', 'workspaces', encodeURIComponent(ws), 'proposals');
const resultsDir = (data, ws) => path.join(data, 'core', 'workspaces', encodeURIComponent(ws), 'results');
const filesIn = (dir) => (fs.existsSync(dir) ? fs.readdirSync(dir).filter((name) => name.endsWith('.json')) : []);
const readJson = (file) => JSON.parse(fs.readFileSync(file, 'utf8'));

test('a started job ends applied, in review or waiting for its agent, with the node and proposal to match', { skip }, async () => {
  const cases = [
    { processor: 'apple-basic', review: false, state: 'applied', body: ALPHA_TEXT },
    { processor: 'apple-basic', review: true, state: 'review', body: '' },
    { processor: 'agent', review: false, state: 'pending', body: '' },
  ];
  for (const c of cases) {
    const { core, ws, ids, data } = await attached({ 'Sub/alpha.PDF': pdfBytes(ALPHA) });
    const id = ids['Sub/alpha.PDF'];
    const before = await rowOf(core, ws, id);
    assert.deepEqual([before.state, before.folder, before.title, before.job_id], ['pending', 'Papers/Sub', 'alpha.PDF', undefined]);
    assert.equal((await nodesOf(core, ws)).find((n) => n.id === id).status, 'pending');

    const events = core.events;
    await core.call('processing.start', { holletId: ws, ids: [id], processor: c.processor, review: c.review });
    assert.ok(core.events > events, 'a change is announced');
    const started = await rowOf(core, ws, id);
    assert.ok(started.job_id, c.processor);
    assert.equal(started.actor, 'You');
    const row = await waitForRow(core, ws, id, (r) => r.state === c.state && (c.state === 'pending' || !r.job_id), c.state);
    assert.equal(row.processor, c.processor);
    assert.match(row.updated_at, TIMESTAMP);
    const node = (await nodesOf(core, ws)).find((n) => n.id === id);
    assert.equal(node.status, c.state === 'pending' ? 'processing' : 'ready', c.processor);
    assert.equal(await bodyOf(core, ws, id), c.body);

    const proposals = filesIn(proposalsDir(data, ws));
    const pendingReviews = async () => (await core.call('snapshot')).hollets.find((h) => h.id === ws).pendingReviews;
    if (c.state !== 'review') {
      assert.equal(proposals.length, 0);
      assert.equal(await pendingReviews(), 0);
      if (c.processor === 'agent') assert.ok(row.job_id, 'the agent job waits with its id');
    } else {
      assert.equal(proposals.length, 1);
      const proposal = readJson(path.join(proposalsDir(data, ws), proposals[0]));
      assert.equal(row.proposal_id, proposal.id);
      assert.deepEqual(
        [proposal.kind, proposal.state, proposal.actor_name, proposal.target_id, proposal.display_title, proposal.decision_note],
        ['document_text', 'pending', 'Corvel', id, 'alpha.PDF', ''],
      );
      assert.match(proposal.created_at, TIMESTAMP);
      assert.deepEqual(JSON.parse(proposal.before_json), { title: 'alpha.PDF', body: '' });
      assert.deepEqual(JSON.parse(proposal.after_json), { title: 'alpha.PDF', body: ALPHA_TEXT });
      assert.deepEqual(JSON.parse(proposal.payload), { candidate_id: row.candidate_id });
      const result = await core.call('processing.result', { holletId: ws, id: row.candidate_id });
      assert.equal(result.proposal_id, proposal.id);

      // A newer result for the same document replaces the older proposal.
      await core.call('processing.use', { holletId: ws, id: row.candidate_id, review: true });
      const newer = (await rowOf(core, ws, id)).proposal_id;
      assert.notEqual(newer, proposal.id);
      const older = readJson(path.join(proposalsDir(data, ws), `${proposal.id}.json`));
      assert.deepEqual([older.state, older.decision_note, older.newer_proposal_id], ['rejected', 'Replaced by a newer result.', newer]);
      // The snapshot counts what waits for a decision: the newer proposal only.
      assert.equal(await pendingReviews(), 1);
    }
    await core.stop();
  }
});

test('cancelling a waiting or a running job leaves no helper and stores nothing', { skip }, async () => {
  // Many pages read with the layout processor keep the helper busy for a while.
  const long = Array.from({ length: 40 }, (_, i) => [`Page ${i + 1} of a long document`]);
  const cases = [
    { name: 'waiting', settings: { extractDelayMs: 3000 }, state: 'pending' },
    { name: 'running', settings: {}, state: 'running' },
  ];
  for (const c of cases) {
    const { core, ws, ids, data } = await attached({ 'long.pdf': pdfBytes(long) }, { settings: c.settings });
    const id = ids['long.pdf'];
    await core.call('processing.start', { holletId: ws, ids: [id], processor: 'apple-documents', review: false });
    const row = await waitForRow(core, ws, id, (r) => r.state === c.state, c.name);
    if (c.state === 'running') {
      const deadline = Date.now() + 10000;
      while (helpersOf(core).length === 0 && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 20));
      assert.equal(helpersOf(core).length, 1, 'the helper runs');
    }
    await core.call('processing.cancel', { holletId: ws, id: row.job_id });
    const cancelled = await rowOf(core, ws, id);
    assert.deepEqual([cancelled.state, cancelled.job_id], ['cancelled', undefined], c.name);
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.deepEqual(helpersOf(core), [], c.name);
    assert.deepEqual(filesIn(resultsDir(data, ws)), [], c.name);
    assert.equal((await rowOf(core, ws, id)).state, 'cancelled');
    // Nothing is left to cancel.
    await refused(core.call('processing.cancel', { holletId: ws, id: row.job_id }), /nothing to cancel/);
    await refused(core.call('processing.cancel', { holletId: ws, id: 'unknown' }), /nothing to cancel/);
    await core.stop();
  }
});

test('jobs of a workspace run one at a time', { skip }, async () => {
  const files = { 'a.pdf': pdfBytes([['A']]), 'b.pdf': pdfBytes([['B']]), 'c.pdf': pdfBytes([['C']]) };
  const { core, ws, ids } = await attached(files, { settings: { extractDelayMs: 150 } });
  await core.call('processing.start', { holletId: ws, ids: Object.values(ids).filter((id) => id), processor: 'apple-basic', review: false });
  let most = 0;
  // Generous: three helper runs one after another can take long on a loaded machine.
  const deadline = Date.now() + 120000;
  for (;;) {
    const states = (await rows(core, ws)).map((row) => row.state);
    most = Math.max(most, states.filter((state) => state === 'running').length);
    if (states.every((state) => state === 'applied')) break;
    assert.ok(Date.now() < deadline, `the jobs end; they are ${states.join(', ')}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  assert.equal(most, 1);
  await core.stop();
});

test('settings are checked, stored and survive a restart', { skip }, async () => {
  const { core, ws, data } = await attached({});
  const bad = [
    undefined,
    null,
    { mode: 'sometimes', processor: 'apple-basic', review: false },
    { mode: 'manual', processor: 'agent', review: false },
    { mode: 'manual', processor: 'Apple-Basic', review: false },
    { mode: 'manual', processor: 'apple-basic', review: 1 },
    { mode: 'manual', processor: 'apple-basic' },
  ];
  for (const settings of bad) {
    await refused(core.call('processing.settings', { holletId: ws, settings }), /processing defaults/);
  }
  await refused(core.call('processing.settings', { holletId: 'nope', settings: { mode: 'manual', processor: 'apple-basic', review: false } }));
  const wanted = { mode: 'automatic', processor: 'apple-documents', review: true };
  await core.call('processing.settings', { holletId: ws, settings: wanted });
  await core.stop();
  const again = startCore(data, { extractor: EXTRACTOR });
  assert.deepEqual((await again.call('processing.list', { holletId: ws })).settings, wanted);
  await again.stop();
});

test('the list filters by state and counts what it lists', { skip }, async () => {
  const files = { 'a.pdf': pdfBytes([['A']]), 'b.pdf': pdfBytes([['B']]), 'c.pdf': pdfBytes([['C']]) };
  const { core, ws, ids } = await attached(files);
  await core.call('processing.start', { holletId: ws, ids: [ids['a.pdf']], processor: 'apple-basic', review: false });
  await waitForRow(core, ws, ids['a.pdf'], (r) => r.state === 'applied', 'applied');
  await core.call('processing.start', { holletId: ws, ids: [ids['b.pdf']], processor: 'agent', review: false });
  const cases = [
    [{ state: 'all' }, 3],
    [{}, 3],
    [{ state: 'unfinished' }, 2],
    [{ state: 'applied' }, 1],
    [{ state: 'pending' }, 2],
    [{ state: 'failed' }, 0],
  ];
  for (const [params, count] of cases) {
    const list = await core.call('processing.list', { holletId: ws, ...params });
    assert.equal(list.items.length, count, JSON.stringify(params));
    assert.equal(list.total, count, JSON.stringify(params));
  }
  for (const state of ['everything', 5, 'Applied']) {
    await refused(core.call('processing.list', { holletId: ws, state }), /Choose which processing states/);
  }
  await refused(core.call('processing.list', { holletId: 'nope', state: 'all' }));
  // Only PDFs in connected folders can be started.
  for (const params of [
    { ids: ['nope'], processor: 'apple-basic', review: false },
    { ids: [ids['a.pdf']], processor: 'xyz', review: false },
    { ids: [ids['a.pdf']], processor: 'apple-basic', review: 'yes' },
    { ids: [], processor: 'apple-basic', review: false },
  ]) {
    await refused(core.call('processing.start', { holletId: ws, ...params }));
  }
  await core.stop();
});

test('history leaves texts out; result is trimmed or null; preview keeps the text; use refuses a stale result', { skip }, async () => {
  const { core, ws, ids, folder } = await attached({ 'alpha.pdf': pdfBytes(ALPHA) });
  const id = ids['alpha.pdf'];
  const preview = await core.call('processing.preview', { holletId: ws, id, processor: 'apple-basic' });
  assert.deepEqual(Object.keys(preview).sort(), ['actor_name', 'created_at', 'id', 'node_id', 'processor', 'result', 'source_revision']);
  const document = JSON.parse(preview.result);
  assert.deepEqual(Object.keys(document).sort(), ['pages', 'provider', 'version', 'warnings']);
  assert.deepEqual(document.pages.map((p) => [p.number, p.text]), [[1, 'Alpha report'], [2, 'Alpha closing page']]);
  assert.equal(document.provider, 'apple-pdfkit-vision');
  let node = (await nodesOf(core, ws)).find((n) => n.id === id);
  assert.deepEqual([await bodyOf(core, ws, id), node.status], ['', 'pending'], 'the preview leaves the text alone');
  assert.equal((await rowOf(core, ws, id)).candidate_id, preview.id);
  await refused(core.call('processing.preview', { holletId: ws, id, processor: 'agent' }), /agent/);

  const second = await core.call('processing.preview', { holletId: ws, id, processor: 'apple-basic' });
  const history = await core.call('processing.history', { holletId: ws, id });
  assert.deepEqual(history.map((r) => r.id), [second.id, preview.id]);
  for (const entry of history) assert.ok(!('result' in entry) && !('body' in entry));
  assert.equal(await core.call('processing.result', { holletId: ws, id: 'nope' }), null);
  const full = await core.call('processing.result', { holletId: ws, id: preview.id });
  assert.ok(!('body' in full));
  assert.deepEqual(JSON.parse(full.result), document);

  await core.call('processing.use', { holletId: ws, id: preview.id, review: false });
  node = (await nodesOf(core, ws)).find((n) => n.id === id);
  assert.deepEqual([await bodyOf(core, ws, id), node.status], [ALPHA_TEXT, 'ready']);
  assert.equal((await rowOf(core, ws, id)).state, 'applied');

  // The PDF changes: its earlier results no longer fit it.
  fs.writeFileSync(path.join(folder, 'alpha.pdf'), pdfBytes([['Changed']]));
  await refreshFolder(core, ws, (await nodesOf(core, ws)).find((n) => n.kind === 'attachment').id);
  await refused(
    core.call('processing.use', { holletId: ws, id: second.id, review: false }),
    /^This result was made from an earlier version of the PDF\. Process the document again\.$/,
  );
  await core.stop();
});

test('a result in review whose PDF changed is listed as stale', { skip }, async () => {
  const { core, ws, ids, folder, att } = await attached({ 'alpha.pdf': pdfBytes(ALPHA) });
  const id = ids['alpha.pdf'];
  await core.call('processing.start', { holletId: ws, ids: [id], processor: 'apple-basic', review: true });
  await waitForRow(core, ws, id, (r) => r.state === 'review', 'review');
  fs.writeFileSync(path.join(folder, 'alpha.pdf'), pdfBytes([['Changed']]));
  await refreshFolder(core, ws, att);
  const row = await rowOf(core, ws, id);
  assert.equal(row.state, 'stale');
  assert.deepEqual((await rows(core, ws, 'stale')).map((r) => r.id), [id]);
  await core.stop();
});

test('automatic mode reads new PDFs by itself; manual mode lists them as pending', { skip }, async () => {
  const cases = [
    { settings: { mode: 'automatic', processor: 'apple-basic', review: false }, state: 'applied', actor: 'Corvel', status: 'ready' },
    { settings: { mode: 'automatic', processor: 'apple-basic', review: true }, state: 'review', actor: 'Corvel', status: 'ready' },
    { settings: { mode: 'manual', processor: 'apple-basic', review: false }, state: 'pending', actor: '', status: 'pending' },
  ];
  for (const c of cases) {
    const { core, ws, att, folder } = await attached({ 'first.pdf': pdfBytes([['First']]) }, { automatic: true });
    // The default: the folder's PDFs are read as they always were.
    const first = (await nodesOf(core, ws)).find((n) => n.relative_path === 'first.pdf').id;
    const applied = await waitForRow(core, ws, first, (r) => r.state === 'applied', 'the default reading');
    assert.deepEqual([applied.processor, applied.actor], ['apple-basic', 'Corvel']);
    assert.equal(await bodyOf(core, ws, first), 'First');

    await core.call('processing.settings', { holletId: ws, settings: c.settings });
    fs.writeFileSync(path.join(folder, 'later.pdf'), pdfBytes([['Later']]));
    await refreshFolder(core, ws, att);
    const later = (await nodesOf(core, ws)).find((n) => n.relative_path === 'later.pdf').id;
    const row = await waitForRow(core, ws, later, (r) => r.state === c.state && (c.state === 'pending' || !r.job_id), c.state);
    assert.equal(row.actor, c.actor);
    if (c.state === 'pending') assert.equal(row.job_id, undefined, 'manual mode starts no job');
    const node = (await nodesOf(core, ws)).find((n) => n.id === later);
    assert.equal(node.status, c.status);
    assert.equal(await bodyOf(core, ws, later), c.state === 'applied' ? 'Later' : '');
    await core.stop();
  }
});

test('waiting jobs are resumed after a restart', { skip }, async () => {
  // A start that answers from the node index reads the nodes after its first reply: the jobs are
  // looked for once they are read.
  for (const restarts of [1, 2]) {
    const { core, ws, ids, data } = await attached({ 'a.pdf': pdfBytes([['A']]), 'b.pdf': pdfBytes([['B']]) }, { settings: { extractDelayMs: 60000 } });
    await core.call('processing.start', { holletId: ws, ids: [ids['a.pdf'], ids['b.pdf']], processor: 'apple-basic', review: false });
    await core.stop();
    for (let i = 1; i < restarts; i++) {
      const between = startCore(data, { extractor: EXTRACTOR });
      await between.call('processing.list', { holletId: ws });
      await between.stop();
    }
    fs.writeFileSync(path.join(data, 'core', 'standin-test.json'), JSON.stringify({ watchIntervalMs: 60000 }));
    const again = startCore(data, { extractor: EXTRACTOR });
    for (const id of [ids['a.pdf'], ids['b.pdf']]) {
      const row = await waitForRow(again, ws, id, (r) => r.state === 'applied', `resumed job after ${restarts} restarts`);
      assert.equal(row.actor, 'You');
    }
    assert.deepEqual([await bodyOf(again, ws, ids['a.pdf']), await bodyOf(again, ws, ids['b.pdf'])], ['A', 'B']);
    await again.stop();
  }
});

test('every timestamp has one format', { skip }, async () => {
  const { core, ws, ids, data } = await attached({ 'alpha.pdf': pdfBytes(ALPHA) });
  const id = ids['alpha.pdf'];
  await core.call('processing.start', { holletId: ws, ids: [id], processor: 'apple-basic', review: true });
  const row = await waitForRow(core, ws, id, (r) => r.state === 'review', 'review');
  const result = await core.call('processing.result', { holletId: ws, id: row.candidate_id });
  const proposal = readJson(path.join(proposalsDir(data, ws), `${row.proposal_id}.json`));
  const stored = readJson(path.join(data, 'core', 'workspaces', encodeURIComponent(ws), 'processing.json'));
  const stamps = [row.updated_at, result.created_at, proposal.created_at, ...Object.values(stored.rows).map((r) => r.updated_at)];
  for (const stamp of stamps) assert.match(stamp, TIMESTAMP);
  await core.stop();
});

test('twenty large results give a history reply of a few kilobytes', { skip }, async () => {
  const { core, ws, ids, data } = await attached({ 'alpha.pdf': pdfBytes(ALPHA) });
  await core.stop();
  const id = ids['alpha.pdf'];
  const page = (number) => ({
    number,
    text: `| Column | Value |\n| --- | --- |\n${'| cell | 12345 |\n'.repeat(200)}`,
    tables: [{ rows: 201, columns: 2, bounds: [0, 0, 1, 1] }],
    structure: { blocks: Array.from({ length: 20 }, (_, i) => ({ kind: 'paragraph', index: i })) },
  });
  const answer = JSON.stringify({ provider: 'apple-document', version: 'layout-1', pages: Array.from({ length: 300 }, (_, i) => page(i + 1)), warnings: [] });
  const dir = resultsDir(data, ws);
  fs.mkdirSync(dir, { recursive: true });
  for (let i = 0; i < 20; i++) {
    const result = {
      id: crypto.randomUUID(),
      node_id: id,
      source_revision: 'r',
      processor: 'apple-documents',
      actor_name: 'Corvel',
      created_at: new Date(Date.UTC(2026, 0, 1, 0, 0, i)).toISOString(),
      result: answer,
      body: 'x'.repeat(500000),
    };
    fs.writeFileSync(path.join(dir, `${result.id}.json`), JSON.stringify(result));
  }
  const again = startCore(data, { extractor: EXTRACTOR });
  const reply = await again.send('processing.history', { holletId: ws, id });
  assert.equal(reply.result.length, 20);
  assert.ok(answer.length > 1000000);
  const size = Buffer.byteLength(JSON.stringify(reply));
  assert.ok(size < 8192, `${size} bytes`);
  assert.deepEqual(reply.result.map((r) => r.created_at), [...reply.result.map((r) => r.created_at)].sort().reverse());
  await again.stop();
});
