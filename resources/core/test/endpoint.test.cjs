'use strict';
// The agents' endpoint under idle and flooding clients, over HTTP on 127.0.0.1 and over the
// socket: connections that send nothing never keep an agent's request waiting, they are closed
// after the head deadline, and many requests at once are each answered. Clients that keep their
// connection alive, raw and the official one, lose no request to bursts or to a busy core.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const http = require('node:http');
const { startCore, tempDir, seedWorkspace, stopAll, freePort } = require('./core-process.cjs');
const { connect } = require('./mcp-client.cjs');

test.after(stopAll);

// A core with a workspace of `pages` pages, a connection and HTTP on a free port: {core, routes, ws,
// data, port, token}, where each route is {label, over, host, connect, raw, holdRequest, request},
// `over` the official client's way to it.
async function setup({ pages = 0 } = {}) {
  const root = tempDir();
  const data = path.join(root, 'data');
  fs.mkdirSync(path.join(root, 'A'));
  const nodes = Array.from({ length: pages }, (_, i) => ({
    id: `page-${i}`, title: `Page ${i}`, kind: 'page', parent_id: i < 20 ? null : `page-${i % 20}`, position: i, revision: 1, deleted: 0, status: 'ready', error: '', body: `Text of page ${i}.`,
  }));
  const ws = seedWorkspace(data, { folder: path.join(root, 'A'), nodes });
  const core = startCore(data);
  const port = await freePort();
  await core.call('mcp.configure', { port });
  const { token } = await core.call('grant.create', {
    name: 'Agent', holletIds: [ws], write: false, original: false, rights: [], reviewContent: true,
    reviewSources: true, process: false, reviewProcessing: true, branchRoots: {},
  });
  const socketPath = path.join(data, 'core', 'agent.sock');
  // An authenticated ping: the endpoint's own answer, without the disk writes a tool call makes.
  const body = JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'ping', params: {} });
  const route = (label, over, target, headers, host) => ({
    label,
    over,
    host,
    connect: () => net.connect(target),
    // Bytes written as they are on a connection of its own: {text, closed} once the server closed
    // it or 2 s passed.
    raw: (bytes) =>
      new Promise((resolve) => {
        const socket = net.connect(target);
        let text = '';
        const done = (closed) => {
          clearTimeout(timer);
          socket.destroy();
          resolve({ text, closed });
        };
        const timer = setTimeout(() => done(false), 2000);
        socket.on('data', (c) => (text += c));
        socket.on('close', () => done(true));
        socket.on('error', () => {});
        socket.write(bytes);
      }),
    // A request whose head is sent and whose body is held back: resolves, once the server has the
    // head, to a function that sends the body and gives the reply.
    holdRequest: () =>
      new Promise((resolve) => {
        const req = http.request({
          ...target, agent: false, method: 'POST', path: '/mcp',
          headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) },
        });
        const reply = new Promise((done) => {
          req.on('response', (res) => {
            let text = '';
            res.on('data', (c) => (text += c));
            res.on('end', () => done({ status: res.statusCode, text }));
          });
          req.on('error', (error) => done({ error: error.code ?? error.message }));
        });
        req.flushHeaders();
        req.write(body.slice(0, 1));
        setTimeout(() => resolve(() => {
          req.end(body.slice(1));
          return reply;
        }), 20);
      }),
    // One request on a connection of its own: {status, retryAfter, text}, or {error} when the
    // connection closed without an answer.
    request: ({ agent = false, message = body } = {}) =>
      new Promise((resolve) => {
        const req = http.request(
          { ...target, agent, method: 'POST', path: '/mcp', headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json', ...headers } },
          (res) => {
            let text = '';
            res.on('data', (c) => (text += c));
            res.on('end', () => resolve({ status: res.statusCode, retryAfter: res.headers['retry-after'], text }));
          },
        );
        req.on('error', (error) => resolve({ error: error.code ?? error.message }));
        req.end(message);
      }),
  });
  const routes = [
    route('HTTP', 'http', { host: '127.0.0.1', port }, {}, `127.0.0.1:${port}`),
    route('the socket', 'stdio', { path: socketPath, socketPath }, {}, 'localhost'),
  ];
  for (let i = 0; i < 100 && !fs.existsSync(socketPath); i++) await new Promise((r) => setTimeout(r, 50));
  return { core, routes, ws, data, port, token };
}

// Opens `count` connections that send nothing; resolves once all are connected.
async function idleConnections(route, count) {
  const sockets = [];
  await Promise.all(
    Array.from({ length: count }, () =>
      new Promise((resolve, reject) => {
        const socket = route.connect();
        socket.once('connect', resolve);
        socket.once('error', reject);
        socket.gone = new Promise((done) => socket.once('close', done));
        socket.on('error', () => {});
        // Read whatever comes, so that the server's close is seen.
        socket.resume();
        sockets.push(socket);
      }),
    ),
  );
  return sockets;
}

const PING = JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'ping', params: {} });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const answered = (reply) => reply.status === 200 && JSON.stringify(JSON.parse(reply.text).result) === '{}';

test('idle connections keep no request waiting and are closed after the head deadline', async () => {
  const { core, routes } = await setup();
  for (const route of routes) {
    for (const count of [16, 200]) {
      const idle = await idleConnections(route, count);
      let closedEarly = 0;
      for (const socket of idle) socket.gone.then(() => closedEarly++);
      const started = Date.now();
      const reply = await route.request();
      const took = Date.now() - started;
      assert.ok(answered(reply), `${route.label}, ${count} idle: ${JSON.stringify(reply)}`);
      assert.ok(took < 1000, `${route.label}, ${count} idle: answered in ${took} ms`);
      assert.equal(closedEarly, 0, `${route.label}, ${count} idle: no idle connection had to go`);
      // The deadline closes every one of them.
      await Promise.all(idle.map((s) => s.gone));
      assert.ok(Date.now() - started < 15000, `${route.label}, ${count} idle: closed by the deadline`);
    }
  }
  await core.stop();
});

test('at the connection limit: a request with a token is answered beside kept-alive connections and takes the place of a silent one, requests in progress give a 503 with Retry-After; 200 and 400 requests at once are each answered', async () => {
  const { core, routes } = await setup();
  for (const route of routes) {
    // Connections kept alive after their replies, as many as the limit: a new one is answered
    // beside them (that none of them is closed early, the kept-alive tests below show).
    const keeping = new http.Agent({ keepAlive: true, maxSockets: 300 });
    const kept = await Promise.all(Array.from({ length: 256 }, () => route.request({ agent: keeping })));
    assert.ok(kept.every(answered), `${route.label}: kept-alive requests`);
    assert.ok(answered(await route.request()), `${route.label}: answered beside kept-alive connections`);
    keeping.destroy();

    // More silent connections than the limit, as anyone on this machine can open without a token:
    // each request with a token takes the place of one, and a request without a token is answered
    // 401 and closed rather than kept.
    const idle = await idleConnections(route, 300);
    // Held, not just opened: a connection younger than 1.5 s may be a request on its way.
    await new Promise((resolve) => setTimeout(resolve, 1600));
    let closed = 0;
    for (const socket of idle) socket.gone.then(() => closed++);
    const real = await Promise.all(Array.from({ length: 10 }, () => route.request()));
    assert.ok(real.every(answered), `${route.label}: real requests past silent connections: ${JSON.stringify(real.filter((r) => !answered(r))[0])}`);
    for (let i = 0; i < 50 && closed < 10; i++) await new Promise((resolve) => setTimeout(resolve, 20));
    assert.ok(closed >= 10, `${route.label}: silent connections made room (${closed} closed)`);
    const stranger = await route.raw(['POST /mcp HTTP/1.1', 'Host: ' + route.host, 'Content-Type: application/json', 'Content-Length: 2', '', '{}'].join('\r\n'));
    assert.match(stranger.text, /^HTTP\/1\.1 401 /, route.label);
    assert.match(stranger.text, /\r\nWWW-Authenticate: Bearer\r\n/i, route.label);
    assert.ok(stranger.closed, `${route.label}: the connection without a token is closed after its 401`);
    await Promise.all(idle.map((s) => s.gone));

    // Every place held by a request with a token still on its way: a clear 503 for the next one.
    const holding = await Promise.all(Array.from({ length: 256 }, () => route.holdRequest()));
    const busy = await route.request();
    assert.deepEqual([busy.status, busy.retryAfter, JSON.parse(busy.text).error.message], [503, '1', 'Corvel is busy. Try again in a moment.'], route.label);
    const finished = await Promise.all(holding.map((finish) => finish()));
    assert.ok(finished.every(answered), `${route.label}: the held requests are answered once their bodies arrive`);
    assert.ok(answered(await route.request()), `${route.label}: served once they are done`);

    for (const count of [200, 400]) {
      const replies = await Promise.all(Array.from({ length: count }, () => route.request()));
      const silent = replies.filter((r) => !answered(r) && !(r.status === 503 && r.retryAfter === '1'));
      assert.deepEqual(silent.slice(0, 3), [], `${route.label}, ${count} at once: every request answered`);
      if (count === 200) assert.ok(replies.every(answered), `${route.label}: 200 at once are all served`);
    }
  }
  await core.stop();
});

test('only a request with a valid token keeps its connection, and its reply gives the keep-alive hint', async () => {
  const { core, routes, token } = await setup();
  const [route] = routes;
  const head = (line, auth, body = '') =>
    [line, `Host: ${route.host}`, ...(auth ? [`Authorization: Bearer ${auth}`] : []), 'Content-Type: application/json', `Content-Length: ${Buffer.byteLength(body)}`, '', body].join('\r\n');
  // [label, request, status, kept]
  const cases = [
    ['a token', head('POST /mcp HTTP/1.1', token, PING), 200, true],
    ['a token, elsewhere', head('POST /elsewhere HTTP/1.1', token, PING), 404, true],
    ['no token', head('POST /mcp HTTP/1.1', '', PING), 401, false],
    ['no token, elsewhere', head('POST /elsewhere HTTP/1.1', '', PING), 404, false],
    ['no token, another method', head('GET /mcp HTTP/1.1', ''), 405, false],
    ['a token nobody has', head('POST /mcp HTTP/1.1', 'unknown', PING), 401, false],
  ];
  const replies = await Promise.all(cases.map(([, request]) => route.raw(request)));
  for (const [i, [label, , status, kept]] of cases.entries()) {
    const { text, closed } = replies[i];
    assert.match(text, new RegExp(`^HTTP/1\\.1 ${status} `), label);
    assert.equal(closed, !kept, label);
    assert.equal(/\r\nKeep-Alive: timeout=3\r\n/i.test(text), kept, label);
    assert.equal(/\r\nConnection: close\r\n/i.test(text), !kept, label);
  }
  await core.stop();
});

test('past the hard cap of open connections, a new connection replaces one that has long been silent', async () => {
  const { core, routes } = await setup();
  for (const route of routes) {
    // In groups, within the listen backlog of the socket; a full backlog (EAGAIN) is tried again.
    const idle = [];
    while (idle.length < 1100) {
      const group = await idleConnections(route, 100).catch((error) => (error.code === 'EAGAIN' ? [] : Promise.reject(error)));
      idle.push(...group);
      if (group.length === 0) await new Promise((resolve) => setTimeout(resolve, 50));
    }
    await new Promise((resolve) => setTimeout(resolve, 1600));
    const replies = await Promise.all(Array.from({ length: 5 }, () => route.request()));
    assert.ok(replies.every(answered), `${route.label}: ${JSON.stringify(replies.find((r) => !answered(r)))}`);
    await Promise.all(idle.map((s) => s.gone));
  }
  await core.stop();
});

test('bursts of new connections while a large workspace is listed: every request is answered, and silent connections still make room', async () => {
  const pages = 2000;
  const { core, routes, ws } = await setup({ pages });
  const listing = JSON.stringify({ jsonrpc: '2.0', id: 7, method: 'tools/call', params: { name: 'list_pages', arguments: { workspace_id: ws } } });
  const listed = (reply) => reply.status === 200 && JSON.parse(JSON.parse(reply.text).result.content[0].text).length === pages;
  const retry = (reply) => reply.status === 503 && reply.retryAfter === '1';
  for (const route of routes) {
    // Silent connections, past their grace when the first burst comes: each gives way to a request.
    const idle = await idleConnections(route, 300);
    await new Promise((resolve) => setTimeout(resolve, 1600));
    for (const burst of [1, 2]) {
      // Each on a connection of its own, every fourth listing the workspace: the core stays busy
      // for seconds while the other requests wait unread.
      const replies = await Promise.all(Array.from({ length: 400 }, (_, i) => (i % 4 === 0 ? route.request({ message: listing }) : route.request())));
      const lost = replies.filter((reply, i) => !(i % 4 === 0 ? listed(reply) : answered(reply)) && !retry(reply));
      assert.deepEqual(lost.slice(0, 3), [], `${route.label}, burst ${burst}: ${lost.length} of 400 got no answer`);
      const served = replies.filter((reply) => reply.status === 200).length;
      if (burst === 1) assert.ok(served >= 300, `${route.label}: ${served} served past 300 silent connections`);
    }
    await Promise.all(idle.map((s) => s.gone));
  }
  await core.stop();
});


// A client that keeps one connection alive as the server's answers allow, as fetch and Node's agent
// do: requests one after another on one socket, each answer read whole, a new connection only after
// an answer that said "Connection: close". `send()` gives {status, head, text}, or {error} when the
// connection closed without an answer, or was found closed while it was to be kept alive.
function keptAlive(route, token) {
  let socket = null;
  let closed = false;
  let buffer = Buffer.alloc(0);
  let waiting = null;
  const answer = (value) => {
    const resolve = waiting;
    waiting = null;
    if (resolve) resolve(value);
  };
  const read = () => {
    const end = buffer.indexOf('\r\n\r\n');
    if (end < 0 || !waiting) return;
    const head = buffer.subarray(0, end).toString('latin1');
    const length = Number(/\r\ncontent-length: *(\d+)/i.exec(head)?.[1] ?? 0);
    if (buffer.length < end + 4 + length) return;
    const text = buffer.subarray(end + 4, end + 4 + length).toString('utf8');
    buffer = buffer.subarray(end + 4 + length);
    if (/\r\nconnection: *close\r?$/im.test(head)) {
      socket.destroy();
      socket = null;
    }
    answer({ status: Number(head.split(' ')[1]), head, text });
  };
  const open = () => {
    const own = route.connect();
    socket = own;
    closed = false;
    buffer = Buffer.alloc(0);
    own.on('data', (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      read();
    });
    own.on('close', () => {
      if (own !== socket) return;
      closed = true;
      answer({ error: 'closed without an answer' });
    });
    own.on('error', () => {});
  };
  return {
    send: (body = PING) =>
      new Promise((resolve) => {
        if (socket && closed) {
          socket = null;
          resolve({ error: 'closed while kept alive' });
          return;
        }
        if (!socket) open();
        waiting = resolve;
        socket.write(`POST /mcp HTTP/1.1\r\nHost: ${route.host}\r\nAuthorization: Bearer ${token}\r\nContent-Type: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`);
      }),
    close: () => socket?.destroy(),
  };
}

test('a kept-alive request that comes while the core is held for 5 s is answered, raw and from the official client, over HTTP and the socket', async () => {
  const { core, routes, data, port, token } = await setup();
  const raw = routes.map((route) => ({ route, client: keptAlive(route, token) }));
  const clients = await Promise.all(routes.map(async (route) => ({ route, client: await connect(route.over, { data, port, token }) })));
  try {
    // Each has a connection kept alive from an answer just before the core is held.
    for (const { route, client } of raw) {
      const first = await client.send();
      assert.ok(answered(first), `${route.label}: ${JSON.stringify(first)}`);
      assert.match(first.head, /\r\nKeep-Alive: timeout=3(\r|$)/im, `${route.label}: the hint that fetch and Node's agent go by`);
    }
    await Promise.all(clients.map(({ client }) => client.ping()));
    fs.writeFileSync(path.join(data, 'core', 'standin-test.json'), JSON.stringify({ holdMs: { 'review.list': 5000 } }));
    const started = Date.now();
    const held = core.send('review.list', {});
    await sleep(300);
    const replies = await Promise.all([
      ...raw.map(async ({ route, client }) => [`raw over ${route.label}`, await client.send()]),
      ...clients.map(async ({ route, client }) => [
        `the official client over ${route.over}`,
        await client.ping().then(() => ({ status: 200, text: JSON.stringify({ result: {} }) }), (error) => ({ error: error.message })),
      ]),
    ]);
    await held;
    assert.ok(Date.now() - started >= 4500, 'the core was held');
    assert.deepEqual(replies.filter(([, reply]) => !answered(reply)), []);
  } finally {
    for (const { client } of raw) client.close();
    for (const { client } of clients) await client.close();
    await core.stop();
  }
});

test('clients that keep their connection alive, raw and the official one, lose no request while bursts of new connections come past silent ones', async () => {
  const { core, routes, data, port, token } = await setup();
  try {
    for (const route of routes) {
      const sdk = await connect(route.over, { data, port, token });
      // Silent connections past their grace, which the bursts' requests take the places of.
      const idle = await idleConnections(route, 300);
      await sleep(1600);
      const raw = Array.from({ length: 8 }, () => keptAlive(route, token));
      let bursting = true;
      // Each asks again after a pause well within the keep-alive time the server announced.
      const rawLoop = async (client) => {
        const lost = [];
        let sent = 0;
        while (bursting) {
          const reply = await client.send();
          sent++;
          if (!answered(reply)) lost.push(reply);
          await sleep(50 + Math.random() * 400);
        }
        return { sent, lost };
      };
      const sdkLoop = async () => {
        const lost = [];
        let sent = 0;
        while (bursting) {
          await sdk.callTool({ name: 'list_pages', arguments: {} }).catch((error) => lost.push(error.message));
          sent++;
          await sleep(Math.random() * 300);
        }
        return { sent, lost };
      };
      const loops = Promise.all([...raw.map(rawLoop), sdkLoop()]);
      await sleep(200);
      for (let burst = 1; burst <= 5; burst++) {
        const replies = await Promise.all(Array.from({ length: 400 }, () => route.request()));
        const silent = replies.filter((r) => !answered(r) && !(r.status === 503 && r.retryAfter === '1'));
        assert.deepEqual(silent.slice(0, 3), [], `${route.label}, burst ${burst}: every request answered`);
        await sleep(100);
      }
      bursting = false;
      const results = await loops;
      for (const client of raw) client.close();
      await sdk.close();
      const lost = results.flatMap((r) => r.lost);
      const sent = results.reduce((n, r) => n + r.sent, 0);
      assert.deepEqual(lost.slice(0, 3), [], `${route.label}: ${lost.length} of ${sent} kept-alive requests lost`);
      assert.ok(results.every((r) => r.sent >= 3), `${route.label}: each client kept asking`);
      await Promise.all(idle.map((socket) => socket.gone));
    }
  } finally {
    await core.stop();
  }
});
