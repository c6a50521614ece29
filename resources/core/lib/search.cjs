'use strict';
// Case-insensitive search over the live pages, notes and sources of a workspace. Title matches
// come first, then body matches; each group is ordered by title, then id, so the same query over
// the same workspace always answers in the same order.

const fs = require('node:fs');
const path = require('node:path');
const { RawJSON } = require('./wire.cjs');
const { UserError } = require('./errors.cjs');
const crypto = require('node:crypto');
const { ScanPool } = require('./searchscan.cjs');
// The index's files and their description on disk: searchfiles.cjs, searchsaved.cjs.
const {
  EXACT_TRIPLES,
  SIGNATURE_WORDS,
  signRange,
  exactOf,
  forEachTriple,
  GARBAGE_LIMIT,
  closeFiles,
  TextFiles,
  BLOCK_SLOTS,
  DESCRIBED_AT_A_TIME,
  Signatures,
  SAVED_NAME,
  SAVED_VERSION,
  isFileName,
  removeOthers,
} = require('./searchfiles.cjs');
const { DESCRIBED, KIND_CODES, DescribedNodes, DescribedNode, parseSaved, ADOPTED_AT_A_TIME, digestInSteps, drain } = require('./searchsaved.cjs');

const SEARCHED_KINDS = new Set(['page', 'note', 'source']);
const BEFORE = 60;
const AFTER = 100;

// The longest query, in UTF-16 code units: what the application's search field holds.
const MAX_QUERY_LENGTH = 32767;
const QUERY_TOO_LONG = 'This search is too long. Search for at most 32,767 characters.';
const collapse = (text) => text.replace(/\s+/g, ' ');

// Moves a cut that would split a surrogate pair to the pair's start.
function safeCut(text, index) {
  if (index > 0 && index < text.length) {
    const code = text.charCodeAt(index);
    if (code >= 0xdc00 && code <= 0xdfff) return index - 1;
  }
  return index;
}

function snippetAround(body, index, length) {
  if (index < 0) {
    const end = safeCut(body, Math.min(body.length, BEFORE + AFTER));
    return collapse(body.slice(0, end)).trim() + (end < body.length ? '…' : '');
  }
  const start = safeCut(body, Math.max(0, index - BEFORE));
  const end = safeCut(body, Math.min(body.length, index + length + AFTER));
  let text = collapse(body.slice(start, end));
  if (start > 0) text = '…' + text.trimStart();
  if (end < body.length) text = text.trimEnd() + '…';
  return text.trim();
}

// The body of a node loaded from the node index is read from its file when first asked for.
function bodyIfRead(record) {
  const property = Object.getOwnPropertyDescriptor(record, 'body');
  return property && 'value' in property ? property.value : undefined;
}

// A body that cannot be read (a damaged node file) leaves only the title to search.
function readableBody(record) {
  try {
    return record.body;
  } catch {
    return '';
  }
}

const compareHits = (a, b) =>
  a.title < b.title ? -1 : a.title > b.title ? 1 : a.id < b.id ? -1 : a.id > b.id ? 1 : 0;

// The longest stretch the index is made in before a request waiting behind it is answered.
const BUILD_SLICE_MS = 8;
// Texts longer than this (in UTF-16 code units) are signed between requests, a piece this long at
// a time.
const LONG_TEXT = 256 * 1024;

let holdBuilding = () => false;

// What makes every search index build wait (see SearchIndex.build).
function holdBuildsWhile(predicate) {
  holdBuilding = predicate;
}

class SearchIndex {
  // `dir()`: the folder for the files of texts (TextFiles), none: texts kept in memory. `peek`:
  // the body of a node without keeping it on the node when it is still to be read from disk.
  constructor({ dir = null, peek = (record) => record.body, blockSlots = BLOCK_SLOTS } = {}) {
    this.slots = new Map();
    this.ids = [];
    // The files live in a folder of their own in `dir()`.
    this.dir = dir === null ? null : () => path.join(dir(), 'search');
    this.texts = new TextFiles(this.dir);
    this.signatures = new Signatures(this.dir, blockSlots);
    this.bodyOf = (record) => {
      try {
        return peek(record);
      } catch {
        return '';
      }
    };
    // Per slot, the node as stored now and what a query reads of it, so that a query goes through
    // the slots without looking each node up by its id: the title folded, made at the first query
    // that reads it; the body's place in the files (length -1: the body is in `inMemory`, with
    // its folded copy once a query made it). Typed arrays and titles folded in one go at a query,
    // rather than an object per node made between the bodies read at start, leave the heap in
    // few pages once those bodies are gone.
    this.records = [];
    this.titles = [];
    this.inMemory = new Map();
    this.free = [];
    this.capacity = 1024;
    this.at = new Float64Array(this.capacity);
    this.length = new Float64Array(this.capacity);
    this.used = 0;
    // Nodes whose signature is still to be made (loaded at start): they may hold anything.
    this.later = new Map();
    // Counts the changes of the slots, their signatures and texts; the count the description on
    // disk was made at (savedState), with the node index's token it was made for.
    this.changes = 0;
    this.saved = null;
  }

  // Keeps the signature of `record` (a node as stored now; `previous` the one it replaces). With
  // `later`, the signature is made by catchUp, so that a start is not held up by every body; so is
  // a long text's, a piece at a time between requests.
  update(record, previous, later = false) {
    if (!SEARCHED_KINDS.has(record.kind)) {
      this.later.delete(record.id);
      this.remove(record.id);
      return;
    }
    if (later) {
      this.remove(record.id);
      this.later.set(record.id, record);
      return;
    }
    this.later.delete(record.id);
    const slot = this.slots.get(record.id);
    // A body not yet read from disk is not read now: its file may already hold the new text.
    const before = previous && bodyIfRead(previous);
    if (slot !== undefined && previous && previous.title === record.title && before !== undefined && before === this.bodyOf(record)) {
      this.records[slot] = record;
      this.changes++;
      return;
    }
    if (this.bodyOf(record).length > LONG_TEXT) {
      this.remove(record.id);
      this.later.set(record.id, record);
      this.build();
      return;
    }
    this.signNow(record);
  }

  // Makes the signature of `record`, a long text's as far as `until` allows, kept aside until it
  // is whole; answers whether it is done.
  signNow(record, until = Infinity) {
    if (!SEARCHED_KINDS.has(record.kind)) {
      this.remove(record.id);
      return true;
    }
    let step = this.step;
    if (step?.record !== record) {
      step = this.step = { record, text: nfc(this.bodyOf(record)), words: new Uint32Array(SIGNATURE_WORDS), at: 0, a: -1, b: -1 };
    }
    while (step.at < step.text.length) {
      const end = Math.min(step.text.length, step.at + LONG_TEXT);
      [step.a, step.b] = signRange(step.words, step.text, step.at, end, step.a, step.b);
      step.at = end;
      if (step.at < step.text.length && performance.now() > until) return false;
    }
    this.step = null;
    const title = nfc(record.title);
    signRange(step.words, title, 0, title.length, -1, -1, true);
    const slot = this.slots.get(record.id) ?? this.allocate(record.id);
    this.signatures.set(slot, step.words);
    this.changes++;
    this.records[slot] = record;
    this.release(slot);
    // The body is kept now too, while its text is at hand: ASCII in the files, the rest in memory.
    const body = step.text;
    if (!NON_ASCII.test(body) && this.texts.usable()) {
      const place = this.texts.add(body);
      this.at[slot] = place.at;
      this.length[slot] = place.length;
    } else {
      this.length[slot] = -1;
      this.inMemory.set(slot, { title: undefined, body, folded: undefined });
    }
    if (this.texts.garbage > GARBAGE_LIMIT && this.texts.garbage > this.texts.end - this.texts.garbage) this.compact();
    return true;
  }

  release(slot) {
    if (this.length[slot] > 0) this.texts.release({ at: this.at[slot], length: this.length[slot] });
    this.length[slot] = 0;
    this.titles[slot] = undefined;
    this.inMemory.delete(slot);
  }

  // The node in `slot`; one taken early (adoptEarly) is made when first asked for.
  recordAt(slot) {
    const record = this.records[slot];
    if (record !== DESCRIBED) return record;
    const described = this.described.at(slot);
    this.records[slot] = described;
    return described;
  }

  titleAt(slot) {
    let title = this.titles[slot];
    if (title === undefined) title = this.titles[slot] = foldCase(nfc(this.recordAt(slot).title));
    return title;
  }

  // What a query reads of the node in `slot`: {title, body, folded} (body null: {at, length} in
  // the files); an entry in memory is kept, with its folded copy.
  entryAt(slot) {
    const title = this.titleAt(slot);
    if (this.length[slot] >= 0) return { title, body: null, folded: undefined, at: this.at[slot], length: this.length[slot] };
    const entry = this.inMemory.get(slot);
    entry.title = title;
    // A body found at start in the description on disk is read when first needed.
    entry.body ??= nfc(this.bodyOf(this.recordAt(slot)));
    return entry;
  }

  compact() {
    this.changes++;
    const slots = [];
    for (let slot = 0; slot < this.used; slot++) if (this.records[slot] !== undefined && this.length[slot] > 0) slots.push(slot);
    const places = slots.map((slot) => ({ at: this.at[slot], length: this.length[slot] }));
    if (!this.texts.compact(places)) return;
    slots.forEach((slot, i) => (this.at[slot] = places[i].at));
  }

  allocate(id) {
    let slot = this.free.pop();
    if (slot === undefined) {
      slot = this.used++;
      if (this.used > this.capacity) {
        this.capacity *= 2;
        const grow = (array) => {
          const grown = new array.constructor((array.length / (this.capacity / 2)) * this.capacity);
          grown.set(array);
          return grown;
        };
        this.at = grow(this.at);
        this.length = grow(this.length);
      }
    }
    this.slots.set(id, slot);
    this.ids[slot] = id;
    return slot;
  }

  // Makes the signatures left for later, for at most `budgetMs` (all of them without); answers
  // whether any is left.
  catchUp(budgetMs) {
    const until = budgetMs === undefined ? Infinity : performance.now() + budgetMs;
    let done = 0;
    for (const [id, record] of this.later) {
      if (++done % 64 === 0 && performance.now() > until) break;
      if (!this.signNow(record, until)) break;
      this.later.delete(id);
    }
    return this.later.size > 0;
  }

  // Makes the signatures left for later in slices of a few milliseconds, with requests answered
  // between them; resolves once none is left. One build runs at a time. It waits while
  // holdBuilding says so (a large reply leaving: a pipe takes it in turns of the loop, and a
  // slice in each turn would spread a snapshot of 10 MB over a second).
  build() {
    if (this.later.size === 0) return Promise.resolve();
    this.building ??= new Promise((resolve) => {
      const step = () => {
        if (!this.stopped && (holdBuilding() || this.scans > 0)) {
          setTimeout(step, 1);
          return;
        }
        if (!this.stopped && this.catchUp(BUILD_SLICE_MS)) {
          setImmediate(step);
          return;
        }
        this.building = null;
        resolve();
      };
      setImmediate(step);
    });
    return this.building;
  }

  // The core is ending: a build under way goes no further, so that it doesn't keep the process
  // alive; what is left is made at the next start.
  stopBuilding() {
    this.stopped = true;
  }

  remove(id) {
    if (this.step?.record.id === id) this.step = null;
    const slot = this.slots.get(id);
    if (slot === undefined) return;
    this.slots.delete(id);
    this.ids[slot] = undefined;
    this.records[slot] = undefined;
    this.release(slot);
    this.free.push(slot);
    this.changes++;
  }

  // The description of the index the workspace keeps on disk beside its node index, whose token
  // it names: for every signed node its slot, the place of its text and its revision, and the
  // files those are in. It is true of the files as long as they are not changed other than as
  // they are (texts appended, a slot's words written again only when its node changes, which
  // the node index's log then names). Null when the index isn't on disk (kept in memory).
  // {bytes, files, changes}; the caller makes `files` durable before it writes `bytes`.
  // With every node signed ("complete"), each node's title, kind and trash state go with it, so
  // that a start searches from the description alone while it reads the nodes (adoptEarly).
  savedState(token) {
    return drain(this.savedStateInSteps(token));
  }

  // savedState a part at a time, yielding {} between parts, so that requests are answered
  // meanwhile (at 250,000 nodes it takes over half a second). It describes the index as it was at
  // the call; when the index changed while it was read, it answers null (the description is made
  // at a later quiet spell).
  *savedStateInSteps(token, sliceNodes = DESCRIBED_AT_A_TIME) {
    if (this.dir === null || this.texts.failed || this.signatures.blocks !== null) return null;
    this.texts.flush();
    this.signatures.flush();
    if (this.signatures.blocks !== null) return null;
    const count = this.slots.size;
    const ids = [];
    const slots = new Int32Array(count);
    const at = new Float64Array(count);
    const length = new Float64Array(count);
    const revisions = new Float64Array(count);
    const complete = this.later.size === 0;
    const titles = [];
    const flags = new Uint8Array(complete ? count : 0);
    const changesAtStart = this.changes;
    let i = 0;
    for (const [id, slot] of this.slots) {
      if (i > 0 && i % sliceNodes === 0) {
        yield {};
        if (this.changes !== changesAtStart) return null;
      }
      ids.push(id);
      if (complete) {
        const record = this.records[slot];
        titles.push(record.title);
        flags[i] = KIND_CODES.get(record.kind) | (record.deleted === 0 ? 0 : 4);
      }
      slots[i] = slot;
      at[i] = this.at[slot];
      length[i] = this.length[slot];
      revisions[i] = this.records[slot].revision;
      i++;
    }
    const described = {
      used: this.used,
      blockSlots: this.signatures.blockSlots,
      signatures: this.signatures.name,
      texts: this.texts.names === null || this.texts.names === undefined ? this.texts.names : [...this.texts.names],
      end: this.texts.end,
      garbage: this.texts.garbage,
    };
    const changes = changesAtStart;
    const names = [described.signatures, ...(described.texts ?? [])].filter((name) => name !== null);
    const files = names.map((name) => path.join(this.dir(), name));
    yield {};
    const nodes = complete ? yield* DescribedNodes.bytesInSteps(ids, titles, flags, sliceNodes) : null;
    // The payload as pieces, hashed one at a time: a copy of the whole joined would cost as much.
    const pieces = [];
    for (let from = 0; from < count || from === 0; from += sliceNodes) {
      yield {};
      const part = ids.slice(from, from + sliceNodes).map((id) => JSON.stringify(id)).join(',');
      const last = from + sliceNodes >= count;
      pieces.push(Buffer.from(`${from === 0 ? '[' : ','}${part}${last ? ']\n' : ''}`, 'utf8'));
    }
    pieces.push(...[slots, at, length, revisions].map((a) => Buffer.from(a.buffer)));
    if (nodes !== null) pieces.push(nodes);
    const hash = crypto.createHash('sha256');
    for (const piece of pieces) {
      yield {};
      hash.update(piece);
    }
    const head = {
      version: SAVED_VERSION,
      token,
      count,
      complete,
      ...(nodes === null ? {} : { nodes: nodes.length }),
      ...described,
      digest: hash.digest('hex'),
    };
    return {
      bytes: [Buffer.from(`${JSON.stringify(head)}\n`), ...pieces],
      files,
      names,
      token,
      changes,
    };
  }

  // Whether the description on disk is not that of the index now, for a node index of `token`.
  unsaved(token) {
    return this.saved?.token !== token || this.saved.changes !== this.changes;
  }

  // The description `state` (savedState) is on disk: the files it doesn't name, nor the index
  // uses now, go.
  savedAs(state) {
    this.saved = { token: state.token, changes: state.changes };
    const keep = new Set([SAVED_NAME, ...state.names, this.signatures.name, ...(this.texts.names ?? [])]);
    removeOthers(this.dir(), keep);
  }

  // Takes the signatures and texts of the nodes still to be signed (those loaded at start) from
  // the description on disk (`bytes`, for the node index of `token`), for every node whose
  // revision is the one described and that `trusted` lets through; the rest are signed as usual.
  // A description that is damaged, of another node index, or whose files are missing or cut short
  // is not used, and its files go. Answers how many nodes were taken.
  adopt(bytes, token, trusted = () => true) {
    return drain(this.adoptInSteps(bytes, token, trusted));
  }

  // adopt a part at a time: yields {} between parts (a start answers requests between them; at
  // 250,000 pages the whole takes most of a second). Nothing else may use the index meanwhile.
  *adoptInSteps(bytes, token, trusted = () => true) {
    const taken = this.dir !== null && bytes !== null ? yield* this.adoptFrom(bytes, token, trusted) : 0;
    if (taken === 0 && this.dir !== null) {
      // Nothing of it is used: what the index writes from now on goes into new files.
      removeOthers(this.dir(), new Set([...[this.signatures.name, ...(this.texts.names ?? [])].filter((name) => name !== null)]));
    }
    return taken;
  }

  *adoptFrom(bytes, token, trusted) {
    if (this.slots.size > 0 || this.texts.fds !== null || this.signatures.fd !== null) return 0;
    const saved = parseSaved(bytes, token, this.signatures.blockSlots, true, yield* digestInSteps(bytes));
    if (saved === null) return 0;
    yield {};
    const { ids, revisions } = saved;
    return yield* this.adoptParsedInSteps(saved, token, (i, slot) => {
      const id = ids[i];
      const record = this.later.get(id);
      if (record === undefined || record.revision !== revisions[i] || !SEARCHED_KINDS.has(record.kind) || !trusted(id)) return undefined;
      this.later.delete(id);
      this.slots.set(id, slot);
      this.ids[slot] = id;
      return record;
    });
  }

  // For a search while the nodes are still being read at start: the index as the description
  // (`bytes`, for the node index of `token`) has it, each node as described (its title, kind,
  // trash state and revision), when it describes every node the index held; false otherwise.
  // The nodes `stale` names (the node index's log: changed since, maybe since the description too)
  // are left out; a search takes them as they are now (searchEarly). Nothing changes a node while
  // they are read, so the index only reads.
  adoptEarly(bytes, token, stale = new Set()) {
    if (this.dir === null || this.slots.size > 0 || this.later.size > 0) return false;
    // The ids are read from the nodes' texts, a node at a time, as a search needs them.
    const saved = parseSaved(bytes, token, this.signatures.blockSlots, false);
    if (saved === null || saved.head.complete !== true || saved.nodes === null) return false;
    const nodes = DescribedNodes.of(saved.nodes, saved.head.count);
    if (nodes === null) return false;
    const { revisions } = saved;
    // Each node's record is made when a search first asks for it (recordAt).
    const described = new Int32Array(saved.head.used);
    this.described = { at: (slot) => new DescribedNode(nodes, described[slot], revisions[described[slot]]) };
    const left = nodes.placesOf(stale);
    const take = (i, slot) => {
      if (left.has(i)) return undefined;
      described[slot] = i;
      return DESCRIBED;
    };
    if (this.adoptParsed(saved, token, take) === saved.head.count - left.size) return true;
    this.close();
    return false;
  }

  // Lets go of the files without touching them (an index that only read them).
  close() {
    for (const fd of [...(this.texts.fds ?? []), ...(this.signatures.fd === null ? [] : [this.signatures.fd])]) fs.closeSync(fd);
    closeFiles.unregister(this.texts);
    closeFiles.unregister(this.signatures);
    this.texts = new TextFiles(this.dir);
    this.signatures = new Signatures(this.dir, this.signatures.blockSlots);
    this.slots.clear();
    this.later.clear();
    this.inMemory.clear();
    this.used = 0;
  }

  // Takes the nodes of a parsed description (parseSaved) that `take(i, slot)` gives a record for.
  adoptParsed(saved, token, take) {
    return drain(this.adoptParsedInSteps(saved, token, take));
  }

  // adoptParsed, yielding {} every ADOPTED_AT_A_TIME nodes.
  *adoptParsedInSteps({ head, slots, at, length }, token, take) {
    const count = head.count;
    let used = 0;
    let textEnd = 0;
    for (let i = 0; i < count; i++) {
      if (!(slots[i] >= 0 && slots[i] < head.used) || !(length[i] >= -1) || !(at[i] >= 0)) return 0;
      used = Math.max(used, slots[i] + 1);
      if (length[i] > 0) textEnd = Math.max(textEnd, at[i] + length[i]);
    }
    if (textEnd > head.end) return 0;
    const hasTexts = Array.isArray(head.texts) && head.texts.length === 2 && head.texts.every(isFileName);
    if (!hasTexts && textEnd > 0) return 0;
    if (count > 0 && !(isFileName(head.signatures) && this.signatures.adopt(head.signatures, used))) return 0;
    if (hasTexts && !this.texts.adopt(head.texts, head.end, head.garbage)) return this.forgetAdopted();
    while (this.capacity < head.used) this.capacity *= 2;
    this.at = new Float64Array(this.capacity);
    this.length = new Float64Array(this.capacity);
    this.used = head.used;
    // Filled in the description's order, not the slots': made whole first, so that they stay
    // plain arrays.
    this.ids = new Array(head.used).fill(undefined);
    this.records = new Array(head.used).fill(undefined);
    const taken = new Uint8Array(head.used);
    let takenCount = 0;
    let unused = 0;
    for (let i = 0; i < count; i++) {
      if (i % ADOPTED_AT_A_TIME === ADOPTED_AT_A_TIME - 1) yield {};
      const slot = slots[i];
      if (taken[slot] === 1) return this.forgetAdopted();
      const record = take(i, slot);
      if (record === undefined) {
        if (length[i] > 0) unused += length[i];
        continue;
      }
      taken[slot] = 1;
      takenCount++;
      this.records[slot] = record;
      this.at[slot] = at[i];
      this.length[slot] = length[i];
      if (length[i] < 0) this.inMemory.set(slot, { title: undefined, body: undefined, folded: undefined });
    }
    this.free = [];
    for (let slot = this.used - 1; slot >= 0; slot--) if (taken[slot] === 0) this.free.push(slot);
    this.texts.garbage += unused;
    // A description without its nodes' texts (written before they were kept, or with nodes left
    // to sign) is written again at the next quiet spell, so that the next start searches early.
    this.saved = head.complete === true && head.nodes !== undefined ? { token, changes: this.changes } : null;
    return takenCount;
  }

  // A description that names one slot twice: nothing of it is kept.
  forgetAdopted() {
    for (const [id, slot] of this.slots) {
      this.later.set(id, this.records[slot]);
      this.records[slot] = undefined;
      this.ids[slot] = undefined;
    }
    this.slots.clear();
    this.inMemory.clear();
    this.used = 0;
    this.free = [];
    for (const fd of [...(this.texts.fds ?? []), ...(this.signatures.fd === null ? [] : [this.signatures.fd])]) fs.closeSync(fd);
    closeFiles.unregister(this.texts);
    closeFiles.unregister(this.signatures);
    this.texts = new TextFiles(this.dir);
    this.signatures = new Signatures(this.dir, this.signatures.blockSlots);
    this.saved = null;
    return 0;
  }

  // Calls `each(record, slot)` for every node that may hold `needle` (every node, for a query
  // without a triple to test): those whose signature has every bit of the query's triples, with
  // their slot (see entryAt), and those still to be signed, with a slot undefined.
  forCandidates(needle, each) {
    const masks = new Map();
    forEachTriple(needle, (bit) => masks.set(bit >>> 5, (masks.get(bit >>> 5) ?? 0) | (1 << (bit & 31))));
    for (const record of this.later.values()) each(record, undefined);
    this.signatures.forMatching(this.used, masks, (slot) => {
      const record = this.recordAt(slot);
      if (record !== undefined) each(record, slot);
    });
  }

  // For a query of the triple EXACT_TRIPLES[exact]: calls `each(record, slot, inTitle)` for every
  // signed node that holds it, with whether its title does, and `later(record, undefined)` for
  // every node still to be signed (which may hold anything).
  forExact(exact, later, each) {
    for (const record of this.later.values()) later(record, undefined);
    this.signatures.forExact(this.used, exact, (slot, inTitle) => {
      const record = this.recordAt(slot);
      if (record !== undefined) each(record, slot, inTitle);
    });
  }

  // The place in EXACT_TRIPLES of `needle` when the signatures answer it exactly, -1 otherwise.
  exactOf(needle) {
    return this.signatures.unsure === true ? -1 : exactOf(needle);
  }
}

// Case folding for the match: every character is replaced by one of the same UTF-16 length that
// all its case variants share, so that a plain indexOf over folded texts is a case-insensitive
// match and an index in a folded text is the same index in the original. Lower case does this for
// nearly every character; the rest are the ones lower case leaves apart from their letter (final
// sigma, long s, the Greek symbol forms, Cherokee, …), found by going through upper case.
const foldCache = new Map();

function foldCharacter(character) {
  let folded = foldCache.get(character);
  // Dotless i goes through upper case to i, yet matches only itself (as in every case folding
  // but the Turkic one).
  if (folded === undefined && character === '\u0131') folded = character;
  if (folded === undefined) {
    const upper = character.toUpperCase();
    const viaUpper = upper.length === character.length ? upper.toLowerCase() : '';
    const lower = character.toLowerCase();
    folded = viaUpper.length === character.length ? viaUpper : lower.length === character.length ? lower : character;
    foldCache.set(character, folded);
  }
  return folded;
}

const NON_ASCII_CHARACTER = /[\ud800-\udbff][\udc00-\udfff]|[\u0080-\uffff]/g;

function foldCase(text) {
  if (!NON_ASCII.test(text)) return text.toLowerCase();
  return text.replace(/[^\x00-\x7f]+|[\x00-\x7f]+/g, (run) =>
    run.charCodeAt(0) < 128 ? run.toLowerCase() : run.replace(NON_ASCII_CHARACTER, foldCharacter));
}

// ASCII text is already in NFC; normalising it anyway would copy every body on every query.
const NON_ASCII = /[^\x00-\x7f]/;
const nfc = (text) => (NON_ASCII.test(text) ? text.normalize('NFC') : text);

// What every query needs of a node and that changes only with the node: its title folded and its
// body in NFC. Kept per record, checked against the texts it was made from (a body read later, or
// written in place, is a different text), so a common word does not prepare every page again for
// each query.
const prepared = new WeakMap();

// `nfcBody`: the body in NFC when the caller has it already.
function preparedOf(node, nfcBody) {
  const body = readableBody(node);
  let entry = prepared.get(node);
  if (entry === undefined || entry.rawBody !== body || entry.rawTitle !== node.title) {
    entry = {
      rawBody: body,
      rawTitle: node.title,
      title: foldCase(nfc(node.title)),
      body: nfcBody ?? nfc(body),
      folded: undefined, // the body folded, made when a query that needs it first reads it
    };
    prepared.set(node, entry);
  }
  return entry;
}

// The hits a reply carries: the first of them in the order below. Every hit is counted ("total"),
// but a word found on nearly every page of a large workspace is not sent, nor given a snippet,
// for tens of thousands of pages nobody reads through.
const MAX_HITS = 200;

// Whether hit a goes before hit b: title matches first, then by title, then by id.
const before = (a, b) => (a.inTitle !== b.inTitle ? a.inTitle : compareHits(a, b) < 0);

// The threads that share the reading of a query that reads many texts, for every workspace.
const scanPool = new ScanPool();

// Longer ASCII queries (pasted passages) compare folded texts too: a regular expression has a
// size limit.
const MAX_PATTERN_LENGTH = 1000;

// The first `limit` hits of `query` in order, each {id, title, head, snippet}, and how many hits
// there are in all: {items, total}. `accept(node)`, when given, keeps only the nodes it accepts.
//
// With `scanned` (a Map of nodes to {title, body}, see scanWhileBuilding), the nodes still to be
// signed are matched against those texts, and none is signed now. `index`: another index than the
// workspace's (one taken early, searchEarly).
function hits(ws, query, limit = MAX_HITS, accept = null, scanned = null, index = ws.searchIndex) {
  const text = String(query);
  if (text.length > MAX_QUERY_LENGTH) throw new UserError(QUERY_TOO_LONG);
  const needle = text.normalize('NFC').trim();
  if (needle === '') return { items: [], total: 0 };
  const folded = foldCase(needle);
  // An ASCII query is looked for in the texts as they are, with the case-insensitive match of
  // regular expressions (Unicode simple case folding, which matches what foldCase does for these
  // characters); no text is folded, or kept folded, for it. Other queries compare folded texts.
  const pattern = NON_ASCII.test(needle) || needle.length > MAX_PATTERN_LENGTH ? null : new RegExp(needle.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'), 'iu');
  const inBody = (entry) => {
    if (pattern !== null) return pattern.exec(entry.body)?.index ?? -1;
    entry.folded ??= foldCase(entry.body);
    return entry.folded.indexOf(folded);
  };
  // An ASCII body (in the files) holds the query when its lower-case copy holds the query folded,
  // which for such a body is what both matches above come to; a folded query that isn't ASCII is
  // in none of them.
  const foldedBytes = NON_ASCII.test(folded) ? null : Buffer.from(folded, 'latin1');
  // The best hits so far, in order; a hit that would fall past the last is not kept.
  const best = [];
  let total = 0;
  // `entry`: the node's slot in the index, or its entry (preparedOf).
  // The last of the best once there are `limit` of them (null before): a hit that would fall
  // after it is only counted. A common word has hundreds of thousands.
  let last = null;
  const add = (node, inTitle, entry) => {
    if (accept !== null && !accept(node)) return;
    total++;
    if (last !== null) {
      if (inTitle !== last.inTitle) {
        if (!inTitle) return;
      } else {
        const title = node.title;
        if (title > last.title || (title === last.title && !(node.id < last.id))) return;
      }
    }
    const hit = { id: node.id, title: node.title, inTitle, entry };
    let low = 0;
    let high = best.length;
    while (low < high) {
      const middle = (low + high) >>> 1;
      if (before(best[middle], hit)) low = middle + 1;
      else high = middle;
    }
    best.splice(low, 0, hit);
    if (best.length > limit) best.pop();
    if (best.length === limit) last = best[limit - 1];
  };
  // The slots of bodies in the files, looked through together once all are known.
  const onDisk = [];
  const inBodyAt = (node, entry) => {
    if ((pattern !== null ? entry.body.search(pattern) : inBody(entry)) >= 0) add(node, false, entry);
  };
  const consider = (node, slot) => {
    if (node.deleted !== 0 || !SEARCHED_KINDS.has(node.kind)) return;
    if (slot === undefined) {
      const entry = scanned === null ? preparedOf(node) : scanned.get(node);
      if (entry === undefined) return;
      if (entry.title.includes(folded)) add(node, true, entry);
      else inBodyAt(node, entry);
      return;
    }
    // The texts kept with the signature were made of the node's texts (a record's texts never
    // change in place, and a node stored anew with the same texts keeps them).
    // An ASCII query tests the title as it is, as it does an ASCII body: no title is folded, or
    // kept folded, for it.
    if (pattern !== null ? pattern.test(nfc(node.title)) : index.titleAt(slot).includes(folded)) add(node, true, slot);
    else if (index.length[slot] < 0) inBodyAt(node, index.entryAt(slot));
    else if (foldedBytes !== null && index.length[slot] > 0) onDisk.push(slot);
  };
  if (index) {
    if (scanned === null) index.catchUp();
    const exact = index.exactOf(needle);
    if (exact >= 0) {
      // The signatures say which nodes hold it, and whether in the title: no body is read but the
      // snippets'.
      index.forExact(exact, consider, (node, slot, inTitle) => {
        if (node.deleted === 0 && SEARCHED_KINDS.has(node.kind)) add(node, inTitle, slot);
      });
    } else index.forCandidates(needle, consider);
    if (onDisk.length > 0) index.texts.scan(onDisk, index.at, index.length, foldedBytes, (slot) => add(index.recordAt(slot), false, slot), scanPool);
  } else {
    for (const node of ws.nodes.values()) consider(node, undefined);
  }
  const snippetOf = (hit) => {
    const entry = typeof hit === 'number' ? index.entryAt(hit) : hit;
    if (entry.body !== null) return snippetAround(entry.body, inBody(entry), folded.length);
    const at = foldedBytes === null || entry.length === 0 ? -1 : index.texts.read(entry, 1).indexOf(foldedBytes);
    return snippetAround(entry.length === 0 ? '' : index.texts.read(entry, 0).toString('latin1'), at, folded.length);
  };
  const items = best.map(({ id, title, entry }) => ({
    id,
    title,
    head: `{"id":${JSON.stringify(id)},"title":${JSON.stringify(title)},"snippet":`,
    snippet: snippetOf(entry),
  }));
  return { items, total };
}

function search(ws, query) {
  const found = hits(ws, query);
  return { items: found.items.map(({ id, title, snippet }) => ({ id, title, snippet })), total: found.total };
}

// The "search" reply, written as it is sent: its UTF-8 bytes, each hit written once straight into
// them. The last one is kept until the workspace changes, so asking again costs nothing.
function searchReply(ws, query) {
  const kept = ws.lastSearch;
  if (kept && kept.generation === ws.generation && kept.query === query) return kept.reply;
  const reply = replyOf(hits(ws, query));
  ws.lastSearch = { generation: ws.generation, query, reply };
  return reply;
}

function replyOf(found) {
  const texts = found.items.map((item) => `${item.head}${JSON.stringify(item.snippet)}}`);
  return new RawJSON([Buffer.from(`{"items":[${texts.join(',')}],"total":${found.total}}`, 'utf8')]);
}

// The "search" reply from an index taken from its description while the nodes are still being
// read at start (SearchIndex.adoptEarly): the reply searchReply gives once they are read.
// `current`: the records of the nodes the index left out (changed since the node index), as the
// loaded workspace will hold them; their texts are searched as they are.
function searchEarly(index, query, current = []) {
  if (index.current !== current) {
    index.current = current;
    index.later = new Map(current.map((record) => [record.id, record]));
  }
  const scanned = new Map();
  for (const record of current) if (record.deleted === 0 && SEARCHED_KINDS.has(record.kind)) scanned.set(record, preparedOf(record));
  return replyOf(hits(null, query, MAX_HITS, null, scanned, index));
}

// Nodes still to be signed that a query signs itself rather than wait for the build: after a
// start that found the index on disk, the few changed since it was written.
const SIGNED_BY_QUERY = 2000;

// searchReply as soon as the index allows: at once when it was found on disk (or is made), the few
// nodes not yet signed signed by the query itself. Only an index being made from every body (none
// on disk, or a damaged one) is waited for, while other requests are answered.
async function searchWhenIndexed(ws, query) {
  const index = ws.searchIndex;
  if (index && index.later.size > SIGNED_BY_QUERY) {
    // The index is being made from every body (none on disk, or a damaged one): the nodes not yet
    // signed are searched as they are, and the build goes on.
    index.build();
    return scanWhileBuilding(ws, query);
  }
  return searchReply(ws, query);
}

// A scan takes turns this long with the other requests.
const SCAN_SLICE_MS = 20;

// The "search" reply with the nodes still to be signed searched by reading their texts, in turns
// between requests; a text is matched and let go, never kept. Texts that only a query that
// matches them needs (a snippet) are kept for the reply.
async function scanWhileBuilding(ws, query) {
  const index = ws.searchIndex;
  const text = String(query);
  if (text.length > MAX_QUERY_LENGTH) throw new UserError(QUERY_TOO_LONG);
  const needle = text.normalize('NFC').trim();
  if (needle === '') return { items: [], total: 0 };
  const folded = foldCase(needle);
  const generation = ws.generation;
  const scanned = new Map();
  // Pages an import made are read from its packs, a pack at a time.
  const pending = [...index.later.values()];
  const packOrder = new Map();
  for (const node of pending) if (typeof node.pack === 'string' && !packOrder.has(node.pack)) packOrder.set(node.pack, packOrder.size);
  if (packOrder.size > 1) pending.sort((a, b) => (packOrder.get(a.pack) ?? -1) - (packOrder.get(b.pack) ?? -1));
  // The build reads the same bodies: it waits, rather than take the bodies' files in turns.
  index.scans = (index.scans ?? 0) + 1;
  try {
  for (let at = 0; at < pending.length;) {
    const until = performance.now() + SCAN_SLICE_MS;
    for (; at < pending.length && (at % 32 !== 31 || performance.now() < until); at++) {
      const node = pending[at];
      if (node.deleted !== 0 || !SEARCHED_KINDS.has(node.kind)) continue;
      const title = foldCase(nfc(node.title));
      const body = nfc(index.bodyOf(node));
      if (title.includes(folded) || foldCase(body).includes(folded)) scanned.set(node, { title, body, folded: undefined });
    }
    if (at < pending.length) await new Promise((resolve) => setImmediate(resolve));
    // Changed meanwhile: what is signed by now, and the rest scanned again, answer for it.
    if (ws.generation !== generation) return scanWhileBuilding(ws, query);
  }
  } finally {
    index.scans--;
  }
  return replyOf(hits(ws, query, MAX_HITS, null, scanned));
}

module.exports = { SAVED_NAME, SAVED_VERSION, EXACT_TRIPLES, holdBuildsWhile, hits, search, searchReply, searchEarly, searchWhenIndexed, snippetAround, SearchIndex, MAX_HITS, MAX_QUERY_LENGTH, foldCase };
