'use strict';
// A helper thread of ScanPool (searchscan.cjs): takes pieces of a query's texts until none is
// left, marking the texts that hold the query in the arrays it shares with the core.

const { parentPort } = require('node:worker_threads');
const { scanRange, readAt, kept, views, takePieces } = require('./searchscan.cjs');

let buffer = Buffer.alloc(0);

parentPort.on('message', ({ shared, count, control, pieces, fd, needle }) => {
  const { at, length, marks } = views(shared, count);
  const bytes = Buffer.from(needle);
  const fill = (chunk, from) => {
    if (readAt(fd, chunk, from) < chunk.length) throw new Error('search text cut short');
  };
  try {
    takePieces(new Int32Array(control), pieces, (first, last) => {
      buffer = scanRange(at, length, first, last, bytes, marks, fill, buffer);
    });
  } catch {
    // The piece stays unfinished: the core looks through it itself.
  }
  buffer = kept(buffer);
});
