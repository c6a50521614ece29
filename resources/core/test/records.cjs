'use strict';
// The application's strict reading of the core's replies, as checks: a required key present,
// non-null and of its JSON type; an optional key absent, null or of its type. Each check throws
// with the path of the first field that the application would refuse.

const kinds = {
  text: (v) => typeof v === 'string',
  integer: (v) => typeof v === 'number' && Number.isSafeInteger(v),
  real: (v) => typeof v === 'number' && Number.isFinite(v),
  boolean: (v) => typeof v === 'boolean',
  object: (v) => v !== null && typeof v === 'object' && !Array.isArray(v),
  list: (v) => Array.isArray(v),
};

function fail(where, problem) {
  throw new Error(`${where || 'reply'} ${problem}`);
}

function field(object, where, key, type, required, nested) {
  const value = object[key];
  const at = `${where}.${key}`;
  if (value === undefined || value === null) {
    if (required) fail(at, 'is missing');
    return;
  }
  if (typeof type === 'function') return type(value, at);
  if (!kinds[type](value)) fail(at, `is not ${type}: ${JSON.stringify(value)}`);
  if (nested) nested(value, at);
}

const listOf = (check) => (value, at) => {
  if (!Array.isArray(value)) fail(at, 'is not a list');
  value.forEach((item, i) => check(item, `${at}[${i}]`));
};
const textItem = (v, at) => kinds.text(v) || fail(at, 'is not text');

function record(fields) {
  return (value, where = '') => {
    if (!kinds.object(value)) fail(where, 'is not an object');
    for (const [key, type, presence] of fields) field(value, where, key, type, presence === 'required');
    return value;
  };
}

const properties = record([
  ['title', 'text'],
  ['description', 'text'],
  ['tags', listOf(textItem)],
  ['aliases', listOf(textItem)],
]);

const node = record([
  ['id', 'text', 'required'],
  ['parent_id', 'text'],
  ['title', 'text', 'required'],
  ['kind', 'text', 'required'],
  ['position', 'real', 'required'],
  ['revision', 'integer', 'required'],
  ['deleted', 'integer', 'required'],
  ['status', 'text', 'required'],
  ['error', 'text', 'required'],
  ['attachment_id', 'text'],
  ['relative_path', 'text'],
  ['source_revision', 'text'],
  ['extracted_source_revision', 'text'],
  ['hasChildren', 'boolean'],
  ['source_id', 'text'],
  ['notes_id', 'text'],
  ['properties', properties],
  ['properties_error', 'text'],
  ['source_sort', 'text'],
]);

const conflict = record([
  ['id', 'text', 'required'],
  ['node_id', 'text', 'required'],
  ['path', 'text', 'required'],
]);

const watchState = record([
  ['id', 'text', 'required'],
  ['paused', 'integer', 'required'],
]);

const hollet = record([
  ['id', 'text', 'required'],
  ['name', 'text', 'required'],
  ['path', 'text', 'required'],
  ['nodes', listOf(node), 'required'],
  // The rest of the nodes, from "snapshot.nodes": the application joins them before reading.
  ['nodesNext', 'text'],
  ['conflicts', listOf(conflict), 'required'],
  ['attachments', listOf(watchState)],
  ['pendingReviews', 'integer'],
  ['commentGeneration', 'integer'],
]);

const snapshot = record([
  ['version', 'text', 'required'],
  ['port', 'integer', 'required'],
  ['errors', listOf(textItem), 'required'],
  ['hollets', listOf(hollet), 'required'],
  ['grants', 'list', 'required'],
  ['configuredPort', 'integer'],
  ['httpError', 'text'],
]);

// A snapshot answered as what changed since the one seen: the snapshot's record with each
// workspace's changed nodes, and how to lay them over the one seen.
const deltaHollet = record([
  ['removed', listOf(textItem), 'required'],
  ['added', listOf((pair, at) => (Array.isArray(pair) && pair.length === 2 && kinds.text(pair[0]) && (pair[1] === null || kinds.text(pair[1]))) || fail(at, 'is not [id, id or null]')), 'required'],
]);
const deltaOf = record([
  ['base', 'text', 'required'],
  ['digest', 'text', 'required'],
  ['hollets', listOf(deltaHollet), 'required'],
]);
const snapshotDelta = (value, where) => {
  snapshot(value, where);
  field(value, where, 'delta', 'object', true, (delta, at) => deltaOf(delta, at));
  if (value.delta.hollets.length !== value.hollets.length) fail(`${where}.delta.hollets`, 'does not go with "hollets"');
  return value;
};

const snapshotNodes = record([
  ['nodes', listOf(node), 'required'],
  ['next', 'text'],
]);

const documentRecord = record([
  ['id', 'text', 'required'],
  ['body', 'text', 'required'],
  ['revision', 'integer', 'required'],
]);

const revisionInfo = record([
  ['id', 'text', 'required'],
  ['body', 'text', 'required'],
  ['revision', 'integer', 'required'],
  ['reason', 'text', 'required'],
  ['created_at', 'text', 'required'],
]);

const activityItem = record([
  ['id', 'text', 'required'],
  ['created_at', 'text', 'required'],
  ['actor_name', 'text', 'required'],
  ['action', 'text', 'required'],
  ['outcome', 'text', 'required'],
  ['node_id', 'text'],
  ['revision_id', 'text'],
  ['proposal_id', 'text'],
  ['detail', 'text', 'required'],
]);
const connectionActivity = record([
  ['id', 'text', 'required'],
  ['created_at', 'text', 'required'],
  ['connection_name', 'text', 'required'],
  ['action', 'text', 'required'],
  ['outcome', 'text', 'required'],
]);

const retention = record([['limit', 'integer']]);
const created = record([['id', 'text', 'required']]);
const searchItem = record([
  ['id', 'text', 'required'],
  ['title', 'text', 'required'],
  ['snippet', 'text', 'required'],
]);
const searchResult = record([['items', listOf(searchItem), 'required'], ['total', 'integer']]);
const savedProperties = record([['properties', properties, 'required']]);
const location = record([['path', 'text', 'required']]);
const previewImage = record([
  ['data', 'text', 'required'],
  ['mimeType', 'text', 'required'],
]);
const body = record([['body', 'text', 'required']]);

const propertyDetails = record([
  ['error', 'text'],
  ['other', listOf(record([['key', 'text', 'required'], ['value', 'text', 'required']])), 'required'],
]);
const sourceEvidence = record([
  ['document_id', 'text', 'required'],
  ['revision', 'integer', 'required'],
  ['source_revision', 'text'],
  ['extraction_revision', 'text'],
  ['content_hash', 'text', 'required'],
]);
const sourceState = record([
  ['document_id', 'text', 'required'],
  ['title', 'text', 'required'],
  ['status', 'text', 'required'],
  ['current', sourceEvidence],
  ['baseline', sourceEvidence],
  ['checked_at', 'text'],
  ['checked_by', 'text'],
]);
const sourceStatus = record([
  ['document_id', 'text', 'required'],
  ['revision', 'integer'],
  ['title', 'text', 'required'],
  ['status', 'text', 'required'],
  ['sources', listOf(sourceState), 'required'],
]);
const sourceCandidate = record([
  ['id', 'text', 'required'],
  ['title', 'text', 'required'],
  ['kind', 'text', 'required'],
  ['status', 'text', 'required'],
  ['hasChildren', 'boolean', 'required'],
]);
const sourceCandidates = record([
  ['items', listOf(sourceCandidate), 'required'],
  ['next_offset', 'integer'],
]);
const reviewPlacement = record([
  ['start', 'integer', 'required'],
  ['end', 'integer', 'required'],
]);
const reviewEditRange = record([
  ['originalStart', 'integer'],
  ['originalEnd', 'integer'],
  ['conflict', 'boolean'],
  ['needsPlacement', 'boolean'],
  ['placement', reviewPlacement],
  ['oldStart', 'integer', 'required'],
  ['oldEnd', 'integer', 'required'],
  ['newStart', 'integer', 'required'],
  ['newEnd', 'integer', 'required'],
  ['header', 'boolean'],
  ['grouped', 'boolean'],
]);
// A choice is true, false or null (not yet marked).
const choice = (v, at) => v === null || kinds.boolean(v) || fail(at, 'is not a boolean or null');
const reviewEditPlan = record([
  ['stateKey', 'text'],
  ['key', 'text', 'required'],
  ['ranges', listOf(reviewEditRange), 'required'],
  ['choices', (v, at) => (Array.isArray(v) ? v.forEach((c, i) => choice(c, `${at}[${i}]`)) : fail(at, 'is not a list')), 'required'],
]);
const reviewItem = record([
  ['id', 'text', 'required'],
  ['kind', 'text', 'required'],
  ['state', 'text', 'required'],
  ['actor_name', 'text', 'required'],
  ['target_id', 'text'],
  ['created_at', 'text', 'required'],
  ['before_json', 'text'],
  ['after_json', 'text'],
  ['payload', 'text'],
  ['decision_note', 'text', 'required'],
  ['display_title', 'text'],
  ['decision_kind', 'text'],
  ['edits', reviewEditPlan],
  ['review_status', 'text'],
  ['newer_proposal_id', 'text'],
  ['file_path', 'text'],
  ['destination_directory', 'text'],
  ['review_message', 'text'],
  ['original_json', 'text'],
  ['comparison_basis', 'text'],
  ['review_revision', 'integer'],
  ['restart_choices', 'boolean'],
]);
const inlineComment = record([
  ['id', 'text', 'required'],
  ['quote', 'text', 'required'],
  ['message', 'text', 'required'],
  ['actor_name', 'text', 'required'],
  ['actor_kind', 'text', 'required'],
  ['revision', 'integer', 'required'],
  ['resolved', 'integer', 'required'],
  ['current_start', 'integer'],
]);
const commentPage = record([
  ['revision', 'integer', 'required'],
  ['items', listOf(inlineComment), 'required'],
  ['next_offset', 'integer'],
]);

const processingRow = record([
  ['id', 'text', 'required'],
  ['title', 'text', 'required'],
  ['folder', 'text', 'required'],
  ['state', 'text', 'required'],
  ['processor', 'text', 'required'],
  ['actor', 'text', 'required'],
  ['updated_at', 'text', 'required'],
  ['error', 'text', 'required'],
  ['source_revision', 'text'],
  ['job_id', 'text'],
  ['candidate_id', 'text'],
  ['proposal_id', 'text'],
]);
const processingSettings = record([
  ['mode', 'text', 'required'],
  ['processor', 'text', 'required'],
  ['review', 'boolean', 'required'],
]);
const processingList = record([
  ['total', 'integer', 'required'],
  ['items', listOf(processingRow), 'required'],
  ['settings', processingSettings, 'required'],
]);
const processingResult = record([
  ['id', 'text', 'required'],
  ['node_id', 'text', 'required'],
  ['source_revision', 'text', 'required'],
  ['processor', 'text', 'required'],
  ['actor_name', 'text', 'required'],
  ['created_at', 'text', 'required'],
  ['proposal_id', 'text'],
  ['result', 'text'],
  ['body', 'text'],
]);

const optional = (check) => (value, where) => (value === null ? value : check(value, where));
const list = (check) => (value, where = '') => {
  listOf(check)(value, where);
  return value;
};
const anything = (value) => value;

// The result record each method is read as.
const resultRecord = {
  // Asked with the digest of the reply read last, the same snapshot is answered as unchanged.
  // Or as what changed since then.
  snapshot: (value, where, params) => {
    if (typeof params?.seen !== 'string') return snapshot(value, where);
    if (JSON.stringify(value) === '{"unchanged":true}') return value;
    return value?.delta === undefined ? snapshot(value, where) : snapshotDelta(value, where);
  },
  'snapshot.nodes': snapshotNodes,
  search: searchResult,
  'hollet.open': created,
  'hollet.scan': anything,
  'page.read': (value, where) => (node(value, where), documentRecord(value, where)),
  'page.create': created,
  'page.update': documentRecord,
  'page.checkpoint': anything,
  'page.moveMany': list(documentRecord),
  'page.trash': anything,
  'page.restore': anything,
  'page.history': list(revisionInfo),
  'history.retention': retention,
  'history.configure': optional(retention),
  'notes.ensure': created,
  'properties.read': properties,
  // Read by its change kind: saved properties, or any value.
  'workflow.apply': (value, where, params) => (params?.change?.kind === 'properties' ? savedProperties(value, where) : value),
  'properties.details': propertyDetails,
  'sources.status': optional(sourceStatus),
  'sources.candidates': sourceCandidates,
  'source.attach': created,
  'source.reconnect': anything,
  'source.detach': anything,
  'source.archive': anything,
  'source.refresh': anything,
  'source.retry': anything,
  'source.pause': anything,
  'source.sort': anything,
  'source.location': location,
  'source.preview': previewImage,
  'conflict.read': body,
  'conflict.keepAsPage': created,
  'comments.list': commentPage,
  'comments.add': created,
  // Read as Created, so a reply without the id would be a failure.
  'comments.resolve': created,
  'processing.list': processingList,
  'processing.settings': anything,
  'processing.start': anything,
  'processing.cancel': anything,
  'processing.preview': processingResult,
  'processing.history': list(processingResult),
  'processing.result': optional(processingResult),
  'processing.use': anything,
  'review.list': list(reviewItem),
  'review.read': reviewItem,
  'sources.changes': list(sourceStatus),
  'standin.putProposal': anything,
  'activity.list': list(activityItem),
  'connection.activity': list(connectionActivity),
  'activity.revision': optional(revisionInfo),
  'standin.proposeEdit': created,
  'review.markEdit': reviewEditPlan,
  'review.decide': anything,
};

module.exports = { resultRecord, node, properties, snapshot, reviewItem, reviewEditPlan, sourceEvidence, sourceStatus };
