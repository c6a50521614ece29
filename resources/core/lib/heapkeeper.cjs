'use strict';
// When the core hands the collector's free heap back, judged from a look at the heap once a
// second. V8 keeps free pages for allocations to come, which in a quiet core don't come, so a
// full collection gives them back; but a heap always keeps some room of its own that no
// collection returns (at 250,000 pages about 70 MB), and collecting again for that room alone
// would stop the core for a quarter of a second every second. A look that follows a request is
// never quiet, however little it allocated: a user switching pages sends a read every few tens of
// milliseconds, and a full collection among them held one read for a second at 250,000 pages.

const FREE_HEAP_KEPT = 48 * 1024 * 1024;
// A look at which the heap in use changed by less than this finds the core quiet.
const QUIET_CHANGE = 256 * 1024;

class HeapKeeper {
  constructor({ freeKept = FREE_HEAP_KEPT, quietChange = QUIET_CHANGE } = {}) {
    this.freeKept = freeKept;
    this.quietChange = quietChange;
    // The free room the last full collection left: what the heap keeps whatever is collected.
    this.room = 0;
    this.lastUsed = 0;
    this.worked = false;
    this.asked = false;
    this.requested = false;
  }

  // A request came in since the last look.
  request() {
    this.requested = true;
  }

  // A full collection at the next quiet look, whatever is free (after a start's reading).
  ask() {
    this.asked = true;
  }

  // One look, with the heap's total and used sizes: 'full' when a full collection is due,
  // 'minor' for the young generation only (what a spell of work left behind), else null.
  look({ total, used }) {
    const quiet = Math.abs(used - this.lastUsed) <= this.quietChange;
    const requested = this.requested;
    this.requested = false;
    this.lastUsed = used;
    const free = total - used;
    // The heap's own room can shrink later (V8 gives back pages by itself).
    if (free < this.room) this.room = free;
    if (!quiet) {
      this.worked = true;
      return null;
    }
    if (requested) return null;
    if (this.asked || free > this.room + this.freeKept) {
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
  collected({ total, used }) {
    this.asked = false;
    this.room = total - used;
    this.lastUsed = used;
    this.worked = false;
  }
}

module.exports = { HeapKeeper, FREE_HEAP_KEPT };
