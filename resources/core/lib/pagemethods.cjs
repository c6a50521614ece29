'use strict';
// The requests on pages and notes: read, save, create, move, trash and restore, their history,
// a source's notes page, and search.

const { UserError } = require('./errors.cjs');
const { isText, wireDocument, wireNodeWithBody, MAX_BODY_JSON_BYTES, BROKEN_TEXT } = require('./wire.cjs');
const { orderedChildren, positionsFor, descendantsOf, withinAny } = require('./tree.cjs');
const { searchWhenIndexed } = require('./search.cjs');
const { saveLargePage, isLarge } = require('./largesave.cjs');
const { newNodeRecord } = require('./store.cjs');
const {
  EDITABLE_KINDS, workspaceOf, nodeOf, expectRevision, cleanTitle, checkBodySize, durably,
  commitPage, moveFiles, planHistory, keepText, pruneHistory, WriteSentences,
} = require('./pagewrite.cjs');

const HISTORY_PAGE = 100;
const MAX_HISTORY_LIMIT = 10000;

const MOVABLE_KINDS = new Set(['page', 'attachment']);

const Sentences = {
  stalePage: 'This page was changed elsewhere. Reload it before saving again.',
  staleMove: 'A page you moved was changed elsewhere. Refresh and try again.',
  staleTrash: 'This item was changed elsewhere. Refresh and try again.',
  notEditable: 'Only pages and notes can be edited.',
  notRenamable: 'Only pages and notes can be renamed.',
};

// Returns what other requests run of this work: creating and moving pages (review decisions) and
// an agent's direct edit.
function addPageMethods(method, { store, conflicts }) {
  method('page.read', (params) => {
    const ws = workspaceOf(store, params);
    return wireNodeWithBody(nodeOf(ws, params.id));
  });

  method('page.update', (params, ctx) => {
    const ws = workspaceOf(store, params);
    const node = nodeOf(ws, params.id);
    const hasBody = params.body !== undefined && params.body !== null;
    const hasTitle = params.title !== undefined && params.title !== null;
    if (!hasBody && !hasTitle) throw new UserError('The request didn’t say what to save.');
    if (hasBody && !isText(params.body)) throw new UserError('The page text to save isn’t text.');
    const title = hasTitle ? cleanTitle(params.title) : undefined;
    const session = params.autosaveSession ?? null;
    if (session !== null && !isText(session)) throw new UserError('The autosave session isn’t valid.');
    if (!EDITABLE_KINDS.has(node.kind)) throw new UserError(hasBody ? Sentences.notEditable : Sentences.notRenamable);
    expectRevision(node, params.expectedRevision, Sentences.stalePage);
    if (hasBody) checkBodySize(params.body);

    const bodyChanged = hasBody && params.body !== node.body;
    const titleChanged = hasTitle && title !== node.title;
    if (!bodyChanged && !titleChanged) {
      // Nothing new; a finishing save still ends an autosave session.
      if (hasBody && session === null && node.autosave) {
        const next = { ...node, autosave: null };
        durably(() => ws.commit([next]));
        pruneHistory(store, ws, next);
      }
      return wireDocument(ws.nodes.get(node.id));
    }
    const next = { ...node, revision: node.revision + 1 };
    if (titleChanged) {
      next.title = title;
      if (next.properties) next.properties = { ...next.properties, title };
    }
    if (bodyChanged) next.body = params.body;
    const history = bodyChanged ? planHistory(store, ws, next, { reason: session === null ? 'Saved' : 'Autosaved', session }) : null;
    if (bodyChanged && !titleChanged && isLarge(next.body)) {
      // Written off the main thread, other requests answered meanwhile (largesave.cjs), when the
      // page's file is as the core wrote it; otherwise (a disk edit to keep) as any save.
      return saveLargePage(store, ws, node, next, history).then((saved) => {
        if (!saved) commitPage(store, ws, node, next, { history, conflicts });
        if (session === null) pruneHistory(store, ws, next);
        ctx.changed();
        return wireDocument(next);
      }, (error) => {
        throw error.userFacing ? error : new UserError(error.stage === 'file' ? WriteSentences.pageFile : WriteSentences.storage);
      });
    }
    commitPage(store, ws, node, next, { retitled: titleChanged, history, conflicts });
    if (bodyChanged && session === null) pruneHistory(store, ws, next);
    ctx.changed();
    return wireDocument(next);
  });

  method('page.checkpoint', (params) => {
    const ws = workspaceOf(store, params);
    const node = nodeOf(ws, params.id);
    let current = node;
    if (node.autosave) {
      current = { ...node, autosave: null };
      durably(() => ws.commit([current]));
    }
    pruneHistory(store, ws, current);
    return null;
  });

  const createPage = (params, ctx) => {
    const ws = workspaceOf(store, params);
    let parentId = null;
    if (params.parentId !== undefined && params.parentId !== null) {
      const parent = nodeOf(ws, params.parentId, 'The page to add to is no longer in the workspace.');
      if (parent.deleted !== 0) throw new UserError('The page to add to is in the trash.');
      if (!EDITABLE_KINDS.has(parent.kind)) throw new UserError('New pages can be added only to pages and notes.');
      parentId = parent.id;
    }
    const title = cleanTitle(params.title);
    const hasBody = params.body !== undefined && params.body !== null;
    if (hasBody && !isText(params.body)) throw new UserError('The page text to save isn’t text.');
    const body = hasBody ? params.body : '';
    checkBodySize(body);
    const siblings = orderedChildren(ws, parentId);
    const after = isText(params.afterId) && siblings.some((s) => s.id === params.afterId) ? params.afterId : undefined;
    const { positions, renumbered } = positionsFor(siblings, after, 1);
    const record = newNodeRecord({
      parent_id: parentId,
      title,
      kind: 'page',
      position: positions[0],
      body,
    });
    const history = planHistory(store, ws, record, { reason: 'Created' });
    commitPage(store, ws, undefined, record, { others: renumbered, history });
    ctx.changed();
    return { id: record.id };
  };
  method('page.create', createPage);

  const movePages = (params, ctx) => {
    const ws = workspaceOf(store, params);
    if (!Array.isArray(params.entries) || params.entries.length === 0) {
      throw new UserError('Choose the pages to move.');
    }
    const moving = [];
    const ids = new Set();
    for (const entry of params.entries) {
      const node = nodeOf(ws, entry?.id, 'A page you moved is no longer in this workspace. Refresh and try again.');
      if (ids.has(node.id)) throw new UserError('The same page was listed twice in one move.');
      ids.add(node.id);
      expectRevision(node, entry.expectedRevision, Sentences.staleMove);
      moving.push(node);
    }
    for (const node of moving) {
      if (node.deleted !== 0) throw new UserError(`“${node.title}” is in the trash. Restore it before moving it.`);
      if (!MOVABLE_KINDS.has(node.kind)) throw new UserError('Only pages and attached folders can be moved.');
    }
    let parentId = null;
    if (params.parentId !== undefined && params.parentId !== null) {
      const parent = nodeOf(ws, params.parentId, 'The place to move to is no longer in the workspace. Refresh and try again.');
      if (parent.deleted !== 0) throw new UserError('The place to move to is in the trash.');
      if (!EDITABLE_KINDS.has(parent.kind)) throw new UserError('Pages can be moved only into other pages.');
      if (withinAny(ws, parent.id, ids)) throw new UserError('A page can’t be moved inside itself.');
      parentId = parent.id;
    }
    const siblings = orderedChildren(ws, parentId, ids);
    let after = null;
    if (params.afterId !== undefined && params.afterId !== null) {
      if (!isText(params.afterId) || !siblings.some((s) => s.id === params.afterId)) {
        throw new UserError('The place to move to has changed. Refresh and try again.');
      }
      after = params.afterId;
    }
    let replySize = 0;
    for (const node of moving) replySize += node.body.length;
    if (replySize * 6 > MAX_BODY_JSON_BYTES) checkBodySize(moving.map((node) => node.body).join(''));
    const { positions, renumbered } = positionsFor(siblings, after, moving.length);
    const moved = moving.map((node, i) => ({
      ...node,
      parent_id: parentId,
      position: positions[i],
      revision: node.revision + 1,
    }));
    moveFiles(store, ws, [...moved, ...renumbered], moved.map((node) => node.id), { conflicts });
    ctx.changed();
    return moved.map(wireDocument);
  };
  method('page.moveMany', movePages);

  method('page.trash', (params, ctx) => {
    const ws = workspaceOf(store, params);
    const node = nodeOf(ws, params.id);
    expectRevision(node, params.expectedRevision, Sentences.staleTrash);
    if (node.deleted !== 0) return {};
    const changed = [node, ...descendantsOf(ws, node.id).filter((d) => d.deleted === 0)].map((d) => ({
      ...d,
      deleted: 1,
      trashedWith: node.id,
      revision: d.revision + 1,
    }));
    moveFiles(store, ws, changed, [node.id], { conflicts });
    ctx.changed();
    return {};
  });

  method('page.restore', (params, ctx) => {
    const ws = workspaceOf(store, params);
    const node = nodeOf(ws, params.id);
    expectRevision(node, params.expectedRevision, Sentences.staleTrash);
    if (node.deleted === 0) return {};
    // What was trashed together with this node comes back with it; what was trashed on its own
    // before stays in the trash.
    const key = node.trashedWith ?? node.id;
    const parent = node.parent_id === null ? undefined : ws.nodes.get(node.parent_id);
    const restored = { ...node, deleted: 0, revision: node.revision + 1 };
    delete restored.trashedWith;
    if (node.parent_id !== null && (!parent || parent.deleted !== 0)) {
      restored.parent_id = null;
      restored.position = positionsFor(orderedChildren(ws, null), undefined, 1).positions[0];
    }
    const changed = [restored];
    const stack = [node.id];
    const children = new Map();
    for (const d of descendantsOf(ws, node.id)) {
      if (!children.has(d.parent_id)) children.set(d.parent_id, []);
      children.get(d.parent_id).push(d);
    }
    while (stack.length) {
      for (const child of children.get(stack.pop()) || []) {
        if (child.deleted === 0 || child.trashedWith !== key) continue;
        const back = { ...child, deleted: 0, revision: child.revision + 1 };
        delete back.trashedWith;
        changed.push(back);
        stack.push(child.id);
      }
    }
    moveFiles(store, ws, changed, [node.id], { conflicts });
    ctx.changed();
    return {};
  });

  method('page.history', (params) => {
    const ws = workspaceOf(store, params);
    const node = nodeOf(ws, params.id);
    const offset = params.offset ?? 0;
    if (!Number.isSafeInteger(offset) || offset < 0) throw new UserError('The history offset isn’t valid.');
    if (EDITABLE_KINDS.has(node.kind)) keepText(store, ws, node);
    return store.history.page(ws.id, node.id, offset, HISTORY_PAGE);
  });

  method('history.retention', (params) => {
    const ws = workspaceOf(store, params);
    return { limit: ws.historyLimit };
  });

  method('history.configure', (params, ctx) => {
    const ws = workspaceOf(store, params);
    const limit = params.limit ?? null;
    if (limit !== null && (!Number.isSafeInteger(limit) || limit < 1 || limit > MAX_HISTORY_LIMIT)) {
      throw new UserError('Choose a limit from 1 to 10,000 checkpoints, or keep all history.');
    }
    const current = ws.historyLimit;
    const lowering = limit !== null && (current === null || limit < current);
    if (lowering && params.confirmPruning !== true) {
      throw new UserError('Confirm that older history may be removed before lowering the limit.');
    }
    if (limit !== current) {
      durably(() => ws.saveSettings({ historyLimit: limit }));
      ctx.changed();
    }
    return { limit };
  });

  method('notes.ensure', (params, ctx) => {
    const ws = workspaceOf(store, params);
    const source = nodeOf(ws, params.id);
    if (source.kind !== 'source') throw new UserError('Notes can be added only to source documents.');
    const existing = isText(source.notes_id) ? ws.nodes.get(source.notes_id) : undefined;
    if (existing) {
      if (existing.deleted !== 0) {
        const back = { ...existing, deleted: 0, revision: existing.revision + 1 };
        delete back.trashedWith;
        durably(() => ws.commit([back]));
        ctx.changed();
      }
      return { id: existing.id };
    }
    const note = newNodeRecord({
      parent_id: source.id,
      title: `Notes on ${source.title}`,
      kind: 'note',
      source_id: source.id,
    });
    const updatedSource = { ...source, notes_id: note.id, revision: source.revision + 1 };
    commitPage(store, ws, undefined, note, { others: [updatedSource] });
    ctx.changed();
    return { id: note.id };
  });

  method('search', async (params) => {
    const ws = workspaceOf(store, params);
    if (!isText(params.query)) throw new UserError('Enter text to search for.');
    // While the nodes are still being read at start, the search index's description on disk
    // answers when it can; otherwise the search waits for them.
    if (ws.deferred) {
      let early = null;
      try {
        early = await ws.searchEarly(params.query);
      } catch (error) {
        if (error.userFacing) throw error;
      }
      if (early !== null) return early;
      await store.whenLoaded();
    }
    return searchWhenIndexed(ws, params.query);
  });

  // An agent's direct edit saves like "page.update", with the connection's name as the reason.
  const savePage = (ws, node, body, reason) => {
    checkBodySize(body);
    // The record must hold what the file gets.
    if (!body.isWellFormed()) throw new UserError(BROKEN_TEXT);
    // Agents' edits don't wait in line with the application's requests.
    if (ws.changing.has(node.id)) throw new UserError('This page is being saved. Try again in a moment.');
    if (body === node.body) return node;
    const next = { ...node, body, revision: node.revision + 1, autosave: null };
    const history = planHistory(store, ws, next, { reason });
    commitPage(store, ws, node, next, { history, conflicts });
    pruneHistory(store, ws, next);
    return next;
  };

  return { createPage, movePages, savePage };
}

module.exports = { addPageMethods };
