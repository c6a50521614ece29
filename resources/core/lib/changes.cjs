'use strict';
// "workflow.apply": a change to a node, by the change's kind. This file answers the properties
// change (and reads properties); other files add their kinds through `applyChange`.

const { UserError } = require('./errors.cjs');
const { isText, wireProperties, effectiveProperties } = require('./wire.cjs');
const {
  EDITABLE_KINDS, workspaceOf, nodeOf, expectRevision, cleanTitle, commitPage, planHistory, pruneHistory,
} = require('./pagewrite.cjs');

// Properties travel in every snapshot: each value is bounded as titles are, a description ten
// times that, and each list to the 100 values the properties bar adds at most.
const MAX_DESCRIPTION_CHARACTERS = 10000;
const MAX_VALUE_CHARACTERS = 1000;
const MAX_LIST_VALUES = 100;

const Sentences = {
  staleProperties: 'This page changed. Refresh and try again.',
  blankPropertyTitle: 'Enter a title to finish saving your properties.',
  longDescription: 'A description can have at most 10,000 characters. Shorten it and try again.',
  longTag: 'A tag can have at most 1,000 characters. Shorten it and try again.',
  longAlias: 'An alias can have at most 1,000 characters. Shorten it and try again.',
  manyTags: 'A page can have at most 100 tags. Remove some and try again.',
  manyAliases: 'A page can have at most 100 aliases. Remove some and try again.',
};

// Whether `text` has more than `max` characters (code points).
function longerThan(text, max) {
  if (text.length <= max) return false;
  let characters = 0;
  for (const _ of text) if (++characters > max) return true;
  return false;
}

// DocumentProperties sent by the application: only the four keys, each with its type and within
// its bounds (the title's are checked where it is cleaned).
function parseProperties(value) {
  if (!value || typeof value !== 'object' || Array.isArray(value)) {
    throw new UserError('The properties to save are missing.');
  }
  const invalid = () => new UserError('The properties to save aren’t valid. Check the title, description, tags and aliases.');
  const out = {};
  for (const key of ['title', 'description']) {
    if (value[key] === undefined || value[key] === null) continue;
    if (!isText(value[key])) throw invalid();
    out[key] = value[key];
  }
  for (const key of ['tags', 'aliases']) {
    if (value[key] === undefined || value[key] === null) continue;
    if (!Array.isArray(value[key]) || !value[key].every(isText)) throw invalid();
    out[key] = [...value[key]];
  }
  if (out.description !== undefined && longerThan(out.description, MAX_DESCRIPTION_CHARACTERS)) {
    throw new UserError(Sentences.longDescription);
  }
  if (out.tags?.length > MAX_LIST_VALUES) throw new UserError(Sentences.manyTags);
  if (out.aliases?.length > MAX_LIST_VALUES) throw new UserError(Sentences.manyAliases);
  if (out.tags?.some((tag) => longerThan(tag, MAX_VALUE_CHARACTERS))) throw new UserError(Sentences.longTag);
  if (out.aliases?.some((alias) => longerThan(alias, MAX_VALUE_CHARACTERS))) throw new UserError(Sentences.longAlias);
  return out;
}

// Returns `applyChange(kind, apply)`, which adds a kind of change.
function addChangeMethods(method, { store, conflicts }) {
  method('properties.read', (params) => {
    const ws = workspaceOf(store, params);
    return effectiveProperties(nodeOf(ws, params.id));
  });

  // "workflow.apply" by the change's kind: (ws, change, ctx) -> reply.
  const changeKinds = new Map();
  const applyChange = (kind, apply) => changeKinds.set(kind, apply);

  method('workflow.apply', (params, ctx) => {
    const ws = workspaceOf(store, params);
    const change = params.change;
    if (!change || typeof change !== 'object' || Array.isArray(change)) {
      throw new UserError('The change to apply is missing.');
    }
    const apply = isText(change.kind) ? changeKinds.get(change.kind) : undefined;
    if (!apply) throw new UserError('Corvel’s core can’t apply this kind of change.');
    return apply(ws, change, ctx);
  });

  applyChange('properties', (ws, change, ctx) => {
    const node = nodeOf(ws, change.document_id);
    expectRevision(node, change.expected_revision, Sentences.staleProperties);
    const given = parseProperties(change.properties);
    const next = { ...node, revision: node.revision + 1 };
    let retitled = false;
    if (given.title !== undefined) {
      given.title = cleanTitle(given.title, Sentences.blankPropertyTitle);
      if (given.title !== node.title) {
        next.title = given.title;
        retitled = true;
      }
    }
    // A page's or note's recorded title is always its title.
    if (EDITABLE_KINDS.has(node.kind)) given.title = next.title;
    next.properties = wireProperties(given);
    next.autosave = null;
    const reason = isText(change.reason) && change.reason.trim() !== '' ? change.reason : 'Properties edited';
    const history = planHistory(store, ws, next, { reason });
    commitPage(store, ws, node, next, { retitled, history, conflicts });
    pruneHistory(store, ws, next);
    ctx.changed();
    return { properties: wireProperties(next.properties) };
  });

  return { applyChange };
}

module.exports = { addChangeMethods };
