'use strict';
// Proposals waiting for the owner's decision, one file per proposal:
//   core/workspaces/<id>/proposals/<proposal id>.json
// Each holds the proposal as the application reads it (a ReviewItem, "edits" an object); keys of
// the core's own may sit beside them and are never sent. Files are read once, when a workspace's
// proposals are first needed, and every write goes to disk atomically before it is kept. A file
// that is not a proposal is skipped with a line on stderr.
//
// `create` is the one way a proposal is born; `proposeEdit` makes an agent's edit of a page.

const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { writeFileAtomic, ensureDir } = require('./fsatomic.cjs');
const { UserError } = require('./errors.cjs');
const { isText } = require('./wire.cjs');
const { twoWayPlan, threeWayPlan } = require('./editplans.cjs');

const dirOf = (ws) => path.join(ws.dir, 'proposals');
const fileOf = (ws, id) => path.join(dirOf(ws), `${encodeURIComponent(id)}.json`);

// The keys of a ReviewItem with their JSON types; the first six are required.
const FIELDS = [
  ['id', 'text'],
  ['kind', 'text'],
  ['state', 'text'],
  ['actor_name', 'text'],
  ['created_at', 'text'],
  ['decision_note', 'text'],
  ['target_id', 'text'],
  ['before_json', 'text'],
  ['after_json', 'text'],
  ['payload', 'text'],
  ['display_title', 'text'],
  ['decision_kind', 'text'],
  ['edits', 'plan'],
  ['review_status', 'text'],
  ['newer_proposal_id', 'text'],
  ['file_path', 'text'],
  ['destination_directory', 'text'],
  ['review_message', 'text'],
  ['original_json', 'text'],
  ['comparison_basis', 'text'],
  ['review_revision', 'integer'],
  ['restart_choices', 'boolean'],
];
const REQUIRED = 6;
// Left out of list rows: only the detail reads them, and a poll every 3 s lists 100 proposals.
const DETAIL_ONLY = new Set(['before_json', 'after_json', 'original_json', 'payload', 'edits']);
// Every kind but these is a content change.
const NOT_CONTENT = new Set(['source_check', 'document_text']);
const PAGE_SIZE = 100;

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isCount = (v) => Number.isSafeInteger(v) && v >= 0;
const isPlan = (v) =>
  isObject(v) &&
  isText(v.key) &&
  (v.stateKey === undefined || v.stateKey === null || isText(v.stateKey)) &&
  Array.isArray(v.ranges) &&
  v.ranges.every((r) => isObject(r) && ['oldStart', 'oldEnd', 'newStart', 'newEnd'].every((k) => isCount(r[k]))) &&
  Array.isArray(v.choices) &&
  v.choices.every((c) => c === null || typeof c === 'boolean');
const TYPES = {
  text: isText,
  integer: Number.isSafeInteger,
  boolean: (v) => typeof v === 'boolean',
  plan: isPlan,
};

// Why `value` can't be sent as a proposal, or null when it can.
function problemOf(value) {
  if (!isObject(value)) return 'it isn’t an object';
  for (const [index, [key, type]] of FIELDS.entries()) {
    const v = value[key];
    if (v === undefined || v === null) {
      if (index < REQUIRED) return `“${key}” is missing`;
      continue;
    }
    if (!TYPES[type](v)) return `“${key}” isn’t valid`;
  }
  if (value.id === '') return 'its id is empty';
  return null;
}

// The proposal as the application reads it: the known keys only, none null.
function wire(proposal, { omit = () => false } = {}) {
  const out = {};
  for (const [key] of FIELDS) {
    const v = proposal[key];
    if (v !== undefined && v !== null && !omit(key)) out[key] = v;
  }
  return out;
}

// Each workspace's proposals by id, by workspace folder.
const byFolder = new Map();

function proposalsOf(ws) {
  let kept = byFolder.get(ws.dir);
  if (kept) return kept;
  kept = new Map();
  let names = [];
  try {
    names = fs.readdirSync(dirOf(ws));
  } catch {
    // No folder yet: no proposals.
  }
  for (const name of names) {
    if (!name.endsWith('.json') || name.startsWith('.')) continue;
    let proposal;
    try {
      proposal = JSON.parse(fs.readFileSync(path.join(dirOf(ws), name), 'utf8'));
    } catch {
      proposal = undefined;
    }
    const problem = proposal === undefined ? 'it isn’t JSON' : problemOf(proposal);
    if (problem) {
      console.error(`Skipped the proposal file ${name} of workspace ${ws.id}: ${problem}.`);
      continue;
    }
    kept.set(proposal.id, proposal);
  }
  byFolder.set(ws.dir, kept);
  return kept;
}

// Announces a change outside a request (set by the handlers; nothing until then).
let notifier = () => {};
function setNotifier(notify) {
  notifier = typeof notify === 'function' ? notify : () => {};
}

function write(ws, proposal) {
  ensureDir(dirOf(ws));
  writeFileAtomic(fileOf(ws, proposal.id), JSON.stringify(proposal));
  proposalsOf(ws).set(proposal.id, proposal);
  return proposal;
}

// How many of the workspace's proposals wait for a decision.
function pendingCount(ws) {
  let count = 0;
  for (const proposal of proposalsOf(ws).values()) if (proposal.state === 'pending') count++;
  return count;
}

// A new proposal with the given fields on top of a fresh one; durable, then announced.
function create(ws, fields) {
  const proposal = write(ws, {
    created_at: new Date().toISOString(),
    state: 'pending',
    decision_note: '',
    review_revision: 1,
    ...fields,
    id: crypto.randomUUID(),
  });
  notifier();
  return proposal;
}

// The stored proposal (with the core's own keys), or undefined.
function read(ws, id) {
  return isText(id) ? proposalsOf(ws).get(id) : undefined;
}

// Stores the proposal with `changes` applied and answers it.
function update(ws, id, changes) {
  const stored = read(ws, id);
  if (!stored) return undefined;
  return write(ws, { ...stored, ...changes });
}

// Adds or replaces a whole proposal given from outside; a sentence when it isn't one.
function put(ws, proposal) {
  const problem = problemOf(proposal);
  if (problem) throw new UserError(`This proposal can’t be stored: ${problem}.`);
  return write(ws, { ...proposal });
}

// Every stored proposal of a workspace.
function list(ws) {
  return [...proposalsOf(ws).values()];
}

// One page of list rows: "state" equal, "kind" "all", "content" or equal; newest first, then by id.
function listPage(ws, { state, kind, offset }) {
  if (!isText(state)) throw new UserError('The state of the changes to list isn’t valid.');
  if (!isText(kind)) throw new UserError('The kind of the changes to list isn’t valid.');
  if (!isCount(offset)) throw new UserError('The position in the list of changes isn’t valid.');
  for (const proposal of list(ws)) rebased(ws, proposal);
  const kindMatches = (k) => kind === 'all' || (kind === 'content' ? !NOT_CONTENT.has(k) : k === kind);
  return list(ws)
    .filter((p) => p.state === state && kindMatches(p.kind))
    .sort((a, b) => (a.created_at !== b.created_at ? (a.created_at < b.created_at ? 1 : -1) : a.id < b.id ? -1 : a.id > b.id ? 1 : 0))
    .slice(offset, offset + PAGE_SIZE)
    .map((p) => wire(p, { omit: (key) => DETAIL_ONLY.has(key) }));
}

// A page's side of an edit: its title, a body and its stored sources.
const sideOf = (node, body) => JSON.stringify({ title: node.title, body, sources: (node.sources ?? []).map((s) => s.document_id) });

// A side's JSON text read as {title, body, sources, parent_id?, after_id?}, or null when it isn't one.
function parseSide(text) {
  let side;
  try {
    side = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(side) || !isText(side.title) || !isText(side.body)) return null;
  const sources = side.sources ?? [];
  if (!Array.isArray(sources) || !sources.every(isText)) return null;
  const out = { title: side.title, body: side.body, sources };
  if (side.parent_id !== undefined) out.parent_id = side.parent_id;
  if (side.after_id !== undefined) out.after_id = side.after_id;
  return out;
}

// Whether the page still is what the side says it is: title, body, sources and, when the side
// names one, its parent.
function sideMatches(text, page) {
  const side = isText(text) ? parseSide(text) : null;
  if (!side) return false;
  const sources = (page.sources ?? []).map((s) => s.document_id);
  return (
    side.title === page.title &&
    side.body === (page.body ?? '') &&
    side.sources.length === sources.length &&
    side.sources.every((id, i) => id === sources[i]) &&
    (side.parent_id === undefined || side.parent_id === (page.parent_id ?? null))
  );
}

const ALREADY_APPLIED = 'This change is already on the page.';

// The fields a derived edit proposal gets from its plan against `page` as it is now: the page as
// "before_json", the plan (three-way when the proposal keeps the text the agent started from and
// a state key), and the "already applied" status when nothing is left to do.
function derivedFields(page, { after_json, original_json, stateKey, revision }) {
  const before = parseSide(sideOf(page, page.body ?? ''));
  const after = parseSide(after_json);
  const original = stateKey !== undefined ? parseSide(original_json) : null;
  const { plan, alreadyApplied } = original
    ? threeWayPlan(original, before, after, revision, stateKey)
    : twoWayPlan(before, after, revision);
  return {
    before_json: sideOf(page, page.body ?? ''),
    edits: plan,
    review_status: alreadyApplied ? 'already_applied' : undefined,
    review_message: alreadyApplied ? ALREADY_APPLIED : undefined,
  };
}

// A pending proposal the core derived whose page changed since is derived again against the page
// as it is: a new plan key with no choices, the review revision one higher; written once and
// announced. When the page moved on from the text the agent started from, the plan is three-way,
// so that only what the agent changed is offered and what others wrote since stays; a page back
// at that text is compared two ways again. Proposals given whole, decided ones and those whose
// page is gone stay as they are.
function rebased(ws, proposal) {
  if (!proposal || proposal.state !== 'pending' || proposal.derived !== true) return proposal;
  const page = isText(proposal.target_id) ? ws.nodes.get(proposal.target_id) : undefined;
  if (!page || page.deleted !== 0 || sideMatches(proposal.before_json, page)) return proposal;
  const revision = (proposal.review_revision ?? 1) + 1;
  const movedOn = parseSide(proposal.original_json ?? '') !== null && !sideMatches(proposal.original_json, page);
  const stateKey = movedOn ? (proposal.edits?.stateKey ?? crypto.randomUUID()) : undefined;
  const next = write(ws, {
    ...proposal,
    ...derivedFields(page, { after_json: proposal.after_json, original_json: proposal.original_json, stateKey, revision }),
    review_revision: revision,
  });
  notifier();
  return next;
}

// The stored proposal, re-based first when its page changed; undefined when there is none.
function current(ws, id) {
  return rebased(ws, read(ws, id));
}

// The whole proposal as "review.read" answers it. A pending one stored without "before_json" is
// compared with its page as it is now.
function detail(ws, id, { threeWay = false } = {}) {
  const stored = current(ws, id);
  if (!stored) throw new UserError('This proposal is no longer in the inbox.');
  const out = wire(stored, { omit: (key) => key === 'original_json' && !threeWay });
  if (out.before_json === undefined && stored.state === 'pending' && isText(stored.target_id)) {
    const page = ws.nodes.get(stored.target_id);
    if (page) out.before_json = sideOf(page, page.body ?? '');
  }
  return out;
}

const EDITABLE = new Set(['page', 'note']);

// An agent's edit of a page, waiting for the owner: the page's title and sources with `body`,
// based on `baseRevision` (the page's revision now when absent), whose text history still holds
// or the page has now. Its plan is derived at once: three-way when the edit started from an older
// revision that history holds, else between the page and the submitted text.
function proposeEdit(ws, { pageId, baseRevision, body, reason = '', actorName } = {}) {
  const page = isText(pageId) ? ws.nodes.get(pageId) : undefined;
  if (!page || page.deleted !== 0 || !EDITABLE.has(page.kind)) {
    throw new UserError('The page to edit is no longer in the workspace.');
  }
  const base = baseRevision ?? page.revision;
  if (!Number.isSafeInteger(base) || base < 1 || base > page.revision) {
    throw new UserError('The revision the edit is based on isn’t one of this page’s revisions.');
  }
  if (!isText(body)) throw new UserError('The proposed page text isn’t text.');
  if (!isText(reason)) throw new UserError('The reason for the edit isn’t text.');
  if (!isText(actorName) || actorName.trim() === '') throw new UserError('The edit doesn’t say who proposes it.');
  const fields = {
    kind: 'edit',
    actor_name: actorName,
    target_id: page.id,
    display_title: page.title,
    after_json: sideOf(page, body),
    payload: JSON.stringify({ reason }),
    derived: true,
  };
  const older = base === page.revision ? undefined : baseEntry(ws, page.id, base);
  if (base === page.revision) fields.original_json = sideOf(page, page.body ?? '');
  else if (older) fields.original_json = sideOf(page, older.body);
  const stateKey = older ? crypto.randomUUID() : undefined;
  Object.assign(fields, derivedFields(page, { after_json: fields.after_json, original_json: fields.original_json, stateKey, revision: 1 }));
  return create(ws, fields);
}

const Sentences = {
  gone: 'This proposal is no longer in the inbox.',
  decided: 'This proposal was already decided.',
  changed: 'This proposal changed. Review it again.',
  editChanged: 'This edit changed. Review it again.',
  noPlan: 'This proposal has no edits to review one by one.',
  index: 'This edit isn’t part of the proposal. Review it again.',
  choice: 'Choose whether to accept or reject the edit.',
  placement: 'Choose where this edit belongs on the current page.',
  placementOutside: 'The chosen location isn’t on the current page. Choose it again.',
};

// Records the reviewer's choice for one edit of a pending proposal's plan, with the location
// chosen for it, and answers the whole plan. `previous` must be the choice stored now, so that a
// mark made on an older view of the plan changes nothing.
function markEdit(ws, { id, key, stateKey, index, previous, choice, placement }) {
  const stored = current(ws, id);
  if (!stored) throw new UserError(Sentences.gone);
  if (stored.state !== 'pending') throw new UserError(Sentences.decided);
  const plan = stored.edits;
  if (!isPlan(plan)) throw new UserError(Sentences.noPlan);
  if (key !== plan.key || (stateKey ?? null) !== (plan.stateKey ?? null)) throw new UserError(Sentences.changed);
  if (!Number.isSafeInteger(index) || index < 0 || index >= plan.ranges.length || index >= plan.choices.length) {
    throw new UserError(Sentences.index);
  }
  if (typeof choice !== 'boolean') throw new UserError(Sentences.choice);
  if (previous !== plan.choices[index]) throw new UserError(Sentences.editChanged);
  const range = plan.ranges[index];
  let chosen;
  if (placement !== undefined && placement !== null) {
    const lines = (ws.nodes.get(stored.target_id)?.body ?? '').split('\n').length;
    const { start, end } = isObject(placement) ? placement : {};
    if (!Number.isSafeInteger(start) || !Number.isSafeInteger(end) || start < 0 || start > end || end > lines) {
      throw new UserError(Sentences.placementOutside);
    }
    chosen = { start, end };
  }
  if (choice && range.needsPlacement === true && !chosen && !range.placement) throw new UserError(Sentences.placement);
  const ranges = chosen ? plan.ranges.map((r, i) => (i === index ? { ...r, placement: chosen } : r)) : plan.ranges;
  const choices = plan.choices.map((c, i) => (i === index ? choice : c));
  return update(ws, stored.id, { edits: { ...plan, ranges, choices } }).edits;
}

// The saved text of a page at `revision`, or undefined when history no longer holds it.
function baseEntry(ws, pageId, revision) {
  return ws.store.history.page(ws.id, pageId, 0, Infinity).find((entry) => entry.revision === revision);
}

module.exports = { Sentences, markEdit, isPlan, create, read, current, update, put, list, listPage, detail, pendingCount, proposeEdit, setNotifier, problemOf, parseSide, sideMatches };
