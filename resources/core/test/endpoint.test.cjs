'use strict';
// The agents' endpoint under idle and flooding clients, over HTTP on 127.0.0.1 and over the
// socket: connections that send nothing never keep an agent's request waiting, they are closed
// after the head deadline, and many requests at once are each answered.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const http = require('node:http');
const { startCore, tempDir, seedWorkspace, stopAll, freePort } = require('./core-process.cjs');

test.after(stopAll);

// A core with a workspace of `pages` pages, a connection and HTTP on a free port: {core, routes, ws},
// where each route is {label, connect, raw, holdRequest, request}.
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
  const route = (label, target, headers, host) => ({
    label,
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
    route('HTTP', { host: '127.0.0.1', port }, {}, `127.0.0.1:${port}`),
    route('the socket', { path: socketPath, socketPath }, {}, 'localhost'),
  ];
  return { core, routes, ws };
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

test('at the connection limit: kept-alive and then silent connections make room for requests with a token, requests in progress give a 503 with Retry-After; 200 and 400 requests at once are each answered', async () => {
  const { core, routes } = await setup();
  for (const route of routes) {
    // Connections kept alive after their replies, as many as the limit: a new one takes a place.
    const keeping = new http.Agent({ keepAlive: true, maxSockets: 300 });
    const kept = await Promise.all(Array.from({ length: 256 }, () => route.request({ agent: keeping })));
    assert.ok(kept.every(answered), `${route.label}: kept-alive requests`);
    assert.ok(answered(await route.request()), `${route.label}: a place made from a kept-alive connection`);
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
