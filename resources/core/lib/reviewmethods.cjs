'use strict';
// The review inbox's reads.

const { UserError } = require('./errors.cjs');
const proposals = require('./proposals.cjs');
const { sourceStatusOf } = require('./pagesources.cjs');
const { EDITABLE_KINDS, workspaceOf } = require('./pagewrite.cjs');

// The review inbox: proposals by filter and whole, and the pages whose sources need a check.
function addReviewMethods(method, { store, testSettings }) {
  method('review.list', (params) => {
    const ws = workspaceOf(store, params);
    return proposals.listPage(ws, { state: params.state, kind: params.kind, offset: params.offset });
  });

  method('review.read', (params) => {
    const ws = workspaceOf(store, params);
    return proposals.detail(ws, params.id, { threeWay: params.threeWay === true });
  });

  method('sources.changes', (params) => {
    const ws = workspaceOf(store, params);
    const out = [];
    for (const node of ws.nodes.values()) {
      if (node.deleted !== 0 || !EDITABLE_KINDS.has(node.kind) || !node.sources?.length) continue;
      const status = sourceStatusOf(ws, node);
      if (status.sources.some((s) => s.status !== 'checked')) out.push(status);
    }
    return out.sort((a, b) => (a.title !== b.title ? (a.title < b.title ? -1 : 1) : a.document_id < b.document_id ? -1 : a.document_id > b.document_id ? 1 : 0));
  });

  // For tests only: answered while the test settings say "testMethods": true.
  method('standin.putProposal', (params, ctx) => {
    if (testSettings().testMethods !== true) {
      throw new UserError('Corvel’s core doesn’t know the request “standin.putProposal”.');
    }
    const ws = workspaceOf(store, params);
    proposals.put(ws, params.proposal);
    ctx.changed();
    return {};
  });
}

module.exports = { addReviewMethods };
