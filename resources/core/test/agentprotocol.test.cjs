'use strict';
// The agents' endpoint as the protocol version it announces requires, driven by the official
// client over the launcher's standard input and output and over HTTP, and by hand where a client
// would never send what is tested.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const http = require('node:http');
const { spawn } = require('node:child_process');
const { startCore, tempDir, seedWorkspace, stopAll } = require('./core-process.cjs');
const { RequestIdScanner } = require('../lib/requestid.cjs');

const mcp = require('./mcp-client.cjs');
const LAUNCHER = path.join(__dirname, '..', '..', 'launcher', 'hollet-mcp.cjs');

test.after(stopAll);

// A core with one workspace, one read-only connection and HTTP on a free port.
async function setup() {
  const root = tempDir();
  const data = path.join(root, 'data');
  fs.mkdirSync(path.join(root, 'A'));
  const ws = seedWorkspace(data, { folder: path.join(root, 'A') });
  const core = startCore(data);
  const port = await mcp.openEndpoint(core, data);
  const { token } = await core.call('grant.create', {
    name: 'Agent', holletIds: [ws], write: false, original: false, rights: [], reviewContent: true,
    reviewSources: true, process: false, reviewProcessing: true, branchRoots: {},
  });
  return { root, data, ws, core, port, token };
}

// The official client, connected over the launcher or over HTTP.
const connect = (kind, { data, port, token }) => mcp.connect(kind === 'the launcher' ? 'stdio' : 'http', { data, port, token });

// One POST to the HTTP endpoint: {status, headers, json} (json undefined for an empty body).
function post({ port, token }, body, headers = {}) {
  return new Promise((resolve, reject) => {
    const text = typeof body === 'string' ? body : JSON.stringify(body);
    const req = http.request(
      {
        host: '127.0.0.1', port, method: 'POST', path: '/mcp', agent: false,
        headers: { ...(token ? { authorization: `Bearer ${token}` } : {}), 'content-type': 'application/json', ...headers },
      },
      (res) => {
        let reply = '';
        res.on('data', (c) => (reply += c));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, json: reply === '' ? undefined : JSON.parse(reply) }));
      },
    );
    req.on('error', reject);
    req.end(text);
  });
}

test('a request over the size bound is refused at once with its own id, though the client writes the id last', async () => {
  const setupDone = await setup();
  // The official client puts "id" after "params": only a reader of the whole request finds it.
  const pad = 'x'.repeat(21 * 1024 * 1024);
  for (const kind of ['the launcher', 'HTTP']) {
    const client = await connect(kind, setupDone);
    const started = Date.now();
    await assert.rejects(
      client.callTool({ name: 'list_pages', arguments: { pad } }, undefined, { timeout: 30000 }),
      (error) => {
        assert.match(error.message, /The request is too large/, kind);
        assert.doesNotMatch(error.message, /timed out/i, kind);
        return true;
      },
    );
    assert.ok(Date.now() - started < 15000, `${kind}: refused in ${Date.now() - started} ms, not at the client's time-out`);
    // The connection goes on.
    assert.deepEqual(await client.ping(), {}, kind);
    await client.close();
  }

  // By hand over HTTP: the refusal names the id wherever it stands; nested ids are not it.
  const big = (before, after) => `{${before}"params":{"id":"inner","pad":"${pad}"}${after}}`;
  for (const [text, id] of [
    [big('"jsonrpc":"2.0","method":"ping",', ',"id":"last"'), 'last'],
    [big('"id":7,"jsonrpc":"2.0","method":"ping",', ''), 7],
    [big('"jsonrpc":"2.0","method":"ping",', ''), null],
  ]) {
    const reply = await post(setupDone, text);
    assert.equal(reply.status, 413);
    assert.deepEqual(reply.json, { jsonrpc: '2.0', id, error: { code: -32600, message: 'The request is too large.' } });
  }
  await setupDone.core.stop();
});

test('the id scanner reads the top-level id in any split of the bytes', () => {
  const cases = [
    ['{"jsonrpc":"2.0","id":5,"method":"x"}', 5],
    ['{"method":"x","params":{"id":"inner","a":[1,{"id":2}]},"jsonrpc":"2.0","id":"last"}', 'last'],
    ['{"params":{"s":"\\"id\\":9\\\\","t":"a\\\\\\"b"},"id" : -3.5 }', -3.5],
    ['{"\\u0069d":"esc\\"aped"}', 'esc"aped'],
    ['{"id":null}', null],
    ['{"id":"ünï","x":"é"}', 'ünï'],
    ['{"id":{"a":1}}', undefined],
    ['[{"id":1}]', undefined],
    ['{"method":"x","params":{"id":7}}', undefined],
    [`{"id":"${'i'.repeat(2000)}"}`, undefined],
  ];
  for (const [text, id] of cases) {
    for (const step of [1, 2, 3, 7, 4096]) {
      const scanner = new RequestIdScanner();
      const bytes = Buffer.from(text);
      for (let i = 0; i < bytes.length; i += step) scanner.push(bytes.subarray(i, i + step));
      assert.equal(scanner.id, id, `${text.slice(0, 60)} in pieces of ${step}`);
    }
  }
});

test('protocol version header, null ids, the 401 challenge and batches, as 2025-06-18 and 2025-03-26 ask', async () => {
  const s = await setup();
  const ping = (id) => ({ jsonrpc: '2.0', id, method: 'ping', params: {} });

  // An unsupported version is refused; the two this endpoint speaks, and none (the older one), are served.
  const unsupported = await post(s, ping(1), { 'mcp-protocol-version': '1999-01-01' });
  assert.equal(unsupported.status, 400);
  assert.deepEqual(unsupported.json.error, { code: -32600, message: 'This protocol version isn’t supported. Use 2025-06-18 or 2025-03-26.' });
  assert.equal(unsupported.json.id, 1);
  for (const version of ['2025-06-18', '2025-03-26', undefined]) {
    const reply = await post(s, ping(2), version ? { 'mcp-protocol-version': version } : {});
    assert.deepEqual([reply.status, reply.json], [200, { jsonrpc: '2.0', id: 2, result: {} }], String(version));
  }
  // "initialize" agrees on the version, whatever the header says.
  const init = await post(s, { jsonrpc: '2.0', id: 3, method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 't', version: '1' } } }, { 'mcp-protocol-version': '1999-01-01' });
  assert.equal(init.json.result.protocolVersion, '2025-06-18');

  // A request whose id is null is invalid, and answered as such rather than taken for a notification.
  const nullId = await post(s, ping(null));
  assert.equal(nullId.status, 400);
  assert.deepEqual(nullId.json, { jsonrpc: '2.0', id: null, error: { code: -32600, message: 'A request’s id must be a string or a number.' } });
  assert.equal((await post(s, { jsonrpc: '2.0', method: 'notifications/initialized' })).status, 202);

  // 401 names the scheme the endpoint takes.
  for (const token of [undefined, 'not-a-token']) {
    const reply = await post({ ...s, token }, ping(4));
    assert.equal(reply.status, 401);
    assert.equal(reply.headers['www-authenticate'], 'Bearer');
  }

  // Batches: part of 2025-03-26 (header or none), not of 2025-06-18.
  const batch = [ping('a'), { jsonrpc: '2.0', method: 'notifications/initialized' }, { jsonrpc: '2.0', id: 'b', method: 'nope' }, ping(null), 5,
    { jsonrpc: '2.0', id: 'c', method: 'initialize', params: { protocolVersion: '2025-03-26' } }];
  for (const headers of [{ 'mcp-protocol-version': '2025-03-26' }, {}]) {
    const reply = await post(s, batch, headers);
    assert.equal(reply.status, 200);
    assert.deepEqual(reply.json, [
      { jsonrpc: '2.0', id: 'a', result: {} },
      { jsonrpc: '2.0', id: 'b', error: { code: -32601, message: 'Method not found.' } },
      { jsonrpc: '2.0', id: null, error: { code: -32600, message: 'A request’s id must be a string or a number.' } },
      { jsonrpc: '2.0', id: null, error: { code: -32600, message: 'The request isn’t a JSON-RPC message.' } },
      { jsonrpc: '2.0', id: 'c', error: { code: -32600, message: '“initialize” can’t be sent in a batch.' } },
    ]);
  }
  assert.equal((await post(s, [{ jsonrpc: '2.0', method: 'notifications/initialized' }])).status, 202, 'notifications alone get no answer');
  assert.deepEqual((await post(s, [])).json.error.message, 'The batch is empty.');
  const newer = await post(s, [ping('a')], { 'mcp-protocol-version': '2025-06-18' });
  assert.deepEqual([newer.status, newer.json.error.message], [400, 'Send one message per request.']);

  // The launcher sends the agreed version: a batch is taken after 2025-03-26, refused after 2025-06-18.
  for (const [version, answered] of [['2025-03-26', true], ['2025-06-18', false]]) {
    const lines = [
      { jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: version, capabilities: {}, clientInfo: { name: 't', version: '1' } } },
      [ping('x'), ping('y')],
    ].map((m) => JSON.stringify(m) + '\n').join('');
    const out = await new Promise((resolve) => {
      const child = spawn(process.execPath, [LAUNCHER], { env: { HOLLET_DATA_DIR: s.data, HOLLET_TOKEN: s.token, HOME: s.root }, stdio: ['pipe', 'pipe', 'ignore'] });
      let text = '';
      child.stdout.on('data', (c) => (text += c));
      child.on('exit', () => resolve(text.trimEnd().split('\n').map((l) => JSON.parse(l))));
      child.stdin.end(lines);
    });
    assert.equal(out[0].result.protocolVersion, version);
    if (answered) assert.deepEqual(out[1], [{ jsonrpc: '2.0', id: 'x', result: {} }, { jsonrpc: '2.0', id: 'y', result: {} }]);
    else assert.equal(out[1].error.message, 'Send one message per request.');
  }

  // The official client still works over both transports with the header it sends.
  for (const kind of ['the launcher', 'HTTP']) {
    const client = await connect(kind, s);
    assert.deepEqual(await client.ping(), {}, kind);
    assert.ok((await client.listTools()).tools.length > 0, kind);
    await client.close();
  }
  await s.core.stop();
});
