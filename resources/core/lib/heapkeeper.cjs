'use strict';
// When the core hands the collector's free heap back, judged from a look at the heap once a
// second. V8 keeps free pages for allocations to come, which in a quiet core don't come, so a
// full collection gives them back; but a heap always keeps some room of its own that no
// collection returns (at 250,000 pages about 70 MB), and collecting again for that room alone
// would stop the core for a quarter of a second every second. A look that comes soon after a
// request is never quiet, however little it allocated: a user switching pages sends a read every
// few tens of milliseconds, and a full collection among them held one read for a second at 250,000
// pages. Nor is one held back for long: while the user types, the window sends a request every
// second or two, and a collection held until a look found no request since the one before never
// came, leaving a start's garbage (over 200 MB at 250,000 pages) in the core. A full collection
// held back by a request is looked for again as soon as requests pause (REQUEST_QUIET_MS).
// Buffers outside the heap (a start's node index, a node index written, the texts of an import)
// go only with the objects that hold them, which after a large job lie in the old generation: a
// full collection is due too once that memory grew by as much as the free heap kept since the
// last one.

const FREE_HEAP_KEPT = 48 * 1024 * 1024;
// A look at which the heap in use changed by less than this finds the core quiet.
const QUIET_CHANGE = 256 * 1024;
// A look this soon after a request is not quiet.
const REQUEST_QUIET_MS = 500;

class HeapKeeper {
  constructor({ freeKept = FREE_HEAP_KEPT, quietChange = QUIET_CHANGE, requestQuietMs = REQUEST_QUIET_MS } = {}) {
    this.freeKept = freeKept;
    this.quietChange = quietChange;
    this.requestQuietMs = requestQuietMs;
    // The free room the last full collection left: what the heap keeps whatever is collected.
    this.room = 0;
    // The memory outside the heap that the last full collection left.
    this.externalKept = 0;
    this.lastUsed = 0;
    this.worked = false;
    this.asked = false;
    this.lastRequest = -Infinity;
    // When to look again for a full collection that a request held back (ms), else null.
    this.heldUntil = null;
  }

  // A request came in at `now` (ms).
  request(now = Date.now()) {
    this.lastRequest = now;
  }

  // A full collection at the next quiet look, whatever is free (after a start's reading).
  ask() {
    this.asked = true;
  }

  // One look at `now` (ms), with the heap's total and used sizes and the memory outside it: 'full'
  // when a full collection is due, 'minor' for the young generation only (what a spell of work left
  // behind), else null.
  look({ total, used, external = 0 }, now = Date.now()) {
    const quiet = Math.abs(used - this.lastUsed) <= this.quietChange;
    this.heldUntil = null;
    this.lastUsed = used;
    const free = total - used;
    // The heap's own room can shrink later (V8 gives back pages by itself).
    if (free < this.room) this.room = free;
    if (external < this.externalKept) this.externalKept = external;
    if (!quiet) {
      this.worked = true;
      return null;
    }
    const full = this.asked || free > this.room + this.freeKept || external > this.externalKept + this.freeKept;
    if (now - this.lastRequest < this.requestQuietMs) {
      if (full) this.heldUntil = this.lastRequest + this.requestQuietMs;
      return null;
    }
    if (full) {
      this.worked = false;
      return 'full';
    }
    if (this.worked) {
      this.worked = false;
      return 'minor';
    }
    return null;
  }

  // After a full collection, with the heap's sizes then.
  collected({ total, used, external = 0 }) {
    this.asked = false;
    this.room = total - used;
    this.externalKept = external;
    this.lastUsed = used;
    this.worked = false;
  }
}

module.exports = { HeapKeeper, FREE_HEAP_KEPT, REQUEST_QUIET_MS };
