'use strict';
// What a page relies on: its further properties and their error ("properties.details"), the
// source documents chosen for it ("sources.status", "workflow.apply" of kind "sources") and the
// documents the sources sheet offers ("sources.candidates").
//
// A node record may carry
//   "sources": [{"document_id", "title"}]      the chosen set, with each title as it was chosen
//   "other_properties": [{"key", "value"}]    further properties; only seeded stores carry them,
//                                             since this core reads no front matter

const { UserError } = require('./errors.cjs');
const { isText } = require('./wire.cjs');
const { orderedChildren, compareSiblings } = require('./tree.cjs');
const proposals = require('./proposals.cjs');
const { sourceStateOf, readSourceEntry, chosenEntry, compareSource, checkAgainst, checkedPage } = require('./sourcecheck.cjs');
const { workspaceOf, nodeOf, expectRevision, commitPage, planHistory, pruneHistory } = require('./pagewrite.cjs');

const DEFAULT_CANDIDATES_PAGE = 50;
const PAGE_KINDS = new Set(['page', 'note']);
const SOURCE_KINDS = new Set(['page', 'note', 'source']);

const Sentences = {
  stale: 'The page changed. Reopen Sources and try again.',
  notPage: 'Only pages and notes have sources.',
  noParent: 'The folder to browse is no longer in the workspace. Go back and try again.',
  badQuery: 'The search text isn’t text.',
  badOffset: 'The position in the list of sources isn’t valid.',
  badList: 'The chosen sources aren’t a list of documents.',
  missingSource: 'A chosen source is no longer in this workspace. Reopen Sources and try again.',
  notSource: 'Only pages, notes and source documents can be sources.',
  itself: 'A page can’t be its own source.',
  noProposal: 'This proposal is no longer in the inbox.',
  badReason: 'The explanation of the check isn’t text.',
};

// The stored fields of a record read from disk, each entry with its two texts.
function normaliseSourceFields(raw, record) {
  const pairs = (list, a, b) => list.filter((e) => e && isText(e[a]) && isText(e[b])).map((e) => ({ [a]: e[a], [b]: e[b] }));
  if (Array.isArray(raw.sources)) record.sources = raw.sources.map(readSourceEntry).filter((e) => e !== null);
  if (Array.isArray(raw.other_properties)) record.other_properties = pairs(raw.other_properties, 'key', 'value');
}

// A page and the state of each of its chosen sources, as "sources.status" and "sources.changes"
// answer it. A source whose node is gone or trashed is "missing", one whose version moved since
// the last check "changed"; the page is "checked" only while all of its sources are.
function sourceStatusOf(ws, node) {
  const sources = (node.sources ?? []).map((entry) => sourceStateOf(ws, entry));
  return {
    document_id: node.id,
    revision: node.revision,
    title: node.title,
    status: sources.every((s) => s.status === 'checked') ? 'checked' : 'changed',
    sources,
  };
}

function candidatesPageSize(settings) {
  const size = settings.candidatesPageSize;
  return Number.isSafeInteger(size) && size > 0 ? size : DEFAULT_CANDIDATES_PAGE;
}

// The live entries below a node (null: the top level) that the browser lists: the outline's
// children, and under a source its live notes page.
function liveChildren(ws, parent) {
  const children = orderedChildren(ws, parent ? parent.id : null);
  if (parent && parent.kind === 'source') {
    const notes = ws
      .childrenOf(parent.id)
      .filter((n) => n.deleted === 0 && n.kind === 'note')
      .sort(compareSiblings);
    children.push(...notes);
  }
  return children;
}

function addPageSourceMethods(method, { store, applyChange, testSettings }) {
  method('properties.details', (params) => {
    const node = nodeOf(workspaceOf(store, params), params.id);
    return {
      error: isText(node.properties_error) ? node.properties_error : null,
      other: (node.other_properties ?? []).map(({ key, value }) => ({ key, value })),
    };
  });

  method('sources.status', (params) => {
    const ws = workspaceOf(store, params);
    const node = isText(params.id) ? ws.nodes.get(params.id) : undefined;
    return node ? sourceStatusOf(ws, node) : null;
  });

  method('sources.candidates', (params) => {
    const ws = workspaceOf(store, params);
    if (!isText(params.query)) throw new UserError(Sentences.badQuery);
    const offset = params.offset ?? 0;
    if (!Number.isSafeInteger(offset) || offset < 0) throw new UserError(Sentences.badOffset);
    let parent = null;
    if (params.parentId !== undefined && params.parentId !== null) {
      parent = isText(params.parentId) ? ws.nodes.get(params.parentId) : undefined;
      if (!parent || parent.deleted !== 0) throw new UserError(Sentences.noParent);
    }
    const query = params.query.trim().toLowerCase();
    let found;
    if (query === '') {
      found = liveChildren(ws, parent);
    } else {
      // Walks the live subtree only: what lies under a trashed node is never offered.
      found = [];
      const stack = [...liveChildren(ws, parent)];
      while (stack.length) {
        const node = stack.pop();
        if (node.title.toLowerCase().includes(query)) found.push(node);
        stack.push(...liveChildren(ws, node));
      }
      found.sort((a, b) => (a.title < b.title ? -1 : a.title > b.title ? 1 : a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
    }
    const size = candidatesPageSize(testSettings());
    const items = found.slice(offset, offset + size).map((node) => ({
      id: node.id,
      title: node.title,
      kind: node.kind,
      status: node.status,
      hasChildren: liveChildren(ws, node).length > 0,
    }));
    const reply = { items };
    if (offset + size < found.length) reply.next_offset = offset + size;
    return reply;
  });

  applyChange('sources', (ws, change, ctx) => {
    const node = nodeOf(ws, change.document_id);
    if (!PAGE_KINDS.has(node.kind)) throw new UserError(Sentences.notPage);
    expectRevision(node, change.expected_revision, Sentences.stale);
    if (!Array.isArray(change.source_ids) || !change.source_ids.every(isText)) throw new UserError(Sentences.badList);
    const sources = [];
    const seen = new Set();
    const previous = new Map((node.sources ?? []).map((entry) => [entry.document_id, entry]));
    for (const id of change.source_ids) {
      if (seen.has(id)) continue;
      seen.add(id);
      const source = ws.nodes.get(id);
      if (!source) throw new UserError(Sentences.missingSource);
      if (source.id === node.id) throw new UserError(Sentences.itself);
      // A trashed source stays allowed, so that a set that still names one can be saved.
      if (!SOURCE_KINDS.has(source.kind)) throw new UserError(Sentences.notSource);
      sources.push(chosenEntry(ws, source, previous.get(source.id)));
    }
    const next = { ...node, revision: node.revision + 1, sources, autosave: null };
    const reason = isText(change.reason) && change.reason.trim() !== '' ? change.reason : 'Sources changed';
    const history = planHistory(store, ws, next, { reason });
    commitPage(store, ws, node, next, { history });
    pruneHistory(store, ws, next);
    ctx.changed();
    return {};
  });

  method('sources.compare', (params) => {
    const ws = workspaceOf(store, params);
    const page = isText(params.id) ? ws.nodes.get(params.id) : undefined;
    let proposal;
    if (params.proposalId !== undefined && params.proposalId !== null) {
      proposal = proposals.read(ws, params.proposalId);
      if (!proposal) throw new UserError(Sentences.noProposal);
    }
    return compareSource(ws, page, params.sourceId, proposal);
  });

  // The owner's check: every tracked source is recorded as checked at its current version.
  applyChange('source_check', (ws, change, ctx) => {
    const node = nodeOf(ws, change.document_id);
    if (!PAGE_KINDS.has(node.kind)) throw new UserError(Sentences.notPage);
    if (change.reason !== undefined && change.reason !== null && !isText(change.reason)) throw new UserError(Sentences.badReason);
    checkAgainst(ws, node, change.expected_revision, change.references);
    commitPage(store, ws, node, checkedPage(ws, node, { checkedBy: 'owner' }));
    ctx.changed();
    return {};
  });
}

module.exports = { addPageSourceMethods, normaliseSourceFields, sourceStatusOf, DEFAULT_CANDIDATES_PAGE };
