'use strict';
// The agents' tools beyond listing, reading and editing pages (agent.cjs): searching, creating and
// moving pages, comments, attached originals, the "Connected agent" processing queue, source
// checks and the review inbox. Each tool is offered only to a connection whose grant allows it,
// and each change goes to the inbox or applies directly by the grant's review settings, through
// the same code the application's own requests run. Proposals look exactly like the ones the
// core makes itself, with the connection's name as actor.
//
// Arguments that aren't what a tool's schema says are a JSON-RPC error (-32602); everything else
// an agent may not do, or that can't be done now, is a tool result with one sentence.

const { UserError } = require('./errors.cjs');
const { isText, bodyFits } = require('./wire.cjs');
const proposals = require('./proposals.cjs');
const { orderedChildren, withinAny } = require('./tree.cjs');
const { evidenceOf, checkAgainst, checkedPage, readEvidence } = require('./sourcecheck.cjs');
const { commitPage } = require('./pagewrite.cjs');
const { hits, MAX_HITS, MAX_QUERY_LENGTH } = require('./search.cjs');
const { currentStart } = require('./comments.cjs');
const { isConnected } = require('./attachments.cjs');
const { largeSavesDone } = require('./largesave.cjs');

// The largest original a tool returns: its base64 text stays well inside one reply.
const MAX_ORIGINAL_BYTES = 10 * 1024 * 1024;
const MAX_QUOTE = 4000;
const MAX_LISTED_PROPOSALS = 100;
const NOT_CONTENT = new Set(['source_check', 'document_text']);
const VERDICTS = ['supported', 'unsupported'];
const MIME_TYPES = [[/\.pdf$/i, 'application/pdf'], [/\.md$/i, 'text/markdown']];

const Refusals = {
  noWrite: 'This connection may only read. Allow edits to authored pages in Corvel to change pages.',
  noCommentsRead: 'This connection may not read comments. Allow “Read document comments” in Corvel.',
  noCommentsWrite: 'This connection may not add or resolve comments. Allow “Add and resolve comments” in Corvel.',
  noOriginal: 'This connection may not read original documents. Allow original document access in Corvel.',
  noProcess: 'This connection may not process documents. Allow document processing in Corvel.',
  noInbox: 'This connection may not use the inbox. Allow “Access Inbox” and a category in Corvel.',
  noDecide: 'This connection may not decide proposals. Allow “Accept or reject proposals in selected categories” in Corvel.',
  noWorkspace: 'This connection doesn’t reach that workspace.',
  noAccess: 'This connection has no access to that page.',
  noPlace: 'This connection has no access to that place in the workspace.',
  noDocument: 'This connection has no access to that document.',
  notPage: 'Only pages can be moved by an agent.',
  notParent: 'Pages can be added only to pages and notes.',
  notSibling: 'The page to place after isn’t a page at that place. List the pages again.',
  inside: 'A page can’t be moved inside itself.',
  stale: 'This page changed since you read it. Read it again, then try again.',
  notCommentable: 'Only pages, notes and sources can have comments.',
  noQuote: 'The quoted passage isn’t on this page. Quote the exact text as you read it.',
  twoQuotes: 'The quoted passage appears more than once on this page. Quote a longer passage.',
  longQuote: 'Quote a passage of up to 4,000 characters.',
  blankComment: 'Write the comment’s text.',
  noComment: 'This comment is no longer on this page. List the comments again.',
  notDocument: 'This is not an attached document.',
  disconnected: 'The folder of this document isn’t connected. Ask the owner to reconnect it.',
  tooLarge: 'This original is larger than 10 MB, too large to send to an agent.',
  unreadable: 'Corvel couldn’t read this original. Try again later.',
  noJob: 'This document isn’t waiting for an agent. List the processing jobs again.',
  staleJob: 'The PDF changed since this job was queued. Ask the owner to queue it again.',
  textTooLarge: 'This text is too large for one page of Corvel.',
  noSources: 'This page tracks no sources to check.',
  sourceChanged: 'A source changed since you read the page. Read it again and check the current sources.',
  unsupported: 'A source check records that the page needs no change, so propose an edit or comment on the passage when its sources don’t support it.',
  noProposal: 'This proposal isn’t in the inbox categories this connection may review.',
  proposalOutOfReach: 'This proposal changes a page or place this connection has no access to.',
  decided: 'This proposal was already decided.',
  ownProposal: 'A connection can’t decide its own proposals. The owner reviews them in Corvel.',
};

// Arguments that don't fit the tool's schema: answered as JSON-RPC "Invalid params".
class ArgumentError extends Error {
  constructor(message = 'The tool’s arguments aren’t valid. Check them and try again.') {
    super(message);
    this.rpc = -32602;
  }
}

const rightsOf = (grant) => new Set(Array.isArray(grant.rights) ? grant.rights.filter(isText) : []);
// The inbox categories a grant may read, as the kinds' test.
function inboxKinds(grant) {
  const rights = rightsOf(grant);
  if (!rights.has('inbox.read')) return null;
  const allowed = [];
  if (rights.has('inbox.content')) allowed.push((kind) => !NOT_CONTENT.has(kind));
  if (rights.has('inbox.document_text')) allowed.push((kind) => kind === 'document_text');
  if (rights.has('inbox.source_check')) allowed.push((kind) => kind === 'source_check');
  return allowed.length > 0 ? (kind) => allowed.some((test) => test(kind)) : null;
}

// What each permission of the connection sheet lets an agent do.
const Permissions = {
  write: (g) => g.can_write === 1,
  commentsRead: (g) => rightsOf(g).has('comments.read'),
  // The sheet offers "Add and resolve comments" only under "Read document comments".
  commentsWrite: (g) => rightsOf(g).has('comments.read') && rightsOf(g).has('comments.write'),
  original: (g) => g.original === 1,
  // Processing needs the original PDF too: the sheet disables it without.
  process: (g) => g.original === 1 && g.process_enabled === 1,
  inboxRead: (g) => inboxKinds(g) !== null,
  inboxDecide: (g) => inboxKinds(g) !== null && rightsOf(g).has('inbox.decide'),
};

// The sentence a tool is refused with when its connection lacks the permission.
const PermissionRefusals = {
  write: Refusals.noWrite,
  commentsRead: Refusals.noCommentsRead,
  commentsWrite: Refusals.noCommentsWrite,
  original: Refusals.noOriginal,
  process: Refusals.noProcess,
  inboxRead: Refusals.noInbox,
  inboxDecide: Refusals.noDecide,
};

const text = { type: 'string' };
const integer = { type: 'integer' };
const object = (properties, required = []) => ({ type: 'object', properties, required });

// name → {description, inputSchema, permission, refusal, action, run, changes}
const TOOLS = {
  search_pages: {
    description: 'Searches the titles and text of the pages this connection can reach. Gives ids, titles and snippets.',
    inputSchema: object({ query: text, workspace_id: text }, ['query']),
    action: 'Searched pages',
    run: (t, grant, args) => t.searchPages(grant, args),
  },
  create_page: {
    changes: true,
    description: 'Creates a page with a title and text, under a parent page (the top level when absent) and after a sibling (last when absent). With review on, the new page waits in the owner’s inbox.',
    inputSchema: object({ workspace_id: text, title: text, body: text, parent_id: text, after_id: text, reason: text }, ['workspace_id', 'title']),
    permission: 'write',
    action: 'Created page',
    run: (t, grant, args, ctx) => t.createPage(grant, args, ctx),
  },
  move_page: {
    changes: true,
    description: 'Moves a page under another parent (the top level when absent), after a sibling (first when absent). Pass the revision you read; with review on, the move waits in the owner’s inbox.',
    inputSchema: object({ workspace_id: text, page_id: text, revision: integer, parent_id: text, after_id: text, reason: text }, ['workspace_id', 'page_id', 'revision']),
    permission: 'write',
    action: 'Moved page',
    run: (t, grant, args, ctx) => t.movePage(grant, args, ctx),
  },
  list_comments: {
    description: 'Lists the comments of a page, note or source: the quoted passage, the text, the author and whether it is resolved.',
    inputSchema: object({ workspace_id: text, page_id: text }, ['workspace_id', 'page_id']),
    permission: 'commentsRead',
    action: 'Read comments',
    run: (t, grant, args) => t.listComments(grant, args),
  },
  add_comment: {
    changes: true,
    description: 'Comments on a passage of a page: quote the exact text of the revision you read.',
    inputSchema: object({ workspace_id: text, page_id: text, revision: integer, quote: text, text }, ['workspace_id', 'page_id', 'revision', 'quote', 'text']),
    permission: 'commentsWrite',
    action: 'Added comment',
    run: (t, grant, args, ctx) => t.addComment(grant, args, ctx),
  },
  resolve_comment: {
    changes: true,
    description: 'Marks a comment of a page as resolved.',
    inputSchema: object({ workspace_id: text, page_id: text, comment_id: text }, ['workspace_id', 'page_id', 'comment_id']),
    permission: 'commentsWrite',
    action: 'Resolved comment',
    run: (t, grant, args, ctx) => t.resolveComment(grant, args, ctx),
  },
  list_documents: {
    description: 'Lists the documents of attached folders this connection can reach.',
    inputSchema: object({ workspace_id: text }, ['workspace_id']),
    permission: 'original',
    action: 'Listed documents',
    run: (t, grant, args) => t.listDocuments(grant, args),
  },
  read_original: {
    description: 'Reads the original file of an attached document (up to 10 MB), as base64 with its MIME type.',
    inputSchema: object({ workspace_id: text, document_id: text }, ['workspace_id', 'document_id']),
    permission: 'original',
    action: 'Read original',
    run: (t, grant, args) => t.readOriginal(grant, args),
  },
  list_processing_jobs: {
    description: 'Lists the documents queued for the connected agent to process. Read each with read_original, then return its text with submit_document_text.',
    inputSchema: object({ workspace_id: text }, ['workspace_id']),
    permission: 'process',
    action: 'Listed processing jobs',
    run: (t, grant, args) => t.listJobs(grant, args),
  },
  submit_document_text: {
    changes: true,
    description: 'Returns the text of a queued document: "text" whole, or "pages" with one text per page. With review on, the text waits in the owner’s inbox.',
    inputSchema: object({ workspace_id: text, job_id: text, text, pages: { type: 'array', items: text } }, ['workspace_id', 'job_id']),
    permission: 'process',
    action: 'Submitted document text',
    run: (t, grant, args, ctx) => t.submitText(grant, args, ctx),
  },
  submit_source_check: {
    changes: true,
    description: 'Records that a page needs no change after checking it against its sources: pass the page revision and the "sources" read_page gave as references, with verdict "supported". A page its sources don’t support gets an edit or a comment instead. With review on, the check waits in the owner’s inbox.',
    inputSchema: object(
      { workspace_id: text, page_id: text, revision: integer, verdict: { type: 'string', enum: VERDICTS }, notes: text, references: { type: 'array', items: { type: 'object' } } },
      ['workspace_id', 'page_id', 'revision', 'verdict', 'notes', 'references'],
    ),
    permission: 'write',
    action: 'Checked sources',
    run: (t, grant, args, ctx) => t.submitSourceCheck(grant, args, ctx),
  },
  list_proposals: {
    description: 'Lists the proposals waiting in the inbox, in the categories this connection may review.',
    inputSchema: object({ workspace_id: text }, ['workspace_id']),
    permission: 'inboxRead',
    action: 'Listed proposals',
    run: (t, grant, args) => t.listProposals(grant, args),
  },
  decide_proposal: {
    changes: true,
    description: 'Accepts or rejects a waiting proposal, with an optional note.',
    inputSchema: object({ workspace_id: text, proposal_id: text, accept: { type: 'boolean' }, note: text }, ['workspace_id', 'proposal_id', 'accept']),
    permission: 'inboxDecide',
    action: 'Decided proposal',
    run: (t, grant, args, ctx) => t.decideProposal(grant, args, ctx),
  },
};

const has = (args, key) => args[key] !== undefined && args[key] !== null;

// Checks the arguments against the tool's schema: required keys present, every given key of its
// type. Keys the schema doesn't name are ignored, as JSON Schema allows.
function checkArguments(schema, args) {
  for (const key of schema.required) if (!has(args, key)) throw new ArgumentError(`The tool needs “${key}”.`);
  for (const [key, type] of Object.entries(schema.properties)) {
    if (!has(args, key)) continue;
    const value = args[key];
    const fits =
      type.type === 'string' ? isText(value) && (!type.enum || type.enum.includes(value))
        : type.type === 'integer' ? Number.isSafeInteger(value)
          : type.type === 'boolean' ? typeof value === 'boolean'
            : type.type === 'array' ? Array.isArray(value) && value.every((v) => (type.items.type === 'string' ? isText(v) : v !== null && typeof v === 'object' && !Array.isArray(v)))
              : false;
    if (!fits) throw new ArgumentError(`“${key}” isn’t valid for this tool.`);
  }
}

const json = (value) => ({ content: [{ type: 'text', text: JSON.stringify(value) }] });
const sideText = (side) => JSON.stringify(side);
const parsed = (textValue) => {
  try {
    return isText(textValue) ? JSON.parse(textValue) : undefined;
  } catch {
    return undefined;
  }
};

class AgentTools {
  // `agent`: the endpoint (scopeOf, record, notify); `core`: the store and what the feature files
  // returned (comments, processing, attachments, createPage, movePages, decideProposal).
  constructor(agent, core) {
    this.agent = agent;
    this.core = core;
  }

  static names() {
    return Object.keys(TOOLS);
  }

  static actionOf(name) {
    return TOOLS[name].action;
  }

  // The definitions tools/list offers this grant.
  static listed(grant) {
    return Object.entries(TOOLS)
      .filter(([, tool]) => !tool.permission || Permissions[tool.permission](grant))
      .map(([name, tool]) => ({ name, description: tool.description, inputSchema: tool.inputSchema }));
  }

  async call(grant, name, args) {
    const tool = TOOLS[name];
    if (tool.permission && !Permissions[tool.permission](grant)) throw new UserError(PermissionRefusals[tool.permission]);
    checkArguments(tool.inputSchema, args);
    // Changes wait for a large page save under way, as the application's own requests do.
    if (tool.changes) await largeSavesDone(this.core.store);
    const ctx = { changed: () => this.agent.notify() };
    return tool.run(this, grant, args, ctx);
  }

  record(grant, ws, fields) {
    this.agent.record(grant, ws, fields);
  }

  // --- Reach -------------------------------------------------------------------------------------

  // {ws, reach, whole} of a workspace the grant reaches, or a refusal.
  scope(grant, workspaceId) {
    const found = this.agent.scopeOf(grant, workspaceId);
    if (!found) throw new UserError(Refusals.noWorkspace);
    const scope = grant.scopes.find((s) => s.hollet_id === workspaceId);
    return { ...found, whole: !Array.isArray(scope.root_ids) };
  }

  // The scopes a call covers: the one named, else every workspace the grant reaches.
  scopes(grant, workspaceId) {
    if (workspaceId !== undefined) return [this.scope(grant, workspaceId)];
    return grant.scopes.map((s) => this.agent.scopeOf(grant, s.hollet_id) && this.scope(grant, s.hollet_id)).filter(Boolean);
  }

  node(scope, id, refusal = Refusals.noAccess) {
    if (!scope.reach.has(id)) throw new UserError(refusal);
    return scope.ws.nodes.get(id);
  }

  // A parent the agent may put pages under: null (the top level, only with the whole workspace)
  // or a live page or note in reach.
  parent(scope, id) {
    if (id === undefined || id === null) {
      if (!scope.whole) throw new UserError(Refusals.noPlace);
      return null;
    }
    const parent = this.node(scope, id, Refusals.noPlace);
    if (parent.kind !== 'page' && parent.kind !== 'note') throw new UserError(Refusals.notParent);
    return parent.id;
  }

  // --- Pages -------------------------------------------------------------------------------------

  async searchPages(grant, args) {
    if (args.query.length > MAX_QUERY_LENGTH) throw new ArgumentError('The query is too long.');
    const items = [];
    for (const scope of this.scopes(grant, args.workspace_id)) {
      await scope.ws.searchIndex?.build();
      const found = hits(scope.ws, args.query, MAX_HITS, scope.whole ? null : (node) => scope.reach.has(node.id));
      for (const hit of found.items) {
        if (scope.reach.has(hit.id)) items.push({ workspace_id: scope.ws.id, id: hit.id, title: hit.title, snippet: hit.snippet });
      }
      this.record(grant, scope.ws, { action: TOOLS.search_pages.action, detail: args.query });
    }
    return json(items.slice(0, MAX_HITS));
  }

  createPage(grant, args, ctx) {
    const scope = this.scope(grant, args.workspace_id);
    const parentId = this.parent(scope, args.parent_id);
    const siblings = orderedChildren(scope.ws, parentId);
    if (has(args, 'after_id') && !siblings.some((s) => s.id === args.after_id)) throw new UserError(Refusals.notSibling);
    if (args.title.trim() === '') throw new UserError('Give the page a title.');
    const body = args.body ?? '';
    if (!bodyFits(body)) throw new UserError(Refusals.textTooLarge);
    const reason = args.reason ?? '';
    const { ws } = scope;
    if (grant.review_content === 1) {
      const after = { title: args.title, body, sources: [], parent_id: parentId };
      if (has(args, 'after_id')) after.after_id = args.after_id;
      const proposal = proposals.create(ws, {
        kind: 'create',
        actor_name: grant.name,
        display_title: args.title,
        after_json: sideText(after),
        payload: JSON.stringify({ reason }),
        grant_id: grant.id,
      });
      return this.proposed(grant, ws, { action: 'Proposed new page', proposal, message: 'The new page waits for the owner’s review in Corvel’s inbox.' });
    }
    const { id } = this.core.createPage({ holletId: ws.id, parentId, afterId: args.after_id, title: args.title, body }, ctx);
    const made = ws.nodes.get(id);
    this.record(grant, ws, { action: TOOLS.create_page.action, node_id: id });
    return json({ status: 'saved', page_id: id, revision: made.revision });
  }

  movePage(grant, args, ctx) {
    const scope = this.scope(grant, args.workspace_id);
    const { ws } = scope;
    const page = this.node(scope, args.page_id);
    if (page.kind !== 'page') throw new UserError(Refusals.notPage);
    if (args.revision !== page.revision) throw new UserError(Refusals.stale);
    const parentId = this.parent(scope, args.parent_id);
    if (parentId !== null && withinAny(ws, parentId, new Set([page.id]))) throw new UserError(Refusals.inside);
    const afterId = has(args, 'after_id') ? args.after_id : null;
    if (afterId !== null && !orderedChildren(ws, parentId, new Set([page.id])).some((s) => s.id === afterId)) throw new UserError(Refusals.notSibling);
    const reason = args.reason ?? '';
    if (grant.review_content === 1) {
      const side = (parent, after) => {
        const out = { title: page.title, body: page.body ?? '', parent_id: parent };
        if (after !== null) out.after_id = after;
        return sideText(out);
      };
      const from = isText(page.parent_id) ? page.parent_id : null;
      const earlier = orderedChildren(ws, from);
      const at = earlier.findIndex((s) => s.id === page.id);
      const proposal = proposals.create(ws, {
        kind: 'move',
        actor_name: grant.name,
        target_id: page.id,
        display_title: page.title,
        before_json: side(from, at > 0 ? earlier[at - 1].id : null),
        after_json: side(parentId, afterId),
        payload: JSON.stringify({ reason }),
        grant_id: grant.id,
      });
      return this.proposed(grant, ws, { action: 'Proposed move', proposal, node_id: page.id, message: 'The move waits for the owner’s review in Corvel’s inbox.' });
    }
    const [moved] = this.core.movePages({ holletId: ws.id, entries: [{ id: page.id, expectedRevision: args.revision }], parentId, afterId }, ctx);
    this.record(grant, ws, { action: TOOLS.move_page.action, node_id: page.id });
    return json({ status: 'saved', revision: moved.revision });
  }

  proposed(grant, ws, { action, proposal, node_id, message, detail }) {
    this.record(grant, ws, { action, outcome: 'proposed', node_id, proposal_id: proposal.id, detail });
    this.agent.notify();
    return json({ status: 'pending', proposal_id: proposal.id, message });
  }

  // --- Comments ----------------------------------------------------------------------------------

  commentable(grant, args) {
    const scope = this.scope(grant, args.workspace_id);
    const node = this.node(scope, args.page_id);
    if (!['page', 'note', 'source'].includes(node.kind)) throw new UserError(Refusals.notCommentable);
    return { ws: scope.ws, node };
  }

  listComments(grant, args) {
    const { ws, node } = this.commentable(grant, args);
    const body = node.body ?? '';
    const items = this.core.comments.of(ws).comments
      .filter((c) => c.node_id === node.id)
      .map((c) => ({ id: c.id, quote: c.quote, text: c.message, author: c.actor_name, author_kind: c.actor_kind === 'agent' ? 'agent' : 'human', resolved: c.resolved === 1, start: currentStart(body, c.start, c.quote) }));
    this.record(grant, ws, { action: TOOLS.list_comments.action, node_id: node.id });
    return json({ revision: node.revision, comments: items });
  }

  addComment(grant, args, ctx) {
    const { ws, node } = this.commentable(grant, args);
    if (args.revision !== node.revision) throw new UserError(Refusals.stale);
    const { quote } = args;
    if (quote.length === 0 || quote.length > MAX_QUOTE) throw new UserError(Refusals.longQuote);
    if (args.text.trim() === '') throw new UserError(Refusals.blankComment);
    const body = node.body ?? '';
    const start = body.indexOf(quote);
    if (start < 0) throw new UserError(Refusals.noQuote);
    if (body.indexOf(quote, start + 1) >= 0) throw new UserError(Refusals.twoQuotes);
    const comment = {
      id: require('node:crypto').randomUUID(),
      node_id: node.id,
      start,
      quote,
      message: args.text,
      actor_name: grant.name,
      actor_kind: 'agent',
      revision: node.revision,
      resolved: 0,
      created_at: new Date().toISOString(),
    };
    this.core.comments.commit(ws, [...this.core.comments.of(ws).comments, comment]);
    ctx.changed();
    this.record(grant, ws, { action: TOOLS.add_comment.action, node_id: node.id, detail: args.text });
    return json({ status: 'saved', comment_id: comment.id });
  }

  resolveComment(grant, args, ctx) {
    const { ws, node } = this.commentable(grant, args);
    const list = this.core.comments.of(ws).comments;
    const index = list.findIndex((c) => c.id === args.comment_id && c.node_id === node.id);
    if (index < 0) throw new UserError(Refusals.noComment);
    if (list[index].resolved !== 1) {
      const next = [...list];
      next[index] = { ...list[index], resolved: 1 };
      this.core.comments.commit(ws, next);
      ctx.changed();
    }
    this.record(grant, ws, { action: TOOLS.resolve_comment.action, node_id: node.id, detail: list[index].message });
    return json({ status: 'saved' });
  }

  // --- Originals and processing ------------------------------------------------------------------

  listDocuments(grant, args) {
    const scope = this.scope(grant, args.workspace_id);
    const items = [];
    for (const node of scope.ws.orderedNodes()) {
      if (node.kind !== 'source' || !scope.reach.has(node.id)) continue;
      items.push({ id: node.id, title: node.title, path: node.relative_path ?? '', mime_type: mimeOf(node), status: node.status ?? '' });
    }
    this.record(grant, scope.ws, { action: TOOLS.list_documents.action });
    return json(items);
  }

  document(grant, args) {
    const scope = this.scope(grant, args.workspace_id);
    const node = this.node(scope, args.document_id, Refusals.noDocument);
    if (node.kind !== 'source' || !isText(node.relative_path)) throw new UserError(Refusals.notDocument);
    return { ws: scope.ws, node };
  }

  async readOriginal(grant, args) {
    const { ws, node } = this.document(grant, args);
    const { attachments } = this.core;
    const att = attachments.attachmentFor(ws, node);
    if (!att || att.deleted !== 0 || !isConnected(att) || node.status === 'missing') throw new UserError(Refusals.disconnected);
    let read;
    try {
      read = await attachments.readSource(attachments.claimed.get(att.id) ?? attachments.folderOf(att), node);
    } catch {
      throw new UserError(Refusals.unreadable);
    }
    if (read.bytes.length > MAX_ORIGINAL_BYTES) throw new UserError(Refusals.tooLarge);
    this.record(grant, ws, { action: TOOLS.read_original.action, node_id: node.id });
    return json({ document_id: node.id, title: node.title, mime_type: mimeOf(node), size: read.bytes.length, source_revision: read.digest, data: read.bytes.toString('base64') });
  }

  // The rows waiting for an agent: queued for the "agent" processor, with a job.
  agentRows(ws, reach) {
    const { processing } = this.core;
    const out = [];
    for (const node of processing.livePdfs(ws)) {
      if (!reach.has(node.id)) continue;
      const row = processing.state(ws).rows[node.id];
      if (!row || row.processor !== 'agent' || !isText(row.job_id) || !(row.state === 'pending' || row.state === 'running')) continue;
      out.push({ node, row });
    }
    return out;
  }

  listJobs(grant, args) {
    const scope = this.scope(grant, args.workspace_id);
    const items = this.agentRows(scope.ws, scope.reach).map(({ node, row }) => ({
      job_id: row.job_id,
      document_id: node.id,
      title: node.title,
      path: node.relative_path,
      queued_at: row.updated_at,
    }));
    this.record(grant, scope.ws, { action: TOOLS.list_processing_jobs.action });
    return json(items);
  }

  submitText(grant, args) {
    const scope = this.scope(grant, args.workspace_id);
    const { ws } = scope;
    if (has(args, 'text') === has(args, 'pages')) throw new ArgumentError('Give the document’s text as “text” or as “pages”, not both.');
    const job = this.agentRows(ws, scope.reach).find(({ row }) => row.job_id === args.job_id);
    if (!job) throw new UserError(Refusals.noJob);
    const { node, row } = job;
    if (isText(row.revision) && row.revision !== node.source_revision) throw new UserError(Refusals.staleJob);
    const texts = has(args, 'pages') ? args.pages : [args.text];
    const body = texts.join('\n\n');
    if (!bodyFits(body)) throw new UserError(Refusals.textTooLarge);
    const { processing } = this.core;
    const answer = { provider: 'agent', version: '', pages: texts.map((t, i) => ({ number: i + 1, text: t })), warnings: [] };
    const result = processing.storeResult(ws, {
      node_id: node.id,
      source_revision: node.source_revision,
      processor: 'agent',
      actor_name: grant.name,
      result: JSON.stringify(answer),
      body,
    });
    // A batch queued "for review" stays so, whatever the connection's own setting.
    const review = grant.review_processing === 1 || row.review === true;
    processing.deliver(ws, node, result, { review, rowChanges: { job_id: undefined, processor: 'agent', actor: grant.name } });
    if (review) {
      const proposalId = processing.state(ws).rows[node.id].proposal_id;
      return this.proposed(grant, ws, { action: 'Proposed document text', proposal: { id: proposalId }, node_id: node.id, message: 'The text waits for the owner’s review in Corvel’s inbox.' });
    }
    this.record(grant, ws, { action: TOOLS.submit_document_text.action, node_id: node.id });
    this.agent.notify();
    return json({ status: 'saved', result_id: result.id });
  }

  // --- Source checks -----------------------------------------------------------------------------

  submitSourceCheck(grant, args, ctx) {
    const scope = this.scope(grant, args.workspace_id);
    const { ws } = scope;
    const page = this.node(scope, args.page_id);
    if (page.kind !== 'page' && page.kind !== 'note') throw new UserError('Only pages and notes track sources.');
    if (!(page.sources ?? []).length) throw new UserError(Refusals.noSources);
    const references = args.references.map(readEvidence);
    if (references.some((r) => r === null)) throw new ArgumentError('“references” must be the source versions read_page gave.');
    try {
      checkAgainst(ws, page, args.revision, references);
    } catch (error) {
      throw new UserError(args.revision !== page.revision ? Refusals.stale : Refusals.sourceChanged);
    }
    // A check marks the sources checked with no change to the page: never for a page they contradict.
    if (args.verdict !== 'supported') throw new UserError(Refusals.unsupported);
    const reason = args.notes.trim() === '' ? 'Supported by its sources.' : args.notes;
    if (grant.review_sources === 1) {
      const proposal = proposals.create(ws, {
        kind: 'source_check',
        actor_name: grant.name,
        target_id: page.id,
        display_title: page.title,
        payload: JSON.stringify({ reason, verdict: args.verdict, references }),
        grant_id: grant.id,
      });
      return this.proposed(grant, ws, { action: 'Proposed source check', proposal, node_id: page.id, detail: reason, message: 'The check waits for the owner’s review in Corvel’s inbox.' });
    }
    const next = checkedPage(ws, page, { checkedBy: grant.name });
    commitPage(this.core.store, ws, page, next);
    ctx.changed();
    this.record(grant, ws, { action: TOOLS.submit_source_check.action, node_id: page.id, detail: reason });
    return json({ status: 'saved' });
  }

  // --- The inbox ---------------------------------------------------------------------------------

  // Whether everything the proposal changes lies within the grant's reach: its page and, for a
  // page placed somewhere (a move or a new page), the parent (the top level only with the whole
  // workspace) and the sibling it goes after. A decider could otherwise move a page out of its own
  // branch.
  proposalInReach(scope, proposal) {
    const placed = proposal.kind === 'create' || proposal.kind === 'move';
    if (proposal.kind !== 'create' && !(isText(proposal.target_id) && scope.reach.has(proposal.target_id))) return false;
    if (!placed) return true;
    const after = parsed(proposal.after_json);
    if (!after || typeof after !== 'object') return false;
    const parentId = isText(after.parent_id) ? after.parent_id : null;
    if (parentId === null ? !scope.whole : !scope.reach.has(parentId)) return false;
    return !isText(after.after_id) || scope.reach.has(after.after_id);
  }

  listProposals(grant, args) {
    const scope = this.scope(grant, args.workspace_id);
    const allowed = inboxKinds(grant);
    const items = proposals.list(scope.ws)
      .filter((p) => p.state === 'pending' && allowed(p.kind))
      .map((p) => proposals.current(scope.ws, p.id))
      .filter((p) => p.state === 'pending' && this.proposalInReach(scope, p))
      .sort((a, b) => (a.created_at !== b.created_at ? (a.created_at < b.created_at ? 1 : -1) : a.id < b.id ? -1 : 1))
      .slice(0, MAX_LISTED_PROPOSALS)
      .map((p) => {
        const payload = parsed(p.payload) ?? {};
        const out = { id: p.id, kind: p.kind, actor_name: p.actor_name, created_at: p.created_at, title: p.display_title ?? '', reason: isText(payload.reason) ? payload.reason : '' };
        if (isText(p.target_id)) out.page_id = p.target_id;
        for (const [key, side] of [['before', p.before_json], ['after', p.after_json]]) {
          const value = parsed(side);
          if (value !== undefined) out[key] = value;
        }
        if (Array.isArray(payload.references)) out.references = payload.references;
        return out;
      });
    this.record(grant, scope.ws, { action: TOOLS.list_proposals.action });
    return json(items);
  }

  // A refusal once the proposal is known names it and its page in the audit trail, as a decision
  // does: the owner sees which proposal the connection tried.
  decideProposal(grant, args, ctx) {
    const scope = this.scope(grant, args.workspace_id);
    const { ws } = scope;
    const proposal = proposals.current(ws, args.proposal_id);
    try {
      return this.decideFound(grant, scope, proposal, args, ctx);
    } catch (error) {
      if (proposal) error.recorded = { proposal_id: proposal.id, node_id: isText(proposal.target_id) ? proposal.target_id : undefined };
      throw error;
    }
  }

  decideFound(grant, scope, proposal, args, ctx) {
    const { ws } = scope;
    const allowed = inboxKinds(grant);
    if (!proposal || !allowed(proposal.kind)) throw new UserError(Refusals.noProposal);
    if (!this.proposalInReach(scope, proposal)) throw new UserError(Refusals.proposalOutOfReach);
    if (proposal.state !== 'pending') throw new UserError(Refusals.decided);
    if (proposal.grant_id === grant.id || proposal.actor_name === grant.name) throw new UserError(Refusals.ownProposal);
    const note = args.note ?? '';
    this.core.decideProposal(ws, { id: proposal.id, accept: args.accept, note }, ctx, 'agent');
    const decided = proposals.read(ws, proposal.id);
    const accepted = decided.state === 'applied';
    this.record(grant, ws, {
      action: accepted ? 'Accepted proposal' : 'Rejected proposal',
      outcome: accepted ? 'accepted' : 'rejected',
      proposal_id: proposal.id,
      node_id: isText(decided.target_id) ? decided.target_id : undefined,
      detail: note,
    });
    return json({ status: decided.state, proposal_id: proposal.id });
  }
}

function mimeOf(node) {
  const found = MIME_TYPES.find(([pattern]) => pattern.test(node.relative_path ?? ''));
  return found ? found[1] : 'application/octet-stream';
}

module.exports = { AgentTools, ArgumentError, Refusals, Permissions };
