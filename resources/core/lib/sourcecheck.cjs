'use strict';
// The versions of its sources a page was last checked against, and recording a new check.
//
// Each entry of a page's "sources" may carry, besides {"document_id", "title"}:
//   "baseline"       the source's version (SourceEvidence) when the page was last checked
//   "baseline_body"  the source's text at that version, kept so that a later comparison has it
//   "checked_at", "checked_by"
// A source's current version is read from its live node. An entry stored without a baseline
// (from before versions were kept) counts as checked until the next check records one.

const crypto = require('node:crypto');
const { UserError } = require('./errors.cjs');
const { isText } = require('./wire.cjs');

const Sentences = {
  stale: 'This page changed. Refresh and try again.',
  sourceChanged: 'A source changed again. Refresh the assessment and try again.',
  badReferences: 'The checked sources aren’t a list of source versions.',
  badReason: 'The explanation of the check isn’t text.',
  notTracked: 'This page doesn’t track that source.',
  noPage: 'The page to compare is no longer in the workspace.',
  noProposal: 'This proposal is no longer in the inbox.',
  notCheck: 'This proposal isn’t a source check.',
};

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const hashOf = (text) => crypto.createHash('sha256').update(text ?? '', 'utf8').digest('hex');

function liveNode(ws, id) {
  const node = isText(id) ? ws.nodes.get(id) : undefined;
  return node && node.deleted === 0 ? node : undefined;
}

// The version of a live source node.
function evidenceOf(node) {
  const out = { document_id: node.id, revision: node.revision };
  if (isText(node.source_revision)) out.source_revision = node.source_revision;
  if (isText(node.extracted_source_revision)) out.extraction_revision = node.extracted_source_revision;
  out.content_hash = hashOf(node.body);
  return out;
}

// A SourceEvidence read from outside, with only its own keys; null when it isn't one.
function readEvidence(value) {
  if (!isObject(value) || !isText(value.document_id) || !Number.isSafeInteger(value.revision) || !isText(value.content_hash)) {
    return null;
  }
  const out = { document_id: value.document_id, revision: value.revision };
  for (const key of ['source_revision', 'extraction_revision']) {
    if (value[key] === undefined || value[key] === null) continue;
    if (!isText(value[key])) return null;
    out[key] = value[key];
  }
  out.content_hash = value.content_hash;
  return out;
}

// Every field equal; an absent optional one equals only another absent one.
function sameEvidence(a, b) {
  if (!a || !b) return false;
  return ['document_id', 'revision', 'source_revision', 'extraction_revision', 'content_hash'].every((key) => a[key] === b[key]);
}

// The state of one tracked source as "sources.status" answers it.
function sourceStateOf(ws, entry) {
  const live = liveNode(ws, entry.document_id);
  const current = live ? evidenceOf(live) : undefined;
  let status = 'missing';
  if (current) status = !entry.baseline || sameEvidence(entry.baseline, current) ? 'checked' : 'changed';
  const out = { document_id: entry.document_id, title: live ? live.title : entry.title, status };
  if (current) out.current = current;
  if (entry.baseline) out.baseline = entry.baseline;
  if (isText(entry.checked_at)) out.checked_at = entry.checked_at;
  if (isText(entry.checked_by)) out.checked_by = entry.checked_by;
  return out;
}

// A stored source entry read from disk: its two texts and, when well formed, its check.
function readSourceEntry(raw) {
  if (!isObject(raw) || !isText(raw.document_id) || !isText(raw.title)) return null;
  const out = { document_id: raw.document_id, title: raw.title };
  const baseline = readEvidence(raw.baseline);
  if (baseline) {
    out.baseline = baseline;
    if (isText(raw.baseline_body)) out.baseline_body = raw.baseline_body;
  }
  if (isText(raw.checked_at)) out.checked_at = raw.checked_at;
  if (isText(raw.checked_by)) out.checked_by = raw.checked_by;
  return out;
}

// A newly chosen source starts checked at its present version.
function chosenEntry(ws, source, previous) {
  if (previous) return { ...previous, title: source.title };
  const entry = { document_id: source.id, title: source.title };
  if (source.deleted === 0) {
    entry.baseline = evidenceOf(source);
    entry.baseline_body = source.body ?? '';
  }
  return entry;
}

// The saved text of a node at `revision`: its current text, else that revision's history entry,
// else undefined (history no longer holds it).
function bodyAt(ws, node, revision) {
  if (!node) return undefined;
  if (node.revision === revision) return node.body ?? '';
  const entry = ws.store.history.page(ws.id, node.id, 0, Infinity).find((e) => e.revision === revision);
  return entry ? entry.body : undefined;
}

// The proposal's references, each a full version; entries that aren't one are skipped, as the
// application reads them.
function referencesOf(proposal) {
  let payload;
  try {
    payload = JSON.parse(proposal.payload ?? '');
  } catch {
    return [];
  }
  if (!isObject(payload) || !Array.isArray(payload.references)) return [];
  return payload.references.map(readEvidence).filter((e) => e !== null);
}

// "sources.compare": one tracked source of a page between its last check and its current version,
// or, with a source-check proposal, the version that proposal assessed.
function compareSource(ws, page, sourceId, proposal) {
  if (!page) throw new UserError(Sentences.noPage);
  const entry = (page.sources ?? []).find((s) => s.document_id === sourceId);
  if (!entry) throw new UserError(Sentences.notTracked);
  const node = isText(sourceId) ? ws.nodes.get(sourceId) : undefined;
  let after;
  if (proposal) {
    after = referencesOf(proposal).find((e) => e.document_id === sourceId);
  } else if (node && node.deleted === 0) {
    after = evidenceOf(node);
  }
  const out = {
    document_id: sourceId,
    title: node ? node.title : entry.title,
    kind: node && node.kind === 'source' ? 'source' : 'page',
    baseline_known: entry.baseline !== undefined,
  };
  if (entry.baseline) {
    out.before = entry.baseline;
    const kept = isText(entry.baseline_body) ? entry.baseline_body : bodyAt(ws, node, entry.baseline.revision);
    if (kept !== undefined) out.before_body = kept;
  }
  if (after) {
    out.after = after;
    const text = bodyAt(ws, node, after.revision);
    if (text !== undefined) out.after_body = text;
  }
  return out;
}

// Refuses a check whose revision or references are not those of the page and its sources now.
function checkAgainst(ws, page, expectedRevision, references) {
  if (!Number.isSafeInteger(expectedRevision) || expectedRevision !== page.revision) throw new UserError(Sentences.stale);
  if (!Array.isArray(references)) throw new UserError(Sentences.badReferences);
  const given = references.map(readEvidence);
  if (given.some((e) => e === null)) throw new UserError(Sentences.badReferences);
  const current = (page.sources ?? [])
    .map((entry) => liveNode(ws, entry.document_id))
    .filter((node) => node !== undefined)
    .map(evidenceOf);
  if (given.length !== current.length || !given.every((e, i) => sameEvidence(e, current[i]))) {
    throw new UserError(Sentences.sourceChanged);
  }
}

// The page with each source that has a current version checked at it; text and revision kept.
function checkedPage(ws, page, { checkedBy, now = new Date() }) {
  const at = now.toISOString();
  const sources = (page.sources ?? []).map((entry) => {
    const live = liveNode(ws, entry.document_id);
    if (!live) return entry;
    return { ...entry, baseline: evidenceOf(live), baseline_body: live.body ?? '', checked_at: at, checked_by: checkedBy };
  });
  return { ...page, sources };
}

// The decision on a source-check proposal: accepting records its references as checked, by its
// actor, under the same refusals as the owner's own check; rejecting changes no baseline.
function decideSourceCheck(ws, proposal, accept, { commit }) {
  if (proposal.kind !== 'source_check') throw new UserError(Sentences.notCheck);
  if (!accept) return null;
  const page = liveNode(ws, proposal.target_id);
  if (!page) throw new UserError(Sentences.noPage);
  checkAgainst(ws, page, page.revision, referencesOf(proposal));
  const next = checkedPage(ws, page, { checkedBy: proposal.actor_name });
  commit(page, next);
  return next;
}

module.exports = {
  Sentences,
  evidenceOf,
  readEvidence,
  sameEvidence,
  sourceStateOf,
  readSourceEntry,
  chosenEntry,
  bodyAt,
  referencesOf,
  compareSource,
  checkAgainst,
  checkedPage,
  decideSourceCheck,
};
