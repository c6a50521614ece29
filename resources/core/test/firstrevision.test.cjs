'use strict';
// Every page's first revision is in its history: pages imported from files, pages created in
// Corvel, and pages an older data folder kept without one. Loading that version gives the text
// the page first had, even after an agent rewrote the page.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const http = require('node:http');
const crypto = require('node:crypto');
const { startCore, tempDir, seedWorkspace, stopAll } = require('./core-process.cjs');

test.after(stopAll);

async function until(check) {
  for (let i = 0; i < 200; i++) {
    const value = await check();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 25));
  }
  throw new Error('never happened');
}

const summary = (history) => history.map((e) => [e.revision, e.reason, e.body]);

test('imported pages (open and scan) and created ones keep their first revision through later edits', async () => {
  const root = tempDir();
  const data = path.join(root, 'data');
  const folder = path.join(root, 'Notes');
  fs.mkdirSync(folder);
  fs.writeFileSync(path.join(folder, 'Secret.md'), 'The original secret');
  const core = startCore(data);
  const { id: ws } = await core.call('hollet.open', { path: folder });
  const titled = (title) =>
    until(async () => (await core.call('snapshot')).hollets.find((h) => h.id === ws).nodes.find((n) => n.title === title && n.deleted === 0));
  const history = (id) => core.call('page.history', { holletId: ws, id, offset: 0 });
  const update = async (id, body) =>
    core.call('page.update', { holletId: ws, id, body, expectedRevision: (await core.call('page.read', { holletId: ws, id })).revision });

  const secret = (await titled('Secret')).id;
  fs.writeFileSync(path.join(folder, 'Later.md'), 'Found by a scan');
  await core.call('hollet.scan', { holletId: ws });
  const later = (await titled('Later')).id;
  const created = (await core.call('page.create', { holletId: ws, parentId: null, title: 'Blank' })).id;
  const written = (await core.call('page.create', { holletId: ws, parentId: null, title: 'Written', body: 'First words' })).id;

  const table = [
    ['opened from a file', secret, 'The original secret', 'Original text'],
    ['found by a scan', later, 'Found by a scan', 'Original text'],
    ['created empty', created, '', 'Created'],
    ['created with text', written, 'First words', 'Created'],
  ];
  for (const [label, id, first, reason] of table) {
    // In history before anything changed the page, and read again it is not recorded twice.
    assert.deepEqual(summary(await history(id)), [[1, reason, first]], label);
    assert.deepEqual(summary(await history(id)), [[1, reason, first]], `${label}, read again`);
    await update(id, 'Rewritten');
    const after = await history(id);
    assert.deepEqual(summary(after), [[2, 'Saved', 'Rewritten'], [1, reason, first]], label);
  }
  // The file of the opened page is left as it was until the page changed.
  assert.equal(fs.readFileSync(path.join(folder, 'Later.md'), 'utf8'), 'Rewritten');
  await core.stop();
});

test('a data folder kept without first revisions: the text is recorded before the next change, nothing else rewritten', async () => {
  const root = tempDir();
  const data = path.join(root, 'data');
  const folder = path.join(root, 'Notes');
  fs.mkdirSync(folder);
  const id = crypto.randomUUID();
  const ws = seedWorkspace(data, {
    folder,
    nodes: [{ id, title: 'Old', kind: 'page', position: 1, revision: 3, deleted: 0, status: 'ready', error: '', body: 'Kept for years' }],
  });
  const nodeFile = path.join(data, 'core', 'workspaces', ws, 'nodes', `${id}.json`);
  const stored = fs.readFileSync(nodeFile, 'utf8');
  const core = startCore(data);
  await core.call('snapshot');
  assert.equal(fs.readFileSync(nodeFile, 'utf8'), stored, 'the start rewrites no record');

  // An agent's direct edit is the next change.
  const { token } = await core.call('grant.create', {
    name: 'Agent One', holletIds: [ws], write: true, original: false, rights: [], reviewContent: false, reviewSources: true,
    process: false, reviewProcessing: true, branchRoots: {},
  });
  await until(() => fs.existsSync(path.join(data, 'core', 'agent.sock')));
  const reply = await agentEdit(data, token, { workspace_id: ws, page_id: id, revision: 3, body: 'Replaced by an agent' });
  assert.equal(reply.status, 'saved');
  const history = await core.call('page.history', { holletId: ws, id, offset: 0 });
  assert.deepEqual(summary(history), [[4, 'Edited by Agent One', 'Replaced by an agent'], [3, 'Original text', 'Kept for years']]);
  await core.stop();
});

// An agent's "edit_page" through the socket; resolves to the tool's reply.
function agentEdit(data, token, args) {
  const body = JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'edit_page', arguments: args } });
  return new Promise((resolve, reject) => {
    const req = http.request(
      { socketPath: path.join(data, 'core', 'agent.sock'), method: 'POST', path: '/mcp', headers: { authorization: `Bearer ${token}` } },
      (res) => {
        let text = '';
        res.on('data', (c) => (text += c));
        res.on('end', () => resolve(JSON.parse(JSON.parse(text).result.content[0].text)));
      },
    );
    req.on('error', reject);
    req.end(body);
  });
}
