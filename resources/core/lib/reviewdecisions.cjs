'use strict';
// The owner's verdicts on proposals: one edit marked at a time ("review.markEdit") and the
// decision on a whole proposal ("review.decide"), which applies what was accepted. The test-only
// "standin.proposeEdit" makes an edit proposal as an agent would.
//
// A decision is applied by the proposal's kind (`decisionKinds`); a kind without an entry can
// only be rejected. The page is written first, then the proposal: a crash between the two leaves
// a proposal that no longer matches its page, which is never applied twice.

const { UserError } = require('./errors.cjs');
const { isText } = require('./wire.cjs');
const { applyPlan, twoWayPlan } = require('./editplans.cjs');
const { decideSourceCheck } = require('./sourcecheck.cjs');
const proposals = require('./proposals.cjs');
const { workspaceOf, commitPage, planHistory, pruneHistory, checkBodySize, cleanTitle } = require('./pagewrite.cjs');

const Sentences = {
  ...proposals.Sentences,
  accept: 'Choose whether to accept or reject the change.',
  note: 'The decision note isn’t text.',
  everyEdit: 'Every edit needs a decision before the review can finish.',
  cannotApply: 'Corvel’s core can’t apply this kind of change yet.',
  pageGone: 'The page this change is for is no longer in the workspace.',
  pageTrashed: 'The page this change is for is in the trash. Restore it to accept the change.',
  unreadable: 'The proposed text of this change can’t be read.',
  overlap: 'Two accepted edits overlap on the page. Choose another location for one of them.',
  outside: 'An edit of this proposal lies outside its page. Review it again.',
};

const EDITABLE_KINDS = new Set(['page', 'note']);
const sameList = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);

// The live page or note a proposal changes; a sentence when it is gone or trashed.
function targetPage(ws, proposal) {
  const page = isText(proposal.target_id) ? ws.nodes.get(proposal.target_id) : undefined;
  if (!page || !EDITABLE_KINDS.has(page.kind)) throw new UserError(Sentences.pageGone);
  if (page.deleted !== 0) throw new UserError(Sentences.pageTrashed);
  return page;
}

function sideOf(text) {
  const side = isText(text) ? proposals.parseSide(text) : null;
  if (!side) throw new UserError(Sentences.unreadable);
  return side;
}

// "review.decide"'s "editReview", checked against the stored plan: null when none came.
function checkedEditReview(proposal, editReview) {
  if (editReview === undefined || editReview === null) return null;
  const plan = proposal.edits;
  if (!proposals.isPlan(plan) || typeof editReview !== 'object' || Array.isArray(editReview)) {
    throw new UserError(Sentences.changed);
  }
  if (editReview.key !== plan.key || (editReview.stateKey ?? null) !== (plan.stateKey ?? null)) {
    throw new UserError(Sentences.changed);
  }
  const { choices } = editReview;
  if (!Array.isArray(choices) || choices.length !== plan.ranges.length || !choices.every((c) => typeof c === 'boolean')) {
    throw new UserError(Sentences.everyEdit);
  }
  if (!sameList(choices, plan.choices)) throw new UserError(Sentences.editChanged);
  return choices;
}

function addDecisionMethods(method, deps) {
  const { store, conflicts, processing, createPage, movePages, testSettings } = deps;

  const finish = (ws, proposal, { state, kind = 'human', note, fields = {} }, ctx) => {
    proposals.update(ws, proposal.id, { ...fields, state, decision_kind: kind, decision_note: note });
    ctx.changed();
    return {};
  };
  const reject = (ws, proposal, decision, ctx) => finish(ws, proposal, { state: 'rejected', kind: decision.by, note: decision.note }, ctx);

  // Accepting an edit writes the page with the accepted ranges (every range without an edit
  // review) and, when the review took everything, the submitted sources.
  const decideEdit = (ws, proposal, decision, ctx) => {
    if (!decision.accept) return reject(ws, proposal, decision, ctx);
    const page = targetPage(ws, proposal);
    if (!proposals.sideMatches(proposal.before_json, page)) throw new UserError(Sentences.changed);
    const before = sideOf(proposal.before_json);
    const after = sideOf(proposal.after_json);
    const plan = proposals.isPlan(proposal.edits) ? proposal.edits : twoWayPlan(before, after, 0).plan;
    const { choices } = decision;
    let result;
    try {
      result = applyPlan(before, after, plan, choices);
    } catch (error) {
      if (error.problem === 'placement') throw new UserError(Sentences.placement);
      if (error.problem === 'overlap') throw new UserError(Sentences.overlap);
      if (error.problem === 'bounds') throw new UserError(Sentences.outside);
      throw error;
    }
    const partial = choices !== null && choices.some((c) => c === false);
    // A three-way edit brings its sources only when the agent changed them.
    const original = isText(proposal.original_json) && plan.stateKey ? proposals.parseSide(proposal.original_json) : null;
    const sourcesChanged = !sameList(before.sources, after.sources) && !(original && sameList(original.sources, after.sources));
    const next = { ...page, revision: page.revision + 1, autosave: null };
    let changed = false;
    if (result.body !== (page.body ?? '')) {
      checkBodySize(result.body);
      next.body = result.body;
      changed = true;
    }
    let retitled = false;
    if (result.title !== page.title) {
      next.title = cleanTitle(result.title);
      if (next.properties) next.properties = { ...next.properties, title: next.title };
      retitled = next.title !== page.title;
      changed = changed || retitled;
    }
    if (!partial && sourcesChanged) {
      const known = new Map((page.sources ?? []).map((s) => [s.document_id, s.title]));
      next.sources = after.sources
        .filter((id, i) => after.sources.indexOf(id) === i && id !== page.id && (known.has(id) || ws.nodes.has(id)))
        .map((id) => ({ document_id: id, title: ws.nodes.get(id)?.title ?? known.get(id) }));
      changed = true;
    }
    if (changed) {
      // A three-way plan holds only the agent's edits: the reason counts them, never the page's
      // own changes since the agent read it.
      const accepted = choices === null ? plan.ranges.length : choices.filter((c) => c).length;
      let reason = partial || plan.stateKey
        ? `Accepted ${accepted} of ${plan.ranges.length} edits from ${proposal.actor_name}`
        : `Accepted the changes from ${proposal.actor_name}`;
      if (decision.note.trim() !== '') reason += ` — ${decision.note}`;
      const history = planHistory(store, ws, next, { reason });
      commitPage(store, ws, page, next, { retitled, history, conflicts });
      pruneHistory(store, ws, next);
    }
    return finish(ws, proposal, { state: 'applied', kind: partial ? 'partial' : decision.by, note: decision.note }, ctx);
  };

  const cannotApply = (ws, proposal, decision, ctx) => {
    if (!decision.accept) return reject(ws, proposal, decision, ctx);
    throw new UserError(Sentences.cannotApply);
  };

  // Proposals by kind: (ws, proposal, {accept, note, choices}, ctx) -> reply.
  const decisionKinds = new Map([
    ['edit', decideEdit],
    ['content', decideEdit],
    ['document_text', (ws, proposal, decision, ctx) => {
      processing.decide(ws, proposal, decision);
      ctx.changed();
      return {};
    }],
    ['create', (ws, proposal, decision, ctx) => {
      if (!decision.accept) return reject(ws, proposal, decision, ctx);
      const after = sideOf(proposal.after_json);
      const params = { holletId: ws.id, parentId: after.parent_id ?? null, afterId: after.after_id, title: after.title, body: after.body };
      const { id } = createPage(params, ctx);
      return finish(ws, proposal, { state: 'applied', kind: decision.by, note: decision.note, fields: { target_id: id } }, ctx);
    }],
    ['move', (ws, proposal, decision, ctx) => {
      if (!decision.accept) return reject(ws, proposal, decision, ctx);
      const page = isText(proposal.target_id) ? ws.nodes.get(proposal.target_id) : undefined;
      if (!page) throw new UserError(Sentences.pageGone);
      if (page.deleted !== 0) throw new UserError(Sentences.pageTrashed);
      const before = isText(proposal.before_json) ? proposals.parseSide(proposal.before_json) : null;
      if (before && before.parent_id !== undefined && before.parent_id !== (page.parent_id ?? null)) {
        throw new UserError(Sentences.changed);
      }
      const after = sideOf(proposal.after_json);
      movePages({
        holletId: ws.id,
        entries: [{ id: page.id, expectedRevision: page.revision }],
        parentId: after.parent_id ?? null,
        afterId: isText(after.after_id) ? after.after_id : null,
      }, ctx);
      return finish(ws, proposal, { state: 'applied', kind: decision.by, note: decision.note }, ctx);
    }],
    // Accepting records the assessed versions as checked, by the proposal's actor.
    ['source_check', (ws, proposal, decision, ctx) => {
      if (!decision.accept) return reject(ws, proposal, decision, ctx);
      decideSourceCheck(ws, proposal, true, { commit: (page, next) => commitPage(store, ws, page, next) });
      return finish(ws, proposal, { state: 'applied', kind: decision.by, note: decision.note }, ctx);
    }],
  ]);

  method('review.markEdit', (params, ctx) => {
    const ws = workspaceOf(store, params);
    const plan = proposals.markEdit(ws, params);
    ctx.changed();
    return plan;
  });

  // The decision on a whole proposal, by the owner ("human") or by a connected agent ("agent").
  const decideProposal = (ws, params, ctx, by = 'human') => {
    if (typeof params.accept !== 'boolean') throw new UserError(Sentences.accept);
    const note = params.note ?? '';
    if (!isText(note)) throw new UserError(Sentences.note);
    const proposal = proposals.current(ws, params.id);
    if (!proposal) throw new UserError(Sentences.gone);
    if (proposal.state !== 'pending') throw new UserError(Sentences.decided);
    if (params.reviewRevision !== undefined && params.reviewRevision !== null && params.reviewRevision !== proposal.review_revision) {
      throw new UserError(Sentences.changed);
    }
    const choices = checkedEditReview(proposal, params.editReview);
    const decide = decisionKinds.get(proposal.kind) ?? cannotApply;
    return decide(ws, proposal, { accept: params.accept, note, choices, by }, ctx);
  };

  method('review.decide', (params, ctx) => decideProposal(workspaceOf(store, params), params, ctx));

  // For tests only: answered while the test settings say "testMethods": true.
  method('standin.proposeEdit', (params) => {
    if (testSettings().testMethods !== true) {
      throw new UserError('Corvel’s core doesn’t know the request “standin.proposeEdit”.');
    }
    const ws = workspaceOf(store, params);
    const made = proposals.proposeEdit(ws, params);
    return { id: made.id };
  });

  return { decisionKinds, decideProposal };
}

module.exports = { addDecisionMethods, Sentences };
