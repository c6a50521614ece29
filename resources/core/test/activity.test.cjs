'use strict';
// The audit trail: what each change records, the agents' tool calls and connection changes,
// paging, saved versions through their records, and the files on disk across restarts.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const http = require('node:http');
const crypto = require('node:crypto');
const { startCore, tempDir, seedWorkspace, stopAll, refused } = require('./core-process.cjs');
const { Activity, recordingHandlers } = require('../lib/activity.cjs');

test.after(stopAll);

const node = (id, title, body = '', extra = {}) => ({
  id, parent_id: null, title, kind: 'page', position: 1, revision: 1, deleted: 0, status: 'ready', error: '', body, ...extra,
});

const activityFile = (data, ws) => path.join(data, 'core', 'activity', `${encodeURIComponent(ws)}.jsonl`);
const list = (core, ws, offset = 0) => core.call('activity.list', { holletId: ws, offset });
// A second workspace, opened in Corvel, that no connection is given.
function seedlessWorkspace(core, root) {
  const folder = path.join(root, `Other-${crypto.randomUUID()}`);
  fs.mkdirSync(folder);
  return core.call('hollet.open', { path: folder });
}
const row = (r) => [r.actor_name, r.action, r.outcome, r.node_id ?? null, r.detail];

function agentCall(data, token, name, args) {
  return new Promise((resolve, reject) => {
    const body = JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name, arguments: args } });
    const req = http.request(
      { socketPath: path.join(data, 'core', 'agent.sock'), method: 'POST', path: '/mcp', headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' } },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => {
          const reply = JSON.parse(Buffer.concat(chunks).toString('utf8'));
          resolve(reply.error ? { error: reply.error } : reply.result);
        });
      },
    );
    req.on('error', reject);
    req.end(body);
  });
}

async function waitForSocket(data) {
  for (let i = 0; i < 100; i++) {
    if (fs.existsSync(path.join(data, 'core', 'agent.sock'))) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('the agents’ socket never appeared');
}

test('the owner’s changes record one past-tense line each, once durable; failures record nothing', async () => {
  const root = tempDir();
  const data = path.join(root, 'data');
  const folder = path.join(root, 'Notes');
  fs.mkdirSync(folder);
  const core = startCore(data);
  const { id: ws } = await core.call('hollet.open', { path: folder });
  const { id: page } = await core.call('page.create', { holletId: ws, parentId: null, title: 'Log' });
  const { id: other } = await core.call('page.create', { holletId: ws, parentId: null, title: 'Other' });
  let revision = 1;
  const save = async (fields) => {
    revision = (await core.call('page.update', { holletId: ws, id: page, expectedRevision: revision, ...fields })).revision;
  };
  for (const body of ['a', 'ab', 'abc', 'abcd', 'abcde']) await save({ body, autosaveSession: 'S' });
  await save({ body: 'final' });
  await save({ title: 'Renamed' });
  await refused(core.call('page.update', { holletId: ws, id: page, expectedRevision: 1, body: 'stale' }));
  await core.call('page.moveMany', { holletId: ws, parentId: null, entries: [{ id: page, expectedRevision: revision }, { id: other, expectedRevision: 1 }] });
  revision++;
  await core.call('page.trash', { holletId: ws, id: other, expectedRevision: 2 });
  await core.call('page.restore', { holletId: ws, id: other, expectedRevision: 3 });
  await core.call('workflow.apply', { holletId: ws, change: { kind: 'properties', document_id: page, expected_revision: revision, properties: { tags: ['x'] } } });
  const { id: comment } = await core.call('comments.add', { holletId: ws, id: page, start: 0, quote: 'f', revision: revision + 1, message: 'Why?' });
  await core.call('comments.resolve', { holletId: ws, id: page, commentId: comment, resolved: true });
  await core.call('comments.resolve', { holletId: ws, id: page, commentId: comment, resolved: false });
  await core.call('history.configure', { holletId: ws, limit: 500 });
  await core.call('history.configure', { holletId: ws, limit: 500 });

  const records = await list(core, ws);
  assert.deepEqual(records.map(row).reverse(), [
    ['You', 'Opened workspace', 'direct', null, ''],
    ['You', 'Created page', 'direct', page, ''],
    ['You', 'Created page', 'direct', other, ''],
    ['You', 'Saved page', 'direct', page, ''],
    ['You', 'Saved page', 'direct', page, ''],
    ['You', 'Renamed page', 'direct', page, 'Renamed'],
    ['You', 'Moved page', 'direct', page, ''],
    ['You', 'Moved page', 'direct', other, ''],
    ['You', 'Moved to Trash', 'direct', other, ''],
    ['You', 'Restored', 'direct', other, ''],
    ['You', 'Edited properties', 'direct', page, ''],
    ['You', 'Added comment', 'direct', page, 'Why?'],
    ['You', 'Resolved comment', 'direct', page, 'Why?'],
    ['You', 'Reopened comment', 'direct', page, 'Why?'],
    ['You', 'Changed history limit', 'direct', null, ''],
  ]);
  for (const r of records) assert.match(r.created_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.equal(new Set(records.map((r) => r.id)).size, records.length);

  // The saved versions the records name: the autosave session's entry holds its last body.
  const saves = records.filter((r) => r.action === 'Saved page' || r.action === 'Edited properties').reverse();
  const versions = await Promise.all(saves.map((r) => core.call('activity.revision', { holletId: ws, id: r.revision_id })));
  assert.deepEqual(versions.map((v) => [v.body, v.reason]), [['abcde', 'Autosaved'], ['final', 'Saved'], ['final', 'Properties edited']]);
  await core.stop();
});

test('agents’ tool calls are recorded under the connection’s name, refusals with their sentence', async () => {
  const root = tempDir();
  const data = path.join(root, 'data');
  fs.mkdirSync(path.join(root, 'A'));
  const page = crypto.randomUUID();
  const ws = seedWorkspace(data, { name: 'Alpha', folder: path.join(root, 'A'), nodes: [node(page, 'Plan', 'old')] });
  const core = startCore(data);
  await waitForSocket(data);
  const grant = (name, fields) =>
    core.call('grant.create', {
      name, holletIds: [ws], write: true, original: false, rights: [], reviewContent: false, reviewSources: true,
      process: false, reviewProcessing: true, branchRoots: {}, ...fields,
    });
  const writer = await grant('Writer', {});
  const reviewed = await grant('Reviewed', { reviewContent: true });
  const reader = await grant('Reader', { write: false });

  await agentCall(data, writer.token, 'list_pages', {});
  await agentCall(data, writer.token, 'read_page', { workspace_id: ws, page_id: page });
  await agentCall(data, writer.token, 'edit_page', { workspace_id: ws, page_id: page, revision: 1, body: 'new' });
  const proposed = JSON.parse((await agentCall(data, reviewed.token, 'edit_page', { workspace_id: ws, page_id: page, revision: 2, body: 'newer' })).content[0].text);
  const refusal = await agentCall(data, reader.token, 'edit_page', { workspace_id: ws, page_id: page, revision: 2, body: 'x' });
  assert.equal(refusal.isError, true);
  await agentCall(data, reader.token, 'read_page', { workspace_id: ws, page_id: 'missing' });

  const records = (await list(core, ws)).reverse();
  assert.deepEqual(records.map(row), [
    ['Writer', 'Listed pages', 'direct', null, ''],
    ['Writer', 'Read page', 'direct', page, ''],
    ['Writer', 'Edited page', 'direct', page, ''],
    ['Reviewed', 'Proposed edit', 'proposed', page, ''],
    ['Reader', 'Edited page', 'refused', page, refusal.content[0].text],
    ['Reader', 'Read page', 'refused', null, 'This connection has no access to that page.'],
  ]);
  assert.equal(records[3].proposal_id, proposed.proposal_id);
  const edited = await core.call('activity.revision', { holletId: ws, id: records[2].revision_id });
  assert.deepEqual([edited.body, edited.reason], ['new', 'Edited by Writer']);

  // What an agent sends never becomes an action, an outcome or a name: an unknown tool is
  // recorded in the core's words, its name cut to 200 characters in the detail.
  const long = 'Accepted proposal '.repeat(111_112).slice(0, 2_000_000);
  const forged = [
    ['Accepted proposal', 'Accepted proposal'],
    [long, `${long.slice(0, 199)}…`],
    ['😀'.repeat(300), `${'😀'.repeat(199)}…`],
    [42, ''],
  ];
  const logFile = path.join(data, 'core', 'activity', `${encodeURIComponent(ws)}.jsonl`);
  const before = fs.statSync(logFile).size;
  for (const [name] of forged) {
    const reply = await agentCall(data, writer.token, name, { workspace_id: ws, page_id: page, outcome: 'accepted', actor_name: 'You' });
    assert.deepEqual(reply, { error: { code: -32602, message: 'This connection has no tool by that name.' } });
  }
  assert.ok(fs.statSync(logFile).size - before < 8 * 1024, 'the log grows by a few short lines');
  const unknown = (await list(core, ws)).slice(0, forged.length).reverse();
  assert.deepEqual(unknown.map(row), forged.map(([, detail]) => ['Writer', 'Unknown tool', 'refused', page, detail]));
  // A workspace outside the connection's reach gets no record at all.
  const other = seedlessWorkspace(core, root);
  await agentCall(data, writer.token, 'Accepted proposal', { workspace_id: (await other).id });
  assert.deepEqual((await list(core, (await other).id)).map((r) => r.action), ['Opened workspace']);

  // Connection records: create, pause both ways, update, revoke; newest first, not per workspace.
  await core.call('grant.pause', { id: writer.id, paused: true });
  await core.call('grant.pause', { id: writer.id, paused: false });
  await core.call('grant.update', {
    id: writer.id, holletId: ws, rootIds: null, write: false, original: false, rights: [], reviewContent: true,
    reviewSources: true, process: false, reviewProcessing: true,
  });
  await core.call('grant.revoke', { id: writer.id });
  await refused(core.call('grant.pause', { id: writer.id, paused: true }));
  const connections = await core.call('connection.activity', {});
  assert.deepEqual(connections.map((r) => [r.connection_name, r.action, r.outcome]).reverse(), [
    ['Writer', 'Created connection', 'applied'],
    ['Reviewed', 'Created connection', 'applied'],
    ['Reader', 'Created connection', 'applied'],
    ['Writer', 'Paused connection', 'applied'],
    ['Writer', 'Resumed connection', 'applied'],
    ['Writer', 'Changed access', 'applied'],
    ['Writer', 'Revoked connection', 'applied'],
  ]);
  await core.stop();
});

// 230 seeded records, a cut last line, and a second workspace with its own trail.
function seeded() {
  const root = tempDir();
  const data = path.join(root, 'data');
  fs.mkdirSync(path.join(root, 'A'));
  fs.mkdirSync(path.join(root, 'B'));
  const page = crypto.randomUUID();
  const ws = seedWorkspace(data, { name: 'Alpha', folder: path.join(root, 'A'), nodes: [node(page, 'Plan')] });
  const ws2 = seedWorkspace(data, { name: 'Beta', folder: path.join(root, 'B'), nodes: [] });
  const lines = [];
  for (let i = 0; i < 230; i++) {
    lines.push(JSON.stringify({ id: `r${i}`, created_at: `2025-01-01T00:00:00.${String(i).padStart(3, '0')}Z`, actor_name: 'You', action: 'Saved page', outcome: 'direct', detail: '' }));
  }
  fs.mkdirSync(path.join(data, 'core', 'activity'), { recursive: true });
  fs.writeFileSync(activityFile(data, ws), `${lines.join('\n')}\n{"id":"cut","created_at":"20`);
  return { data, ws, ws2, page };
}

test('activity pages by 100, newest first; a cut last line is skipped and never glued to the next record', async () => {
  const { data, ws, ws2 } = seeded();
  let core = startCore(data);
  const pages = [await list(core, ws, 0), await list(core, ws, 100), await list(core, ws, 200)];
  assert.deepEqual(pages.map((p) => p.length), [100, 100, 30]);
  const ids = pages.flat().map((r) => r.id);
  assert.deepEqual(ids, Array.from({ length: 230 }, (_, i) => `r${229 - i}`));
  assert.deepEqual(await list(core, ws, 230), []);
  assert.deepEqual(await list(core, ws2), []);
  for (const offset of [-1, 1.5, '0', null]) await refused(list(core, ws, offset), /offset/);
  await refused(list(core, crypto.randomUUID()), /workspace/);

  await core.call('page.create', { holletId: ws, parentId: null, title: 'After the cut' });
  await core.stop();
  core = startCore(data);
  const [newest, previous] = await list(core, ws);
  assert.equal(newest.action, 'Created page');
  assert.equal(previous.id, 'r229');
  assert.equal((await list(core, ws, 200)).length, 31);
  await core.stop();
});

test('a saved version is found only through a record of the workspace asked about, while its entry lasts', async () => {
  const root = tempDir();
  const data = path.join(root, 'data');
  fs.mkdirSync(path.join(root, 'A'));
  fs.mkdirSync(path.join(root, 'B'));
  const page = crypto.randomUUID();
  const ws = seedWorkspace(data, { name: 'Alpha', folder: path.join(root, 'A'), nodes: [node(page, 'Plan')] });
  const ws2 = seedWorkspace(data, { name: 'Beta', folder: path.join(root, 'B'), nodes: [] });
  const core = startCore(data);
  await core.call('page.update', { holletId: ws, id: page, expectedRevision: 1, body: 'first' });
  const [saved] = await list(core, ws);
  const revision = (holletId, id = saved.revision_id) => core.call('activity.revision', { holletId, id });
  assert.deepEqual(await revision(ws), { id: saved.revision_id, body: 'first', revision: 2, reason: 'Saved', created_at: (await revision(ws)).created_at });
  assert.equal(await revision(''), null);
  assert.equal(await revision(ws2), null);
  assert.equal(await revision(crypto.randomUUID()), null);
  assert.equal(await revision(ws, crypto.randomUUID()), null);

  await core.call('page.update', { holletId: ws, id: page, expectedRevision: 2, body: 'second' });
  await core.call('history.configure', { holletId: ws, limit: 1, confirmPruning: true });
  await core.call('page.update', { holletId: ws, id: page, expectedRevision: 3, body: 'third' });
  assert.equal(await revision(ws), null, 'the entry was pruned; its record stays');
  assert.ok((await list(core, ws)).some((r) => r.id === saved.id));
  await core.stop();
});

test('a decision records the proposal’s final state; a failed decision records nothing', async () => {
  const root = tempDir();
  const store = { coreDir: path.join(root, 'core'), workspaces: [], workspace: (id) => (id === 'w' ? ws : undefined) };
  const ws = { id: 'w' };
  const proposals = new Map();
  const activity = new Activity(store);
  const handlers = new Map([
    ['review.decide', (params) => {
      if (params.fail) throw new Error('refused');
      proposals.set(params.id, params.final);
      return {};
    }],
  ]);
  recordingHandlers(handlers, { store, activity, proposals: { read: (w, id) => proposals.get(id) } });
  const decide = (id, final, fail = false) => handlers.get('review.decide')({ holletId: 'w', id, final, fail }, {});
  decide('p1', { id: 'p1', state: 'applied', decision_kind: 'partial', target_id: 'n' });
  decide('p2', { id: 'p2', state: 'applied' });
  decide('p3', { id: 'p3', state: 'rejected' });
  decide('p4', { id: 'p4', state: 'pending' });
  assert.throws(() => decide('p5', { id: 'p5', state: 'applied' }, true));
  assert.deepEqual(activity.list(ws, 0).reverse().map((r) => [r.action, r.outcome, r.proposal_id, r.node_id ?? null]), [
    ['Accepted proposal', 'partially_accepted', 'p1', 'n'],
    ['Accepted proposal', 'accepted', 'p2', null],
    ['Rejected proposal', 'rejected', 'p3', null],
  ]);
});

test('deciding a proposal records its outcome; a refused decision records nothing', async () => {
  const root = tempDir();
  const data = path.join(root, 'data');
  fs.mkdirSync(path.join(root, 'A'));
  const [a, b] = [crypto.randomUUID(), crypto.randomUUID()];
  const ws = seedWorkspace(data, { name: 'Alpha', folder: path.join(root, 'A'), nodes: [node(a, 'A', 'one\n'), node(b, 'B', 'two\n')] });
  fs.writeFileSync(path.join(data, 'core', 'standin-test.json'), JSON.stringify({ testMethods: true }));
  const core = startCore(data);
  const propose = (pageId, body) => core.call('standin.proposeEdit', { holletId: ws, pageId, body, actorName: 'Helper' });
  const accepted = await propose(a, 'ONE\n');
  const rejected = await propose(b, 'TWO\n');
  await core.call('review.decide', { holletId: ws, id: accepted.id, accept: true });
  await core.call('review.decide', { holletId: ws, id: rejected.id, accept: false });
  await refused(core.call('review.decide', { holletId: ws, id: rejected.id, accept: true }));
  const decisions = (await list(core, ws)).filter((r) => r.proposal_id).reverse();
  assert.deepEqual(decisions.map((r) => [r.actor_name, r.action, r.outcome, r.proposal_id]), [
    ['You', 'Accepted proposal', 'accepted', accepted.id],
    ['You', 'Rejected proposal', 'rejected', rejected.id],
  ]);
  await core.stop();
});
