'use strict';
// A node record as the store keeps it: its fields normalised, and the bucket of the snapshot's node
// list it falls in.

const { wireProperties, isLive, OPTIONAL_NODE_TEXTS, isText } = require('./wire.cjs');
const { normaliseSourceFields } = require('./pagesources.cjs');

// The node's optional wire texts, then the core's own.
const OPTIONAL_TEXTS = [
  ...OPTIONAL_NODE_TEXTS,
  'file',
  'fileHash',
  // The workspace folder's subfolder (relative) that an import made this page for.
  'importedDir',
  // The pack file an import wrote the node in (its entry there counts while it has no own file).
  'pack',
  'trashedWith',
  // A trashed page's file in the workspace's trash folder ("<node>/<name>").
  'trashFile',
  // An attached folder's root path and the identity it must have; a folder's or file's identity
  // and change fingerprint as last listed; the source revision last sent to the extractor.
  'root',
  'rootIdentity',
  'identity',
  'fingerprint',
  'attemptedRevision',
];

// Buckets of the snapshot's node list: at 100,000 nodes about 25 nodes each.
const WIRE_BUCKETS = 4096;
const EMPTY = Buffer.alloc(0);
const COMMA = Buffer.from(',');

function bucketOf(id) {
  let hash = 0x811c9dc5;
  for (let i = 0; i < id.length; i++) hash = Math.imul(hash ^ id.charCodeAt(i), 0x01000193);
  return (hash >>> 0) % WIRE_BUCKETS;
}

// Buckets per joined group (Workspace.wireParts).
const GROUP_BUCKETS = 64;

// A bucket's text is about to be replaced: the buffer it was encoded in together with others
// (Workspace.encodeDirtyBuckets) holds that much less of what is current.
function leaveHome(bucket) {
  if (!bucket.home) return;
  bucket.home.live -= bucket.bytes.length;
  bucket.home = null;
}

// The bytes of `texts` (strings or buffers), in one buffer made for them, each a view of it. The
// thousands of buckets a large change encodes again, each a small buffer of its own, would lie in
// the C library's heap, which stays that large long after they are gone: what was allocated
// meanwhile holds it in place.
function bytesTogether(texts) {
  const lengths = texts.map((text) => (typeof text === 'string' ? Buffer.byteLength(text, 'utf8') : text.length));
  const bytes = Buffer.allocUnsafeSlow(lengths.reduce((sum, length) => sum + length, 0));
  let at = 0;
  return texts.map((text, index) => {
    const view = bytes.subarray(at, at + lengths[index]);
    if (typeof text === 'string') view.write(text, 'utf8');
    else text.copy(view);
    at += lengths[index];
    return view;
  });
}
// A node record as kept in memory and on disk, with every field of a known type; null for
// something that is not a node at all.
function normaliseRecord(raw) {
  return normalised(raw, null);
}

// normaliseRecord; with `body`, a property descriptor that stands for the body (see
// indexedRecords).
function normalised(raw, body) {
  if (!raw || typeof raw !== 'object' || !isText(raw.id) || raw.id === '') return null;
  const record = {
    id: raw.id,
    parent_id: isText(raw.parent_id) && raw.parent_id !== '' ? raw.parent_id : null,
    title: isText(raw.title) ? raw.title : '',
    kind: isText(raw.kind) ? raw.kind : 'page',
    position: typeof raw.position === 'number' && Number.isFinite(raw.position) ? raw.position : 0,
    revision: Number.isSafeInteger(raw.revision) && raw.revision >= 0 ? raw.revision : 1,
    deleted: isLive(raw.deleted) ? 0 : 1,
    status: isText(raw.status) ? raw.status : 'ready',
    error: isText(raw.error) ? raw.error : '',
    historySeq: Number.isSafeInteger(raw.historySeq) && raw.historySeq >= 0 ? raw.historySeq : 0,
    autosave: null,
  };
  if (body === null) record.body = isText(raw.body) ? raw.body : '';
  else Object.defineProperty(record, 'body', body);
  for (const key of OPTIONAL_TEXTS) if (isText(raw[key])) record[key] = raw[key];
  if (record.kind === 'attachment') record.paused = raw.paused === 1 || raw.paused === true ? 1 : 0;
  if (raw.properties && typeof raw.properties === 'object' && !Array.isArray(raw.properties)) {
    record.properties = wireProperties(raw.properties);
  }
  normaliseSourceFields(raw, record);
  const open = raw.autosave;
  if (open && isText(open.session) && Number.isSafeInteger(open.seq) && isText(open.entryId)) {
    record.autosave = { session: open.session, seq: open.seq, entryId: open.entryId };
  }
  return record;
}

module.exports = { OPTIONAL_TEXTS, WIRE_BUCKETS, EMPTY, COMMA, bucketOf, GROUP_BUCKETS, bytesTogether, leaveHome, normaliseRecord, normalised };
