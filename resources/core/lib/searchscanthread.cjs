'use strict';
// A helper thread of ScanPool (searchscan.cjs): looks through its share of the texts and says so
// in the shared array (1: done, 2: failed).

const { parentPort } = require('node:worker_threads');
const { scanRange, readAt, kept } = require('./searchscan.cjs');

let buffer = Buffer.alloc(0);

parentPort.on('message', ({ shared, count, helpers, index, fd, needle, first, last }) => {
  const at = new Float64Array(shared, 0, count);
  const length = new Float64Array(shared, count * 8, count);
  const done = new Int32Array(shared, count * 16, helpers + 1);
  const marks = new Uint8Array(shared, count * 16 + 4 * (helpers + 1), count);
  let outcome = 1;
  try {
    buffer = scanRange(at, length, first, last, Buffer.from(needle), marks, (chunk, from) => {
      if (readAt(fd, chunk, from) < chunk.length) throw new Error('search text cut short');
    }, buffer);
  } catch {
    outcome = 2;
  }
  buffer = kept(buffer);
  Atomics.store(done, index, outcome);
  Atomics.notify(done, index);
});
