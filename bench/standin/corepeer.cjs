'use strict';
// The stand-in core as the application drives it, for the benchmarks: one process, request lines
// on its input, replies matched by id. Each reply comes with its time from writing the request
// line to reading the reply line, and its size.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const crypto = require('node:crypto');
const os = require('node:os');

// extraEnv adds to the core's environment (HOLLET_EXTRACTOR, for attached folders); nodeArgs go
// before the core's path (--cpu-prof, for a profile of the core).
function startCore(corePath, data, extraEnv = {}, nodeArgs = []) {
  const child = spawn(process.execPath, [...nodeArgs, corePath], {
    env: { HOME: data, TMPDIR: os.tmpdir(), LANG: 'C.UTF-8', HOLLET_DATA_DIR: data, ...extraEnv },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const waiting = new Map();
  let pending = [];
  child.stdout.on('data', (chunk) => {
    let start = 0;
    let end;
    while ((end = chunk.indexOf(10, start)) >= 0) {
      pending.push(chunk.subarray(start, end));
      const line = Buffer.concat(pending);
      pending = [];
      start = end + 1;
      // The reply is read once its line is whole; parsing it is the reader's own work.
      const at = process.hrtime.bigint();
      const message = JSON.parse(line.toString('utf8'));
      if ('event' in message) continue;
      const done = waiting.get(message.id);
      waiting.delete(message.id);
      done({ message, bytes: line.length, at, line });
    }
    if (start < chunk.length) pending.push(chunk.subarray(start));
  });
  // Resolves to {message, ms, bytes}; an error reply is a message like any other.
  const call = (method, params = {}) =>
    new Promise((resolve) => {
      const id = crypto.randomUUID().toUpperCase();
      const sent = process.hrtime.bigint();
      waiting.set(id, ({ message, bytes, at, line }) => resolve({ message, ms: Number(at - sent) / 1e6, bytes, line }));
      child.stdin.write(JSON.stringify({ id, method, params }) + '\n');
    });
  const stop = () => {
    if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
    child.stdin.end();
    return new Promise((resolve) => child.on('exit', resolve));
  };
  // The core's resident memory now, in MB.
  const rssMB = () => {
    const status = fs.readFileSync(`/proc/${child.pid}/status`, 'utf8');
    return Number(/VmRSS:\s+(\d+)/.exec(status)[1]) / 1024;
  };
  // "snapshot" with every workspace's node slices ("nodesNext", "snapshot.nodes") joined in, as
  // the application joins them: {message, ms, bytes, replies}, the time and bytes of all replies.
  const snapshot = async () => {
    const first = await call('snapshot');
    let { ms, bytes } = first;
    let replies = 1;
    for (const hollet of first.message.result?.hollets ?? []) {
      let token = hollet.nodesNext;
      delete hollet.nodesNext;
      while (token !== undefined) {
        const slice = await call('snapshot.nodes', { token });
        if (slice.message.error) return { ...slice, ms: ms + slice.ms, bytes: bytes + slice.bytes, replies: replies + 1 };
        ms += slice.ms;
        bytes += slice.bytes;
        replies++;
        for (const node of slice.message.result.nodes) hollet.nodes.push(node);
        token = slice.message.result.next;
      }
    }
    return { message: first.message, ms, bytes, replies };
  };
  return { call, snapshot, stop, rssMB, pid: child.pid };
}

module.exports = { startCore };
