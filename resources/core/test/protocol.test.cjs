'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const path = require('node:path');
const fs = require('node:fs');

const CORE = path.join(__dirname, '..', 'core.cjs');

function startCore(env) {
  const data = require('./core-process.cjs').tempDir();
  const child = spawn(process.execPath, [CORE], {
    env: env ? env(data) : { HOME: data, HOLLET_DATA_DIR: data },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let buffer = '';
  const lines = [];
  const waiters = [];
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    buffer += chunk;
    let i;
    while ((i = buffer.indexOf('\n')) >= 0) {
      lines.push(buffer.slice(0, i));
      buffer = buffer.slice(i + 1);
    }
    while (waiters.length && lines.length) waiters.shift()(lines.shift());
  });
  const nextLine = () =>
    new Promise((resolve) => (lines.length ? resolve(lines.shift()) : waiters.push(resolve)));
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  return { child, nextLine, exited, data };
}

test('answers snapshot with an empty but complete snapshot', async () => {
  const core = startCore();
  core.child.stdin.write(JSON.stringify({ id: 'A', method: 'snapshot', params: {} }) + '\n');
  const reply = JSON.parse(await core.nextLine());
  assert.equal(reply.id, 'A');
  assert.deepEqual(Object.keys(reply.result).sort(), ['errors', 'grants', 'hollets', 'port', 'version']);
  assert.equal(reply.result.port, 0);
  assert.equal(typeof reply.result.version, 'string');
  core.child.stdin.end();
  assert.equal(await core.exited, 0);
});

test('unknown methods get an error sentence; malformed lines get nothing', async () => {
  const core = startCore();
  core.child.stdin.write('not json\n\n[1,2]\n');
  core.child.stdin.write(JSON.stringify({ id: 'B', method: 'no.such', params: {} }) + '\n');
  const reply = JSON.parse(await core.nextLine());
  assert.equal(reply.id, 'B');
  assert.match(reply.error.message, /\.$/);
  assert.equal(reply.result, undefined);
  core.child.stdin.end();
  await core.exited;
});

test('a number id, a leading byte-order mark and an id too long to repeat are each answered', async () => {
  const core = startCore();
  const workspace = require('./core-process.cjs').tempDir();
  const longId = 'i'.repeat(25 * 1024 * 1024);
  const cases = [
    { line: JSON.stringify({ id: 5, method: 'no.such', params: {} }), id: 5, error: /no\.such/ },
    { line: JSON.stringify({ id: 0.5, method: 'snapshot', params: {} }), id: 0.5 },
    { line: '\uFEFF' + JSON.stringify({ id: 'BOM', method: 'snapshot', params: {} }), id: 'BOM' },
    // Refused before it runs: the workspace is never opened.
    { line: JSON.stringify({ id: longId, method: 'hollet.open', params: { path: workspace } }), id: null, error: /id is too long/ },
  ];
  for (const { line, id, error } of cases) {
    core.child.stdin.write(line + '\n');
    const text = await core.nextLine();
    assert.ok(Buffer.byteLength(text) < 20971520);
    const reply = JSON.parse(text);
    assert.equal(reply.id, id);
    if (error) assert.match(reply.error.message, error);
    else assert.ok(reply.result && typeof reply.result === 'object', text.slice(0, 200));
  }
  core.child.stdin.write(JSON.stringify({ id: 'S', method: 'snapshot', params: {} }) + '\n');
  assert.deepEqual(JSON.parse(await core.nextLine()).result.hollets, []);
  core.child.stdin.end();
  assert.equal(await core.exited, 0);
});

test('reads a request of several megabytes split across many chunks', async () => {
  const core = startCore();
  const big = 'x'.repeat(8 * 1024 * 1024);
  const line = JSON.stringify({ id: 'C', method: 'no.such', params: { body: big } }) + '\n';
  for (let i = 0; i < line.length; i += 65536) core.child.stdin.write(line.slice(i, i + 65536));
  const reply = JSON.parse(await core.nextLine());
  assert.equal(reply.id, 'C');
  core.child.stdin.end();
  await core.exited;
});

test('a body too large for one reply line is refused before anything is stored', async () => {
  const { startCore: start, tempDir } = require('./core-process.cjs');
  const root = tempDir();
  const folder = path.join(root, 'ws');
  fs.mkdirSync(folder);
  const core = start(path.join(root, 'data'));
  try {
    const { id: holletId } = await core.call('hollet.open', { path: folder });
    const { id } = await core.call('page.create', { holletId, parentId: null, title: 'Big' });
    // Quotes double when escaped: 11 million of them cannot come back in a 20 MiB line.
    await assert.rejects(
      core.call('page.update', { holletId, id, expectedRevision: 1, body: '"'.repeat(11_000_000) }),
      /too large/,
    );
    const large = 'x'.repeat(10_000_000);
    const saved = await core.call('page.update', { holletId, id, expectedRevision: 1, body: large });
    assert.equal(saved.revision, 2);
    assert.equal((await core.call('page.read', { holletId, id })).body.length, large.length);
    assert.equal(fs.readFileSync(path.join(folder, 'Big.md'), 'utf8').length, large.length);
  } finally {
    await core.stop();
  }
});

test('the event line of a change comes before its reply', async () => {
  const { startCore: start, tempDir } = require('./core-process.cjs');
  const root = tempDir();
  fs.mkdirSync(path.join(root, 'ws'));
  const core = start(path.join(root, 'data'));
  await core.call('hollet.open', { path: path.join(root, 'ws') });
  await core.stop();
  assert.deepEqual(core.lines.map((line) => Object.keys(JSON.parse(line))[0]), ['event', 'id']);
});

test('an empty or relative data folder falls back to the default under HOME', async () => {
  for (const value of ['', 'relative/data']) {
    const core = startCore((home) => ({ HOME: home, HOLLET_DATA_DIR: value }));
    const workspace = require('./core-process.cjs').tempDir();
    core.child.stdin.write(JSON.stringify({ id: 'E', method: 'hollet.open', params: { path: workspace } }) + '\n');
    let reply;
    do reply = JSON.parse(await core.nextLine());
    while ('event' in reply);
    core.child.stdin.end();
    assert.ok(reply.result, JSON.stringify(reply));
    await core.exited;
    assert.ok(fs.existsSync(path.join(core.data, '.local', 'share', 'Ondrel Hollet', 'core', 'hollets.json')));
  }
});

// The application starts the core before it knows it is the one instance for the data folder.
for (const { name, requests, strayKept } of [
  { name: 'input closed first: nothing read or written', requests: [], strayKept: true },
  { name: 'a first request: the folder is loaded as usual', requests: ['snapshot'], strayKept: false },
]) {
  test(`a core waiting for its input, ${name}`, async () => {
    const data = require('./core-process.cjs').tempDir();
    fs.mkdirSync(path.join(data, 'core'));
    const stray = path.join(data, 'core', '.hollets.json.corvel-0123456789ab.tmp');
    fs.writeFileSync(stray, '{}');
    const before = fs.readdirSync(data, { recursive: true }).sort();
    const child = spawn(process.execPath, [CORE, '--wait-for-input'], {
      env: { HOME: data, HOLLET_DATA_DIR: data },
      stdio: ['pipe', 'pipe', 'ignore'],
    });
    const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
    let output = '';
    child.stdout.on('data', (chunk) => (output += chunk));
    for (const [i, method] of requests.entries()) child.stdin.write(JSON.stringify({ id: `R${i}`, method, params: {} }) + '\n');
    if (requests.length > 0) while (!output.includes('\n')) await new Promise((resolve) => setTimeout(resolve, 10));
    child.stdin.end();
    assert.equal(await exited, 0);
    assert.equal(fs.existsSync(stray), strayKept);
    if (strayKept) {
      assert.equal(output, '');
      assert.deepEqual(fs.readdirSync(data, { recursive: true }).sort(), before);
    } else {
      assert.equal(JSON.parse(output.split('\n')[0]).id, 'R0');
    }
  });
}
