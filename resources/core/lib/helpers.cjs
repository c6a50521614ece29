'use strict';
// The two command-line helpers that read attached folders: HolletSources (walks, identities,
// digests, bounded reads and the folder's ownership lock) and HolletExtract (PDF text). Each run
// gets one JSON request on its standard input. They are started by absolute path with an argument
// list and an empty environment: no shell and no PATH ever sees a folder or file name.

// child_process is loaded when a helper first runs: a start that runs none never pays for it.
const childProcess = () => require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

// Both helpers refuse a request larger than this.
const MAX_REQUEST_BYTES = 16384;
// HolletSources reads at most 50 MiB; an extraction answer of 300 pages stays far below 64 MiB.
const MAX_READ_BYTES = 52428800;
const MAX_ANSWER_BYTES = 64 * 1024 * 1024;
const SOURCES_TIMEOUT_MS = 120000;
const EXTRACT_TIMEOUT_MS = 15 * 60 * 1000;

// The absolute paths of the helpers: HOLLET_EXTRACTOR, and HolletSources beside it. A relative
// or empty setting counts as absent, since it would be resolved against an unknown directory.
function helperPaths(env) {
  const extractor = typeof env.HOLLET_EXTRACTOR === 'string' && path.isAbsolute(env.HOLLET_EXTRACTOR) ? env.HOLLET_EXTRACTOR : null;
  return { extractor, sources: extractor ? path.join(path.dirname(extractor), 'HolletSources') : null };
}

// Why a HolletSources run failed: its exit status (2 unavailable, 3 tooLarge, 4 busy), or
// "missing" when the helper could not be started, "stopped" when it was ended by us.
class SourceError extends Error {
  constructor(reason) {
    super(`source folder helper: ${reason}`);
    this.reason = reason;
  }
}

const STATUS_REASONS = { 2: 'unavailable', 3: 'tooLarge', 4: 'busy' };

// Runs helper processes and remembers the running ones by group (an attached folder), so that a
// detach can stop the work it no longer wants.
class Runner {
  constructor() {
    this.running = new Map();
    this.stopped = false;
  }

  // Resolves with {status, signal, stdout, stderr} or {failure: 'missing' | 'overflow' | 'timeout' | 'stopped'}.
  // Standard error is read only when `stderr` is set (within the same bound as the output).
  run(file, request, { group = null, maxBytes = MAX_ANSWER_BYTES, timeoutMs = SOURCES_TIMEOUT_MS, stderr = false } = {}) {
    const input = Buffer.from(JSON.stringify(request), 'utf8');
    if (input.length > MAX_REQUEST_BYTES) return Promise.resolve({ failure: 'tooLong' });
    if (this.stopped) return Promise.resolve({ failure: 'stopped' });
    return new Promise((resolve) => {
      let child;
      try {
        child = childProcess().spawn(file, [], { env: {}, stdio: ['pipe', 'pipe', stderr ? 'pipe' : 'ignore'], shell: false });
      } catch {
        resolve({ failure: 'missing' });
        return;
      }
      const chunks = [];
      let size = 0;
      let failure = null;
      const entry = { child, stop: (why) => { failure = failure ?? why; child.kill('SIGKILL'); } };
      if (!this.running.has(group)) this.running.set(group, new Set());
      this.running.get(group).add(entry);
      const timer = setTimeout(() => entry.stop('timeout'), timeoutMs);
      timer.unref();
      child.on('error', () => {
        failure = failure ?? 'missing';
      });
      child.stdin.on('error', () => {
        // The helper ended before reading everything; its exit status says why.
      });
      child.stdout.on('data', (chunk) => {
        size += chunk.length;
        if (size > maxBytes) entry.stop('overflow');
        else chunks.push(chunk);
      });
      const errorChunks = [];
      let errorSize = 0;
      child.stderr?.on('data', (chunk) => {
        errorSize += chunk.length;
        if (errorSize > maxBytes) entry.stop('overflow');
        else errorChunks.push(chunk);
      });
      child.on('close', (status, signal) => {
        clearTimeout(timer);
        const set = this.running.get(group);
        set.delete(entry);
        if (set.size === 0) this.running.delete(group);
        if (failure) resolve({ failure });
        else resolve({ status, signal, stdout: Buffer.concat(chunks, size), stderr: Buffer.concat(errorChunks, errorSize) });
      });
      child.stdin.end(input);
    });
  }

  // Ends the runs of one group; their callers see the failure "stopped".
  stopGroup(group) {
    for (const entry of this.running.get(group) || []) entry.stop('stopped');
  }

  stopAll() {
    this.stopped = true;
    for (const set of this.running.values()) for (const entry of set) entry.stop('stopped');
  }
}

// The identity HolletSources gives a file-system object: device, inode and birth time in
// nanoseconds, taken without following a final link. Throws for anything but a directory.
function folderIdentity(folder) {
  const stat = fs.lstatSync(folder, { bigint: true });
  if (!stat.isDirectory()) {
    const error = new Error('not a directory');
    error.code = 'ENOTDIR';
    throw error;
  }
  return `${stat.dev}:${stat.ino}:${stat.birthtimeNs}`;
}

const { isText } = require('./wire.cjs');

const validRelative = (relative) => relative.split('/').every((part) => part !== '' && part !== '.' && part !== '..');

// The answer of "enumerate": the listed entries, and as `entries.unreadable` what its report on
// standard error says was left out because the names are not UTF-8: [{folder, count}], the
// folder relative ('' for the root). Anything else on standard error is not the helper's and is
// passed over.
function parseEntries(stdout, stderr = Buffer.alloc(0)) {
  let list;
  try {
    list = JSON.parse(stdout.toString('utf8'));
  } catch {
    throw new SourceError('unavailable');
  }
  if (!Array.isArray(list)) throw new SourceError('unavailable');
  const entries = [];
  for (const item of list) {
    if (!item || !isText(item.relative) || !isText(item.identity) || !isText(item.fingerprint) || typeof item.folder !== 'boolean') {
      throw new SourceError('unavailable');
    }
    if (!validRelative(item.relative)) throw new SourceError('unavailable');
    entries.push({ relative: item.relative, identity: item.identity, fingerprint: item.fingerprint, folder: item.folder });
  }
  entries.unreadable = parseUnreadable(stderr);
  return entries;
}

function parseUnreadable(stderr) {
  const reports = stderr.toString('utf8').split('\n').filter((line) => line.startsWith('{"unreadable":'));
  if (reports.length === 0) return [];
  if (reports.length > 1) throw new SourceError('unavailable');
  let report;
  try {
    report = JSON.parse(reports[0]);
  } catch {
    throw new SourceError('unavailable');
  }
  if (!Array.isArray(report.unreadable)) throw new SourceError('unavailable');
  const unreadable = [];
  for (const item of report.unreadable) {
    if (!item || typeof item.folder !== 'string' || (item.folder !== '' && !validRelative(item.folder))) throw new SourceError('unavailable');
    if (!Number.isSafeInteger(item.count) || item.count < 1) throw new SourceError('unavailable');
    unreadable.push({ folder: item.folder, count: item.count });
  }
  return unreadable;
}

// One attached folder as HolletSources sees it: its root path and the identity that root must
// still have.
class SourceFolder {
  constructor(runner, helper, root, rootIdentity, group) {
    this.runner = runner;
    this.helper = helper;
    this.root = root;
    this.rootIdentity = rootIdentity;
    this.group = group;
  }

  async call(operation, extra = {}, maxBytes = MAX_ANSWER_BYTES) {
    return (await this.runOnce(operation, extra, maxBytes)).stdout;
  }

  // One run that succeeded: {stdout, stderr} (standard error only when `stderr` is set).
  async runOnce(operation, extra = {}, maxBytes = MAX_ANSWER_BYTES, stderr = false) {
    if (!this.helper) throw new SourceError('missing');
    const request = { operation, root: this.root, rootIdentity: this.rootIdentity, ...extra };
    const outcome = await this.runner.run(this.helper, request, { group: this.group, maxBytes, stderr });
    if (outcome.failure) throw new SourceError(outcome.failure === 'tooLong' ? 'unavailable' : outcome.failure);
    if (outcome.status === 0) return outcome;
    throw new SourceError(STATUS_REASONS[outcome.status] ?? (outcome.signal ? 'stopped' : 'unavailable'));
  }

  async claim(pid, nonce) {
    await this.call('claimLock', { pid, nonce });
  }

  async release(pid, nonce) {
    await this.call('releaseLock', { pid, nonce });
  }

  // Releases without waiting, for the moment the core ends.
  releaseNow(pid, nonce) {
    if (!this.helper) return;
    const input = JSON.stringify({ operation: 'releaseLock', root: this.root, rootIdentity: this.rootIdentity, pid, nonce });
    if (Buffer.byteLength(input) > MAX_REQUEST_BYTES) return;
    childProcess().spawnSync(this.helper, [], { input, env: {}, stdio: ['pipe', 'ignore', 'ignore'], timeout: 5000, shell: false });
  }

  async enumerate() {
    const { stdout, stderr } = await this.runOnce('enumerate', {}, MAX_ANSWER_BYTES, true);
    return parseEntries(stdout, stderr);
  }

  async digest(relative, identity) {
    const text = (await this.call('digest', { relative, identity }, 64)).toString('ascii');
    if (!/^[0-9a-f]{64}$/.test(text)) throw new SourceError('unavailable');
    return text;
  }

  async read(relative, identity) {
    return this.call('read', { relative, identity }, MAX_READ_BYTES);
  }
}

// Why a PDF gave no text: a sentence for the user (HolletExtract's own when it gave one);
// `stopped` when the run was ended by us.
class ExtractFailure extends Error {}

const EXTRACT_FAILED = 'Local PDF processing failed.';

// Runs HolletExtract's "extract" on a file with a processor: {answer, text}, the parsed answer and
// the helper's answer as it wrote it. Throws ExtractFailure with the sentence of a failure, the
// helper's own {"error"} included.
async function extractDocument(runner, extractor, file, { processor = 'apple-basic', forceOCR = false, group = null } = {}) {
  if (!extractor) throw new ExtractFailure('Corvel’s PDF reader is missing, so this PDF can’t be read. Replace the app with a complete copy.');
  const request = { operation: 'extract', path: file, processor };
  if (forceOCR) request.forceOCR = true;
  const outcome = await runner.run(extractor, request, { group, timeoutMs: EXTRACT_TIMEOUT_MS });
  if (outcome.failure === 'missing') {
    throw new ExtractFailure('Corvel’s PDF reader is missing, so this PDF can’t be read. Replace the app with a complete copy.');
  }
  if (outcome.failure === 'timeout') throw new ExtractFailure('Reading this PDF took too long and was stopped.');
  if (outcome.failure === 'overflow') throw new ExtractFailure('The text of this PDF is too large for Corvel.');
  if (outcome.failure === 'stopped') throw Object.assign(new ExtractFailure(EXTRACT_FAILED), { stopped: true });
  if (outcome.failure) throw new ExtractFailure(EXTRACT_FAILED);
  let answer;
  try {
    answer = JSON.parse(outcome.stdout.toString('utf8'));
  } catch {
    throw new ExtractFailure(EXTRACT_FAILED);
  }
  if (answer && isText(answer.error)) throw new ExtractFailure(answer.error.trim() !== '' ? answer.error : EXTRACT_FAILED);
  if (!answer || !Array.isArray(answer.pages) || !answer.pages.every((page) => page && isText(page.text))) {
    throw new ExtractFailure(EXTRACT_FAILED);
  }
  return { answer, text: outcome.stdout.toString('utf8') };
}

module.exports = {
  helperPaths,
  Runner,
  SourceFolder,
  SourceError,
  folderIdentity,
  extractDocument,
  ExtractFailure,
  MAX_REQUEST_BYTES,
};
