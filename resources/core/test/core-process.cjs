'use strict';
// Runs the core as the application does (only its environment, no PATH), sends requests as lines
// and reads the reply lines. Every result is checked against the record the application reads
// it as, so a reply the application would refuse fails the test that caused it.

const net = require('node:net');
const { spawn } = require('node:child_process');
const path = require('node:path');
const os = require('node:os');
const fs = require('node:fs');
const crypto = require('node:crypto');
const assert = require('node:assert/strict');
const { resultRecord } = require('./records.cjs');

const CORE = path.join(__dirname, '..', 'core.cjs');

class CoreError extends Error {}

const running = new Set();

// Kills the cores a failed test left running, so the test process can end.
function stopAll() {
  for (const child of running) child.kill('SIGKILL');
}

const temporary = [];
process.on('exit', () => {
  for (const dir of temporary) fs.rmSync(dir, { recursive: true, force: true });
});

// A fresh directory, removed when the test process ends.
function tempDir(prefix = 'corvel-core-') {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  temporary.push(dir);
  return dir;
}

// `extractor`: the HOLLET_EXTRACTOR the application would pass (none when absent); `args`: the
// core's arguments (the application's "--wait-for-input").
function startCore(dataDir, { home = dataDir, extractor, args = [] } = {}) {
  const env = { HOME: home, USER: 'tester', LOGNAME: 'tester', TMPDIR: os.tmpdir(), LANG: 'C.UTF-8', HOLLET_DATA_DIR: dataDir };
  if (extractor) env.HOLLET_EXTRACTOR = extractor;
  const child = spawn(process.execPath, [CORE, ...args], {
    env,
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  running.add(child);
  child.on('exit', () => running.delete(child));
  const waiting = new Map();
  const lines = [];
  let events = 0;
  let stderr = '';
  let buffer = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => (stderr += chunk));
  child.stdout.setEncoding('utf8');
  // A line of megabytes comes in many chunks: only each new chunk is looked through for its end.
  let pieces = [];
  child.stdout.on('data', (chunk) => {
    if (!chunk.includes('\n')) {
      pieces.push(chunk);
      return;
    }
    buffer += pieces.join('') + chunk;
    pieces = [];
    let i;
    while ((i = buffer.indexOf('\n')) >= 0) {
      const line = buffer.slice(0, i);
      buffer = buffer.slice(i + 1);
      lines.push(line);
      const message = JSON.parse(line);
      if ('event' in message) {
        events++;
        continue;
      }
      const resolve = waiting.get(message.id);
      waiting.delete(message.id);
      if (resolve) resolve(message);
    }
  });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));

  const send = (method, params = {}) => {
    const id = crypto.randomUUID().toUpperCase();
    const reply = new Promise((resolve) => waiting.set(id, resolve));
    child.stdin.write(JSON.stringify({ id, method, params }) + '\n');
    return reply;
  };

  // The result, checked as its record; an error reply throws CoreError with its sentence.
  const call = async (method, params = {}) => {
    const reply = await send(method, params);
    if (reply.error) throw new CoreError(reply.error.message);
    const check = resultRecord[method];
    if (check) check(reply.result, method, params);
    return reply.result;
  };

  const stop = async () => {
    child.stdin.end();
    return exited;
  };

  return {
    child,
    send,
    call,
    stop,
    exited,
    lines,
    get events() {
      return events;
    },
    get stderr() {
      return stderr;
    },
  };
}

module.exports = { startCore, tempDir, CoreError, CORE, stopAll };

// Writes a workspace into the store before the core starts, as a test fixture: the registry
// entry and one file per node.
function seedWorkspace(dataDir, { id = crypto.randomUUID(), name = 'Seeded', folder, nodes = [], historyLimit = null }) {
  const core = path.join(dataDir, 'core');
  const wsDir = path.join(core, 'workspaces', id);
  fs.mkdirSync(path.join(wsDir, 'nodes'), { recursive: true });
  fs.writeFileSync(path.join(wsDir, 'workspace.json'), JSON.stringify({ id, historyLimit }));
  for (const node of nodes) fs.writeFileSync(path.join(wsDir, 'nodes', `${node.id}.json`), JSON.stringify(node));
  const registryPath = path.join(core, 'hollets.json');
  const registry = fs.existsSync(registryPath) ? JSON.parse(fs.readFileSync(registryPath, 'utf8')) : { hollets: [] };
  registry.hollets.push({ id, name, path: folder });
  fs.writeFileSync(registryPath, JSON.stringify(registry));
  return id;
}

module.exports.seedWorkspace = seedWorkspace;

// An error reply, a sentence, matching `pattern` when one is given.
async function refused(promise, pattern) {
  await assert.rejects(promise, (error) => {
    assert.ok(error instanceof CoreError, `expected an error reply, got ${error}`);
    assert.match(error.message, /^[A-Z“].*[.]$/u);
    if (pattern) assert.match(error.message, pattern);
    return true;
  });
}

// The helpers of the build (or HOLLET_HELPERS_DIR), and the reason to skip the tests that need
// them when they are not built.
const HELPERS = process.env.HOLLET_HELPERS_DIR || path.join(__dirname, '..', '..', '..', 'build', 'OndrelHollet', 'Contents', 'Helpers');
const EXTRACTOR = path.join(HELPERS, 'HolletExtract');
const SOURCES = path.join(HELPERS, 'HolletSources');
const helpersBuilt = [EXTRACTOR, SOURCES].every((file) => {
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return true;
  } catch {
    return false;
  }
});
const skipWithoutHelpers = helpersBuilt ? false : `HolletExtract and HolletSources aren’t built in ${HELPERS}: run ./scripts/build or set HOLLET_HELPERS_DIR`;

Object.assign(module.exports, { refused, HELPERS, EXTRACTOR, SOURCES, skipWithoutHelpers });

// A fresh folder `name` holding `files` (relative path → text) and the empty folders `emptyDirs`,
// beside an empty data folder: { root, data, folder }.
function folderWith(files = {}, { name = 'Notes', emptyDirs = [] } = {}) {
  const root = tempDir();
  const data = path.join(root, 'data');
  const folder = path.join(root, name);
  fs.mkdirSync(folder);
  for (const [rel, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(folder, rel)), { recursive: true });
    fs.writeFileSync(path.join(folder, rel), text);
  }
  for (const rel of emptyDirs) fs.mkdirSync(path.join(folder, rel), { recursive: true });
  return { root, data, folder };
}

// The nodes of one workspace in a fresh snapshot.
async function nodesOf(core, wsId) {
  return (await core.call('snapshot')).hollets.find((h) => h.id === wsId).nodes;
}

Object.assign(module.exports, { folderWith, nodesOf });

// A port on this machine that nothing listens on now.
async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

module.exports.freePort = freePort;

// Joins the further slices of a "snapshot" result into its workspaces' nodes, as the application
// does; "nodesNext" goes.
async function joinSlices(core, result) {
  for (const hollet of result.hollets) {
    let token = hollet.nodesNext;
    delete hollet.nodesNext;
    while (token !== undefined) {
      const slice = await core.call('snapshot.nodes', { token });
      hollet.nodes.push(...slice.nodes);
      token = slice.next;
    }
  }
  return result;
}
module.exports.joinSlices = joinSlices;
