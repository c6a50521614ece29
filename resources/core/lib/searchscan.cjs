'use strict';
// Looking through the lower-case copies of the searched texts (TextFiles in searchfiles.cjs) for a
// query: the read-and-match loop, and a small pool of threads that each run it over a share of
// the texts. A common word is in nearly every page, so a query reads every text; on one thread
// the reading alone takes most of the time at a few hundred thousand pages.

const { readAt } = require('./fsatomic.cjs');
const os = require('node:os');
const path = require('node:path');

// The longest read, in bytes; candidates this close are read together, the text between them with
// them.
const READ_SPAN = 1024 * 1024;
const READ_GAP = 64 * 1024;
// How far into a text the query is first looked for byte by byte: a common word is nearly always
// there, and this costs less than a call into the buffer's own search for every text.
const NEAR = 256;

// Where `needle` first starts in chunk[from, stop), -1 if nowhere.
function findNear(chunk, needle, from, stop) {
  const first = needle[0];
  const length = needle.length;
  next: for (let p = from; p < stop; p++) {
    if (chunk[p] !== first) continue;
    for (let q = 1; q < length; q++) if (chunk[p + q] !== needle[q]) continue next;
    return p;
  }
  return -1;
}

// Sets marks[k] = 1 for every k in [first, last) whose text (at[k], length[k]; ascending by `at`)
// holds `needle`. `fill(chunk, from)` fills `chunk` with the bytes from `from`. `buffer` is a
// buffer to read into, grown when too small; answers the one used.
function scanRange(at, length, first, last, needle, marks, fill, buffer) {
  const size = needle.length;
  for (let k = first; k < last; ) {
    const from = at[k];
    let end = k;
    let to = from + length[k];
    while (end + 1 < last) {
      const next = end + 1;
      if (at[next] - to > READ_GAP || at[next] + length[next] - from > READ_SPAN) break;
      to = Math.max(to, at[next] + length[next]);
      end++;
    }
    if (buffer.length < to - from) buffer = Buffer.allocUnsafe(Math.max(to - from, Math.min(READ_SPAN, at[last - 1] + length[last - 1] - from)));
    const chunk = buffer.subarray(0, to - from);
    fill(chunk, from);
    // One pass through the chunk: the next occurrence found serves every text before it, and
    // none found (-1) none after.
    let hit = -2;
    const limit = chunk.length - size + 1;
    for (let j = k; j <= end; j++) {
      const start = at[j] - from;
      if (hit !== -1 && hit < start) {
        const near = Math.min(start + NEAR, limit);
        hit = findNear(chunk, needle, start, near);
        if (hit < 0) hit = near < limit ? chunk.indexOf(needle, near) : -1;
      }
      if (hit >= start && hit + size <= start + length[j]) marks[j] = 1;
    }
    k = end + 1;
  }
  return buffer;
}

// Below this many bytes to read, a query is looked through on its own thread.
const SHARED_BYTES = 48 * 1024 * 1024;
// Threads besides the core's own: the machine's processors less one, at most 3.
const HELPERS = Math.max(0, Math.min(3, (os.availableParallelism?.() ?? os.cpus().length) - 1));
// A helper that doesn't answer within this long is given up on, and the core looks through the
// rest itself.
const HELPER_WAIT_MS = 30000;

// The threads, made at the first query that reads enough to share, kept for the next ones. They
// wait for work without running, and never hold the process open.
class ScanPool {
  // `least`: the fewest bytes a query reads for the threads to share it.
  constructor(size = HELPERS, least = SHARED_BYTES) {
    this.size = size;
    this.least = least;
    this.helpers = null;
    this.broken = false;
    this.buffer = Buffer.alloc(0);
  }

  start() {
    if (this.helpers !== null || this.broken || this.size === 0) return this.helpers !== null;
    try {
      const { Worker } = require('node:worker_threads');
      this.helpers = [];
      for (let i = 0; i < this.size; i++) {
        const worker = new Worker(path.join(__dirname, 'searchscanthread.cjs'), { resourceLimits: { maxOldGenerationSizeMb: 16, maxYoungGenerationSizeMb: 4 } });
        worker.unref();
        worker.on('error', () => (this.broken = true));
        worker.on('exit', () => (this.broken = true));
        this.helpers.push(worker);
      }
    } catch {
      this.broken = true;
      this.helpers = null;
    }
    return this.helpers !== null;
  }

  // Arrays in memory the threads share for `count` texts of `bytes` bytes in all, kept for the
  // next query: {at, length, marks} (marks cleared), for the caller to fill and hand to scan();
  // null when the texts are looked through on the caller's thread.
  space(count, bytes) {
    if (bytes < this.least || !this.start() || this.broken) return null;
    const size = count * 17;
    if (this.shared === undefined || this.shared.byteLength < size) this.shared = new SharedArrayBuffer(Math.ceil(size * 1.25));
    const { at, length, marks } = views(this.shared, count);
    marks.fill(0);
    return { at, length, marks };
  }

  // Sets the marks of space() for `count` texts (at, length: ascending by at) in the file `fd`,
  // as scanRange sets them. The texts are cut into pieces of about the same size, which the
  // threads take one at a time, the core's own too: a helper still starting, or slowed by a busy
  // machine, leaves more to the others rather than be waited for.
  scan(fd, count, needle) {
    const { at, length, marks } = views(this.shared, count);
    let bytes = 0;
    for (let k = 0; k < count; k++) bytes += length[k];
    const pieces = Math.min(count, PIECES_PER_THREAD * (this.size + 1));
    // Made for this query alone: a helper that comes to it late finds every piece taken.
    const control = new Int32Array(new SharedArrayBuffer(4 * (CONTROL + pieces + 1 + pieces)));
    const bounds = control.subarray(CONTROL, CONTROL + pieces + 1);
    const finished = control.subarray(CONTROL + pieces + 1);
    let piece = 1;
    let sum = 0;
    for (let k = 0; k < count && piece < pieces; k++) {
      sum += length[k];
      if (sum >= (bytes * piece) / pieces) bounds[piece++] = k + 1;
    }
    while (piece <= pieces) bounds[piece++] = count;
    for (const helper of this.helpers) helper.postMessage({ shared: this.shared, count, control: control.buffer, pieces, fd, needle });
    const fill = (chunk, from) => {
      if (readAt(fd, chunk, from) < chunk.length) throw new Error('search text cut short');
    };
    let buffer = this.buffer;
    try {
      takePieces(control, pieces, (first, last) => {
        buffer = scanRange(at, length, first, last, needle, marks, fill, buffer);
      });
    } catch (error) {
      // Helpers may still be at their pieces: the arrays they write to are never handed out again.
      this.broken = true;
      throw error;
    }
    const until = Date.now() + HELPER_WAIT_MS;
    for (let done; (done = Atomics.load(control, DONE)) < pieces && Date.now() < until; ) Atomics.wait(control, DONE, done, 100);
    for (let p = 0; p < pieces; p++) {
      if (Atomics.load(finished, p) === 1) continue;
      // A piece a helper failed at, or didn't finish in time, is looked through here, and no
      // helper is used again.
      this.broken = true;
      buffer = scanRange(at, length, bounds[p], bounds[p + 1], needle, marks, fill, buffer);
    }
    this.buffer = kept(buffer);
  }
}

// Pieces per thread of a query the threads share.
const PIECES_PER_THREAD = 8;
// The control of a shared query (Int32Array): the next piece to take, how many pieces are done
// with (finished or failed), then the pieces' bounds (pieces + 1) and, per piece, 1 once finished.
const NEXT = 0;
const DONE = 1;
const CONTROL = 2;

// The shared arrays of `count` texts in `shared`.
function views(shared, count) {
  return { at: new Float64Array(shared, 0, count), length: new Float64Array(shared, count * 8, count), marks: new Uint8Array(shared, count * 16, count) };
}

// Takes pieces from `control` until none is left, calling `each(first, last)` with the texts of
// each; a piece whose `each` throws is left unfinished, and no other is taken.
function takePieces(control, pieces, each) {
  const bounds = control.subarray(CONTROL, CONTROL + pieces + 1);
  const finished = control.subarray(CONTROL + pieces + 1);
  for (let p; (p = Atomics.add(control, NEXT, 1)) < pieces; ) {
    let ok = false;
    try {
      each(bounds[p], bounds[p + 1]);
      ok = true;
    } finally {
      if (ok) Atomics.store(finished, p, 1);
      Atomics.add(control, DONE, 1);
      Atomics.notify(control, DONE);
    }
  }
}

// A buffer read into is kept for the next query unless a long text made it larger than a read.
const kept = (buffer) => (buffer.length > READ_SPAN ? Buffer.alloc(0) : buffer);

module.exports = { scanRange, readAt, kept, views, takePieces, ScanPool };
