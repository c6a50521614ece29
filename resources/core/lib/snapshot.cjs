'use strict';
// The snapshot: every workspace with its nodes and what the application shows beside them.

const crypto = require('node:crypto');
const { isText, RawJSON } = require('./wire.cjs');
const proposals = require('./proposals.cjs');
const { VERSION } = require('./version.cjs');
const { NodeSlices } = require('./snapshotslices.cjs');
const { SentSnapshots } = require('./snapshotdelta.cjs');

// How long one snapshot may spend looking for disk edits; a scan looks at every page.
const SNAPSHOT_LOOK_MS = 15;

// The reply to a "snapshot" whose "seen" names the text it would send again.
const UNCHANGED = '{"unchanged":true}';

// The digest the application keeps of a reply line it read: SHA-256, in hex, of the line's bytes
// after the id's text, the newline left out: `","result":` + the result + `}`.
// The parts of the reply digested last and their digest: parts of the same text (the node text
// the very buffers, which are never altered) are not digested again.
let digested = { parts: [], digest: null };

// A delta's nodes stay well inside one reply line, whatever the slices' budget.
const MOST_DELTA_BYTES = 12 * 1024 * 1024;

// The digest of a reply's parts, without keeping it as the last one digested.
function lineDigestOf(parts) {
  const hash = crypto.createHash('sha256');
  hash.update('","result":');
  for (const part of parts) hash.update(part);
  hash.update('}');
  return hash.digest('hex');
}

function lineDigest(parts) {
  const last = digested.parts;
  if (last.length === parts.length && parts.every((part, i) => part === last[i])) return digested.digest;
  const hash = crypto.createHash('sha256');
  hash.update('","result":');
  for (const part of parts) hash.update(part);
  hash.update('}');
  digested = { parts, digest: hash.digest('hex') };
  return digested.digest;
}

// What a test adds to a workspace's snapshot entry, the parts this core has no method for yet:
// "snapshotExtras" of the test settings, {"<workspace id>": {"pendingReviews": n, "conflicts":
// [{"id", "node_id", "path"}]}}. Only well-formed values pass, so the snapshot always decodes.
function snapshotExtras(settings) {
  const out = new Map();
  const extras = settings.snapshotExtras;
  if (!extras || typeof extras !== 'object' || Array.isArray(extras)) return out;
  for (const [id, value] of Object.entries(extras)) {
    if (!value || typeof value !== 'object') continue;
    const entry = {};
    if (Number.isSafeInteger(value.pendingReviews) && value.pendingReviews >= 0) {
      entry.pendingReviews = value.pendingReviews;
    }
    const isConflict = (c) => c && isText(c.id) && isText(c.node_id) && isText(c.path);
    if (Array.isArray(value.conflicts) && value.conflicts.every(isConflict)) {
      entry.conflicts = value.conflicts.map(({ id: cid, node_id, path: p }) => ({ id: cid, node_id, path: p }));
    }
    out.set(id, entry);
  }
  return out;
}

function addSnapshotMethod(method, { store, attachments, conflicts, lookForConflicts, comments, agent, testSettings }) {
  // Put together from each workspace's kept node list (Workspace.wireParts); the keys and their
  // order are those of {version, port, errors, hollets: [{id, name, path, nodes, conflicts,
  // attachments, commentGeneration, test extras}], grants}.
  // With "seen", the digest of the reply the application read last, a snapshot that would be sent
  // byte for byte again is answered {"unchanged": true}: a large workspace's text then doesn't
  // travel every few seconds, holding up the replies behind it. A snapshot cut into slices is
  // the same text while its nodes are the same (its first token is a digest of the rest).
  //
  // When "seen" names one of the last two snapshots sent, "delta": true says the asker reads
  // deltas, and few nodes changed since, the reply is a delta: what the whole snapshot would be,
  // with each workspace's "nodes" holding only the changed and new nodes (the very text the whole
  // would carry for them, in its order), and a first member that says how to lay them over the
  // one seen:
  //   {"delta": {"base": <seen>, "digest": <the digest of the whole reply line it stands for>,
  //              "hollets": [{"removed": [id…], "added": [[id, id before it | null]…]}…]},
  //    "version", "port", "errors", "hollets": [{"id", "name", "path", "nodes": [changed…],
  //    "conflicts", …}], "grants", …}
  // "hollets" of the delta goes with the snapshot's, one to one (same ids, same order); a new
  // node goes right after the node "added" names (null: first), the others keep their places.
  // The next "seen" is the digest the delta carries. Workspaces added or gone, a long list of
  // changes, or anything unsure: the whole snapshot.
  const slices = new NodeSlices(testSettings);
  const sent = new SentSnapshots();
  method('snapshot', (params) => {
    const extras = snapshotExtras(testSettings());
    const object = (fields) => JSON.stringify(fields).slice(1, -1);
    const { port, ...agentFields } = agent.snapshotFields();
    const top = object({ version: VERSION, port, errors: [...store.errors] });
    // The reply's pieces; a node list sent in one piece stands as {wire} (Workspace.wireParts).
    const pieces = [`{${top},"hollets":[`];
    const workspaces = [];
    // Node lists past the line's budget come by "snapshot.nodes", pinned to this snapshot.
    let budget = slices.budget();
    store.workspaces.forEach((ws, index) => {
      // A workspace whose nodes are still being read (Store.loadQuickly) is looked at next time.
      if (!ws.deferred) lookForConflicts(ws, SNAPSHOT_LOOK_MS);
      const wire = ws.wireParts();
      // All of them fit: written in the joined pieces, the same text as the slices would give.
      const nodes = wire.bytes <= budget ? { parts: [{ wire }], bytes: wire.bytes, token: null, keep: () => {} } : slices.first(wire.chunks, budget, ws.id);
      budget -= nodes.bytes;
      const head = `${index > 0 ? ',' : ''}{${object({ id: ws.id, name: ws.name, path: ws.path })},"nodes":[`;
      const tail = object({
        conflicts: conflicts.wire(ws),
        attachments: ws.deferred ? ws.deferred.watch : attachments.watchStates(ws),
        commentGeneration: comments.generation(ws),
        pendingReviews: proposals.pendingCount(ws),
        ...extras.get(ws.id),
      });
      pieces.push(head, ...nodes.parts, `],${nodes.token === null ? '' : `"nodesNext":${JSON.stringify(nodes.token)},`}${tail}}`);
      workspaces.push({ id: ws.id, wire, head, tail, keep: nodes.keep });
    });
    const end = `],${object(agentFields)}}`;
    pieces.push(end);
    // The digest reads a list in one piece as its buckets with commas between, the same text:
    // a delta's reply then never joins the list's groups.
    const parts = [];
    for (const piece of pieces) {
      if (piece.wire === undefined) {
        parts.push(piece);
        continue;
      }
      piece.wire.chunks.forEach((chunk, at) => {
        if (at > 0) parts.push(',');
        parts.push(chunk);
      });
    }
    const whole = () => pieces.flatMap((piece) => (piece.wire === undefined ? [piece] : piece.wire.parts));
    const kept = workspaces.map(({ id, wire }) => ({ id, buckets: wire.buckets }));
    if (isText(params.seen)) {
      const digest = lineDigest(parts);
      if (digest === params.seen) {
        sent.held(digest, kept);
        return new RawJSON(UNCHANGED);
      }
      const changes = params.delta === true ? sent.changesSince(params.seen, workspaces, lineDigestOf) : null;
      if (changes !== null && changes.reduce((sum, c) => sum + c.bytes, 0) <= MOST_DELTA_BYTES) {
        sent.remember(digest, null, kept);
        const delta = { base: params.seen, digest, hollets: changes.map(({ removed, added }) => ({ removed, added })) };
        const out = [`{"delta":${JSON.stringify(delta)},${top},"hollets":[`];
        workspaces.forEach(({ head, tail }, index) => {
          out.push(head);
          changes[index].nodes.forEach((node, at) => {
            if (at > 0) out.push(',');
            out.push(node);
          });
          out.push(`],${tail}}`);
        });
        out.push(end);
        return new RawJSON(out);
      }
      sent.remember(digest, null, kept);
    } else {
      // Its digest is made only if a later "seen" asks for it.
      sent.remember(null, parts, kept);
    }
    for (const { keep } of workspaces) keep();
    return new RawJSON(whole());
  });
  method('snapshot.nodes', (params) => slices.next(params.token));
  // For the core to call once a node index is written (SentSnapshots.share, NodeSlices.share).
  return () => {
    const wires = store.workspaces.filter((ws) => !ws.deferred).map((ws) => ({ id: ws.id, wire: ws.wireParts() }));
    sent.share(wires.map(({ id, wire }) => ({ id, buckets: wire.buckets })));
    slices.share(wires.map(({ id, wire }) => ({ id, chunks: wire.chunks })));
  };
}

module.exports = { addSnapshotMethod };
