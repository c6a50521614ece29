'use strict';
// A scripted stand-in for the core, for tests of the core link. Each request's method says what
// to do; its params say what to write back. Requests it does not know are held unanswered.
const fs = require('node:fs');
const path = require('node:path');

const dataDir = process.env.HOLLET_DATA_DIR;
if (dataDir) fs.appendFileSync(path.join(dataDir, 'starts.log'), `${process.pid}\n`);

const received = [];
const held = [];
const heldMethods = [];
let snapshots = 0;
let slices = {};
let script = [];
let lingerMs = 0;
const write = (text) => process.stdout.write(text);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function fill(text, id) {
  return text.replace(/\{id\}/g, id);
}

async function handle(line) {
  received.push(line);
  let request;
  try {
    request = JSON.parse(line);
  } catch {
    return;
  }
  const { id, method } = request;
  const params = request.params || {};
  switch (method) {
    case 'reply':
      write(JSON.stringify({ id, result: params.result ?? null }) + '\n');
      break;
    case 'lines':
      write(JSON.stringify({ id, result: received.slice(0, -1) }) + '\n');
      break;
    case 'env':
      write(JSON.stringify({ id, result: process.env }) + '\n');
      break;
    case 'size':
      write(JSON.stringify({ id, result: Buffer.byteLength(line) }) + '\n');
      break;
    case 'big':
      write(JSON.stringify({ id, result: 'x'.repeat(params.size) }) + '\n');
      break;
    case 'raw':
      // Chunks written one by one, with a pause between them so they arrive apart.
      for (const [i, chunk] of params.chunks.entries()) {
        if (i > 0) await sleep(params.delayMs ?? 50);
        write(fill(chunk, id));
      }
      break;
    case 'repeat':
      // prefix + one character repeated + suffix, in a single write.
      write(fill(params.prefix ?? '', id) + (params.char ?? 'x').repeat(params.count) +
            fill(params.suffix ?? '', id));
      if (params.then) {
        await sleep(50);
        write(fill(params.then, id));
      }
      break;
    case 'closeInput':
      // Answered once the input is closed, so that a test knows the next write meets a broken pipe.
      // The stream leaves the descriptor of standard input open: close it as well.
      process.stdin.destroy();
      fs.closeSync(0);
      write(JSON.stringify({ id, result: null }) + '\n');
      setTimeout(() => process.exit(0), params.exitAfterMs ?? 500);
      break;
    case 'exit':
      process.exit(params.code ?? 0);
      break;
    case 'lingerOnEnd':
      // The end of the input starts a stop of params.ms, which notes its end in ends.log.
      lingerMs = params.ms;
      write(JSON.stringify({ id, result: null }) + '\n');
      break;
    case 'snapshot': {
      // params.snapshots: the replies of successive snapshots (the last one repeats), kept for
      // later requests that give none; params.slices: token -> the "snapshot.nodes" result, or
      // {"error": sentence}, kept with them.
      if (params.snapshots) {
        script = params.snapshots;
        slices = params.slices ?? {};
      }
      write(JSON.stringify({ id, result: script[Math.min(snapshots++, script.length - 1)] ?? null }) + '\n');
      break;
    }
    case 'snapshot.nodes': {
      const slice = slices[params.token];
      if (slice === undefined || slice.error) {
        write(JSON.stringify({ id, error: { message: slice?.error ?? 'Unknown token.' } }) + '\n');
      } else {
        write(JSON.stringify({ id, result: slice }) + '\n');
      }
      break;
    }
    case 'releaseHeld':
      // Every held request is answered with its own method name, then this one.
      write(held.map((h, i) => JSON.stringify({ id: h, result: heldMethods[i] }) + '\n').join('') +
            JSON.stringify({ id, result: held.length }) + '\n');
      break;
    default:
      held.push(id);
      heldMethods.push(method);
  }
}

let buffer = Buffer.alloc(0);
process.stdin.on('data', (chunk) => {
  buffer = Buffer.concat([buffer, chunk]);
  let end;
  while ((end = buffer.indexOf(10)) >= 0) {
    const line = buffer.subarray(0, end).toString('utf8');
    buffer = buffer.subarray(end + 1);
    handle(line);
  }
});
process.stdin.on('end', () => setTimeout(() => {
  if (lingerMs > 0 && dataDir) fs.appendFileSync(path.join(dataDir, 'ends.log'), `${process.pid}\n`);
  process.exit(0);
}, lingerMs));
