'use strict';
// The "id" of a JSON-RPC request too large to parse, read while its bytes stream past: a refusal
// must carry the id, or the client waits for its own time-out, and clients often write the id
// last. Only a few bytes are ever kept. The launcher carries a copy of this scanner (it runs
// without the core's files); the two are tested on the same cases.

const MAX_KEY_BYTES = 64;
const MAX_ID_BYTES = 1024;

// The id of the top-level object, as far as the bytes pushed so far show it: `id` is undefined
// until a top-level "id" member with a string, number or null value has been read whole.
class RequestIdScanner {
  constructor() {
    this.depth = 0;
    this.started = false;
    this.done = false;
    this.inString = false;
    this.escape = false;
    // In the top-level object: 'key', 'colon', 'value', 'inValue'.
    this.slot = 'key';
    this.raw = null;
    this.rawLength = 0;
    this.rawMax = 0;
    this.isIdValue = false;
    this.id = undefined;
  }

  keep(byte) {
    if (this.raw === null) return;
    if (this.rawLength >= this.rawMax) {
      this.raw = null;
      return;
    }
    this.raw[this.rawLength++] = byte;
  }

  text() {
    return this.raw === null ? undefined : this.raw.subarray(0, this.rawLength).toString('utf8');
  }

  startRaw(max) {
    this.raw = Buffer.allocUnsafe(max);
    this.rawLength = 0;
    this.rawMax = max;
  }

  endValue() {
    if (this.isIdValue) {
      const text = this.text();
      let value;
      try {
        value = text === undefined ? undefined : JSON.parse(text);
      } catch {
        value = undefined;
      }
      if (typeof value === 'string' || value === null || (typeof value === 'number' && Number.isFinite(value))) this.id = value;
    }
    this.isIdValue = false;
    this.raw = null;
  }

  push(chunk) {
    // Where the next quote and backslash are: the long strings of a large request are skipped
    // by these searches, not byte by byte.
    let quote = -1;
    let backslash = -1;
    for (let i = 0; i < chunk.length && !this.done; i++) {
      if (this.inString && this.depth > 1 && !this.escape) {
        if (quote !== chunk.length && quote < i) {
          quote = chunk.indexOf(0x22, i);
          if (quote < 0) quote = chunk.length;
        }
        if (backslash !== chunk.length && backslash < i) {
          backslash = chunk.indexOf(0x5c, i);
          if (backslash < 0) backslash = chunk.length;
        }
        i = Math.min(quote, backslash);
        if (i >= chunk.length) break;
      }
      const b = chunk[i];
      if (this.inString) {
        if (this.depth === 1) this.keep(b);
        if (this.escape) this.escape = false;
        else if (b === 0x5c) this.escape = true;
        else if (b === 0x22) {
          this.inString = false;
          if (this.depth === 1 && this.slot === 'key') {
            const key = this.text();
            let name;
            try {
              name = key === undefined ? undefined : JSON.parse(key);
            } catch {
              name = undefined;
            }
            this.isIdValue = name === 'id';
            this.raw = null;
            this.slot = 'colon';
          }
        }
        continue;
      }
      if (b === 0x20 || b === 0x09 || b === 0x0a || b === 0x0d) continue;
      if (!this.started) {
        this.started = true;
        if (b === 0x7b) this.depth = 1;
        else this.done = true;
        continue;
      }
      if (this.depth > 1) {
        if (b === 0x22) this.inString = true;
        else if (b === 0x7b || b === 0x5b) this.depth++;
        else if (b === 0x7d || b === 0x5d) this.depth--;
        continue;
      }
      // depth 1: the members of the top-level object.
      switch (this.slot) {
        case 'key':
          if (b === 0x22) {
            this.inString = true;
            this.startRaw(MAX_KEY_BYTES);
            this.keep(b);
          } else if (b === 0x7d) this.done = true;
          break;
        case 'colon':
          if (b === 0x3a) this.slot = 'value';
          break;
        case 'value':
          this.slot = 'inValue';
          if (b === 0x7b || b === 0x5b) {
            // An object or array is never an id.
            this.isIdValue = false;
            this.depth++;
            break;
          }
          if (this.isIdValue) this.startRaw(MAX_ID_BYTES);
          this.keep(b);
          if (b === 0x22) this.inString = true;
          break;
        case 'inValue':
          if (b === 0x2c || b === 0x7d) {
            this.endValue();
            this.slot = 'key';
            if (b === 0x7d) this.done = true;
          } else {
            this.keep(b);
            if (b === 0x22) this.inString = true;
          }
          break;
      }
    }
  }
}

module.exports = { RequestIdScanner };
