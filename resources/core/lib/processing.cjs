'use strict';
// The processing queue: which processor turns each PDF of the attached folders into text, when,
// and what becomes of the result. Under core/workspaces/<id>/:
//   processing.json        the workspace's settings and one row per live PDF source
//   results/<id>.json      each result, with the helper's whole answer as text
// Proposals for review go through proposals.cjs.
//
// Jobs run one at a time per workspace and are resumed after a restart. Each reads a private copy
// of its PDF through the folder's helper, then runs HolletExtract on it; a job belongs to its
// folder, so detaching the folder ends it. The folders' own reading of PDFs comes here too
// (Attachments.enqueue): automatic mode runs a job for every new or changed PDF, manual mode
// lists it as "pending" until someone starts it.

const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { UserError } = require('./errors.cjs');
const { isText, bodyFits } = require('./wire.cjs');
const { writeFileAtomic, ensureDir } = require('./fsatomic.cjs');
const { extractDocument, ExtractFailure, SourceError } = require('./helpers.cjs');
const { isConnected } = require('./attachments.cjs');
const proposals = require('./proposals.cjs');
const { workspaceOf, durably } = require('./pagewrite.cjs');

const STATES = ['pending', 'running', 'review', 'applied', 'failed', 'discarded', 'cancelled', 'stale'];
const PROCESSORS = ['apple-basic', 'apple-documents', 'agent'];
const LOCAL = new Set(['apple-basic', 'apple-documents']);
const DEFAULT_SETTINGS = { mode: 'automatic', processor: 'apple-basic', review: false };
const isPdf = (relative) => isText(relative) && /\.pdf$/i.test(relative);
// One format only, so that text order is time order.
const now = () => new Date().toISOString();

const Sentences = {
  state: 'Choose which processing states to list.',
  settings: 'The processing defaults aren’t valid. Choose automatic or manual processing, a local processor and whether to review results.',
  processor: 'Choose a processor for these documents.',
  localProcessor: 'Choose a local processor to try.',
  agentPreview: 'An agent processes documents from the queue. Choose a local processor to try.',
  review: 'Say whether the results should be reviewed.',
  ids: 'Choose the documents to process.',
  notPdf: 'Only PDF documents in connected folders can be processed. Refresh and try again.',
  cancel: 'This document is no longer waiting or being processed, so there is nothing to cancel.',
  noResult: 'This result is no longer available. Process the document again.',
  staleResult: 'This result was made from an earlier version of the PDF. Process the document again.',
  readFailed: 'Corvel couldn’t read this PDF. Check that you can open it, then try again.',
  stopped: 'Processing stopped because the folder was detached.',
  textTooLarge: 'The text of this file is too large to show in Corvel.',
  storage: 'Corvel couldn’t save its data. Check that the disk has free space and try again.',
  replaced: 'Replaced by a newer result.',
  replacedText: 'A newer result replaced this text, so it can’t be applied.',
};

// The document's text as Corvel keeps it: the pages' texts, a blank line between pages.
const bodyOf = (answer) => answer.pages.map((page) => page.text).join('\n\n');

// What "processing.result" sends of a helper's answer: what the application reads of it.
function trimmedAnswer(text) {
  try {
    const answer = JSON.parse(text);
    if (!answer || typeof answer !== 'object' || Array.isArray(answer)) return text;
    const out = {};
    if ('provider' in answer) out.provider = answer.provider;
    if ('version' in answer) out.version = answer.version;
    if (Array.isArray(answer.pages)) {
      out.pages = answer.pages.map((page) => (page && typeof page === 'object' ? { number: page.number, text: page.text } : page));
    }
    if ('warnings' in answer) out.warnings = answer.warnings;
    return JSON.stringify(out);
  } catch {
    return text;
  }
}

class Processing {
  // `activity`: the audit trail (activity.cjs), for the proposals this queue decides by itself.
  constructor(store, attachments, { notify = () => {}, durably = (action) => action(), testSettings = () => ({}), activity } = {}) {
    this.store = store;
    this.attachments = attachments;
    this.notify = notify;
    this.activity = activity;
    this.durably = durably;
    this.states = new Map(); // workspace id → {settings, rows}
    this.queues = new Map(); // workspace id → [{nodeId, jobId}]
    this.running = new Map(); // workspace id → {nodeId, jobId, attachmentId}
    this.indexes = new Map(); // workspace id → Map(result id → result without "result" and "body")
    // While above 0, changes are not announced: the folder change that caused them is.
    this.quiet = 0;
    this.unsaved = null;
    const settings = testSettings();
    this.extractDelayMs = Number.isFinite(settings.extractDelayMs) && settings.extractDelayMs > 0 ? settings.extractDelayMs : 0;
  }

  // --- Stored state ----------------------------------------------------------------------------

  file(ws) {
    return path.join(ws.dir, 'processing.json');
  }

  state(ws) {
    let state = this.states.get(ws.id);
    if (state) return state;
    state = { settings: { ...DEFAULT_SETTINGS }, rows: {} };
    try {
      const stored = JSON.parse(fs.readFileSync(this.file(ws), 'utf8'));
      if (validSettings(stored.settings)) state.settings = { ...stored.settings };
      if (stored.rows && typeof stored.rows === 'object') state.rows = stored.rows;
    } catch {
      // Nothing stored yet: the defaults, rows from the nodes.
    }
    this.states.set(ws.id, state);
    return state;
  }

  // Writes the workspace's rows and settings. The rows a folder's scan touches (possibly
  // thousands of PDFs at once) are written once, right after the scan's own commit.
  save(ws) {
    if (this.quiet > 0) {
      if (!this.unsaved) {
        this.unsaved = new Set();
        setImmediate(() => {
          const pending = this.unsaved;
          this.unsaved = null;
          for (const id of pending) {
            const target = this.store.workspace(id);
            try {
              if (target) this.saveNow(target);
            } catch {
              // No request waits for this write; the next change writes the rows again.
            }
          }
        });
      }
      this.unsaved.add(ws.id);
      return;
    }
    this.saveNow(ws);
  }

  saveNow(ws) {
    const state = this.state(ws);
    this.durably(() => {
      ensureDir(ws.dir);
      writeFileAtomic(this.file(ws), JSON.stringify(state));
    });
  }

  changed() {
    if (!this.attachments.stopped && this.quiet === 0) this.notify();
  }

  // The PDF sources of a workspace that are not in the trash.
  livePdfs(ws) {
    const out = [];
    for (const node of ws.nodes.values()) {
      if (node.kind === 'source' && node.deleted === 0 && isPdf(node.relative_path)) out.push(node);
    }
    return out;
  }

  // The row of a PDF, made from its node's status when it has none yet.
  rowFor(ws, node) {
    const rows = this.state(ws).rows;
    let row = rows[node.id];
    if (!row) {
      const state = { ready: 'applied', failed: 'failed', processing: 'pending' }[node.status] ?? 'pending';
      row = { state, processor: state === 'applied' ? 'apple-basic' : '', actor: state === 'applied' ? 'Corvel' : '', updated_at: now(), error: state === 'failed' && isText(node.error) ? node.error : '' };
      rows[node.id] = row;
    }
    return row;
  }

  // "folder": the attached folder's title and the subfolders, joined by "/".
  folderText(ws, node) {
    const att = this.attachments.attachmentFor(ws, node);
    const parts = att ? [att.title] : [];
    if (isText(node.relative_path)) parts.push(...node.relative_path.split('/').slice(0, -1));
    return parts.join('/');
  }

  wireRow(ws, node, row) {
    const out = {
      id: node.id,
      title: node.title,
      folder: this.folderText(ws, node),
      state: row.state,
      processor: row.processor,
      actor: row.actor,
      updated_at: row.updated_at,
      error: row.error,
    };
    if (isText(node.source_revision)) out.source_revision = node.source_revision;
    for (const key of ['job_id', 'candidate_id', 'proposal_id']) if (isText(row[key])) out[key] = row[key];
    // A result waiting for review that was made from an older PDF is no longer what the PDF says.
    if (row.state === 'review' && isText(row.candidate_id)) {
      const result = this.index(ws).get(row.candidate_id);
      if (result && result.source_revision !== node.source_revision) out.state = 'stale';
    }
    return out;
  }

  // Changes a row, stores it and announces it.
  setRow(ws, nodeId, changes) {
    const rows = this.state(ws).rows;
    const row = { ...(rows[nodeId] ?? { state: 'pending', processor: '', actor: '', error: '' }), ...changes, updated_at: now() };
    for (const key of Object.keys(row)) if (row[key] === undefined) delete row[key];
    rows[nodeId] = row;
    this.save(ws);
    this.changed();
    return row;
  }

  // Sets the node's status (and more) as the job's state says.
  setNode(ws, nodeId, changes) {
    const fresh = ws.nodes.get(nodeId);
    if (!fresh) return;
    if (this.attachments.commit(ws, new Map([[fresh.id, { ...fresh, ...changes }]]))) this.changed();
  }

  // --- Results ---------------------------------------------------------------------------------

  resultsDir(ws) {
    return path.join(ws.dir, 'results');
  }

  resultFile(ws, id) {
    return path.join(this.resultsDir(ws), `${encodeURIComponent(id)}.json`);
  }

  // The results of a workspace without their texts, read once from disk.
  index(ws) {
    let index = this.indexes.get(ws.id);
    if (index) return index;
    index = new Map();
    let names = [];
    try {
      names = fs.readdirSync(this.resultsDir(ws));
    } catch {
      // No results yet.
    }
    for (const name of names) {
      if (!name.endsWith('.json') || name.startsWith('.')) continue;
      try {
        const { result: _result, body: _body, ...meta } = JSON.parse(fs.readFileSync(path.join(this.resultsDir(ws), name), 'utf8'));
        if (isText(meta.id)) index.set(meta.id, meta);
      } catch {
        // An unreadable result is left out.
      }
    }
    this.indexes.set(ws.id, index);
    return index;
  }

  readResult(ws, id) {
    if (!isText(id) || !this.index(ws).has(id)) return undefined;
    try {
      return JSON.parse(fs.readFileSync(this.resultFile(ws, id), 'utf8'));
    } catch {
      return undefined;
    }
  }

  storeResult(ws, fields) {
    const result = { id: crypto.randomUUID(), ...fields, created_at: now() };
    this.durably(() => {
      ensureDir(this.resultsDir(ws));
      writeFileAtomic(this.resultFile(ws, result.id), JSON.stringify(result));
    });
    const { result: _result, body: _body, ...meta } = result;
    this.index(ws).set(result.id, meta);
    return result;
  }

  setResultProposal(ws, result, proposalId) {
    const stored = this.readResult(ws, result.id) ?? result;
    stored.proposal_id = proposalId;
    this.durably(() => writeFileAtomic(this.resultFile(ws, stored.id), JSON.stringify(stored)));
    this.index(ws).get(stored.id).proposal_id = proposalId;
  }

  // --- Lifecycle -------------------------------------------------------------------------------

  // Gives every PDF a row and queues again the jobs an earlier run did not finish.
  start() {
    for (const ws of this.store.workspaces) {
      const rows = this.state(ws).rows;
      let touched = false;
      for (const node of this.livePdfs(ws)) {
        if (!rows[node.id]) touched = true;
        const row = this.rowFor(ws, node);
        if ((row.state === 'pending' || row.state === 'running') && isText(row.job_id) && LOCAL.has(row.processor)) {
          if (row.state === 'running') row.state = 'pending';
          this.queue(ws).push({ nodeId: node.id, jobId: row.job_id, processor: row.processor, review: row.review === true, forceOCR: false });
          touched = true;
        }
      }
      if (touched) this.save(ws);
      this.pump(ws);
    }
  }

  queue(ws) {
    if (!this.queues.has(ws.id)) this.queues.set(ws.id, []);
    return this.queues.get(ws.id);
  }

  // --- Jobs ------------------------------------------------------------------------------------

  // A new job for a document: the older one is replaced and its helper ended.
  startJob(ws, nodeId, { processor, review, actor, forceOCR = false }) {
    this.endJob(ws, nodeId);
    const jobId = crypto.randomUUID();
    const revision = ws.nodes.get(nodeId)?.source_revision;
    this.setRow(ws, nodeId, { state: 'pending', job_id: jobId, processor, actor, review, revision, error: '', proposal_id: undefined });
    this.setNode(ws, nodeId, { status: 'processing', error: '' });
    if (LOCAL.has(processor)) {
      this.queue(ws).push({ nodeId, jobId, processor, review, forceOCR });
      this.pump(ws);
    }
    return jobId;
  }

  // Forgets a document's job, waiting or running; a running helper is ended.
  endJob(ws, nodeId) {
    const queue = this.queue(ws);
    const left = queue.filter((job) => job.nodeId !== nodeId);
    queue.splice(0, queue.length, ...left);
    const running = this.running.get(ws.id);
    if (running && running.nodeId === nodeId) this.attachments.runner.stopGroup(running.group);
  }

  // Ends the jobs of an attached folder that is being detached.
  cancelFolder(attachmentId) {
    for (const ws of this.store.workspaces) {
      const members = new Set();
      for (const node of ws.nodes.values()) if (node.attachment_id === attachmentId) members.add(node.id);
      const rows = this.state(ws).rows;
      let any = false;
      for (const id of members) {
        const row = rows[id];
        if (!row || !isText(row.job_id) || !(row.state === 'pending' || row.state === 'running')) continue;
        this.endJob(ws, id);
        rows[id] = { ...row, state: 'cancelled', job_id: undefined, updated_at: now() };
        delete rows[id].job_id;
        any = true;
      }
      if (any) {
        this.save(ws);
        this.changed();
      }
    }
  }

  current(ws, job) {
    return !this.attachments.stopped && this.state(ws).rows[job.nodeId]?.job_id === job.jobId;
  }

  pump(ws) {
    if (this.running.has(ws.id) || this.attachments.stopped) return;
    const job = this.queue(ws).shift();
    if (!job) return;
    const group = `processing:${job.jobId}`;
    this.running.set(ws.id, { nodeId: job.nodeId, jobId: job.jobId, group });
    this.run(ws, job, group)
      .catch(() => {})
      .finally(() => {
        this.running.delete(ws.id);
        this.pump(ws);
      });
  }

  async run(ws, job, group) {
    if (this.extractDelayMs > 0) await new Promise((resolve) => setTimeout(resolve, this.extractDelayMs).unref());
    if (!this.current(ws, job)) return;
    const source = ws.nodes.get(job.nodeId);
    const att = source ? this.attachments.attachmentFor(ws, source) : undefined;
    if (!source || !att || source.deleted !== 0 || !isConnected(att)) {
      this.finish(ws, job, { error: Sentences.notPdf });
      return;
    }
    this.setRow(ws, job.nodeId, { state: 'running' });
    let outcome;
    try {
      outcome = await this.extract(att, source, job.processor, { forceOCR: job.forceOCR, group });
    } catch (error) {
      if (error.stopped) return;
      outcome = { error: error.message };
    }
    if (!this.current(ws, job)) return;
    this.finish(ws, job, outcome);
  }

  // Runs the helper on a private copy of a source: {read, answer, text} or {read, error}. Throws
  // {stopped} when the run was ended, and a sentence when the file could not be read.
  async extract(att, source, processor, { forceOCR = false, group }) {
    const folder = this.attachments.claimed.get(att.id) ?? this.attachments.folderOf(att);
    try {
      const { read, value } = await this.attachments.withPrivateCopy(folder, source, async (copy) => {
        try {
          return await extractDocument(this.attachments.runner, this.attachments.paths.extractor, copy, { processor, forceOCR, group });
        } catch (error) {
          if (!(error instanceof ExtractFailure) || error.stopped) throw error;
          return { error: error.message };
        }
      });
      return { read, ...value };
    } catch (error) {
      if ((error instanceof ExtractFailure && error.stopped) || (error instanceof SourceError && error.reason === 'stopped')) {
        throw Object.assign(new Error('stopped'), { stopped: true });
      }
      if (error instanceof ExtractFailure || error.userFacing) throw error;
      throw new UserError(Sentences.readFailed);
    }
  }

  // What a job came to: a failure, or a result applied or put up for review.
  finish(ws, job, outcome) {
    const node = ws.nodes.get(job.nodeId);
    const row = this.state(ws).rows[job.nodeId];
    const digest = outcome.read?.digest ?? node?.source_revision;
    const nodeChanges = outcome.read ? { source_revision: digest, attemptedRevision: digest } : {};
    if (outcome.read?.identity) Object.assign(nodeChanges, { identity: outcome.read.identity, fingerprint: outcome.read.fingerprint });
    let error = outcome.error;
    if (error === undefined && !bodyFits(bodyOf(outcome.answer))) error = Sentences.textTooLarge;
    if (error !== undefined) {
      this.setRow(ws, job.nodeId, { state: 'failed', error, job_id: undefined });
      this.setNode(ws, job.nodeId, { ...nodeChanges, status: 'failed', error });
      return;
    }
    const result = this.storeResult(ws, {
      node_id: job.nodeId,
      source_revision: digest,
      processor: job.processor,
      actor_name: 'Corvel',
      result: outcome.text,
      body: bodyOf(outcome.answer),
    });
    this.setNode(ws, job.nodeId, nodeChanges);
    this.deliver(ws, ws.nodes.get(job.nodeId), result, { review: job.review, rowChanges: { job_id: undefined, processor: row?.processor ?? job.processor } });
  }

  // Applies a result to its document, or proposes it for review. Either way it is the document's
  // newest text: every older pending text proposal is rejected as replaced, in the audit trail as
  // the doing of whoever brought the newer result (or started its job). Without review they are
  // rejected first, so that a crash in between leaves no older text to accept over the newer one.
  deliver(ws, node, result, { review, rowChanges = {} }) {
    const starter = this.state(ws).rows[node.id]?.actor;
    const actor = rowChanges.actor ?? (isText(starter) && starter !== '' ? starter : result.actor_name);
    if (review) {
      const proposal = this.propose(ws, node, result);
      this.retireOlder(ws, node, actor, proposal.id);
      this.setRow(ws, node.id, { ...rowChanges, state: 'review', error: '', candidate_id: result.id, delivered_id: result.id, proposal_id: proposal.id });
      this.setNode(ws, node.id, { status: 'ready', error: '' });
      return;
    }
    this.retireOlder(ws, node, actor);
    this.apply(ws, node, result);
    this.setRow(ws, node.id, { ...rowChanges, state: 'applied', error: '', candidate_id: result.id, delivered_id: result.id, proposal_id: undefined });
  }

  apply(ws, node, result) {
    this.setNode(ws, node.id, {
      status: 'ready',
      error: '',
      body: result.body,
      source_revision: result.source_revision,
      extracted_source_revision: result.source_revision,
      attemptedRevision: result.source_revision,
    });
  }

  // A "document_text" proposal of a result.
  propose(ws, node, result) {
    const sides = (body) => JSON.stringify({ title: node.title, body });
    const proposal = proposals.create(ws, {
      kind: 'document_text',
      actor_name: result.actor_name,
      target_id: node.id,
      display_title: node.title,
      before_json: sides(node.body ?? ''),
      after_json: sides(result.body),
      payload: JSON.stringify({ candidate_id: result.id }),
    });
    this.setResultProposal(ws, result, proposal.id);
    return proposal;
  }

  // Rejects the document's pending text proposals but `newerId`'s as replaced by a newer result.
  retireOlder(ws, node, actor, newerId) {
    for (const older of proposals.list(ws)) {
      if (older.id === newerId || older.kind !== 'document_text' || older.target_id !== node.id || older.state !== 'pending') continue;
      this.retire(ws, older, actor, newerId);
    }
  }

  retire(ws, older, actor, newerId) {
    proposals.update(ws, older.id, { state: 'rejected', decision_note: Sentences.replaced, newer_proposal_id: newerId });
    try {
      this.activity?.recordActivity(ws, { action: 'Rejected proposal', outcome: 'rejected', actor_name: actor, proposal_id: older.id, node_id: older.target_id, detail: Sentences.replaced });
    } catch {
      // The rejection stands without its record.
    }
  }

  // Whether a newer result than the proposal's candidate was delivered for its document since.
  // Rows written before "delivered_id" was kept: a row that was applied since it went to review
  // with another candidate.
  replaced(row, candidateId) {
    if (!row) return false;
    if (isText(row.delivered_id)) return row.delivered_id !== candidateId;
    return row.state === 'applied' && isText(row.candidate_id) && row.candidate_id !== candidateId;
  }

  // The decision on a "document_text" proposal: accepting applies its candidate, rejecting
  // discards it. The caller has checked that the proposal is pending and current. A proposal a
  // newer result replaced is never applied: it is rejected as replaced, and accepting it refused.
  decide(ws, proposal, { accept, note = '', by = 'human' }) {
    const node = ws.nodes.get(proposal.target_id);
    let candidateId;
    try {
      candidateId = JSON.parse(proposal.payload).candidate_id;
    } catch {
      candidateId = undefined;
    }
    const row = node ? this.state(ws).rows[node.id] : undefined;
    const replaced = isText(candidateId) && this.replaced(row, candidateId);
    if (accept && replaced) {
      this.retire(ws, proposal, isText(row.actor) && row.actor !== '' ? row.actor : 'Corvel');
      this.changed();
      throw new UserError(Sentences.replacedText);
    }
    if (accept) {
      const result = this.readResult(ws, candidateId);
      if (!result || !node) throw new UserError(Sentences.noResult);
      if (result.source_revision !== node.source_revision) throw new UserError(Sentences.staleResult);
      this.apply(ws, node, result);
      this.setRow(ws, node.id, { state: 'applied', error: '' });
      return proposals.update(ws, proposal.id, { state: 'applied', decision_kind: by, decision_note: note });
    }
    // The newer result's row stays as it is.
    if (node && !replaced) this.setRow(ws, node.id, { state: 'discarded' });
    return proposals.update(ws, proposal.id, { state: 'rejected', decision_kind: by, decision_note: note });
  }

  // A PDF found new or changed by its folder, or read again on request.
  found(ws, nodeId, options) {
    this.quiet++;
    try {
      this.foundQuietly(ws, nodeId, options);
    } finally {
      this.quiet--;
    }
  }

  foundQuietly(ws, nodeId, { forceOCR = false, retry = false }) {
    const node = ws.nodes.get(nodeId);
    if (!node) return;
    const settings = this.state(ws).settings;
    if (retry) {
      this.startJob(ws, nodeId, { processor: 'apple-basic', review: false, actor: 'You', forceOCR });
      return;
    }
    const row = this.state(ws).rows[nodeId];
    const waiting = row && isText(row.job_id) && (row.state === 'pending' || row.state === 'running');
    if (waiting && row.revision === node.source_revision) return;
    if (settings.mode === 'manual') {
      // A result waiting for review stays, listed as stale, until someone decides or starts a job.
      if (row?.state === 'review') {
        this.setNode(ws, nodeId, { status: node.status === 'processing' ? 'ready' : node.status, attemptedRevision: node.source_revision });
        return;
      }
      this.endJob(ws, nodeId);
      this.setRow(ws, nodeId, { state: 'pending', job_id: undefined, processor: '', actor: '', error: '', revision: node.source_revision });
      this.setNode(ws, nodeId, { status: 'pending', error: '', attemptedRevision: node.source_revision });
      return;
    }
    this.startJob(ws, nodeId, { processor: settings.processor, review: settings.review, actor: 'Corvel' });
  }
}

function validSettings(settings) {
  return Boolean(settings) && typeof settings === 'object'
    && (settings.mode === 'automatic' || settings.mode === 'manual')
    && LOCAL.has(settings.processor)
    && typeof settings.review === 'boolean';
}

// The workspace's live PDF in a connected folder, or the sentence why not.
function processablePdf(processing, ws, id) {
  const node = isText(id) ? ws.nodes.get(id) : undefined;
  if (!node || node.kind !== 'source' || node.deleted !== 0 || !isPdf(node.relative_path)) throw new UserError(Sentences.notPdf);
  const att = processing.attachments.attachmentFor(ws, node);
  if (!att || att.deleted !== 0 || !isConnected(att) || node.status === 'missing') throw new UserError(Sentences.notPdf);
  return node;
}

function wireResult(result, { withTexts }) {
  const out = {
    id: result.id,
    node_id: result.node_id,
    source_revision: result.source_revision,
    processor: result.processor,
    actor_name: result.actor_name,
    created_at: result.created_at,
  };
  if (isText(result.proposal_id)) out.proposal_id = result.proposal_id;
  if (withTexts && isText(result.result)) out.result = trimmedAnswer(result.result);
  return out;
}

function addProcessingMethods(method, { store, attachments, notify, testSettings, activity }) {
  const processing = new Processing(store, attachments, { notify, durably, testSettings, activity });
  attachments.extraction = processing;
  // Started (Processing.start) once the nodes are read: core.cjs.

  method('processing.list', (params) => {
    const ws = workspaceOf(store, params);
    const filter = params.state ?? 'all';
    if (!isText(filter) || !(filter === 'all' || filter === 'unfinished' || STATES.includes(filter))) {
      throw new UserError(Sentences.state);
    }
    const items = [];
    for (const node of processing.livePdfs(ws)) {
      const row = processing.wireRow(ws, node, processing.rowFor(ws, node));
      if (filter === 'all' || (filter === 'unfinished' ? row.state !== 'applied' : row.state === filter)) items.push(row);
    }
    return { total: items.length, items, settings: { ...processing.state(ws).settings } };
  });

  method('processing.settings', (params) => {
    const ws = workspaceOf(store, params);
    if (!validSettings(params.settings)) throw new UserError(Sentences.settings);
    const { mode, processor, review } = params.settings;
    processing.state(ws).settings = { mode, processor, review };
    processing.save(ws);
    processing.changed();
    return null;
  });

  method('processing.start', (params) => {
    const ws = workspaceOf(store, params);
    if (!PROCESSORS.includes(params.processor)) throw new UserError(Sentences.processor);
    if (typeof params.review !== 'boolean') throw new UserError(Sentences.review);
    if (!Array.isArray(params.ids) || params.ids.length === 0 || !params.ids.every(isText)) throw new UserError(Sentences.ids);
    const nodes = [...new Set(params.ids)].map((id) => processablePdf(processing, ws, id));
    const jobs = nodes.map((node) => processing.startJob(ws, node.id, { processor: params.processor, review: params.review, actor: 'You' }));
    return { jobs };
  });

  method('processing.cancel', (params) => {
    const ws = workspaceOf(store, params);
    const rows = processing.state(ws).rows;
    const nodeId = isText(params.id) ? Object.keys(rows).find((id) => rows[id].job_id === params.id) : undefined;
    const row = nodeId ? rows[nodeId] : undefined;
    if (!row || !(row.state === 'pending' || row.state === 'running')) throw new UserError(Sentences.cancel);
    processing.endJob(ws, nodeId);
    processing.setRow(ws, nodeId, { state: 'cancelled', job_id: undefined });
    const node = ws.nodes.get(nodeId);
    if (node) {
      const hasText = isText(node.extracted_source_revision) && node.extracted_source_revision === node.source_revision;
      processing.setNode(ws, nodeId, { status: hasText ? 'ready' : 'pending', error: '' });
    }
    return null;
  });

  method('processing.preview', async (params) => {
    const ws = workspaceOf(store, params);
    if (params.processor === 'agent') throw new UserError(Sentences.agentPreview);
    if (!LOCAL.has(params.processor)) throw new UserError(Sentences.localProcessor);
    const node = processablePdf(processing, ws, params.id);
    const att = attachments.attachmentFor(ws, node);
    let outcome;
    try {
      outcome = await processing.extract(att, node, params.processor, { group: `preview:${crypto.randomUUID()}` });
    } catch (error) {
      if (error.stopped) throw new UserError(Sentences.stopped);
      throw error;
    }
    if (outcome.error !== undefined) throw new UserError(outcome.error);
    const result = processing.storeResult(ws, {
      node_id: node.id,
      source_revision: outcome.read.digest,
      processor: params.processor,
      actor_name: 'Corvel',
      result: outcome.text,
      body: bodyOf(outcome.answer),
    });
    processing.setRow(ws, node.id, { candidate_id: result.id });
    return wireResult(result, { withTexts: true });
  });

  method('processing.history', (params) => {
    const ws = workspaceOf(store, params);
    const node = isText(params.id) ? ws.nodes.get(params.id) : undefined;
    if (!node) throw new UserError('This document is no longer in the workspace. Refresh and try again.');
    return [...processing.index(ws).values()]
      .filter((result) => result.node_id === node.id)
      .sort((a, b) => (a.created_at < b.created_at ? 1 : a.created_at > b.created_at ? -1 : a.id < b.id ? 1 : -1))
      .map((result) => wireResult(result, { withTexts: false }));
  });

  method('processing.result', (params) => {
    const ws = workspaceOf(store, params);
    const result = processing.readResult(ws, params.id);
    return result ? wireResult(result, { withTexts: true }) : null;
  });

  method('processing.use', (params) => {
    const ws = workspaceOf(store, params);
    if (typeof params.review !== 'boolean') throw new UserError(Sentences.review);
    const result = processing.readResult(ws, params.id);
    if (!result) throw new UserError(Sentences.noResult);
    const node = processablePdf(processing, ws, result.node_id);
    if (result.source_revision !== node.source_revision) throw new UserError(Sentences.staleResult);
    processing.endJob(ws, node.id);
    processing.deliver(ws, node, result, { review: params.review, rowChanges: { job_id: undefined, processor: result.processor, actor: 'You' } });
    return null;
  });

  return processing;
}

module.exports = { addProcessingMethods, Processing, trimmedAnswer, Sentences };
