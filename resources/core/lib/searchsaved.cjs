'use strict';
// The description of the search index a workspace keeps on disk (SearchIndex.savedState): the
// described nodes a start searches from, and the parsing and checking of a description.

const crypto = require('node:crypto');
const { SAVED_VERSION } = require('./searchfiles.cjs');


// What stands in the records for a node taken early, until it is first asked for (recordAt).
const DESCRIBED = Symbol('described');

// The searched nodes' kinds as a description keeps them.
const KIND_CODES = new Map([['page', 0], ['note', 1], ['source', 2]]);
const KIND_NAMES = ['page', 'note', 'source'];

// Each described node's id, title, kind and trash state, kept in a description that describes
// every node, so that a start searches from it alone (SearchIndex.adoptEarly): the ends of the ids
// and of the titles (4 bytes each per node), a byte per node (the kind, 4 when trashed), then the
// ids and the titles, UTF-8, one after another. Read a node at a time, as a search needs them.
class DescribedNodes {
  static bytes(ids, titles, flags) {
    return drain(DescribedNodes.bytesInSteps(ids, titles, flags));
  }

  // DescribedNodes.bytes, yielding {} every `slice` nodes and between its larger parts.
  static *bytesInSteps(ids, titles, flags, slice = Infinity) {
    const count = ids.length;
    const idEnds = new Uint32Array(count);
    const titleEnds = new Uint32Array(count);
    let idEnd = 0;
    let titleEnd = 0;
    for (let i = 0; i < count; i++) {
      if (i > 0 && i % slice === 0) yield {};
      idEnds[i] = idEnd += Buffer.byteLength(ids[i], 'utf8');
      titleEnds[i] = titleEnd += Buffer.byteLength(titles[i], 'utf8');
    }
    yield {};
    const idBytes = Buffer.from(ids.join(''), 'utf8');
    yield {};
    const titleBytes = Buffer.from(titles.join(''), 'utf8');
    yield {};
    return Buffer.concat([idEnds, titleEnds, flags].map((a) => Buffer.from(a.buffer, a.byteOffset, a.byteLength)).concat([idBytes, titleBytes]));
  }

  // The nodes kept in `bytes` (DescribedNodes.bytes) for `count` nodes; null when they aren't.
  static of(bytes, count) {
    if (bytes.length < count * 9) return null;
    const numbers = (Type, from, size) => new Type(new Uint8Array(bytes.subarray(from, from + count * size)).buffer);
    const idEnds = numbers(Uint32Array, 0, 4);
    const titleEnds = numbers(Uint32Array, count * 4, 4);
    const flags = bytes.subarray(count * 8, count * 9);
    for (let i = 0; i < count; i++) {
      if ((flags[i] & 3) === 3 || flags[i] > 7) return null;
      if (i > 0 && (idEnds[i] < idEnds[i - 1] || titleEnds[i] < titleEnds[i - 1])) return null;
    }
    const idsAt = count * 9;
    const idBytes = count === 0 ? 0 : idEnds[count - 1];
    const titleBytes = count === 0 ? 0 : titleEnds[count - 1];
    if (idsAt + idBytes + titleBytes !== bytes.length) return null;
    return new DescribedNodes(bytes.subarray(idsAt, idsAt + idBytes), idEnds, bytes.subarray(idsAt + idBytes), titleEnds, flags);
  }

  constructor(ids, idEnds, titles, titleEnds, flags) {
    Object.assign(this, { ids, idEnds, titles, titleEnds, flags });
  }

  text(bytes, ends, i) {
    return bytes.toString('utf8', i === 0 ? 0 : ends[i - 1], ends[i]);
  }

  // The places of the nodes whose ids `wanted` (a Set) holds. An id is made a string only when
  // its first and last four bytes are those of a wanted one: making every id one would cost a
  // tenth of a second at 250,000 nodes.
  placesOf(wanted) {
    const places = new Set();
    if (wanted.size === 0) return places;
    const keyOf = (bytes, from, to) => (to - from < 4 ? -1 : (bytes.readUInt32LE(from) ^ Math.imul(bytes.readUInt32LE(to - 4), 31) ^ (to - from)) >>> 0);
    const keys = new Set();
    for (const id of wanted) {
      const bytes = Buffer.from(id, 'utf8');
      keys.add(keyOf(bytes, 0, bytes.length));
    }
    const ends = this.idEnds;
    for (let i = 0, from = 0; i < ends.length; from = ends[i++]) {
      if (keys.has(keyOf(this.ids, from, ends[i])) && wanted.has(this.ids.toString('utf8', from, ends[i]))) places.add(i);
    }
    return places;
  }
}

// A node as a description keeps it (DescribedNodes), standing for its record in a search.
class DescribedNode {
  constructor(nodes, i, revision) {
    this.nodes = nodes;
    this.i = i;
    this.revision = revision;
    this.knownTitle = undefined;
  }

  get id() {
    return this.nodes.text(this.nodes.ids, this.nodes.idEnds, this.i);
  }

  get title() {
    this.knownTitle ??= this.nodes.text(this.nodes.titles, this.nodes.titleEnds, this.i);
    return this.knownTitle;
  }

  get kind() {
    return KIND_NAMES[this.nodes.flags[this.i] & 3];
  }

  get deleted() {
    return this.nodes.flags[this.i] >> 2;
  }
}

// A description on disk (SearchIndex.savedState) of the node index `token`, parsed and checked:
// {head, ids, slots, at, length, revisions, nodes (the nodes' texts, or null)}; null when it is
// damaged, of another node index or of another layout.
// Without `withIds`, the ids are left unparsed (null).
// `digest`: the payload's digest when already made (digestInSteps).
function parseSaved(bytes, token, blockSlots, withIds = true, digest = null) {
  let head;
  let ids;
  let payload;
  let nodes = null;
  try {
    const headEnd = bytes.indexOf(10);
    head = JSON.parse(bytes.subarray(0, headEnd).toString('utf8'));
    payload = bytes.subarray(headEnd + 1);
    if (head.version !== SAVED_VERSION || head.token !== token || head.blockSlots !== blockSlots) return null;
    if ((digest ?? crypto.createHash('sha256').update(payload).digest('hex')) !== head.digest) return null;
    // Last, the nodes' texts, when it keeps them.
    const nodesLength = head.nodes ?? 0;
    if (!Number.isSafeInteger(nodesLength) || nodesLength < 0 || nodesLength > payload.length) return null;
    if (head.nodes !== undefined) nodes = payload.subarray(payload.length - nodesLength);
    payload = payload.subarray(0, payload.length - nodesLength);
    // Past the ids: the numbers, 28 bytes for each.
    const idsEnd = payload.length - head.count * 28 - 1;
    if (!(idsEnd >= 0) || payload[idsEnd] !== 10) return null;
    ids = withIds ? JSON.parse(payload.subarray(0, idsEnd).toString('utf8')) : null;
    payload = payload.subarray(idsEnd + 1);
  } catch {
    return null;
  }
  const count = head.count;
  if (!Number.isSafeInteger(count) || count < 0 || payload.length !== count * 28) return null;
  if (withIds && !(Array.isArray(ids) && ids.length === count && ids.every((id) => typeof id === 'string'))) return null;
  if (!Number.isSafeInteger(head.used) || head.used < 0 || !Number.isSafeInteger(head.end) || !Number.isSafeInteger(head.garbage)) return null;
  // The numbers are copied out: the payload's place in its buffer may not suit their alignment.
  const numbers = (Type, from, size) => new Type(new Uint8Array(payload.subarray(from, from + count * size)).buffer);
  return {
    head,
    ids,
    slots: numbers(Int32Array, 0, 4),
    at: numbers(Float64Array, count * 4, 8),
    length: numbers(Float64Array, count * 12, 8),
    revisions: numbers(Float64Array, count * 20, 8),
    nodes,
  };
}
// Nodes of a description taken between two turns of a start (SearchIndex.adoptInSteps), and
// the bytes of it digested between two.
const ADOPTED_AT_A_TIME = 20000;
const DIGESTED_AT_A_TIME = 4 * 1024 * 1024;

// The digest parseSaved checks, of a description's `bytes`, made a part at a time (yields {}).
function* digestInSteps(bytes) {
  const payload = bytes.subarray(bytes.indexOf(10) + 1);
  const hash = crypto.createHash('sha256');
  for (let at = 0; at < payload.length; at += DIGESTED_AT_A_TIME) {
    hash.update(payload.subarray(at, at + DIGESTED_AT_A_TIME));
    yield {};
  }
  return hash.digest('hex');
}

// Runs steps (a generator) to their end; answers what they return.
function drain(steps) {
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
  }
}


module.exports = { DESCRIBED, KIND_CODES, KIND_NAMES, DescribedNodes, DescribedNode, parseSaved, ADOPTED_AT_A_TIME, DIGESTED_AT_A_TIME, digestInSteps, drain };
