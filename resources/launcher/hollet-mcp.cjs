'use strict';
// The agents' launcher: JSON-RPC lines on stdin, one reply line each on stdout. Each line goes as
// one POST to Corvel's core through the socket <data>/core/agent.sock, with HOLLET_TOKEN as the
// bearer token. Nothing but replies reaches stdout, and the token is never printed.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');

// The core's bound on one request body.
const MAX_LINE_BYTES = 20 * 1024 * 1024 - 64 * 1024;
const NOT_RUNNING = 'Corvel isn’t running. Open Corvel, then try again.';
const NO_ACCESS = 'Corvel is running for another user, or this user cannot open its agent socket.';
const DENIED = new Set(['EACCES', 'EPERM']);

console.log = console.info = console.debug = (...args) => console.error(...args);

// The same folder the core uses: an absolute HOLLET_DATA_DIR, else the default.
function dataDirectory(env) {
  if (env.HOLLET_DATA_DIR && path.isAbsolute(env.HOLLET_DATA_DIR)) return env.HOLLET_DATA_DIR;
  return path.join(env.HOME || os.homedir(), '.local', 'share', 'Ondrel Hollet');
}

const token = process.env.HOLLET_TOKEN || '';
if (token === '' || /\s/.test(token)) {
  process.stderr.write('HOLLET_TOKEN isn’t set. Copy the stdio configuration from Corvel’s Agent connections.\n');
  process.exit(2);
}
let socketPath = path.join(dataDirectory(process.env), 'core', 'agent.sock');
// A path too long for connect() is reached by its name from inside its folder, as the core bound it.
if (Buffer.byteLength(socketPath) > 107) {
  try {
    process.chdir(path.dirname(socketPath));
    socketPath = 'agent.sock';
  } catch {
    // Not there: answered as "not running".
  }
}

// Why the socket can't be used, as the sentence to answer with, or null when it can. It must be a
// socket and the user's own: anything else could be another user's listener.
function socketRefusal() {
  let stat;
  try {
    stat = fs.lstatSync(socketPath);
  } catch (error) {
    return DENIED.has(error.code) ? NO_ACCESS : NOT_RUNNING;
  }
  if (!stat.isSocket()) return NOT_RUNNING;
  return stat.uid === process.getuid() ? null : NO_ACCESS;
}

// The id of a line too long to keep, read as it streams past: the core's own scanner, beside
// this file in the application folder, or in the source tree.
const { RequestIdScanner } = require(fs.existsSync(path.join(__dirname, 'lib', 'requestid.cjs'))
  ? './lib/requestid.cjs'
  : '../core/lib/requestid.cjs');

const reply = (object) => process.stdout.write(JSON.stringify(object) + '\n');
const errorReply = (id, code, message) => reply({ jsonrpc: '2.0', id: id ?? null, error: { code, message } });

// The id and method of a line's message, when it is one object.
function headOf(line) {
  try {
    const message = JSON.parse(line);
    return message && typeof message === 'object' && !Array.isArray(message) ? { id: message.id, method: message.method } : {};
  } catch {
    return {};
  }
}

// The protocol version the client and the core agreed on at "initialize": sent with every later
// request, as over HTTP, so that the core holds each request to that version.
let protocolVersion = null;

function post(line) {
  const { id, method } = headOf(line);
  return new Promise((resolve) => {
    const refusal = socketRefusal();
    if (refusal) {
      if (id !== undefined && id !== null) errorReply(id, -32000, refusal);
      resolve();
      return;
    }
    const body = Buffer.from(line, 'utf8');
    const req = http.request(
      {
        socketPath,
        method: 'POST',
        path: '/mcp',
        headers: {
          authorization: `Bearer ${token}`,
          'content-type': 'application/json',
          'content-length': body.length,
          ...(protocolVersion !== null && method !== 'initialize' ? { 'mcp-protocol-version': protocolVersion } : {}),
        },
      },
      (res) => {
        const chunks = [];
        res.on('data', (chunk) => chunks.push(chunk));
        res.on('end', () => {
          if (res.statusCode !== 202) {
            const text = Buffer.concat(chunks).toString('utf8');
            try {
              const message = JSON.parse(text);
              // Refusals made before the body was read carry no id: give them the request's.
              if (message && message.error && (message.id === null || message.id === undefined) && id !== undefined) message.id = id;
              if (method === 'initialize' && typeof message?.result?.protocolVersion === 'string') protocolVersion = message.result.protocolVersion;
              reply(message);
            } catch {
              if (id !== undefined && id !== null) errorReply(id, -32603, 'Corvel couldn’t complete the request.');
            }
          }
          resolve();
        });
        res.on('error', () => resolve());
      },
    );
    req.on('error', (error) => {
      if (id !== undefined && id !== null) errorReply(id, -32000, DENIED.has(error.code) ? NO_ACCESS : NOT_RUNNING);
      resolve();
    });
    req.end(body);
  });
}

// Lines are split here, without a cap on how much is read; a line over the bound is answered
// with an error and dropped without being kept.
let queue = Promise.resolve();
let pending = [];
let pendingBytes = 0;
let oversized = false;
let scanner = null;

function finishLine(buffer) {
  if (oversized) {
    errorReply(scanner.id, -32600, 'The request is too large for Corvel.');
    oversized = false;
    scanner = null;
    return;
  }
  const line = buffer.toString('utf8').replace(/\r$/, '');
  if (line.trim() === '') return;
  queue = queue.then(() => post(line));
}

process.stdin.on('data', (chunk) => {
  let start = 0;
  for (;;) {
    const end = chunk.indexOf(10, start);
    const piece = chunk.subarray(start, end < 0 ? chunk.length : end);
    if (oversized) scanner.push(piece);
    else {
      pending.push(piece);
      pendingBytes += piece.length;
      if (pendingBytes > MAX_LINE_BYTES) {
        oversized = true;
        scanner = new RequestIdScanner();
        for (const kept of pending) scanner.push(kept);
        pending = [];
        pendingBytes = 0;
      }
    }
    if (end < 0) break;
    finishLine(Buffer.concat(pending));
    pending = [];
    pendingBytes = 0;
    start = end + 1;
  }
});
process.stdin.on('end', () => {
  if (pendingBytes > 0 || oversized) finishLine(Buffer.concat(pending));
});
