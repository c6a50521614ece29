'use strict';
// The audit trail: what was done in each workspace, and to the agent connections.
//
//   core/activity/<workspace id>.jsonl   one workspace record a line
//   core/activity/connections.jsonl      one connection record a line
//
// Records are appended, each synced to disk before the reply of the change that made it. A line
// cut by a crash is skipped when the file is read, and the next record starts on a line of its
// own. The trail is bounded: each actor keeps its newest 20,000 records in a workspace, and once
// one has 2,000 more the file is rewritten whole (atomically) without the oldest; only what is
// kept is held in memory.
//
// Every mutating method records once its change is durable: `recordingHandlers` wraps the method
// table with the recorders of `RECORDERS`, and the agents' endpoint records its tool calls itself.
// A method added later gets a recorder here; a failed request records nothing.

const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { ensureDir, fsyncDir, writeFileAtomic } = require('./fsatomic.cjs');
const { UserError } = require('./errors.cjs');
const { isText } = require('./wire.cjs');

const PAGE_SIZE = 100;
const KEEP_RECORDS = 20000;
const KEEP_SLACK = 2000;
const READ_CHUNK = 1024 * 1024;
const OWNER = 'You';
const HTTP_ENDPOINT = 'Local HTTP endpoint';
const OPTIONAL = ['node_id', 'revision_id', 'proposal_id'];

// The longest text an agent supplies that a record keeps, in characters.
const MAX_AGENT_TEXT = 200;

// `text` as a record keeps it: at most `max` characters, never cut inside one; a text that was
// cut ends in "…". Anything but text is "".
function cutText(text, max = MAX_AGENT_TEXT) {
  if (!isText(text)) return '';
  const kept = [];
  for (const character of text) {
    if (kept.length === max) {
      kept.length = max - 1;
      return `${kept.join('')}…`;
    }
    kept.push(character);
  }
  return text;
}

const isRecord = (r) =>
  r !== null &&
  typeof r === 'object' &&
  ['id', 'created_at', 'actor_name', 'action', 'outcome', 'detail'].every((k) => isText(r[k])) &&
  OPTIONAL.every((k) => r[k] === undefined || r[k] === null || isText(r[k]));
const isConnectionRecord = (r) =>
  r !== null && typeof r === 'object' && ['id', 'created_at', 'connection_name', 'action', 'outcome'].every((k) => isText(r[k]));

// Keeps, in `entry`, the newest `keep` records of each key.
function trim(entry, keep) {
  const seen = new Map();
  const kept = [];
  for (let i = entry.records.length - 1; i >= 0; i--) {
    const record = entry.records[i];
    const key = entry.keyOf(record);
    const count = (seen.get(key) ?? 0) + 1;
    seen.set(key, count);
    if (count <= keep) kept.push(record);
  }
  entry.records = kept.reverse();
  for (const [key, count] of seen) if (count > keep) seen.set(key, keep);
  entry.counts = seen;
}

// A workspace's trail is bounded per actor, so that one agent in a loop pushes out only its own
// oldest records, never the owner's or another connection's; the connection records are few and
// bounded together.
const byActor = (record) => record.actor_name;
const allTogether = () => '';

class Activity {
  // `keep`: records kept per actor (per file for connection records); `slack`: how many more may
  // gather before the file is rewritten without the oldest.
  constructor(store, bound) {
    const { keep, slack } = bound && typeof bound === 'object' ? bound : {};
    this.store = store;
    this.keep = Number.isSafeInteger(keep) && keep > 0 ? keep : KEEP_RECORDS;
    this.slack = Number.isSafeInteger(slack) && slack >= 0 ? slack : KEEP_SLACK;
    this.dir = path.join(store.coreDir, 'activity');
    // Records by file, in order of appending; read on first use.
    this.files = new Map();
  }

  fileOf(workspaceId) {
    return path.join(this.dir, `${encodeURIComponent(workspaceId)}.jsonl`);
  }

  connectionsFile() {
    return path.join(this.dir, 'connections.jsonl');
  }

  read(file, valid, keyOf) {
    let entry = this.files.get(file);
    if (entry) return entry;
    entry = { records: [], counts: new Map(), keyOf, cut: false };
    let trimmed = false;
    // Read in pieces: a file from before the bound could be larger than any one string.
    let fd;
    try {
      fd = fs.openSync(file, 'r');
    } catch (error) {
      if (error.code !== 'ENOENT') throw error;
    }
    if (fd !== undefined) {
      try {
        const buffer = Buffer.alloc(READ_CHUNK);
        let rest = Buffer.alloc(0);
        let last = -1;
        for (;;) {
          const read = fs.readSync(fd, buffer, 0, buffer.length, null);
          if (read === 0) break;
          const data = rest.length ? Buffer.concat([rest, buffer.subarray(0, read)]) : buffer.subarray(0, read);
          last = data[data.length - 1];
          let start = 0;
          for (let end = data.indexOf(10, start); end >= 0; end = data.indexOf(10, start)) {
            if (this.take(entry, data.toString('utf8', start, end), valid)) trimmed = true;
            start = end + 1;
          }
          rest = Buffer.from(data.subarray(start));
        }
        if (rest.length > 0 && this.take(entry, rest.toString('utf8'), valid)) trimmed = true;
        entry.cut = last !== -1 && last !== 10;
      } finally {
        fs.closeSync(fd);
      }
    }
    this.files.set(file, entry);
    if (trimmed || [...entry.counts.values()].some((n) => n > this.keep)) this.compact(file, entry);
    return entry;
  }

  // Adds one line read from a file; true when an actor's oldest records had to go to make room.
  take(entry, line, valid) {
    if (line === '') return false;
    let record;
    try {
      record = JSON.parse(line);
    } catch {
      // A line cut short by a crash.
      return false;
    }
    if (!valid(record)) return false;
    return this.add(entry, record);
  }

  // Adds a record in memory; past the bound and its slack, the actor's oldest records go. True
  // when some went.
  add(entry, record) {
    entry.records.push(record);
    const key = entry.keyOf(record);
    const count = (entry.counts.get(key) ?? 0) + 1;
    entry.counts.set(key, count);
    if (count <= this.keep + this.slack) return false;
    trim(entry, this.keep);
    return true;
  }

  // Rewrites the file with the records kept, in their order. Failing (a full disk) leaves the
  // longer file, which the next trim rewrites.
  compact(file, entry) {
    trim(entry, this.keep);
    try {
      writeFileAtomic(file, entry.records.map((r) => `${JSON.stringify(r)}\n`).join(''));
      entry.cut = false;
    } catch {
      // Kept as it was.
    }
  }

  append(file, valid, keyOf, record) {
    const entry = this.read(file, valid, keyOf);
    const created = !fs.existsSync(this.dir);
    ensureDir(this.dir);
    const fd = fs.openSync(file, 'a', 0o600);
    try {
      fs.writeSync(fd, `${entry.cut ? '\n' : ''}${JSON.stringify(record)}\n`);
      fs.fsyncSync(fd);
    } finally {
      fs.closeSync(fd);
    }
    if (created || entry.records.length === 0) fsyncDir(this.dir);
    entry.cut = false;
    if (this.add(entry, record)) this.compact(file, entry);
    return record;
  }

  // {action, outcome = "direct", actor_name = "You", detail = "", node_id?, revision_id?, proposal_id?}
  recordActivity(ws, fields) {
    const record = {
      id: crypto.randomUUID(),
      created_at: new Date().toISOString(),
      actor_name: fields.actor_name ?? OWNER,
      action: fields.action,
      outcome: fields.outcome ?? 'direct',
      detail: isText(fields.detail) ? fields.detail : '',
    };
    for (const key of OPTIONAL) if (isText(fields[key])) record[key] = fields[key];
    return this.append(this.fileOf(ws.id), isRecord, byActor, record);
  }

  // {connection_name, action, outcome = "applied"}
  recordConnection(fields) {
    const record = {
      id: crypto.randomUUID(),
      created_at: new Date().toISOString(),
      connection_name: fields.connection_name,
      action: fields.action,
      outcome: fields.outcome ?? 'applied',
    };
    return this.append(this.connectionsFile(), isConnectionRecord, allTogether, record);
  }

  // Up to 100 records from `offset`, newest first.
  list(ws, offset) {
    if (!Number.isSafeInteger(offset) || offset < 0) throw new UserError('The activity offset isn’t valid.');
    const { records } = this.read(this.fileOf(ws.id), isRecord, byActor);
    const out = [];
    for (let i = records.length - 1 - offset; i >= 0 && out.length < PAGE_SIZE; i--) out.push(records[i]);
    return out;
  }

  connections() {
    return [...this.read(this.connectionsFile(), isConnectionRecord, allTogether).records].reverse();
  }

  // The history entry `id` as a RevisionInfo, found through a record of this workspace that names
  // it; null when none does or the entry is gone.
  revision(ws, id) {
    if (!isText(id)) return null;
    const named = this.read(this.fileOf(ws.id), isRecord, byActor).records.filter((r) => r.revision_id === id && isText(r.node_id));
    for (const nodeId of new Set(named.map((r) => r.node_id))) {
      const entry = this.store.history.page(ws.id, nodeId, 0, Number.MAX_SAFE_INTEGER).find((e) => e.id === id);
      if (entry) return { id: entry.id, body: entry.body, revision: entry.revision, reason: entry.reason, created_at: entry.created_at };
    }
    return null;
  }
}

// The id of the history entry a node's record points at: its open autosave entry, or the entry
// file its last sequence number names.
function historyEntryId(store, ws, node) {
  if (node.autosave && isText(node.autosave.entryId)) return node.autosave.entryId;
  if (!Number.isSafeInteger(node.historySeq)) return undefined;
  const written = store.history.writtenEntry(ws.id, node.id, node.historySeq);
  if (written) return isText(written.id) ? written.id : undefined;
  try {
    const file = path.join(store.history.dir(ws.id, node.id), `${String(node.historySeq).padStart(12, '0')}.json`);
    const entry = JSON.parse(fs.readFileSync(file, 'utf8'));
    return isText(entry.id) ? entry.id : undefined;
  } catch {
    return undefined;
  }
}

// The recorders of the methods that change something, by method name: `before(params)` looks at
// the state the change starts from (optional), `after(params, result, before)` records. Both see
// the store through `c` ({store, activity, workspace(params), processing, comments, proposals,
// grantName(id), agent}; the agent for the HTTP port).
const RECORDERS = {
  'hollet.open': {
    before: (c, params) => new Set(c.store.workspaces.map((ws) => ws.id)),
    after: (c, params, result, known) => {
      const ws = c.store.workspace(result.id);
      if (ws && !known.has(ws.id)) c.activity.recordActivity(ws, { action: 'Opened workspace' });
    },
  },
  'hollet.scan': {
    after: (c, params, result) =>
      c.activity.recordActivity(c.workspace(params), {
        action: 'Scanned workspace',
        detail: `${result.imported} ${result.imported === 1 ? 'page' : 'pages'} imported`,
      }),
  },
  'page.update': {
    before: (c, params) => c.workspace(params).nodes.get(params.id),
    after: (c, params, result, node) => {
      const ws = c.workspace(params);
      const next = ws.nodes.get(params.id);
      if (!next) return;
      if (next.title !== node.title) c.activity.recordActivity(ws, { action: 'Renamed page', node_id: next.id, detail: next.title });
      // Autosaves that fold into one history entry make one record.
      if (next.body !== node.body && next.historySeq !== node.historySeq) {
        c.activity.recordActivity(ws, { action: 'Saved page', node_id: next.id, revision_id: historyEntryId(c.store, ws, next) });
      }
    },
  },
  'page.create': { after: (c, params, result) => c.activity.recordActivity(c.workspace(params), { action: 'Created page', node_id: result.id }) },
  'page.moveMany': {
    after: (c, params, result) => {
      const ws = c.workspace(params);
      for (const moved of result) c.activity.recordActivity(ws, { action: 'Moved page', node_id: moved.id });
    },
  },
  'page.trash': {
    before: (c, params) => c.workspace(params).nodes.get(params.id).deleted,
    after: (c, params, result, deleted) => {
      if (deleted === 0) c.activity.recordActivity(c.workspace(params), { action: 'Moved to Trash', node_id: params.id });
    },
  },
  'page.restore': {
    before: (c, params) => c.workspace(params).nodes.get(params.id).deleted,
    after: (c, params, result, deleted) => {
      if (deleted !== 0) c.activity.recordActivity(c.workspace(params), { action: 'Restored', node_id: params.id });
    },
  },
  'history.configure': {
    before: (c, params) => c.workspace(params).historyLimit,
    after: (c, params, result, limit) => {
      if (result.limit !== limit) c.activity.recordActivity(c.workspace(params), { action: 'Changed history limit' });
    },
  },
  'notes.ensure': {
    before: (c, params) => {
      const source = c.workspace(params).nodes.get(params.id);
      return isText(source.notes_id) ? c.workspace(params).nodes.get(source.notes_id) : undefined;
    },
    after: (c, params, result, existing) => {
      if (!existing) c.activity.recordActivity(c.workspace(params), { action: 'Created notes page', node_id: result.id });
    },
  },
  'workflow.apply': {
    after: (c, params, result) => {
      const ws = c.workspace(params);
      const change = params.change;
      if (change.kind === 'properties') {
        const node = ws.nodes.get(change.document_id);
        c.activity.recordActivity(ws, { action: 'Edited properties', node_id: change.document_id, revision_id: node && historyEntryId(c.store, ws, node) });
      } else if (change.kind === 'sources') {
        c.activity.recordActivity(ws, { action: 'Changed sources', node_id: change.document_id });
      } else if (change.kind === 'source_check') {
        c.activity.recordActivity(ws, { action: 'Checked sources', node_id: change.document_id, detail: change.reason });
      }
    },
  },
  'comments.add': {
    after: (c, params) => c.activity.recordActivity(c.workspace(params), { action: 'Added comment', node_id: params.id, detail: params.message }),
  },
  'comments.resolve': {
    after: (c, params) => {
      const ws = c.workspace(params);
      const comment = c.comments.of(ws).comments.find((x) => x.id === params.commentId);
      c.activity.recordActivity(ws, {
        action: params.resolved ? 'Resolved comment' : 'Reopened comment',
        node_id: params.id,
        detail: comment ? comment.message : '',
      });
    },
  },
  'conflict.keepAsPage': { after: (c, params, result) => c.activity.recordActivity(c.workspace(params), { action: 'Recovered disk edit', node_id: result.id }) },
  'source.attach': { after: (c, params, result) => c.activity.recordActivity(c.workspace(params), { action: 'Attached folder', node_id: result.id }) },
  'source.reconnect': { after: (c, params) => c.activity.recordActivity(c.workspace(params), { action: 'Reconnected folder', node_id: params.id }) },
  'source.detach': { after: (c, params) => c.activity.recordActivity(c.workspace(params), { action: 'Detached folder', node_id: params.id }) },
  'source.archive': { after: (c, params) => c.activity.recordActivity(c.workspace(params), { action: 'Archived folder', node_id: params.id }) },
  'source.refresh': { after: (c, params) => c.activity.recordActivity(c.workspace(params), { action: 'Refreshed folder', node_id: params.id }) },
  'source.retry': { after: (c, params) => c.activity.recordActivity(c.workspace(params), { action: 'Retried document', node_id: params.id }) },
  'source.pause': {
    after: (c, params) => c.activity.recordActivity(c.workspace(params), { action: params.paused ? 'Paused folder' : 'Resumed folder', node_id: params.id }),
  },
  'source.sort': { after: (c, params) => c.activity.recordActivity(c.workspace(params), { action: 'Sorted folder', node_id: params.id }) },
  'processing.settings': { after: (c, params) => c.activity.recordActivity(c.workspace(params), { action: 'Changed processing defaults' }) },
  'processing.start': {
    after: (c, params) => {
      const ws = c.workspace(params);
      for (const id of new Set(params.ids)) c.activity.recordActivity(ws, { action: 'Started processing', node_id: id });
    },
  },
  'processing.cancel': {
    before: (c, params) => {
      const rows = c.processing.state(c.workspace(params)).rows;
      return Object.keys(rows).find((id) => rows[id].job_id === params.id);
    },
    after: (c, params, result, nodeId) => c.activity.recordActivity(c.workspace(params), { action: 'Cancelled processing', node_id: nodeId }),
  },
  'processing.use': {
    before: (c, params) => c.processing.readResult(c.workspace(params), params.id)?.node_id,
    after: (c, params, result, nodeId) => c.activity.recordActivity(c.workspace(params), { action: 'Used extracted text', node_id: nodeId }),
  },
  // A decision of the whole proposal; single marks are part of it and record nothing.
  'review.decide': {
    after: (c, params) => {
      const ws = c.workspace(params);
      const proposal = c.proposals.read(ws, params.id);
      if (!proposal) return;
      let outcome;
      if (proposal.state === 'applied') outcome = proposal.decision_kind === 'partial' ? 'partially_accepted' : 'accepted';
      else if (proposal.state === 'rejected') outcome = 'rejected';
      else return;
      c.activity.recordActivity(ws, {
        action: outcome === 'rejected' ? 'Rejected proposal' : 'Accepted proposal',
        outcome,
        proposal_id: proposal.id,
        node_id: isText(proposal.target_id) ? proposal.target_id : undefined,
      });
    },
  },
  'grant.create': {
    after: (c, params, result) => c.activity.recordConnection({ connection_name: c.grantName(result.id), action: 'Created connection' }),
  },
  'grant.pause': {
    after: (c, params) =>
      c.activity.recordConnection({ connection_name: c.grantName(params.id), action: params.paused ? 'Paused connection' : 'Resumed connection' }),
  },
  'grant.revoke': { after: (c, params) => c.activity.recordConnection({ connection_name: c.grantName(params.id), action: 'Revoked connection' }) },
  'grant.update': { after: (c, params) => c.activity.recordConnection({ connection_name: c.grantName(params.id), action: 'Changed access' }) },
  // The HTTP endpoint serves every connection: a change of it is recorded under its own name.
  'mcp.configure': {
    before: (c) => c.agent.httpPort,
    after: (c, params, result, port) => {
      const now = c.agent.httpPort;
      if (now === port) return;
      c.activity.recordConnection({
        connection_name: HTTP_ENDPOINT,
        action: port === 0 ? `Turned on HTTP on port ${now}` : `Changed HTTP port from ${port} to ${now}`,
      });
    },
  },
};

// Records after a change is on disk. Writing the record can fail on a full disk; the change
// itself is already durable, so its reply still tells the truth.
function safely(action) {
  try {
    action();
  } catch {
    // The change stands without its record.
  }
}

// Wraps each method of `handlers` (a Map of name → handler) that has a recorder, and adds the three
// reading methods. `context` gives the recorders what they look at.
function recordingHandlers(handlers, context) {
  const { activity, store } = context;
  const workspace = (params) => {
    const ws = isText(params.holletId) ? store.workspace(params.holletId) : undefined;
    if (!ws) throw new UserError('This workspace isn’t open in Corvel. Choose it again and retry.');
    return ws;
  };
  context.workspace = workspace;
  for (const [name, recorder] of Object.entries(RECORDERS)) {
    const handler = handlers.get(name);
    if (!handler) continue;
    handlers.set(name, (params, ctx) => {
      let before;
      try {
        before = recorder.before ? recorder.before(context, params) : undefined;
      } catch {
        // The handler refuses the same request with its own sentence.
      }
      const result = handler(params, ctx);
      const record = (value) => {
        safely(() => recorder.after(context, params, value, before));
        return value;
      };
      return result && typeof result.then === 'function' ? result.then(record) : record(result);
    });
  }

  handlers.set('activity.list', (params) => activity.list(workspace(params), params.offset));
  handlers.set('connection.activity', () => activity.connections());
  handlers.set('activity.revision', (params) => {
    // Only ever the workspace asked about: "" or another workspace finds nothing.
    const ws = isText(params.holletId) && params.holletId !== '' ? store.workspace(params.holletId) : undefined;
    return ws ? activity.revision(ws, params.id) : null;
  });
  return handlers;
}

module.exports = { Activity, recordingHandlers, historyEntryId, RECORDERS, PAGE_SIZE, cutText };
