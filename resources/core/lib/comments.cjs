'use strict';
// Comments on passages of pages, notes and sources: one file per workspace
// (<core>/workspaces/<id>/comments.json: {"generation", "comments": [...]}) written atomically.
// The workspace's comment generation rises with every change, so that the application reloads
// its comment lists. All offsets are UTF-16 code units, as the editor page counts them; body and
// quote are compared as they are, never normalised.

const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { UserError } = require('./errors.cjs');
const { writeFileAtomic, ensureDir } = require('./fsatomic.cjs');
const { isText } = require('./wire.cjs');
const { workspaceOf, nodeOf } = require('./pagewrite.cjs');

const COMMENT_KINDS = new Set(['page', 'note', 'source']);
const DEFAULT_PAGE_SIZE = 50;
// The editor offers passages of at most this many UTF-16 units.
const MAX_QUOTE = 4000;

const Sentences = {
  notCommentable: 'Only pages, notes and sources can have comments.',
  stale: 'This page changed since you selected the passage. Select it again and retry.',
  noPassage: 'Select a passage of up to 4,000 characters in the editor.',
  moved: 'The selected passage is no longer in this page. Select it again and retry.',
  blank: 'Write a comment before adding it.',
  noComment: 'This comment is no longer on this page. Refresh and try again.',
  noState: 'The request didn’t say whether to resolve the comment.',
  offset: 'The comment list was asked for at an invalid position.',
  storage: 'Corvel couldn’t save its data. Check that the disk has free space and try again.',
};

// Where the quote lies in the body now: at the stored start while it is still there, else at
// its occurrence nearest to that start (the earlier on a tie), else nowhere (null).
function currentStart(body, start, quote) {
  if (quote.length === 0) return null;
  if (start >= 0 && body.slice(start, start + quote.length) === quote) return start;
  let best = null;
  for (let at = body.indexOf(quote); at >= 0; at = body.indexOf(quote, at + 1)) {
    if (best === null || Math.abs(at - start) < Math.abs(best - start)) best = at;
    if (at > start) break;
  }
  return best;
}

class CommentStore {
  constructor(store) {
    this.store = store;
    this.loaded = new Map();
  }

  file(ws) {
    return path.join(ws.dir, 'comments.json');
  }

  // The workspace's comments and generation, read once; a missing or unreadable file is none.
  of(ws) {
    let state = this.loaded.get(ws.id);
    if (state) return state;
    state = { generation: 0, comments: [] };
    try {
      const saved = JSON.parse(fs.readFileSync(this.file(ws), 'utf8'));
      if (Number.isSafeInteger(saved.generation) && saved.generation >= 0) state.generation = saved.generation;
      if (Array.isArray(saved.comments)) state.comments = saved.comments.filter(isComment);
    } catch {
      // No comments yet.
    }
    this.loaded.set(ws.id, state);
    return state;
  }

  generation(ws) {
    return this.of(ws).generation;
  }

  // Makes `comments` durable with a raised generation, then shows it; nothing changes when the
  // write fails.
  commit(ws, comments) {
    const next = { generation: this.of(ws).generation + 1, comments };
    try {
      ensureDir(ws.dir);
      writeFileAtomic(this.file(ws), JSON.stringify(next));
    } catch {
      throw new UserError(Sentences.storage);
    }
    this.loaded.set(ws.id, next);
  }
}

function isComment(c) {
  return (
    c && isText(c.id) && isText(c.node_id) && isText(c.quote) && isText(c.message) &&
    isText(c.actor_name) && isText(c.actor_kind) && Number.isSafeInteger(c.start) &&
    Number.isSafeInteger(c.revision) && Number.isSafeInteger(c.resolved)
  );
}

function pageSize(settings) {
  const size = settings.commentsPageSize;
  return Number.isSafeInteger(size) && size > 0 ? size : DEFAULT_PAGE_SIZE;
}

function addCommentMethods(method, { store, testSettings }) {
  const comments = new CommentStore(store);

  method('comments.list', (params) => {
    const ws = workspaceOf(store, params);
    const node = nodeOf(ws, params.id);
    const offset = params.offset ?? 0;
    if (!Number.isSafeInteger(offset) || offset < 0) throw new UserError(Sentences.offset);
    const openOnly = params.openOnly === true;
    const all = comments.of(ws).comments.filter((c) => c.node_id === node.id && (!openOnly || c.resolved === 0));
    const size = pageSize(testSettings());
    const items = all.slice(offset, offset + size).map((c) => ({
      id: c.id,
      quote: c.quote,
      message: c.message,
      actor_name: c.actor_name,
      actor_kind: c.actor_kind,
      revision: c.revision,
      resolved: c.resolved,
      current_start: currentStart(node.body, c.start, c.quote),
    }));
    const reply = { revision: node.revision, items };
    if (offset + size < all.length) reply.next_offset = offset + size;
    return reply;
  });

  method('comments.add', (params, ctx) => {
    const ws = workspaceOf(store, params);
    const node = nodeOf(ws, params.id);
    if (!COMMENT_KINDS.has(node.kind)) throw new UserError(Sentences.notCommentable);
    if (!Number.isSafeInteger(params.revision) || params.revision !== node.revision) throw new UserError(Sentences.stale);
    const { start, quote, message } = params;
    if (!isText(quote) || quote.length === 0 || quote.length > MAX_QUOTE) throw new UserError(Sentences.noPassage);
    if (!Number.isSafeInteger(start) || start < 0 || node.body.slice(start, start + quote.length) !== quote) {
      throw new UserError(Sentences.moved);
    }
    if (!isText(message) || message.trim() === '') throw new UserError(Sentences.blank);
    const comment = {
      id: crypto.randomUUID(),
      node_id: node.id,
      start,
      quote,
      message,
      actor_name: 'You',
      actor_kind: 'human',
      revision: node.revision,
      resolved: 0,
      created_at: new Date().toISOString(),
    };
    comments.commit(ws, [...comments.of(ws).comments, comment]);
    ctx.changed();
    return { id: comment.id };
  });

  method('comments.resolve', (params, ctx) => {
    const ws = workspaceOf(store, params);
    const node = nodeOf(ws, params.id);
    if (typeof params.resolved !== 'boolean') throw new UserError(Sentences.noState);
    const list = comments.of(ws).comments;
    const index = list.findIndex((c) => c.id === params.commentId && c.node_id === node.id);
    if (!isText(params.commentId) || index < 0) throw new UserError(Sentences.noComment);
    const next = [...list];
    next[index] = { ...list[index], resolved: params.resolved ? 1 : 0 };
    comments.commit(ws, next);
    ctx.changed();
    return { id: params.commentId };
  });

  return comments;
}

module.exports = { addCommentMethods, currentStart };
