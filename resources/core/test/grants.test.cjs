'use strict';
// Agent connections: the grant methods and their refusals, the token kept only as a hash, the HTTP
// port, and the agents' endpoint (its HTTP rules, its reach and its tools) over the socket and
// over HTTP.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const net = require('node:net');
const path = require('node:path');
const http = require('node:http');
const crypto = require('node:crypto');
const { startCore, tempDir, seedWorkspace, stopAll, refused, freePort } = require('./core-process.cjs');

test.after(stopAll);

const node = (id, title, { parent = null, kind = 'page', deleted = 0, body = `${title} text`, extra = {} } = {}) => ({
  id, parent_id: parent, title, kind, position: 1, revision: 1, deleted, status: 'ready', error: '', body, ...extra,
});

// Two workspaces: in the first, Branch (with Child and a deleted Trashed root of its own), Other
// and a source with a note kept outside the branch.
function setup() {
  const root = tempDir();
  const data = path.join(root, 'data');
  const ids = Object.fromEntries(['branch', 'child', 'other', 'trashed', 'under', 'source', 'note', 'far'].map((k) => [k, crypto.randomUUID()]));
  fs.mkdirSync(path.join(root, 'A'));
  fs.mkdirSync(path.join(root, 'B'));
  const ws = seedWorkspace(data, {
    name: 'Alpha',
    folder: path.join(root, 'A'),
    nodes: [
      node(ids.branch, 'Branch'),
      node(ids.child, 'Child', { parent: ids.branch }),
      node(ids.other, 'Other'),
      node(ids.trashed, 'Trashed', { deleted: 1 }),
      node(ids.under, 'Under trashed', { parent: ids.trashed }),
      node(ids.source, 'Source', { parent: ids.branch, kind: 'source', extra: { notes_id: ids.note } }),
      node(ids.note, 'Notes on Source', { kind: 'note', extra: { source_id: ids.source } }),
    ],
  });
  const ws2 = seedWorkspace(data, { name: 'Beta', folder: path.join(root, 'B'), nodes: [node(ids.far, 'Far')] });
  return { data, ws, ws2, ids };
}

const grantParams = (ws, fields = {}) => ({
  name: 'Agent', holletIds: [ws], write: false, original: false, rights: [], reviewContent: true,
  reviewSources: true, process: false, reviewProcessing: true, branchRoots: {}, ...fields,
});

const snapshotGrant = async (core, id) => (await core.call('snapshot')).grants.find((g) => g.id === id);

// One HTTP exchange: {status, body (parsed when JSON)}.
function request({ port, socketPath, method = 'POST', pathName = '/mcp', headers = {}, body }) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, socketPath, method, path: pathName, headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        let parsed = text;
        try {
          parsed = JSON.parse(text);
        } catch {}
        resolve({ status: res.statusCode, body: parsed });
      });
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

const socketOf = (data) => path.join(data, 'core', 'agent.sock');

// A JSON-RPC call over the socket; resolves to the reply.
async function rpc(data, token, method, params, id = 1) {
  const reply = await request({
    socketPath: socketOf(data),
    headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
    body: JSON.stringify({ jsonrpc: '2.0', id, method, params }),
  });
  return reply.body;
}

const tool = async (data, token, name, args) => (await rpc(data, token, 'tools/call', { name, arguments: args })).result;

async function waitForSocket(data) {
  for (let i = 0; i < 100; i++) {
    if (fs.existsSync(socketOf(data))) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('the agents’ socket never appeared');
}

test('grant methods: create, pause, revoke and update, with their refusals, in the snapshot', async () => {
  const { data, ws, ws2, ids } = setup();
  const core = startCore(data);

  const created = await core.call('grant.create', grantParams(ws, {
    name: 'Limited', write: true, rights: ['inbox.read', 'comments.read', 'future.right'],
    branchRoots: { [ws]: [ids.branch, ids.trashed, 'gone'] },
  }));
  assert.deepEqual(Object.keys(created).sort(), ['id', 'token', 'url']);
  assert.match(created.token, /^[A-Za-z0-9_-]{43}$/);
  assert.equal(created.url, '');

  const g = await snapshotGrant(core, created.id);
  assert.deepEqual(g, {
    id: created.id, name: 'Limited', can_write: 1, original: 0, revoked: 0, review_content: 1, review_sources: 1,
    process_enabled: 0, review_processing: 1, rights: ['comments.read', 'future.right', 'inbox.read'],
    scopes: [{ hollet_id: ws, hollet_name: 'Alpha', root_ids: [ids.branch, ids.trashed, 'gone'], root_names: ['Branch', 'Trashed'] }],
  });
  assert.ok(!JSON.stringify(await core.call('snapshot')).includes(created.token));

  const two = await core.call('grant.create', grantParams(ws, { name: 'Both', holletIds: [ws, ws2], original: true }));
  const both = await snapshotGrant(core, two.id);
  assert.deepEqual(both.scopes, [
    { hollet_id: ws, hollet_name: 'Alpha', root_names: [] },
    { hollet_id: ws2, hollet_name: 'Beta', root_names: [] },
  ]);
  assert.notEqual(two.token, created.token);

  const events = core.events;
  const refusals = [
    ['grant.create', grantParams(ws, { name: ' \n' }), /name/],
    ['grant.create', grantParams(ws, { holletIds: [crypto.randomUUID()] }), /workspace/],
    ['grant.create', grantParams(ws, { holletIds: [] }), /workspace/],
    ['grant.create', grantParams(ws, { write: 1 }), /permissions/],
    ['grant.create', grantParams(ws, { reviewProcessing: undefined }), /permissions/],
    ['grant.create', grantParams(ws, { rights: 'comments.read' }), /rights/],
    ['grant.create', grantParams(ws, { branchRoots: { [ws2]: [ids.far] } }), /workspaces of the connection/],
    ['grant.pause', { id: 'nope', paused: true }, /no longer exists/],
    ['grant.pause', { id: created.id, paused: 1 }, /permissions/],
    ['grant.revoke', { id: 'nope' }, /no longer exists/],
    ['grant.update', { ...grantParams(ws), id: created.id, holletId: ws2, rootIds: null }, /doesn’t reach/],
    ['grant.update', { ...grantParams(ws), id: 'nope', holletId: ws, rootIds: null }, /no longer exists/],
    ['grant.update', { ...grantParams(ws), id: created.id, holletId: ws, rootIds: 'x' }, /branches/],
  ];
  for (const [method, params, pattern] of refusals) await refused(core.call(method, params), pattern);
  assert.equal(core.events, events, 'a refused request changes nothing');
  assert.equal((await core.call('snapshot')).grants.length, 2);

  const flips = [[true, 2], [false, 0]];
  for (const [paused, revoked] of flips) {
    await core.call('grant.pause', { id: created.id, paused });
    assert.equal((await snapshotGrant(core, created.id)).revoked, revoked);
  }

  await core.call('grant.update', {
    ...grantParams(ws, { write: false, original: true, process: true, reviewContent: false, rights: ['z', 'a'] }),
    id: created.id, holletId: ws, rootIds: [ids.other],
  });
  let updated = await snapshotGrant(core, created.id);
  assert.deepEqual(
    [updated.can_write, updated.original, updated.process_enabled, updated.review_content, updated.rights, updated.scopes[0].root_names],
    [0, 1, 1, 0, ['a', 'z'], ['Other']],
  );
  await core.call('grant.update', { ...grantParams(ws), id: created.id, holletId: ws, rootIds: null });
  updated = await snapshotGrant(core, created.id);
  assert.equal(updated.scopes[0].root_ids, undefined, 'null gives the entire workspace');
  assert.equal(updated.scopes.length, 1, 'an update never widens a grant');

  await core.call('grant.revoke', { id: created.id });
  assert.equal((await snapshotGrant(core, created.id)).revoked, 1);
  for (const [method, params] of [['grant.pause', { id: created.id, paused: false }], ['grant.revoke', { id: created.id }],
    ['grant.update', { ...grantParams(ws), id: created.id, holletId: ws, rootIds: null }]]) {
    await refused(core.call(method, params), /revoked/);
  }

  // Everything survives a restart, and the tokens are nowhere on disk or on stderr.
  await core.stop();
  const again = startCore(data);
  const after = await again.call('snapshot');
  assert.deepEqual(after.grants.map((x) => [x.name, x.revoked]), [['Limited', 1], ['Both', 0]]);
  await again.stop();
  const files = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.isFile()) files.push(full);
    }
  };
  walk(data);
  for (const token of [created.token, two.token]) {
    for (const file of files) assert.ok(!fs.readFileSync(file, 'latin1').includes(token), `the token is in ${file}`);
    assert.ok(!core.stderr.includes(token) && !again.stderr.includes(token), 'the token is on stderr');
  }
  const stored = JSON.parse(fs.readFileSync(path.join(data, 'core', 'grants.json'), 'utf8'));
  assert.equal(stored.grants[1].token_sha256, crypto.createHash('sha256').update(two.token).digest('hex'));
  assert.equal(fs.statSync(path.join(data, 'core', 'grants.json')).mode & 0o777, 0o600);
  assert.ok(!fs.existsSync(socketOf(data)), 'the socket goes when the core ends');
});

test('mcp.configure: range, a busy port, keeping the port across restarts, and 127.0.0.1 only', async () => {
  const { data, ws } = setup();
  const core = startCore(data);
  let snapshot = await core.call('snapshot');
  assert.deepEqual([snapshot.port, snapshot.configuredPort, snapshot.httpError], [0, undefined, undefined], 'HTTP is off until a port is set');

  for (const port of [1023, 65536, '8080', 8080.5, null]) await refused(core.call('mcp.configure', { port }), /1024 to 65535/);

  const port = await freePort();
  await core.call('mcp.configure', { port });
  snapshot = await core.call('snapshot');
  assert.deepEqual([snapshot.port, snapshot.configuredPort], [port, port]);
  const { url } = await core.call('grant.create', grantParams(ws));
  assert.equal(url, `http://127.0.0.1:${port}/mcp`);

  // Only the loopback address listens.
  const outside = Object.values(os.networkInterfaces()).flat().find((i) => i && i.family === 'IPv4' && !i.internal);
  const connects = (host) => new Promise((resolve) => {
    const socket = net.connect(port, host);
    socket.on('connect', () => { socket.destroy(); resolve(true); });
    socket.on('error', () => resolve(false));
  });
  assert.equal(await connects('127.0.0.1'), true);
  if (outside) assert.equal(await connects(outside.address), false, 'reachable from another address');

  // A busy port: an error, and nothing changes.
  const blocker = net.createServer();
  const busy = await freePort();
  await new Promise((resolve) => blocker.listen(busy, '127.0.0.1', resolve));
  await refused(core.call('mcp.configure', { port: busy }), new RegExp(`^Port ${busy} is in use by another program. Choose another port.$`));
  snapshot = await core.call('snapshot');
  assert.deepEqual([snapshot.port, snapshot.configuredPort, snapshot.httpError], [port, port, undefined]);

  // Kept across a restart; a port taken meanwhile gives 0 and the sentence, and Retry brings it back.
  await core.stop();
  const taker = net.createServer();
  await new Promise((resolve) => taker.listen(port, '127.0.0.1', resolve));
  const again = startCore(data);
  await waitForSocket(data);
  snapshot = await again.call('snapshot');
  assert.deepEqual([snapshot.port, snapshot.configuredPort, snapshot.httpError], [0, port, `Port ${port} is in use by another program. Choose another port.`]);
  await new Promise((resolve) => taker.close(resolve));
  await again.call('mcp.configure', { port });
  snapshot = await again.call('snapshot');
  assert.deepEqual([snapshot.port, snapshot.httpError], [port, undefined]);
  await again.stop();
  blocker.close();
});

test('the endpoint: HTTP rules, tokens and JSON-RPC', async () => {
  const { data, ws } = setup();
  const core = startCore(data);
  const port = await freePort();
  await core.call('mcp.configure', { port });
  const { token } = await core.call('grant.create', grantParams(ws, { name: 'Good' }));
  const paused = await core.call('grant.create', grantParams(ws, { name: 'Paused' }));
  await core.call('grant.pause', { id: paused.id, paused: true });
  const revoked = await core.call('grant.create', grantParams(ws, { name: 'Revoked' }));
  await core.call('grant.revoke', { id: revoked.id });
  const stored = JSON.parse(fs.readFileSync(path.join(data, 'core', 'grants.json'), 'utf8')).grants[0].token_sha256;

  const changed = token.slice(0, 10) + (token[10] === 'A' ? 'B' : 'A') + token.slice(11);
  const host = `127.0.0.1:${port}`;
  const ping = JSON.stringify({ jsonrpc: '2.0', id: 7, method: 'ping' });
  const bearer = (t) => ({ authorization: `Bearer ${t}`, host });
  const cases = [
    ['a good token', { headers: bearer(token) }, 200],
    ['localhost as the host', { headers: { ...bearer(token), host: `localhost:${port}` } }, 200],
    ['our own origin', { headers: { ...bearer(token), origin: `http://localhost:${port}` } }, 200],
    ['no token', { headers: { host } }, 401],
    ['a token with one character changed', { headers: bearer(changed) }, 401],
    ['a prefix of the token', { headers: bearer(token.slice(0, 20)) }, 401],
    ['the stored hash', { headers: bearer(stored) }, 401],
    ['a revoked token', { headers: bearer(revoked.token) }, 401],
    ['a paused token', { headers: bearer(paused.token) }, 403],
    ['another host', { headers: { ...bearer(token), host: `evil.example:${port}` } }, 403],
    ['another port in the host', { headers: { ...bearer(token), host: '127.0.0.1:1' } }, 403],
    ['another origin', { headers: { ...bearer(token), origin: 'http://evil.example' } }, 403],
    ['GET', { headers: bearer(token), method: 'GET', body: undefined }, 405],
    ['another path', { headers: bearer(token), pathName: '/mcp/' }, 404],
    ['bad JSON', { headers: bearer(token), body: '{"jsonrpc":' }, 400],
    ['a batch under 2025-06-18', { headers: { ...bearer(token), 'mcp-protocol-version': '2025-06-18' }, body: `[${ping}]` }, 400],
    ['a batch under 2025-03-26 (no version header)', { headers: bearer(token), body: `[${ping}]` }, 200],
    ['a notification', { headers: bearer(token), body: JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }) }, 202],
  ];
  for (const [label, options, status] of cases) {
    const reply = await request({ port, body: ping, ...options });
    assert.equal(reply.status, status, label);
    if (status === 401) assert.equal(reply.body.error.message, 'This connection token isn’t valid. Create a new connection in Corvel.', label);
    if (label === 'a paused token') assert.equal(reply.body.error.message, 'This connection is paused. Resume it in Corvel’s Agent connections.');
    if (label === 'bad JSON') assert.equal(reply.body.error.code, -32700);
  }

  const big = await request({ port, headers: bearer(token), body: Buffer.alloc(21 * 1024 * 1024, 0x20) }).catch((error) => ({ status: error.code }));
  assert.ok(big.status === 413 || big.status === 'EPIPE' || big.status === 'ECONNRESET', `an oversized body: ${big.status}`);

  const init = await rpc(data, token, 'initialize', { protocolVersion: '2025-03-26' });
  assert.deepEqual(init.result, { protocolVersion: '2025-03-26', capabilities: { tools: {} }, serverInfo: { name: 'corvel', version: init.result.serverInfo.version } });
  assert.equal((await rpc(data, token, 'initialize', { protocolVersion: '1999-01-01' })).result.protocolVersion, '2025-06-18');
  assert.deepEqual((await rpc(data, token, 'ping', {}, 'x')).result, {});
  assert.equal((await rpc(data, token, 'resources/list', {})).error.code, -32601);
  assert.deepEqual((await rpc(data, token, 'tools/list', {})).result.tools.map((t) => t.name), ['list_pages', 'read_page', 'search_pages']);

  // The socket is the user's only, and is gone when the core ends.
  assert.equal(fs.statSync(socketOf(data)).mode & 0o777, 0o600);
  await core.stop();
  assert.ok(!fs.existsSync(socketOf(data)));
  assert.ok(!core.stderr.includes(token));
});

test('the reach of a grant follows the tree at every call, and edit_page saves or proposes', async () => {
  const { data, ws, ws2, ids } = setup();
  const core = startCore(data);
  await waitForSocket(data);
  const limited = await core.call('grant.create', grantParams(ws, {
    name: 'Writer', write: true, reviewContent: false, holletIds: [ws, ws2], branchRoots: { [ws]: [ids.branch, ids.trashed] },
  }));
  const t = limited.token;
  const canRead = async (wsId, id) => !(await tool(data, t, 'read_page', { workspace_id: wsId, page_id: id })).isError;

  const later = (await core.call('page.create', { holletId: ws, parentId: ids.child, title: 'Later' })).id;
  const table = [
    ['the root', ws, ids.branch, true],
    ['a child', ws, ids.child, true],
    ['a child created later', ws, later, true],
    ['a source’s note kept elsewhere', ws, ids.note, true],
    ['a page outside the branch', ws, ids.other, false],
    ['a trashed root', ws, ids.trashed, false],
    ['a live child of a trashed root', ws, ids.under, false],
    ['another workspace, entire', ws2, ids.far, true],
    ['a node of the other workspace named with this one', ws, ids.far, false],
    ['an unknown id', ws, crypto.randomUUID(), false],
  ];
  for (const [label, wsId, id, expected] of table) assert.equal(await canRead(wsId, id), expected, label);

  const childRevision = (await core.call('page.read', { holletId: ws, id: ids.child })).revision;
  await core.call('page.moveMany', { holletId: ws, entries: [{ id: ids.child, expectedRevision: childRevision }], parentId: ids.other, afterId: null });
  assert.equal(await canRead(ws, ids.child), false, 'a child moved out');
  assert.equal(await canRead(ws, later), false, 'below a child moved out');

  const listed = JSON.parse((await tool(data, t, 'list_pages', { workspace_id: ws })).content[0].text);
  assert.deepEqual(listed.map((p) => p.id).sort(), [ids.branch, ids.source, ids.note].sort());
  assert.deepEqual(Object.keys(listed[0]).sort(), ['id', 'kind', 'parent_id', 'title', 'workspace_id']);

  const read = JSON.parse((await tool(data, t, 'read_page', { workspace_id: ws, page_id: ids.branch })).content[0].text);
  assert.deepEqual(read, { title: 'Branch', kind: 'page', revision: 1, body: 'Branch text' });
  const refusal = await tool(data, t, 'read_page', { workspace_id: ws, page_id: ids.other });
  assert.deepEqual(refusal, { content: [{ type: 'text', text: 'This connection has no access to that page.' }], isError: true });

  // Direct edits: the revision read, pages and notes only, the history names the connection.
  const edit = (fields) => tool(data, t, 'edit_page', { workspace_id: ws, page_id: ids.branch, revision: 1, body: 'new', ...fields });
  const events = core.events;
  assert.ok(!(await edit({})).isError);
  assert.ok(core.events > events, 'the change is announced');
  const page = await core.call('page.read', { holletId: ws, id: ids.branch });
  assert.deepEqual([page.body, page.revision], ['new', 2]);
  const history = await core.call('page.history', { holletId: ws, id: ids.branch });
  assert.equal(history[0].reason, 'Edited by Writer');
  const editRefusals = [
    ['a stale revision', {}, 'This page changed since you read it. Read it again, then edit.'],
    ['a source', { page_id: ids.source, revision: 1 }, 'Only pages and notes can be edited.'],
    ['outside the reach', { page_id: ids.other, revision: 1 }, 'This connection has no access to that page.'],
  ];
  for (const [label, fields, text] of editRefusals) assert.equal((await edit(fields)).content[0].text, text, label);
  // Arguments that don't fit the schema are the request's error, not the tool's answer.
  const invalid = await rpc(data, t, 'tools/call', { name: 'edit_page', arguments: { workspace_id: ws, page_id: ids.branch, revision: 2, body: 5 } });
  assert.deepEqual(invalid.error, { code: -32602, message: 'The tool’s arguments aren’t valid. Check them and try again.' });

  // Without "can_write", no edit tool and no edit.
  const reader = await core.call('grant.create', grantParams(ws, { name: 'Reader' }));
  assert.match((await tool(data, reader.token, 'edit_page', { workspace_id: ws, page_id: ids.branch, revision: 2, body: 'x' })).content[0].text, /only read/);

  // With review: a pending proposal by the connection, the page unchanged.
  const reviewer = await core.call('grant.create', grantParams(ws, { name: 'Reviewer', write: true, reviewContent: true }));
  const reply = await tool(data, reviewer.token, 'edit_page', { workspace_id: ws, page_id: ids.branch, revision: 2, body: 'proposed', reason: 'tidy' });
  assert.ok(!reply.isError, reply.content[0].text);
  assert.equal(JSON.parse(reply.content[0].text).status, 'pending');
  assert.equal((await core.call('page.read', { holletId: ws, id: ids.branch })).body, 'new');
  const pending = await core.call('review.list', { holletId: ws, state: 'pending', kind: 'all', offset: 0 });
  assert.deepEqual(pending.map((p) => [p.actor_name, p.target_id]), [['Reviewer', ids.branch]]);
  await core.stop();
});
