'use strict';
// A snapshot answered as what changed since the one the application read last. The node lists
// are kept in buckets whose text is replaced on a change, never altered (Workspace.wireParts),
// so keeping the buckets of a snapshot sent costs references only, and the next snapshot finds
// its changed nodes by comparing bucket with bucket: the same buffer, or equal bytes, holds the
// same nodes; only the buckets that differ are split into their nodes and compared node by node.

const { bytesTogether } = require('./noderecord.cjs');

// A delta is sent while its nodes stay under this share of the workspace's (and at least a few):
// past it the whole list costs the application little more to read than applying the changes.
const MOST_CHANGED_SHARE = 1 / 8;
const FEWEST_ALLOWED = 64;
// How many snapshots sent are kept to answer as deltas against: the last, and the one before it
// for a reply that crossed a refresh.
const KEPT_SNAPSHOTS = 2;

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const COMMA = 0x2c;
const OPEN = new Set([0x7b, 0x5b]);
const CLOSE = new Set([0x7d, 0x5d]);

// A bucket's text (node records with commas between) split into its records, each a view of the
// bytes: [{id, bytes}]. Null when the text isn't such a list (nothing to be sure of: send whole).
function records(text) {
  const out = [];
  let depth = 0;
  let start = 0;
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (inString) {
      if (c === BACKSLASH) i++;
      else if (c === QUOTE) inString = false;
    } else if (c === QUOTE) {
      inString = true;
    } else if (OPEN.has(c)) {
      depth++;
    } else if (CLOSE.has(c)) {
      depth--;
    } else if (c === COMMA && depth === 0) {
      out.push(text.subarray(start, i));
      start = i + 1;
    }
  }
  if (text.length > 0) out.push(text.subarray(start));
  if (depth !== 0 || inString) return null;
  const named = [];
  for (const bytes of out) {
    let id;
    try {
      id = JSON.parse(bytes.toString('utf8')).id;
    } catch {
      return null;
    }
    if (typeof id !== 'string') return null;
    named.push({ id, bytes });
  }
  return named;
}

// The id of the last node at or before bucket `index` of `buckets` (null: none), the one a new
// node at the start of bucket index + 1 follows in the list.
function lastIdBefore(buckets, index) {
  for (let at = index; at >= 0; at--) {
    if (buckets[at].length === 0) continue;
    const inBucket = records(buckets[at]);
    return inBucket === null ? undefined : inBucket.at(-1).id;
  }
  return null;
}

// The changes of one workspace's node list between the bucket texts `before` and the wire parts
// `now` (Workspace.wireParts): {nodes: [record bytes, in list order], removed: [id], added:
// [[id, id of the node before it | null]]}. Null when it is no smaller than the list, or unsure.
function nodeChanges(before, now) {
  const after = now.buckets;
  if (!Array.isArray(before) || before.length !== after.length) return null;
  const most = Math.max(FEWEST_ALLOWED, Math.floor(now.count * MOST_CHANGED_SHARE));
  const nodes = [];
  const removed = [];
  const added = [];
  for (let index = 0; index < after.length; index++) {
    const was = before[index];
    const is = after[index];
    if (was === is || was.equals(is)) continue;
    const old = records(was);
    const fresh = records(is);
    if (old === null || fresh === null) return null;
    const oldById = new Map(old.map((record) => [record.id, record.bytes]));
    const freshIds = new Set();
    for (let at = 0; at < fresh.length; at++) {
      const { id, bytes } = fresh[at];
      if (freshIds.has(id)) return null;
      freshIds.add(id);
      const sent = oldById.get(id);
      if (sent !== undefined && sent.equals(bytes)) continue;
      if (sent === undefined) {
        // Its place: after the node before it in the list, which may be in an earlier bucket.
        const previous = at > 0 ? fresh[at - 1].id : lastIdBefore(after, index - 1);
        if (previous === undefined) return null;
        added.push([id, previous]);
      }
      nodes.push(bytes);
    }
    for (const { id } of old) if (!freshIds.has(id)) removed.push(id);
    if (nodes.length + removed.length > most) return null;
  }
  return { nodes, removed, added };
}

// A view this much smaller than the buffer it lies in is copied out when kept longer.
const SMALL_VIEW_SLACK = 64 * 1024;

// The bucket texts `before` of a snapshot kept, as they compare with `now`'s: each the same text
// as now where the bytes are equal, and a copy of its own where they differ. A bucket's text is a
// view of its joined group (Workspace.wireParts), which a change joins anew: without this, a
// snapshot kept for deltas would hold on to every group that changed since, whole, for the few
// buckets in it that did.
// The copies are made into one buffer (bytesTogether): after a large change, nearly every bucket.
function sharedBuckets(before, now) {
  if (!Array.isArray(before) || before === now || before.length !== now.length) return before;
  const copied = [];
  const shared = before.map((was, index) => {
    const is = now[index];
    if (was === is) return was;
    if (was.equals(is)) return is;
    if (was.buffer.byteLength - was.length > SMALL_VIEW_SLACK) copied.push(index);
    return was;
  });
  bytesTogether(copied.map((index) => shared[index])).forEach((copy, at) => {
    shared[copied[at]] = copy;
  });
  return shared;
}

// The snapshots sent, newest last: {digest, parts, hollets: [{id, buckets}]}, digest null
// until a "seen" asks for it (a snapshot asked for without one needn't be digested at all).
class SentSnapshots {
  constructor() {
    this.kept = [];
  }

  // Remembers a snapshot sent: its digest or the parts to make it from, and each workspace's id
  // and bucket texts.
  remember(digest, parts, hollets) {
    this.kept = this.kept.filter((entry) => digest === null || entry.digest !== digest);
    this.share(hollets);
    this.kept.push({ digest, parts: digest === null ? parts : null, hollets });
    while (this.kept.length > KEPT_SNAPSHOTS) this.kept.shift();
  }

  // Every snapshot kept takes the bucket texts of now (`hollets`, as for remember) where the bytes
  // are the same. A node index written joins the groups anew: a snapshot kept from before would
  // otherwise hold a second copy of the whole node list until the application next asks.
  share(hollets) {
    for (const entry of this.kept) {
      for (const old of entry.hollets) {
        const now = hollets.find((hollet) => hollet.id === old.id);
        if (now !== undefined) old.buckets = sharedBuckets(old.buckets, now.buckets);
      }
    }
  }

  // The application holds the snapshot of `digest` (it named it, and nothing changed since): the
  // ones sent before it go. After a large change each keeps its own copy of every bucket that
  // differs, up to the whole node list. With `hollets` (as for remember), that snapshot takes the
  // bucket texts of now, the same bytes, so that texts joined anew since (a node index written)
  // don't stay twice.
  held(digest, hollets = null) {
    const at = this.kept.findIndex((entry) => entry.digest === digest);
    if (at > 0) this.kept.splice(0, at);
    if (at >= 0 && hollets !== null) this.kept[0].hollets = hollets;
  }

  // Each workspace's node changes since the snapshot of digest `seen` to `workspaces` ([{id,
  // wire}]), in order, with their bytes; null when that snapshot isn't kept, the workspaces
  // differ, or any list changed too much. digestOf(parts) digests a snapshot kept undigested.
  changesSince(seen, workspaces, digestOf) {
    for (const entry of this.kept) {
      if (entry.digest !== null) continue;
      entry.digest = digestOf(entry.parts);
      entry.parts = null;
    }
    const base = this.kept.find((entry) => entry.digest === seen);
    if (base === undefined || base.hollets.length !== workspaces.length) return null;
    const out = [];
    for (let i = 0; i < workspaces.length; i++) {
      if (base.hollets[i].id !== workspaces[i].id) return null;
      const changes = nodeChanges(base.hollets[i].buckets, workspaces[i].wire);
      if (changes === null) return null;
      changes.bytes = changes.nodes.reduce((sum, node) => sum + node.length + 1, 0);
      out.push(changes);
    }
    return out;
  }
}

module.exports = { SentSnapshots, records, nodeChanges };
