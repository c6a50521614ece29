'use strict';
// The agents' launcher as an agent runs it: the sh entry in a bundle layout, JSON-RPC lines in,
// reply lines out, against a running core and a stopped one.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { spawn } = require('node:child_process');
const { startCore, tempDir, seedWorkspace, stopAll } = require('../../core/test/core-process.cjs');

test.after(stopAll);

// A bundle with Contents/Helpers/node and the launcher in Contents/Resources, reached through a
// link, as an agent's configuration may name it.
function bundle() {
  const root = tempDir('corvel-launcher-');
  const contents = path.join(root, 'Contents');
  fs.mkdirSync(path.join(contents, 'Helpers'), { recursive: true });
  fs.mkdirSync(path.join(contents, 'Resources'));
  fs.symlinkSync(process.execPath, path.join(contents, 'Helpers', 'node'));
  for (const name of ['hollet-mcp', 'hollet-mcp.cjs']) {
    fs.copyFileSync(path.join(__dirname, '..', name), path.join(contents, 'Resources', name));
  }
  fs.chmodSync(path.join(contents, 'Resources', 'hollet-mcp'), 0o755);
  // The core's modules lie beside it, as in the application folder; the launcher takes one.
  fs.mkdirSync(path.join(contents, 'Resources', 'lib'));
  fs.copyFileSync(path.join(__dirname, '..', '..', 'core', 'lib', 'requestid.cjs'), path.join(contents, 'Resources', 'lib', 'requestid.cjs'));
  const link = path.join(root, 'linked-mcp');
  fs.symlinkSync(path.join(contents, 'Resources', 'hollet-mcp'), link);
  return link;
}

// Runs the launcher with `env` (no PATH but /bin for sh), writes `input`, and gives its output.
// `as`: {uid, gid} of another user to run it as.
function run(command, env, input, as = {}) {
  return new Promise((resolve) => {
    const child = spawn(command, [], { env: { PATH: '/usr/bin:/bin', ...env }, stdio: ['pipe', 'pipe', 'pipe'], ...as });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (c) => (stdout += c));
    child.stderr.on('data', (c) => (stderr += c));
    child.on('exit', (code) => resolve({ code, stdout, stderr }));
    child.stdin.end(input);
  });
}

const line = (id, method, params = {}) => JSON.stringify({ jsonrpc: '2.0', id, method, params }) + '\n';

test('the launcher forwards lines to the core through its socket', async () => {
  const root = tempDir();
  const data = path.join(root, 'data');
  fs.mkdirSync(path.join(root, 'W'));
  const page = crypto.randomUUID();
  const ws = seedWorkspace(data, {
    folder: path.join(root, 'W'),
    nodes: [{ id: page, title: 'Hello', kind: 'page', position: 1, revision: 1, deleted: 0, status: 'ready', error: '', body: 'hi' }],
  });
  const launcher = bundle();

  const noToken = await run(launcher, { HOLLET_DATA_DIR: data }, line(1, 'ping'));
  assert.equal(noToken.code, 2);
  assert.equal(noToken.stdout, '');
  assert.match(noToken.stderr, /HOLLET_TOKEN/);

  const core = startCore(data);
  const { token } = await core.call('grant.create', {
    name: 'Piped', holletIds: [ws], write: false, original: false, rights: [], reviewContent: true,
    reviewSources: true, process: false, reviewProcessing: true, branchRoots: {},
  });
  for (let i = 0; i < 100 && !fs.existsSync(path.join(data, 'core', 'agent.sock')); i++) await new Promise((r) => setTimeout(r, 50));
  const env = { HOLLET_DATA_DIR: data, HOLLET_TOKEN: token, HOME: root };
  const input = [
    line(1, 'initialize', { protocolVersion: '2025-06-18' }),
    JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }) + '\n',
    line('two', 'tools/call', { name: 'read_page', arguments: { workspace_id: ws, page_id: page } }),
    '{"jsonrpc":"2.0","id":3,"method":"ping","params":{"pad":"' + 'x'.repeat(21 * 1024 * 1024) + '"}}\n',
    line(4, 'ping'),
  ].join('');
  const ran = await run(launcher, env, input);
  assert.equal(ran.code, 0);
  const replies = ran.stdout.trimEnd().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(replies.map((r) => r.id), [1, 'two', 3, 4], 'one line per request, none for the notification');
  assert.equal(replies[0].result.serverInfo.name, 'corvel');
  assert.deepEqual(JSON.parse(replies[1].result.content[0].text).body, 'hi');
  assert.equal(replies[2].error.code, -32600, 'an oversized line is answered and dropped');
  assert.deepEqual(replies[3].result, {});
  assert.ok(!ran.stdout.includes(token) && !ran.stderr.includes(token));

  const wrong = await run(launcher, { ...env, HOLLET_TOKEN: 'not-a-token' }, line(5, 'ping'));
  assert.equal(JSON.parse(wrong.stdout).error.message, 'This connection token isn’t valid. Create a new connection in Corvel.');
  assert.equal(JSON.parse(wrong.stdout).id, 5);

  await core.stop();
  const stopped = await run(launcher, env, line(6, 'ping'));
  assert.deepEqual(JSON.parse(stopped.stdout), {
    jsonrpc: '2.0', id: 6, error: { code: -32000, message: 'Corvel isn’t running. Open Corvel, then try again.' },
  });
});

test('a data folder whose socket path is too long for bind() still works, by the name inside it', async () => {
  const root = tempDir();
  const data = path.join(root, 'd'.repeat(60), 'e'.repeat(60));
  fs.mkdirSync(path.join(root, 'W'));
  const ws = seedWorkspace(data, { folder: path.join(root, 'W') });
  const core = startCore(data);
  const { token } = await core.call('grant.create', {
    name: 'Long', holletIds: [ws], write: false, original: false, rights: [], reviewContent: true,
    reviewSources: true, process: false, reviewProcessing: true, branchRoots: {},
  });
  const socket = path.join(data, 'core', 'agent.sock');
  assert.ok(Buffer.byteLength(socket) > 107);
  for (let i = 0; i < 100 && !fs.existsSync(socket); i++) await new Promise((r) => setTimeout(r, 50));
  assert.equal(fs.lstatSync(socket).mode & 0o777, 0o600);
  const ran = await run(bundle(), { HOLLET_DATA_DIR: data, HOLLET_TOKEN: token }, line(1, 'ping'));
  assert.deepEqual(JSON.parse(ran.stdout), { jsonrpc: '2.0', id: 1, result: {} });
  await core.stop();
  assert.ok(!fs.existsSync(socket));
});

test('a socket this user may not open is named as such, not as Corvel not running', async () => {
  const root = tempDir();
  const data = path.join(root, 'data');
  fs.mkdirSync(path.join(root, 'W'));
  const ws = seedWorkspace(data, { folder: path.join(root, 'W') });
  const core = startCore(data);
  const { token } = await core.call('grant.create', {
    name: 'Other', holletIds: [ws], write: false, original: false, rights: [], reviewContent: true,
    reviewSources: true, process: false, reviewProcessing: true, branchRoots: {},
  });
  const socket = path.join(data, 'core', 'agent.sock');
  for (let i = 0; i < 100 && !fs.existsSync(socket); i++) await new Promise((r) => setTimeout(r, 50));
  const launcher = bundle();
  let as = {};
  if (process.getuid() === 0) {
    // Another user: the launcher and node must be reachable for them, the data folder is not.
    const bundleRoot = path.dirname(launcher);
    for (const dir of ['', 'Contents', 'Contents/Resources', 'Contents/Helpers']) fs.chmodSync(path.join(bundleRoot, dir), 0o755);
    as = { uid: 65534, gid: 65534 };
  } else {
    // This user, with the socket closed to them.
    fs.chmodSync(socket, 0o000);
  }
  const ran = await run(launcher, { HOLLET_DATA_DIR: data, HOLLET_TOKEN: token, HOME: root }, line(1, 'ping'), as);
  assert.deepEqual(JSON.parse(ran.stdout), {
    jsonrpc: '2.0', id: 1, error: { code: -32000, message: 'Corvel is running for another user, or this user cannot open its agent socket.' },
  }, ran.stderr);
  await core.stop();
});
