'use strict';
// The agents' endpoint: JSON-RPC over HTTP POST to "/mcp", one message per request, on two
// listeners that share one handler:
// - the Unix socket <data>/core/agent.sock (mode 0600), which the bundled launcher uses; it needs
//   no port, so nothing can take it over once Corvel quits;
// - http://127.0.0.1:<port>/mcp, only once the owner has chosen a port ("mcp.configure").
// Every request carries a grant's token as "Authorization: Bearer <token>".

const fs = require('node:fs');
const path = require('node:path');
const { UserError } = require('./errors.cjs');
const { isText, MAX_BODY_JSON_BYTES, BROKEN_TEXT, wellFormed } = require('./wire.cjs');
const { Grants, reachOf, Sentences, portInUse, portFailed } = require('./grants.cjs');
const { historyEntryId, cutText } = require('./activity.cjs');
const { VERSION } = require('./version.cjs');
const { RequestIdScanner } = require('./requestid.cjs');
const { AgentTools, ArgumentError } = require('./agenttools.cjs');
const { evidenceOf } = require('./sourcecheck.cjs');

const PROTOCOL = '2025-06-18';
const OLDER_PROTOCOLS = new Set(['2025-03-26']);
// Connections: past this many open ones, a request with a valid token on a new connection closes
// the oldest connection that has sent no request yet and takes its place (silent connections are
// what anyone can open). Without one it is still answered when some connections are only kept
// alive between requests, which the keep-alive deadline frees, and then told to close; when every
// other connection has a request under way it is answered 503 with "Retry-After". A connection
// that was answered is never closed while it waits for its next request, before the deadline it
// was told: its client may be sending that request as it is closed, and a POST is not retried.
// Below the limit nothing is closed early. The hard cap keeps descriptors for the rest of the core.
const MAX_CONNECTIONS = 256;
const HARD_MAX_CONNECTIONS = 1024;
// A connection that has not sent a whole request head this long after it opened, or after its last
// reply, is closed: idle and slow clients cannot hold connections others need. Whether a
// connection sent something is judged only once what had reached the core was read (`afterReads`).
// Replies that keep the connection say so ("Keep-Alive: timeout=3"): fetch and Node's agent stop
// reusing a connection a second before.
const HEAD_DEADLINE_MS = 3000;
// Only a connection silent this long may be closed to make room: a younger one may be a client
// whose request is on its way while the core is busy.
const SILENT_GRACE_MS = 1500;
const REQUEST_TIMEOUT_MS = 30000;
// A body over the bound is read on for its id up to this size, then the connection is cut.
const MAX_SCANNED_BYTES = 16 * MAX_BODY_JSON_BYTES;
const RETRY_AFTER_SECONDS = 1;
// Longest socket path bind() takes on Linux (sun_path less its final NUL).
const MAX_SOCKET_PATH = 107;

const Refusals = {
  token: 'This connection token isn’t valid. Create a new connection in Corvel.',
  paused: 'This connection is paused. Resume it in Corvel’s Agent connections.',
  noAccess: 'This connection has no access to that page.',
  noWrite: 'This connection may only read. Allow edits to authored pages in Corvel to edit.',
  notEditable: 'Only pages and notes can be edited.',
  stale: 'This page changed since you read it. Read it again, then edit.',
  badArguments: 'The tool’s arguments aren’t valid. Check them and try again.',
  unknownTool: 'This connection has no tool by that name.',
  tooLarge: 'The request is too large.',
  brokenText: BROKEN_TEXT,
  version: 'This protocol version isn’t supported. Use 2025-06-18 or 2025-03-26.',
};

const TOOLS = [
  {
    name: 'list_pages',
    description: 'Lists the pages, folders, sources and notes this connection can reach.',
    inputSchema: { type: 'object', properties: { workspace_id: { type: 'string' } } },
  },
  {
    name: 'read_page',
    description: 'Reads one page: its title, kind, revision and text.',
    inputSchema: {
      type: 'object',
      properties: { workspace_id: { type: 'string' }, page_id: { type: 'string' } },
      required: ['workspace_id', 'page_id'],
    },
  },
  {
    name: 'edit_page',
    description: 'Replaces the text of a page or note. Pass the revision you read; with review on, the edit waits in the owner’s inbox.',
    inputSchema: {
      type: 'object',
      properties: {
        workspace_id: { type: 'string' },
        page_id: { type: 'string' },
        revision: { type: 'integer' },
        body: { type: 'string' },
        reason: { type: 'string' },
      },
      required: ['workspace_id', 'page_id', 'revision', 'body'],
    },
  },
];

// What each tool call is recorded as in the audit trail. The words are always the core's: a name
// the agent sends is never an action, only (cut short) the detail of an "Unknown tool" record.
const TOOL_ACTIONS = { list_pages: 'Listed pages', read_page: 'Read page', edit_page: 'Edited page' };
for (const name of AgentTools.names()) TOOL_ACTIONS[name] = AgentTools.actionOf(name);
const UNKNOWN_TOOL = 'Unknown tool';
const UNCHANGED_EDIT = 'Left page unchanged';

// A JSON-RPC id as a reply may carry it: a string or a number, else null.
const validId = (id) => (typeof id === 'string' || (typeof id === 'number' && Number.isFinite(id)) ? id : null);
const rpcError = (id, code, message) => ({ jsonrpc: '2.0', id: id ?? null, error: { code, message } });
const toolText = (text, isError = false) => (isError ? { content: [{ type: 'text', text }], isError: true } : { content: [{ type: 'text', text }] });

// `savePage(ws, node, body, reason)` saves like "page.update" and returns the new record;
// `notify()` announces a change to the application.
class Agent {
  constructor(store, { savePage, notify = () => {}, activity, ...core }) {
    this.store = store;
    this.tools = new AgentTools(this, { store, ...core });
    this.activity = activity;
    this.grants = new Grants(store);
    this.savePage = savePage;
    this.notify = notify;
    this.http = null;
    this.httpPort = 0;
    this.httpError = undefined;
    this.unix = null;
    this.socketPath = path.join(store.coreDir, 'agent.sock');
  }

  url() {
    return this.httpPort > 0 ? `http://127.0.0.1:${this.httpPort}/mcp` : '';
  }

  snapshotFields() {
    const fields = { port: this.httpPort, grants: this.grants.wire() };
    if (this.grants.configuredPort !== undefined) fields.configuredPort = this.grants.configuredPort;
    if (this.httpError !== undefined) fields.httpError = this.httpError;
    return fields;
  }

  newServer(tcp) {
    // Loaded here, not at start: the listeners start after the first snapshot. The head deadline
    // and the keep-alive one are ours (`arm`), not the server's: its checks run on timers, which
    // after a busy spell fire before the requests that waited unread meanwhile are read, and cut them.
    const server = require('node:http').createServer(
      { headersTimeout: 0, requestTimeout: REQUEST_TIMEOUT_MS, connectionsCheckingInterval: 500, keepAliveTimeout: 0 },
      (req, res) => {
        if (res.shouldKeepAlive) res.setHeader('Keep-Alive', `timeout=${HEAD_DEADLINE_MS / 1000}`);
        const state = open.get(req.socket);
        if (state) {
          state.busy = true;
          clearTimeout(state.timer);
          res.once('close', () => {
            state.busy = false;
            state.served = true;
            state.since = Date.now();
            state.readBefore = req.socket.bytesRead;
            arm(req.socket, state);
          });
        }
        const port = tcp ? server.address().port : 0;
        if (state?.overflow) {
          state.overflow = false;
          // A request with a valid token takes the place of a connection that never sent one, or
          // is answered beside connections kept alive and told to close; one without a token is
          // answered (401) and closed, and so holds nothing.
          const grant = this.bearerGrant(req);
          if (grant && grant.revoked === 0) {
            return afterReads((horizon) => {
              if (open.size > MAX_CONNECTIONS) {
                const silent = oldestSilent(req.socket, horizon);
                if (silent) drop(silent);
                else if (!waitingKeptAlive(req.socket)) return this.busy(req, res);
                else closeAfter(res);
              }
              this.serveRequest(req, res, port);
            });
          }
        }
        this.serveRequest(req, res, port);
      },
    );
    // Open connections in the order they came, each {busy, served, since, readBefore, timer,
    // overflow}: `since` is when it opened or its last reply went, `readBefore` its bytes read then.
    const open = new Map();
    // Nothing sent since `since` that had reached the core before `horizon`.
    const quiet = (socket, state, horizon) => !state.busy && socket.bytesRead === state.readBefore && state.since <= horizon;
    // Whether a connection other than `except` was answered and waits for its next request.
    const waitingKeptAlive = (except) => {
      for (const [socket, state] of open) if (socket !== except && state.served && !state.busy) return true;
      return false;
    };
    // The connection open longest that has sent nothing at all in SILENT_GRACE_MS before `horizon`
    // (never `except`); a younger one may be a client whose request is still on its way.
    const oldestSilent = (except, horizon) => {
      for (const [socket, state] of open) {
        if (socket === except || state.served || !quiet(socket, state, horizon)) continue;
        // The rest came later still.
        return state.since <= horizon - SILENT_GRACE_MS ? socket : undefined;
      }
      return undefined;
    };
    const arm = (socket, state, delay = HEAD_DEADLINE_MS) => {
      clearTimeout(state.timer);
      const timer = setTimeout(() => {
        afterReads((horizon) => {
          // A request or a later reply since then has re-armed or ended this wait.
          if (state.timer !== timer || state.busy || !open.has(socket)) return;
          const left = state.since + HEAD_DEADLINE_MS - horizon;
          if (left > 0) arm(socket, state, left);
          else drop(socket);
        });
      }, delay);
      timer.unref();
      state.timer = timer;
    };
    const drop = (socket) => {
      const state = open.get(socket);
      if (state) clearTimeout(state.timer);
      open.delete(socket);
      socket.destroy();
    };
    // At the hard cap a connection that has long sent nothing goes, else the new one if it sent
    // nothing: refusing every new one would let anyone who can hold that many keep every agent out.
    // Connections kept alive are left to their deadline.
    const makeRoom = (socket, horizon) => {
      if (open.size <= HARD_MAX_CONNECTIONS || !open.has(socket)) return;
      const silent = oldestSilent(socket, horizon);
      const state = open.get(socket);
      if (silent) drop(silent);
      else if (!state.served && quiet(socket, state, horizon)) drop(socket);
    };
    server.on('connection', (socket) => {
      const state = { busy: false, served: false, since: Date.now(), readBefore: 0, timer: null, overflow: open.size >= MAX_CONNECTIONS };
      open.set(socket, state);
      arm(socket, state);
      socket.once('close', () => {
        clearTimeout(state.timer);
        open.delete(socket);
      });
      if (state.overflow) afterReads((horizon) => makeRoom(socket, horizon));
    });
    return server;
  }

  // The answer to a request that came while every connection was in use: 503, once its body is in,
  // so that the client reads the answer rather than a reset.
  busy(req, res) {
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY_JSON_BYTES) req.destroy();
    });
    req.on('end', () => {
      const text = JSON.stringify(rpcError(null, -32000, 'Corvel is busy. Try again in a moment.'));
      closeAfter(res);
      res.writeHead(503, {
        'Content-Type': 'application/json',
        'Content-Length': Buffer.byteLength(text),
        'Retry-After': String(RETRY_AFTER_SECONDS),
      });
      res.end(text);
    });
  }

  listenTcp(port) {
    return new Promise((resolve, reject) => {
      const server = this.newServer(true);
      server.once('error', reject);
      server.listen({ port, host: '127.0.0.1', exclusive: true }, () => {
        server.removeListener('error', reject);
        server.on('error', () => {});
        resolve(server);
      });
    });
  }

  // Starts the socket and, when a port was chosen before, HTTP on it.
  async start() {
    await this.listenUnix().catch(() => {});
    const port = this.grants.configuredPort;
    if (port === undefined) return;
    try {
      this.http = await this.listenTcp(port);
      this.httpPort = port;
    } catch (error) {
      this.httpError = error.code === 'EADDRINUSE' ? portInUse(port) : portFailed(port);
    }
  }

  async listenUnix() {
    ensureDirFor(this.store.coreDir);
    // A socket a previous run left behind is replaced; anything else there is left alone.
    try {
      if (fs.lstatSync(this.socketPath).isSocket()) fs.unlinkSync(this.socketPath);
    } catch {
      // Nothing there.
    }
    const server = this.newServer(false);
    const long = Buffer.byteLength(this.socketPath) > MAX_SOCKET_PATH;
    const listening = new Promise((resolve, reject) => {
      server.once('error', reject);
      server.once('listening', resolve);
    });
    // The socket is bound while listen() runs: only then is the umask narrowed (so the socket is
    // never open to others, not even briefly) and, for a path too long for bind(), the working
    // folder changed so that it is bound by its name.
    const cwd = process.cwd();
    const previous = process.umask(0o177);
    try {
      if (long) process.chdir(this.store.coreDir);
      server.listen(long ? 'agent.sock' : this.socketPath);
    } finally {
      if (long) process.chdir(cwd);
      process.umask(previous);
    }
    await listening;
    server.on('error', () => {});
    this.unix = server;
    this.unixIdentity = fs.lstatSync(this.socketPath).ino;
  }

  // Stops both listeners and removes the socket (only the one this run made).
  shutdown() {
    for (const server of [this.http, this.unix]) {
      if (!server) continue;
      server.close();
      server.closeAllConnections();
    }
    if (this.unix) {
      try {
        if (fs.lstatSync(this.socketPath).ino === this.unixIdentity) fs.unlinkSync(this.socketPath);
      } catch {
        // Already gone.
      }
    }
    this.http = null;
    this.unix = null;
  }

  // "mcp.configure": the new port listens before the old one closes, so a failure changes nothing.
  async configure(params) {
    const port = params.port;
    if (!Number.isSafeInteger(port) || port < 1024 || port > 65535) throw new UserError(Sentences.badPort);
    if (this.http && this.httpPort === port) return;
    let server;
    try {
      server = await this.listenTcp(port);
    } catch (error) {
      throw new UserError(error.code === 'EADDRINUSE' ? portInUse(port) : portFailed(port));
    }
    try {
      this.grants.save(this.grants.grants, port);
    } catch (error) {
      server.close();
      throw error;
    }
    const old = this.http;
    this.http = server;
    this.httpPort = port;
    this.httpError = undefined;
    if (old) {
      old.close();
      old.closeAllConnections();
    }
  }

  // One HTTP request. `port` is the TCP port it came in on, 0 for the socket.
  serveRequest(req, res, port) {
    const grant = this.bearerGrant(req);
    // A connection that brought no valid token is not kept: it could only hold a place, and one
    // that was answered is never closed early.
    if (!grant || grant.revoked !== 0) closeAfter(res);
    const send = (status, body, headers = {}) => {
      if (body === undefined) {
        res.writeHead(status, { ...headers, 'Content-Length': 0 });
        res.end();
        return;
      }
      const text = JSON.stringify(body);
      res.writeHead(status, { ...headers, 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
      res.end(text);
    };
    const unauthorized = (id) => {
      closeAfter(res);
      send(401, rpcError(id, -32001, Refusals.token), { 'WWW-Authenticate': 'Bearer' });
    };
    const url = req.url || '';
    if (url !== '/mcp') return send(404, rpcError(null, -32600, 'Not found.'));
    if (req.method !== 'POST') {
      res.setHeader('Allow', 'POST');
      return send(405, rpcError(null, -32600, 'Only POST is supported.'));
    }
    if (port > 0) {
      // A page in a browser could reach 127.0.0.1 under a name it controls (DNS rebinding):
      // only our own address is accepted, as the host and as the origin.
      const allowed = [`127.0.0.1:${port}`, `localhost:${port}`];
      if (!allowed.includes(String(req.headers.host || '').toLowerCase())) return send(403, rpcError(null, -32600, 'This host isn’t allowed.'));
      const origin = req.headers.origin;
      if (origin !== undefined && !allowed.some((a) => origin.toLowerCase() === `http://${a}`)) {
        return send(403, rpcError(null, -32600, 'This origin isn’t allowed.'));
      }
    }
    if (!grant || grant.revoked === 1) return unauthorized(null);
    if (grant.revoked !== 0) return send(403, rpcError(null, -32002, Refusals.paused));
    // Without the header a client speaks the older version, which has no such header.
    const version = req.headers['mcp-protocol-version'];
    const versionKnown = version === undefined || version === PROTOCOL || OLDER_PROTOCOLS.has(version);

    const chunks = [];
    let size = 0;
    // Past the bound the body is only scanned for its id, so the refusal can carry it.
    let scanner = null;
    req.on('data', (chunk) => {
      if (res.headersSent) return;
      size += chunk.length;
      if (scanner) {
        scanner.push(chunk);
        if (size > MAX_SCANNED_BYTES) {
          closeAfter(res);
          send(413, rpcError(scanner.id, -32600, Refusals.tooLarge));
          req.destroy();
        }
        return;
      }
      chunks.push(chunk);
      if (size > MAX_BODY_JSON_BYTES) {
        scanner = new RequestIdScanner();
        for (const kept of chunks) scanner.push(kept);
        chunks.length = 0;
      }
    });
    req.on('end', async () => {
      if (scanner) {
        closeAfter(res);
        return send(413, rpcError(scanner.id, -32600, Refusals.tooLarge));
      }
      let message;
      try {
        message = JSON.parse(Buffer.concat(chunks, size).toString('utf8'));
      } catch {
        return send(400, rpcError(null, -32700, 'The request isn’t valid JSON.'));
      }
      const single = !Array.isArray(message);
      // "initialize" is where the version is agreed, so it is never refused for its header.
      if (!versionKnown && !(single && message?.method === 'initialize')) {
        return send(400, rpcError(single ? validId(message?.id) : null, -32600, Refusals.version));
      }
      if (!single) {
        // Batches belong to 2025-03-26 alone; later versions removed them.
        if (version !== undefined && !OLDER_PROTOCOLS.has(version)) return send(400, rpcError(null, -32600, 'Send one message per request.'));
        if (message.length === 0) return send(400, rpcError(null, -32600, 'The batch is empty.'));
      }
      // The grant may have changed while the body was read.
      const current = this.grants.grants.find((g) => g.id === grant.id);
      if (!current || current.revoked === 1) return unauthorized(single ? validId(message?.id) : null);
      if (current.revoked !== 0) {
        closeAfter(res);
        return send(403, rpcError(single ? validId(message?.id) : null, -32002, Refusals.paused));
      }
      if (single) {
        const { status, reply } = await this.handleMessage(current, message, false);
        return send(status, reply);
      }
      const replies = [];
      for (const each of message) {
        const { reply } = await this.handleMessage(current, each, true);
        if (reply) replies.push(reply);
      }
      // A batch of notifications and responses alone gets no answer.
      return replies.length === 0 ? send(202) : send(200, replies);
    });
  }

  // The grant of the request's bearer token, if any.
  bearerGrant(req) {
    const match = /^Bearer ([^\s]+)$/.exec(String(req.headers.authorization || ''));
    return match ? this.grants.authenticate(match[1]) : undefined;
  }

  // One message, alone or in a batch: {status, reply}, reply undefined for what gets no answer.
  async handleMessage(grant, message, inBatch) {
    const invalid = (sentence) => ({ status: 400, reply: rpcError(validId(message?.id), -32600, sentence) });
    if (!message || typeof message !== 'object' || Array.isArray(message)) return invalid('The request isn’t a JSON-RPC message.');
    if (!isText(message.method)) {
      // A client's response to the server: nothing asked for it, and nothing answers it.
      const response = (Object.hasOwn(message, 'result') || Object.hasOwn(message, 'error')) && validId(message.id) !== null;
      return response ? { status: 202 } : invalid('The request isn’t a JSON-RPC message.');
    }
    // A notification gets no answer.
    if (!Object.hasOwn(message, 'id')) return { status: 202 };
    if (validId(message.id) === null) return invalid('A request’s id must be a string or a number.');
    if (inBatch && message.method === 'initialize') return invalid('“initialize” can’t be sent in a batch.');
    try {
      return { status: 200, reply: { jsonrpc: '2.0', id: message.id, result: await this.answer(grant, message) } };
    } catch (error) {
      if (error.rpc) return { status: 200, reply: rpcError(message.id, error.rpc, error.message) };
      return { status: 200, reply: rpcError(message.id, -32603, 'Corvel couldn’t complete the request.') };
    }
  }

  async answer(grant, { method, params }) {
    switch (method) {
      case 'initialize': {
        const asked = params && params.protocolVersion;
        return {
          protocolVersion: OLDER_PROTOCOLS.has(asked) ? asked : PROTOCOL,
          capabilities: { tools: {} },
          serverInfo: { name: 'corvel', version: VERSION },
        };
      }
      case 'ping':
        return {};
      case 'tools/list':
        return { tools: [...TOOLS.filter((t) => t.name !== 'edit_page' || grant.can_write === 1), ...AgentTools.listed(grant)] };
      case 'tools/call':
        return this.callTool(grant, params && typeof params === 'object' ? params : {});
      default: {
        const error = new Error('Method not found.');
        error.rpc = -32601;
        throw error;
      }
    }
  }

  // The workspaces of the grant and the reach in each, looked up now.
  scopeOf(grant, workspaceId) {
    const scope = grant.scopes.find((s) => s.hollet_id === workspaceId);
    const ws = scope ? this.store.workspace(workspaceId) : undefined;
    return ws ? { ws, reach: reachOf(ws, scope) } : undefined;
  }

  // Records one tool call in a workspace's audit trail, as the connection's name. Writing it can
  // fail only after the call's own change is durable, so the call still answers. The detail may
  // hold what the agent sent: it is kept short.
  record(grant, ws, fields) {
    if (!this.activity || !ws) return;
    try {
      this.activity.recordActivity(ws, { ...fields, actor_name: grant.name, detail: cutText(fields.detail) });
    } catch {
      // The call stands without its record.
    }
  }

  async callTool(grant, { name, arguments: args = {} }) {
    const known = isText(name) && Object.hasOwn(TOOL_ACTIONS, name);
    const action = known ? TOOL_ACTIONS[name] : UNKNOWN_TOOL;
    const given = args && typeof args === 'object' && !Array.isArray(args) ? args : {};
    try {
      if (!known) throw new ArgumentError(Refusals.unknownTool);
      if (given !== args) throw new ArgumentError();
      // No tool stores text with half a surrogate pair: its page file would get another text.
      if (!wellFormed(args)) throw new UserError(Refusals.brokenText);
      switch (name) {
        case 'list_pages':
          return this.listPages(grant, args);
        case 'read_page':
          return this.readPage(grant, args);
        case 'edit_page':
          return await this.editPage(grant, args);
        default:
          return await this.tools.call(grant, name, args);
      }
    } catch (error) {
      const sentence = error.userFacing || error.rpc ? error.message : 'Corvel couldn’t complete the request.';
      // A refusal is recorded in the workspace the agent named, when the connection may use it:
      // no agent writes into the audit trail of a workspace it was never given.
      const ws = isText(given.workspace_id) ? this.scopeOf(grant, given.workspace_id)?.ws : undefined;
      // A tool that knew what the call was about says so (`recorded`: its proposal and page).
      const named = ws && isText(given.page_id) && ws.nodes.has(given.page_id) ? given.page_id : undefined;
      const { proposal_id: proposalId, node_id: nodeId = named } = error.recorded ?? {};
      const detail = known ? sentence : isText(name) ? name : '';
      this.record(grant, ws, { action, outcome: 'refused', node_id: nodeId, proposal_id: proposalId, detail });
      // An unknown tool and arguments that don't fit its schema are the request's error; what the
      // connection may not do, or what can't be done now, is the tool's answer.
      if (error.rpc) throw error;
      return toolText(sentence, true);
    }
  }

  listPages(grant, args) {
    if (args.workspace_id !== undefined && !isText(args.workspace_id)) throw new ArgumentError(Refusals.badArguments);
    const items = [];
    const listed = [];
    for (const scope of grant.scopes) {
      if (args.workspace_id !== undefined && scope.hollet_id !== args.workspace_id) continue;
      const found = this.scopeOf(grant, scope.hollet_id);
      if (!found) continue;
      listed.push(found.ws);
      for (const node of found.ws.orderedNodes()) {
        if (!found.reach.has(node.id)) continue;
        items.push({ workspace_id: found.ws.id, id: node.id, parent_id: isText(node.parent_id) ? node.parent_id : null, title: node.title, kind: node.kind });
      }
    }
    for (const ws of listed) this.record(grant, ws, { action: TOOL_ACTIONS.list_pages });
    return toolText(JSON.stringify(items));
  }

  // The node the arguments name, when the grant reaches it.
  reached(grant, args) {
    if (!isText(args.workspace_id) || !isText(args.page_id)) throw new ArgumentError(Refusals.badArguments);
    const found = this.scopeOf(grant, args.workspace_id);
    if (!found || !found.reach.has(args.page_id)) throw new UserError(Refusals.noAccess);
    return { ws: found.ws, node: found.ws.nodes.get(args.page_id) };
  }

  readPage(grant, args) {
    const { ws, node } = this.reached(grant, args);
    const body = isText(node.body) ? node.body : '';
    this.record(grant, ws, { action: TOOL_ACTIONS.read_page, node_id: node.id });
    const read = { title: node.title, kind: node.kind, revision: node.revision, body };
    // The versions of its tracked sources, which a source check refers to.
    const sources = (node.sources ?? []).map((s) => ws.nodes.get(s.document_id)).filter((s) => s && s.deleted === 0);
    if (sources.length > 0) read.sources = sources.map((s) => ({ title: s.title, ...evidenceOf(s) }));
    return toolText(JSON.stringify(read));
  }

  async editPage(grant, args) {
    if (grant.can_write !== 1) throw new UserError(Refusals.noWrite);
    const { ws, node } = this.reached(grant, args);
    if (!Number.isSafeInteger(args.revision) || !isText(args.body)) throw new ArgumentError(Refusals.badArguments);
    if (args.reason !== undefined && !isText(args.reason)) throw new ArgumentError(Refusals.badArguments);
    if (node.kind !== 'page' && node.kind !== 'note') throw new UserError(Refusals.notEditable);
    if (args.revision !== node.revision) throw new UserError(Refusals.stale);
    if (!args.body.isWellFormed()) throw new UserError(Refusals.brokenText);
    // The same text again: nothing to save or to review, and the trail says so.
    if (args.body === node.body) {
      this.record(grant, ws, { action: UNCHANGED_EDIT, outcome: 'unchanged', node_id: node.id });
      return toolText(JSON.stringify({ status: 'unchanged', revision: node.revision }));
    }
    const reason = args.reason ?? '';
    if (grant.review_content === 1) {
      const { proposeEdit } = require('./proposals.cjs');
      if (typeof proposeEdit !== 'function') throw new UserError('Corvel can’t take proposals yet. Ask the owner to edit this page.');
      const proposal = await proposeEdit(ws, { pageId: node.id, baseRevision: args.revision, body: args.body, reason, actorName: grant.name });
      this.record(grant, ws, { action: 'Proposed edit', outcome: 'proposed', node_id: node.id, proposal_id: proposal && proposal.id });
      this.notify();
      return toolText(JSON.stringify({ status: 'pending', proposal_id: proposal && proposal.id, message: 'Your edit waits for the owner’s review in Corvel’s inbox.' }));
    }
    const saved = this.savePage(ws, node, args.body, `Edited by ${grant.name}`);
    this.record(grant, ws, {
      action: TOOL_ACTIONS.edit_page,
      node_id: node.id,
      revision_id: saved !== node ? historyEntryId(this.store, ws, saved) : undefined,
    });
    this.notify();
    return toolText(JSON.stringify({ status: 'saved', revision: saved.revision }));
  }
}

// The connection closes after this reply, and the reply says so.
function closeAfter(res) {
  res.setHeader('Connection', 'close');
  res.removeHeader('Keep-Alive');
}

// Runs `decide(horizon)` once everything that reached the core's sockets before `horizon` has been
// read. A busy core reads late: a request that waits unread must not count as a silent connection.
// The horizon is taken in this turn of the event loop; `decide` runs in the next, after its poll.
function afterReads(decide) {
  setImmediate(() => {
    const horizon = Date.now();
    setImmediate(() => decide(horizon));
  });
}

function ensureDirFor(dir) {
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
}

// The methods of the connections sheet. Returns the agent, whose `snapshotFields()` the snapshot
// takes its "port", "grants", "configuredPort" and "httpError" from.
function addAgentMethods(method, core) {
  const agent = new Agent(core.store, core);

  method('grant.create', (params, ctx) => {
    const { grant, token } = agent.grants.create(params);
    ctx.changed();
    return { id: grant.id, token, url: agent.url() };
  });
  method('grant.pause', (params, ctx) => {
    agent.grants.pause(params);
    ctx.changed();
    return {};
  });
  method('grant.revoke', (params, ctx) => {
    agent.grants.revoke(params);
    ctx.changed();
    return {};
  });
  method('grant.update', (params, ctx) => {
    agent.grants.update(params);
    ctx.changed();
    return {};
  });
  method('mcp.configure', async (params, ctx) => {
    await agent.configure(params);
    ctx.changed();
    return {};
  });
  return agent;
}

module.exports = { Agent, addAgentMethods, Refusals, TOOLS };
