'use strict';
// The search index's storage: the signatures of the searched nodes and the files of their texts,
// on disk in the index's folder (see search.cjs for the index itself and querying).

const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { scanRange } = require('./searchscan.cjs');

// The index: for each searched node, a signature of 2,048 bits with one bit set for every three
// consecutive characters of its title and body (folded as the case-insensitive match folds
// them). A node can hold the query only when every bit of the query's own triples is set, so a
// query reads the bodies of only the nodes that may hold it. The signatures are kept up to date
// on every change of a node (Workspace.install).
const BLOOM_WORDS = 64;
// A query of one triple found in nearly every page ("the", "and") would read nearly every body,
// and a bloom bit can't tell. For the triples below a signature also has exact bits: one set when
// the title or the body holds the triple, one when the title does, so that such a query counts
// and orders its hits without reading a body.
const EXACT_TRIPLES = (
  'the and ing ion tio ent ati for her ter hat tha ere ate his con res ver all ons nce men ith ted ' +
  'ers pro thi wit are ess not ive was ect rea com eve per int est sta cti ica ist ear ain one our ' +
  'iti rat nte tin ine der ome man pre rom tra whi ave str act ill you but can has who use any new ' +
  'out how may its see two way now had him get set end off old day own run put too why yes few did ago lot ' +
  'ask'
).split(' ');
const EXACT_WORDS = Math.ceil(EXACT_TRIPLES.length / 32);
// Where a signature's exact bits start: those of title or body, then those of the title.
const EXACT_ANY = BLOOM_WORDS;
const EXACT_TITLE = BLOOM_WORDS + EXACT_WORDS;
const SIGNATURE_WORDS = BLOOM_WORDS + 2 * EXACT_WORDS;
// A triple's code ((a << 14) | (b << 7) | c, folded) -> 1 + its place in EXACT_TRIPLES, 0 if none.
const EXACT_CODES = new Uint8Array(1 << 21);
EXACT_TRIPLES.forEach((triple, i) => (EXACT_CODES[(triple.charCodeAt(0) << 14) | (triple.charCodeAt(1) << 7) | triple.charCodeAt(2)] = i + 1));

// A character as the triples see it: ASCII letters in lower case, the two other characters that
// match an ASCII letter case-insensitively (long s, Kelvin sign) as that letter, other ASCII as
// itself; -1 for everything else, which no triple holds.
function fold(code) {
  if (code >= 65 && code <= 90) return code + 32;
  if (code < 128) return code;
  if (code === 0x17f) return 115;
  if (code === 0x212a) return 107;
  return -1;
}

// Sets the bit of every triple of text[start, end) in the signature `words`, going on from the
// two characters before `start` as folded (-1: none); answers the last two, folded. With `title`,
// the text is a title, whose exact bits are set twice. Written out, as it reads every character
// of every page.
function signRange(words, text, start, end, a, b, title = false) {
  for (let i = start; i < end; i++) {
    const code = text.charCodeAt(i);
    const c = code >= 65 && code <= 90 ? code + 32 : code < 128 ? code : fold(code);
    if (a >= 0 && b >= 0 && c >= 0) {
      const triple = (a << 14) | (b << 7) | c;
      const bit = Math.imul(triple, 0x9e3779b1) >>> 21;
      words[bit >>> 5] |= 1 << (bit & 31);
      const exact = EXACT_CODES[triple] - 1;
      if (exact >= 0) {
        words[EXACT_ANY + (exact >>> 5)] |= 1 << (exact & 31);
        if (title) words[EXACT_TITLE + (exact >>> 5)] |= 1 << (exact & 31);
      }
    }
    a = b;
    b = c;
  }
  return [a, b];
}

// The place in EXACT_TRIPLES of a query that is one of them as folded, -1 otherwise.
function exactOf(needle) {
  if (needle.length !== 3) return -1;
  const a = fold(needle.charCodeAt(0));
  const b = fold(needle.charCodeAt(1));
  const c = fold(needle.charCodeAt(2));
  if (a < 0 || b < 0 || c < 0) return -1;
  return EXACT_CODES[(a << 14) | (b << 7) | c] - 1;
}

// Calls `each` with the bit of every triple of `text`.
function forEachTriple(text, each) {
  let a = -1;
  let b = -1;
  for (let i = 0; i < text.length; i++) {
    const c = fold(text.charCodeAt(i));
    if (a >= 0 && b >= 0 && c >= 0) each(Math.imul((a << 14) | (b << 7) | c, 0x9e3779b1) >>> 21);
    a = b;
    b = c;
  }
}

// The searched bodies in plain ASCII, which is nearly every page, are kept on disk rather than in
// memory: each in two files at the same place, as it is (for snippets) and in lower case (what a
// query compares, byte for byte). A query reads the lower-case copies of its candidates a few
// megabytes at a time, from the page cache once the files have been read. The files are only ever
// appended to (a compaction writes new ones), so that the description of them a workspace keeps
// on disk (SearchIndex.savedState) stays true of every text it names until the next one.
// Texts are written in batches of this size.
const WRITE_BATCH = 1024 * 1024;
// Texts replaced since the files were last written whole, past which they are written again
// without them (and past the texts still in use).
const GARBAGE_LIMIT = 32 * 1024 * 1024;

const closeFiles = new FinalizationRegistry((fds) => {
  for (const fd of fds) fs.closeSync(fd);
});

class TextFiles {
  // `dir()`: the folder to make the files in.
  constructor(dir) {
    this.dir = dir;
    this.fds = null;
    // The files' names in `dir()`.
    this.names = null;
    this.end = 0;
    this.garbage = 0;
    this.pending = [];
    this.pendingAt = 0;
    this.pendingBytes = 0;
    // Batches that could not be written (a full or failing disk), kept in memory instead; once
    // one fails, texts are no longer given to the files.
    this.spilled = [];
    this.failed = false;
  }

  // {fds, names} of two new files in `dir`, or null.
  static openIn(dir) {
    const stem = `texts-${crypto.randomUUID()}`;
    const fds = [];
    const names = [];
    for (let i = 0; i < 2; i++) {
      const fd = openNew(dir, `${stem}-${i}`);
      if (fd === null) {
        for (const open of fds) fs.closeSync(open);
        return null;
      }
      fds.push(fd);
      names.push(`${stem}-${i}`);
    }
    return { fds, names };
  }

  // Goes on with the files `names` in `dir()`, whose texts end at `end`; false when they can't
  // be opened or are shorter than that.
  adopt(names, end, garbage) {
    const fds = [];
    try {
      for (const name of names) {
        fds.push(fs.openSync(path.join(this.dir(), name), 'r+'));
        if (fs.fstatSync(fds.at(-1)).size < end) throw new Error('search texts cut short');
      }
    } catch {
      for (const fd of fds) fs.closeSync(fd);
      return false;
    }
    this.fds = fds;
    this.names = [...names];
    closeFiles.register(this, this.fds, this);
    this.end = end;
    this.garbage = garbage;
    return true;
  }

  // Whether the files can be used; made at the first text (a folder not made yet is tried again
  // at the next).
  usable() {
    if (this.failed) return false;
    if (this.fds === null && this.dir !== null) {
      const opened = TextFiles.openIn(this.dir());
      if (opened !== null) {
        ({ fds: this.fds, names: this.names } = opened);
        closeFiles.register(this, this.fds, this);
      }
    }
    return this.fds !== null;
  }

  // Keeps an ASCII `text`; answers where it is: {at, length}.
  add(text) {
    const length = text.length;
    const place = { at: this.end, length };
    if (length === 0) return place;
    if (this.pendingBytes === 0) this.pendingAt = this.end;
    this.pending.push(text);
    this.pendingBytes += length;
    this.end += length;
    if (this.pendingBytes >= WRITE_BATCH) this.flush();
    return place;
  }

  flush() {
    if (this.pendingBytes === 0) return;
    const text = this.pending.join('');
    this.pending = [];
    this.pendingBytes = 0;
    const bytes = Buffer.from(text, 'latin1');
    const lower = Buffer.from(text.toLowerCase(), 'latin1');
    try {
      writeAll(this.fds[0], bytes, this.pendingAt);
      writeAll(this.fds[1], lower, this.pendingAt);
    } catch {
      // A search must never stop a save or the core: the batch stays here, and reads look here.
      this.spilled.push({ at: this.pendingAt, texts: [bytes, lower] });
      this.failed = true;
    }
  }

  // Fills `chunk` with the bytes from `from` in the file `which`, and from the batches kept in
  // memory where they lie.
  fill(which, chunk, from) {
    let done = 0;
    while (done < chunk.length) {
      const read = fs.readSync(this.fds[which], chunk, done, chunk.length - done, from + done);
      if (read === 0) break;
      done += read;
    }
    if (this.spilled.length === 0) {
      if (done < chunk.length) throw new Error('search text cut short');
      return;
    }
    chunk.fill(0, done);
    for (const batch of this.spilled) {
      const bytes = batch.texts[which];
      const low = Math.max(from, batch.at);
      const high = Math.min(from + chunk.length, batch.at + bytes.length);
      if (low < high) bytes.copy(chunk, low - from, low - batch.at, high - batch.at);
    }
  }

  // A text kept before is no longer used.
  release(place) {
    this.garbage += place.length;
  }

  // The bytes of `place` in the file `which` (0: as written, 1: lower case).
  read(place, which) {
    this.flush();
    const bytes = Buffer.allocUnsafe(place.length);
    this.fill(which, bytes, place.at);
    return bytes;
  }

  // Calls `found(i)` for every i in `list` whose text (at[i], length[i]) holds `needle` (bytes) in
  // its lower-case copy, in the order of the texts in the files. `pool`: threads to share the
  // reading with (ScanPool).
  scan(list, at, length, needle, found, pool = null) {
    this.flush();
    const count = list.length;
    // Texts are mostly written in the order of their slots, so the list is often in order already.
    let order = list;
    for (let k = 1; k < count; k++) {
      if (at[list[k]] < at[list[k - 1]]) {
        order = list.slice().sort((a, b) => at[a] - at[b]);
        break;
      }
    }
    let bytes = 0;
    for (let k = 0; k < count; k++) bytes += length[order[k]];
    // Batches kept in memory (a failing disk) are read on this thread only.
    const space = pool !== null && this.spilled.length === 0 ? pool.space(count, bytes) : null;
    const from = space?.at ?? new Float64Array(count);
    const lengths = space?.length ?? new Float64Array(count);
    const marks = space?.marks ?? new Uint8Array(count);
    for (let k = 0; k < count; k++) {
      from[k] = at[order[k]];
      lengths[k] = length[order[k]];
    }
    if (space !== null) pool.scan(this.fds[1], count, needle);
    else scanRange(from, lengths, 0, count, needle, marks, (chunk, at) => this.fill(1, chunk, at), Buffer.alloc(0));
    for (let k = 0; k < count; k++) if (marks[k] === 1) found(order[k]);
  }

  // Writes the texts of `places` again one after another in new files, without the ones released.
  compact(places) {
    this.flush();
    const opened = TextFiles.openIn(this.dir());
    if (opened === null) return false;
    const fresh = opened.fds;
    const order = places.slice().sort((a, b) => a.at - b.at);
    let end = 0;
    try {
      for (const place of order) {
        if (place.length === 0) continue;
        for (let which = 0; which < 2; which++) writeAll(fresh[which], this.read(place, which), end);
        place.at = end;
        end += place.length;
      }
    } catch {
      // The files as they were still hold every text.
      for (const fd of fresh) fs.closeSync(fd);
      for (const name of opened.names) fs.rmSync(path.join(this.dir(), name), { force: true });
      return false;
    }
    this.spilled = [];
    this.names = opened.names;
    for (const fd of this.fds) fs.closeSync(fd);
    closeFiles.unregister(this);
    this.fds = fresh;
    closeFiles.register(this, this.fds, this);
    this.end = end;
    this.garbage = 0;
    return true;
  }
}

function writeAll(fd, bytes, at) {
  for (let done = 0; done < bytes.length; ) done += fs.writeSync(fd, bytes, done, bytes.length - done, at + done);
}

// A new file `name` in the folder `dir` (made if missing, in a folder that must be there), open
// for reading and writing, or null.
function openNew(dir, name) {
  try {
    if (!fs.existsSync(dir)) fs.mkdirSync(dir);
    return fs.openSync(path.join(dir, name), 'wx+', 0o600);
  } catch {
    return null;
  }
}

// Fills `view` (any typed array) with the bytes of `fd` from `from`; zeros past the file's end.
function readInto(fd, view, from) {
  const bytes = new Uint8Array(view.buffer, view.byteOffset, view.byteLength);
  let done = 0;
  while (done < bytes.length) {
    const read = fs.readSync(fd, bytes, done, bytes.length - done, from + done);
    if (read === 0) break;
    done += read;
  }
  bytes.fill(0, done);
}

// The signatures, kept on disk like the texts: a workspace of 50,000 pages has 12 MB of them, and
// a query reads a few of each node's 64 words. A slot's words are written again only when its node
// changes or the slot is given to another node. The file is laid out in blocks of `blockSlots`
// slots, each holding one word of every slot in the block together, then the next word, so that
// a query reads per block only the words its triples fall in. Signatures made since the last
// write wait in memory and are written before the next query. Without the file (no folder to make
// it in, or a disk that refuses it) the blocks are kept in memory, laid out the same way.
const BLOCK_SLOTS = 4096;
// The nodes a description of the index reads between two turns of the loop (savedStateInSteps).
const DESCRIBED_AT_A_TIME = 20000;
// Signatures waiting past this many are written at once.
const WAITING_LIMIT = 1024;
// A block with at most this many waiting is written word by word rather than whole.
const FEW_WAITING = 8;

class Signatures {
  constructor(dir, blockSlots = BLOCK_SLOTS) {
    this.dir = dir;
    this.blockSlots = blockSlots;
    this.fd = null;
    this.name = null;
    // The blocks in memory (Uint32Array each) once the file is not used.
    this.blocks = dir === null ? [] : null;
    this.waiting = new Map();
  }

  // Keeps `words` (SIGNATURE_WORDS of them) as the signature of `slot`.
  set(slot, words) {
    if (this.blocks === null && this.fd === null) {
      const name = `signatures-${crypto.randomUUID()}`;
      this.fd = openNew(this.dir(), name);
      if (this.fd === null) this.blocks = [];
      else {
        this.name = name;
        closeFiles.register(this, [this.fd], this);
      }
    }
    if (this.blocks !== null) {
      this.place(slot, words);
      return;
    }
    this.waiting.set(slot, words);
    if (this.waiting.size >= WAITING_LIMIT) this.flush();
  }

  // Goes on with the file `name` in `dir()`, which must hold every word of the slots below
  // `slots`; false when it doesn't.
  adopt(name, slots) {
    if (this.blocks !== null || this.fd !== null) return false;
    let fd = null;
    try {
      fd = fs.openSync(path.join(this.dir(), name), 'r+');
      const n = this.blockSlots;
      const last = slots - 1;
      const b = Math.floor(last / n);
      if (slots > 0 && fs.fstatSync(fd).size < ((b * SIGNATURE_WORDS + SIGNATURE_WORDS - 1) * n + (last - b * n) + 1) * 4) throw new Error('signatures cut short');
    } catch {
      if (fd !== null) fs.closeSync(fd);
      return false;
    }
    this.fd = fd;
    this.name = name;
    closeFiles.register(this, [this.fd], this);
    return true;
  }

  // Puts a signature into the blocks in memory.
  place(slot, words) {
    const n = this.blockSlots;
    const b = Math.floor(slot / n);
    const block = (this.blocks[b] ??= new Uint32Array(SIGNATURE_WORDS * n));
    for (let w = 0, at = slot - b * n; w < SIGNATURE_WORDS; w++, at += n) block[at] = words[w];
  }

  // Writes the waiting signatures into the file; one that cannot be written moves every
  // signature into memory.
  flush() {
    if (this.waiting.size === 0) return;
    const n = this.blockSlots;
    const byBlock = new Map();
    for (const slot of this.waiting.keys()) {
      const b = Math.floor(slot / n);
      let slots = byBlock.get(b);
      if (slots === undefined) byBlock.set(b, (slots = []));
      slots.push(slot);
    }
    try {
      for (const [b, slots] of byBlock) {
        const from = b * SIGNATURE_WORDS * n * 4;
        if (slots.length <= FEW_WAITING) {
          const word = new Uint32Array(1);
          for (const slot of slots) {
            const words = this.waiting.get(slot);
            for (let w = 0; w < SIGNATURE_WORDS; w++) {
              word[0] = words[w];
              writeAll(this.fd, new Uint8Array(word.buffer), from + (w * n + slot - b * n) * 4);
            }
          }
          continue;
        }
        const block = new Uint32Array(SIGNATURE_WORDS * n);
        readInto(this.fd, block, from);
        for (const slot of slots) {
          const words = this.waiting.get(slot);
          for (let w = 0, at = slot - b * n; w < SIGNATURE_WORDS; w++, at += n) block[at] = words[w];
        }
        writeAll(this.fd, new Uint8Array(block.buffer), from);
      }
    } catch {
      this.toMemory();
      return;
    }
    this.waiting.clear();
  }

  // The disk refused a write: the blocks come into memory, with the waiting signatures. A block
  // that cannot be read back lets its every slot hold anything (the texts still decide).
  toMemory() {
    const n = this.blockSlots;
    let size = 0;
    try {
      size = fs.fstatSync(this.fd).size;
    } catch {
      // Nothing to read back: the waiting signatures are all there is.
    }
    this.blocks = [];
    for (let b = 0; b * SIGNATURE_WORDS * n * 4 < size; b++) {
      const block = new Uint32Array(SIGNATURE_WORDS * n);
      try {
        readInto(this.fd, block, b * SIGNATURE_WORDS * n * 4);
      } catch {
        block.fill(0xffffffff);
        // Nor can its exact bits be trusted.
        this.unsure = true;
      }
      this.blocks[b] = block;
    }
    for (const [slot, words] of this.waiting) this.place(slot, words);
    this.waiting.clear();
    fs.closeSync(this.fd);
    closeFiles.unregister(this);
    this.fd = null;
    this.name = null;
  }

  // Calls `each(slot, inTitle)` for every slot below `used` whose title or body holds the triple
  // EXACT_TRIPLES[exact], with whether its title does.
  forExact(used, exact, each) {
    this.flush();
    const n = this.blockSlots;
    const any = EXACT_ANY + (exact >>> 5);
    const title = EXACT_TITLE + (exact >>> 5);
    const bit = 1 << (exact & 31);
    const columns = this.blocks === null ? new Uint32Array(2 * n) : null;
    for (let b = 0; b * n < used; b++) {
      const count = Math.min(n, used - b * n);
      let block = columns;
      let anyAt = 0;
      let titleAt = n;
      if (columns === null) {
        block = this.blocks[b];
        if (block === undefined) continue;
        anyAt = any * n;
        titleAt = title * n;
      } else {
        readInto(this.fd, columns.subarray(0, count), (b * SIGNATURE_WORDS + any) * n * 4);
        readInto(this.fd, columns.subarray(n, n + count), (b * SIGNATURE_WORDS + title) * n * 4);
      }
      for (let i = 0; i < count; i++) if ((block[anyAt + i] & bit) !== 0) each(b * n + i, (block[titleAt + i] & bit) !== 0);
    }
  }

  // Calls `each(slot)` for every slot below `used` whose signature has every bit of `masks` (word
  // -> the bits wanted in it).
  forMatching(used, masks, each) {
    this.flush();
    const n = this.blockSlots;
    const words = [...masks.keys()];
    const wanted = [...masks.values()];
    const columns = this.blocks === null ? new Uint32Array(words.length * n) : null;
    for (let b = 0; b * n < used; b++) {
      const count = Math.min(n, used - b * n);
      let block = columns;
      // Where each word's column starts in `block`.
      const starts = words.map((word, c) => (columns === null ? word * n : c * n));
      if (columns === null) {
        block = this.blocks[b];
        if (block === undefined) continue;
      } else {
        words.forEach((word, c) => readInto(this.fd, columns.subarray(c * n, c * n + count), (b * SIGNATURE_WORDS + word) * n * 4));
      }
      next: for (let i = 0; i < count; i++) {
        for (let c = 0; c < starts.length; c++) if ((block[starts[c] + i] & wanted[c]) !== wanted[c]) continue next;
        each(b * n + i);
      }
    }
  }
}

// The description of the index a workspace keeps on disk (SearchIndex.savedState), in the index's
// folder.
const SAVED_NAME = 'index';
// 2: signatures with exact bits (SIGNATURE_WORDS words).
const SAVED_VERSION = 2;

// A name the description may give one of its files: one in the index's folder.
const isFileName = (name) => typeof name === 'string' && /^[a-z]+-[0-9a-f-]+$/.test(name);

// Removes every file in `dir` whose name `keep` doesn't hold.
function removeOthers(dir, keep) {
  let names = [];
  try {
    names = fs.readdirSync(dir);
  } catch {
    return;
  }
  for (const name of names) {
    if (keep.has(name)) continue;
    try {
      fs.rmSync(path.join(dir, name), { force: true });
    } catch {
      // Gone at the next start that uses nothing of the folder.
    }
  }
}

module.exports = {
  BLOOM_WORDS,
  EXACT_TRIPLES,
  EXACT_WORDS,
  EXACT_ANY,
  EXACT_TITLE,
  SIGNATURE_WORDS,
  EXACT_CODES,
  fold,
  signRange,
  exactOf,
  forEachTriple,
  WRITE_BATCH,
  GARBAGE_LIMIT,
  closeFiles,
  TextFiles,
  writeAll,
  openNew,
  readInto,
  BLOCK_SLOTS,
  DESCRIBED_AT_A_TIME,
  WAITING_LIMIT,
  FEW_WAITING,
  Signatures,
  SAVED_NAME,
  SAVED_VERSION,
  isFileName,
  removeOthers,
};
