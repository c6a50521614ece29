'use strict';
// A snapshot's node lists, sent in slices. Every reply line must stay under 20 MiB, and the nodes
// of a workspace of a few hundred thousand pages alone pass that (about 210 bytes a node). The
// "snapshot" reply carries nodes up to a budget shared by all workspaces; a workspace whose nodes
// don't all fit gets "nodesNext", a token for "snapshot.nodes" {"token"}, which answers
// {"nodes": [the next slice], "next"?: another token while more remain}.
//
// A token holds on to the encoded buckets the snapshot was cut from (a change replaces a bucket's
// text, never alters it), so the slices always join to the one tree the snapshot saw, however
// much changes meanwhile: a reader is never sent round again by an import that keeps changing
// the tree. Tokens unused for a while are forgotten; a forgotten token gets an error reply, and
// the reader asks for a new snapshot.
//
// The token of a snapshot's first slice is a digest of what it stands for (the workspace, where
// the rest begins, the text of the rest), so a snapshot of the same nodes is the same text, and
// a reader that names its digest is answered "unchanged" however large the workspace.

const crypto = require('node:crypto');
const { RawJSON, isText } = require('./wire.cjs');
const { UserError } = require('./errors.cjs');

// Node text per reply: with the rest of a snapshot (conflicts, connections) well inside the line.
const SLICE_BYTES = 12 * 1024 * 1024;
const KEPT_MS = 120000;
const MAX_KEPT = 16;
const COMMA = Buffer.from(',');
const FORGOTTEN = 'The workspace changed while Corvel was reading it. Refresh to read it again.';

// The chunks from `from` whose text, with commas between, fits `budget`; at least one with
// `atLeastOne` (a chunk is one bucket of nodes, far smaller than a slice).
function cut(chunks, from, budget, atLeastOne) {
  const parts = [];
  let bytes = 0;
  let at = from;
  while (at < chunks.length) {
    const size = chunks[at].length + (parts.length > 0 ? 1 : 0);
    if (bytes + size > budget && !(atLeastOne && parts.length === 0)) break;
    if (parts.length > 0) parts.push(COMMA);
    parts.push(chunks[at]);
    bytes += size;
    at++;
  }
  return { parts, bytes, end: at };
}

// Each chunk's digest, made once: a chunk is never altered, only replaced.
const chunkDigests = new WeakMap();

function chunkDigest(chunk) {
  let digest = chunkDigests.get(chunk);
  if (digest === undefined) {
    digest = crypto.createHash('sha256').update(chunk).digest();
    chunkDigests.set(chunk, digest);
  }
  return digest;
}

// The token of the chunks of workspace `id` from `at` on.
function restToken(id, chunks, at) {
  const hash = crypto.createHash('sha256').update(`${id}\n${at}\n`);
  for (let i = at; i < chunks.length; i++) hash.update(chunkDigest(chunks[i]));
  return hash.digest('hex').slice(0, 32);
}

class NodeSlices {
  // `testSettings` returns the test settings as they are now.
  constructor(testSettings) {
    this.testSettings = testSettings;
    this.kept = new Map();
    // Per workspace, its last first slice and what it was cut from: a window's refreshes of a
    // workspace that hasn't changed cut and digest nothing again.
    this.firsts = new Map();
  }

  // Tests make slices small with "snapshotSliceBytes" in the test settings.
  sliceBytes() {
    const wanted = this.testSettings().snapshotSliceBytes;
    return Number.isSafeInteger(wanted) && wanted > 0 ? wanted : SLICE_BYTES;
  }

  // A new snapshot's budget of node text, shared by its workspaces.
  budget() {
    return this.sliceBytes();
  }

  // The first slice of the chunks (Workspace.wireParts) of the workspace `id` within `budget`:
  // {parts, bytes, token, keep} with token null when every node fits. The rest is kept for
  // "snapshot.nodes" once keep() is called, when the slice is sent (a delta sends none).
  first(chunks, budget, id = '') {
    const last = this.firsts.get(id);
    let slice;
    if (last !== undefined && last.chunks === chunks && last.budget === budget) {
      slice = last.slice;
    } else {
      const { parts, bytes, end } = cut(chunks, 0, Math.max(0, budget), false);
      slice = { parts, bytes, end, token: end < chunks.length ? restToken(id, chunks, end) : null };
      this.firsts.set(id, { chunks, budget, slice });
    }
    const { parts, bytes, end, token } = slice;
    // The token is kept (again, for as long as a new one would be) only when the slice is sent.
    return { parts, bytes, token, keep: () => token !== null && this.keep(chunks, end, token) };
  }

  // The reply of "snapshot.nodes".
  next(token) {
    this.forgetOld();
    const entry = isText(token) ? this.kept.get(token) : undefined;
    if (entry === undefined) throw new UserError(FORGOTTEN);
    this.kept.delete(token);
    const { parts, end } = cut(entry.chunks, entry.at, this.sliceBytes(), true);
    const next = end < entry.chunks.length ? this.keep(entry.chunks, end) : null;
    return new RawJSON(['{"nodes":[', ...parts, next === null ? ']}' : `],"next":${JSON.stringify(next)}}`]);
  }

  keep(chunks, at, token = crypto.randomUUID()) {
    this.forgetOld();
    this.kept.delete(token);
    this.kept.set(token, { chunks, at, until: Date.now() + KEPT_MS });
    while (this.kept.size > MAX_KEPT) this.kept.delete(this.kept.keys().next().value);
    return token;
  }

  // After the workspaces' texts were joined anew (a node index written), `workspaces` ([{id,
  // chunks}], their chunks now): a first slice cut from other chunks is cut again next time, and a
  // token's chunks take the current ones where the bytes are the same, so that neither holds a
  // second copy of a large workspace's list.
  share(workspaces) {
    for (const { id, chunks } of workspaces) {
      if (this.firsts.get(id)?.chunks !== chunks) this.firsts.delete(id);
    }
    for (const entry of this.kept.values()) {
      for (const { chunks } of workspaces) {
        if (entry.chunks === chunks || entry.chunks.length !== chunks.length) continue;
        if (!entry.chunks.every((chunk, at) => chunk === chunks[at] || chunk.equals(chunks[at]))) continue;
        entry.chunks = chunks;
        break;
      }
    }
  }

  forgetOld() {
    const now = Date.now();
    for (const [token, entry] of this.kept) if (entry.until < now) this.kept.delete(token);
  }
}

module.exports = { NodeSlices, SLICE_BYTES };
