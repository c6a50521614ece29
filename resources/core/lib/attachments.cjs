'use strict';
// Attached source folders. An "attachment" node stands for a folder on disk; below it, "folder"
// nodes mirror its subfolders and "source" nodes its Markdown and PDF files, whose text is the
// node's body. Everything in the folder is read through HolletSources, which never follows a
// link, and the folder is claimed with its ownership lock while it is attached. PDFs are turned
// into text by HolletExtract in the background; a source shows "processing" until its text is in.
//
// The folder is looked at again every few seconds unless its watching is paused, and whenever the
// user asks. Operations that read a folder and then change its nodes run one after another per
// folder; each builds its changes from the nodes as they are when it commits, so requests that
// ran meanwhile (a trash, a new note) are kept.

const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { UserError } = require('./errors.cjs');
const { bodyFits } = require('./wire.cjs');
const { writeFileAtomic, ensureDir } = require('./fsatomic.cjs');
const { newNodeRecord } = require('./store.cjs');
const { helperPaths, Runner, SourceFolder, SourceError, folderIdentity, ExtractFailure } = require('./helpers.cjs');

const SOURCE_FILE = /\.(md|pdf)$/i;
const isPdf = (relative) => /\.pdf$/i.test(relative);
const DISCONNECTED = new Set(['detached', 'archived']);
const isConnected = (attachment) => !DISCONNECTED.has(attachment.status);
// The keys whose change the application can see, so that a change of one of them raises the
// node's revision. The others (identities, fingerprints, the lock's root) are the core's own.
const VISIBLE_KEYS = ['parent_id', 'title', 'kind', 'position', 'deleted', 'status', 'error', 'body',
  'attachment_id', 'relative_path', 'source_revision', 'extracted_source_revision', 'source_sort'];

const DEFAULT_WATCH_MS = 10000;
const FILE_WORK_AT_ONCE = 4;

const Sentences = {
  helperMissing: 'Corvel’s folder reader is missing. Replace the app with a complete copy.',
  busy: 'This folder is already attached in Corvel, or another program is using it.',
  busyLater: 'Another program is using this folder. Close it, then refresh the folder.',
  claimFailed: 'Corvel couldn’t claim this folder. Check that it is available and that you can change it, then try again.',
  tooManyFiles: 'This folder is too large to attach: Corvel reads folders with at most 10,000 files and subfolders, nested at most 128 levels deep.',
  folderChanged: 'The folder changed while Corvel read it. Try again.',
  fileTooLarge: 'This file is larger than 50 MB, so Corvel can’t read it.',
  fileUnreadable: 'Corvel couldn’t read this file. Check that you can open it, then refresh the folder.',
  textTooLarge: 'The text of this file is too large to show in Corvel.',
  notConnected: 'Reconnect this folder before refreshing it.',
};

// What the folder's node says when a listing left out names that are not UTF-8 ('' when none
// were): the folders by their place under the attached folder's title (at most three named),
// and how many entries each lost.
function unreadableSentence(title, unreadable) {
  if (!unreadable || unreadable.length === 0) return '';
  const number = (count) => count.toLocaleString('en-US');
  const where = (folder) => `“${folder === '' ? title : `${title}/${folder}`}”`;
  const folders = [...unreadable].sort((a, b) => (a.folder < b.folder ? -1 : a.folder > b.folder ? 1 : 0));
  const total = folders.reduce((sum, item) => sum + item.count, 0);
  const what = total === 1
    ? '1 item in PLACE has a name that isn’t valid text and wasn’t read. Rename it, then refresh the folder.'
    : `${number(total)} items in PLACE have names that aren’t valid text and weren’t read. Rename them, then refresh the folder.`;
  if (folders.length === 1) return what.replace('PLACE', where(folders[0].folder));
  const shown = folders.slice(0, 3).map((item) => `${number(item.count)} in ${where(item.folder)}`);
  const rest = folders.slice(3);
  if (rest.length > 0) {
    const restCount = rest.reduce((sum, item) => sum + item.count, 0);
    shown.push(`${number(restCount)} in ${number(rest.length)} other ${rest.length === 1 ? 'folder' : 'folders'}`);
  }
  const list = `${shown.slice(0, -1).join(', ')} and ${shown[shown.length - 1]}`;
  return what.replace('PLACE', 'this folder').replace('. Rename', `: ${list}. Rename`);
}

function sha256(bytes) {
  return crypto.createHash('sha256').update(bytes).digest('hex');
}

function fileSentence(error) {
  if (error instanceof SourceError) {
    if (error.reason === 'tooLarge') return Sentences.fileTooLarge;
    if (error.reason === 'missing') return Sentences.helperMissing;
  }
  return Sentences.fileUnreadable;
}

const stopped = (error) =>
  (error instanceof SourceError && error.reason === 'stopped') || (error instanceof ExtractFailure && error.stopped);

// Runs `work` for every item with at most `limit` at a time; the first failure is passed on once
// the started work has ended.
async function eachLimited(items, limit, work) {
  let next = 0;
  let failure = null;
  const lane = async () => {
    while (failure === null && next < items.length) {
      const item = items[next++];
      try {
        await work(item);
      } catch (error) {
        failure = failure ?? { error };
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, lane));
  if (failure) throw failure.error;
}

// The records of a change (id → next record) that differ from the stored nodes, each with its
// revision raised once when something the application sees differs. New nodes start at 1.
// `visible` tells whether the snapshot changes (a node's revision, a new node, a paused flag).
function finalise(ws, changed) {
  const records = [];
  let visible = false;
  for (const next of changed.values()) {
    const stored = ws.nodes.get(next.id);
    if (!stored) {
      next.revision = 1;
      records.push(next);
      visible = true;
      continue;
    }
    const seen = VISIBLE_KEYS.some((key) => next[key] !== stored[key]);
    next.revision = seen ? stored.revision + 1 : stored.revision;
    if (!Object.keys({ ...next, ...stored }).some((key) => next[key] !== stored[key])) continue;
    records.push(next);
    visible = visible || seen || next.paused !== stored.paused;
  }
  return { records, visible };
}

// The identity of the folder at root, or the sentence that it cannot be opened.
function openedFolderIdentity(root) {
  try {
    return folderIdentity(root);
  } catch {
    throw new UserError(`Corvel can’t open the folder “${root}”.`);
  }
}

class Attachments {
  constructor(store, { env = {}, notify = () => {}, durably = (action) => action(), testSettings = () => ({}) } = {}) {
    this.store = store;
    this.paths = helperPaths(env);
    this.notify = notify;
    this.durably = durably;
    this.runner = new Runner();
    this.pid = process.pid;
    this.nonce = crypto.randomUUID();
    this.claimed = new Map();
    this.chains = new Map();
    // The processing queue, which runs the PDFs' extractions (processing.cjs).
    this.extraction = null;
    this.stopped = false;
    this.timer = null;
    // Tests may set "watchIntervalMs" (how often connected folders are looked at).
    const settings = testSettings();
    this.watchMs = Number.isFinite(settings.watchIntervalMs) && settings.watchIntervalMs >= 20 ? settings.watchIntervalMs : DEFAULT_WATCH_MS;
    this.tempDir = path.join(store.coreDir, 'extract');
  }

  // --- Lifecycle -------------------------------------------------------------------------------

  // Claims the connected folders again (the lock of the previous run is stale now), looks at
  // them for changes and resumes the extractions that did not finish.
  start() {
    this.removeCopies();
    for (const ws of this.store.workspaces) {
      for (const att of this.attachmentsOf(ws)) {
        if (att.deleted === 0 && isConnected(att)) this.inBackground(ws, att.id, { resumeOnly: att.paused === 1 });
      }
    }
    this.timer = setInterval(() => this.watch(), this.watchMs);
    this.timer.unref();
  }

  // Stops the background work and releases every folder this core holds.
  shutdown() {
    if (this.stopped) return;
    this.stopped = true;
    clearInterval(this.timer);
    this.runner.stopAll();
    for (const folder of this.claimed.values()) folder.releaseNow(this.pid, this.lockNonce(folder));
    this.claimed.clear();
    this.removeCopies();
  }

  // The private copies of PDFs being extracted; none outlives the run that made it.
  removeCopies() {
    try {
      fs.rmSync(this.tempDir, { recursive: true, force: true });
    } catch {
      // Tried again at the next start.
    }
  }

  watch() {
    for (const ws of this.store.workspaces) {
      for (const att of this.attachmentsOf(ws)) {
        if (att.deleted === 0 && isConnected(att) && att.paused !== 1 && !this.chains.has(att.id)) this.inBackground(ws, att.id);
      }
    }
  }

  inBackground(ws, attachmentId, options = {}) {
    this.serial(attachmentId, () => this.refreshNow(ws, attachmentId, { ...options, watching: true }))
      .then((changed) => {
        if (changed) this.changed();
      })
      .catch((error) => {
        // What went wrong is recorded on the folder's node; the next look tries again.
        if (error.changed) this.changed();
      });
  }

  changed() {
    if (!this.stopped) this.notify();
  }

  // Runs `work` after every earlier operation on the same folder has ended.
  serial(key, work) {
    const previous = this.chains.get(key) ?? Promise.resolve();
    const run = previous.then(work);
    const settled = run.then(() => {}, () => {});
    this.chains.set(key, settled);
    settled.then(() => {
      if (this.chains.get(key) === settled) this.chains.delete(key);
    });
    return run;
  }

  // --- Lookups ---------------------------------------------------------------------------------

  attachmentsOf(ws) {
    return ws.attachmentNodes();
  }

  // The watch states of a workspace's attached folders, as the snapshot lists them.
  watchStates(ws) {
    return this.attachmentsOf(ws).map((att) => ({ id: att.id, paused: att.paused === 1 ? 1 : 0 }));
  }

  membersOf(ws, attachmentId) {
    const members = [];
    for (const node of ws.nodes.values()) if (node.attachment_id === attachmentId) members.push(node);
    return members;
  }

  // The attached folder of a node: itself, or the node its attachment_id names.
  attachmentFor(ws, node) {
    if (node.kind === 'attachment') return node;
    const att = typeof node.attachment_id === 'string' ? ws.nodes.get(node.attachment_id) : undefined;
    return att && att.kind === 'attachment' ? att : undefined;
  }

  // The absolute path of a node's folder or file.
  location(ws, node) {
    const att = this.attachmentFor(ws, node);
    if (!att || typeof att.root !== 'string') return null;
    if (node.kind === 'attachment') return att.root;
    if (typeof node.relative_path !== 'string') return null;
    return path.join(att.root, ...node.relative_path.split('/'));
  }

  folderOf(att, root = att.root, rootIdentity = att.rootIdentity) {
    return new SourceFolder(this.runner, this.paths.sources, root, rootIdentity, att.id);
  }

  requireHelper() {
    if (!this.paths.sources) throw new UserError(Sentences.helperMissing);
  }

  // "present", or "missing" when nothing is at the root path any more or something else is.
  rootState(att) {
    try {
      return folderIdentity(att.root) === att.rootIdentity ? 'present' : 'missing';
    } catch {
      return 'missing';
    }
  }

  // --- The ownership lock ----------------------------------------------------------------------

  // Each attached folder's lock carries its own token, so that one attachment never takes over
  // the lock another attachment of this core holds on the same folder.
  lockNonce(folder) {
    return `${this.nonce}:${folder.group}`;
  }

  // Claims a folder for its attachment. A lock this attachment left there itself (the folder was
  // moved away while attached, with its lock inside) is released first.
  async claim(folder) {
    try {
      fs.mkdirSync(path.join(folder.root, '.hollet'), { mode: 0o700 });
    } catch (error) {
      if (error.code !== 'EEXIST') throw new UserError(Sentences.claimFailed);
    }
    try {
      await folder.release(this.pid, this.lockNonce(folder)).catch((error) => {
        if (error.reason === 'stopped') throw error;
      });
      await folder.claim(this.pid, this.lockNonce(folder));
    } catch (error) {
      if (error.reason === 'missing') throw new UserError(Sentences.helperMissing);
      if (error.reason === 'busy') throw new UserError(Sentences.busy);
      throw new UserError(Sentences.claimFailed);
    }
  }

  async ensureClaimed(att) {
    const held = this.claimed.get(att.id);
    if (held && held.root === att.root && held.rootIdentity === att.rootIdentity) return held;
    const folder = this.folderOf(att);
    await this.claim(folder);
    this.claimed.set(att.id, folder);
    return folder;
  }

  async release(attachmentId) {
    const folder = this.claimed.get(attachmentId);
    if (!folder) return;
    this.claimed.delete(attachmentId);
    try {
      await folder.release(this.pid, this.lockNonce(folder));
    } catch {
      // A folder that is gone or changed keeps no lock of ours that anyone could see; a lock
      // left behind names this process and is stale once it ends.
    }
  }

  // --- Reading a folder ------------------------------------------------------------------------

  async enumerate(folder) {
    try {
      return await folder.enumerate();
    } catch (error) {
      if (error.reason === 'stopped') throw error;
      if (error.reason === 'missing') throw new UserError(Sentences.helperMissing);
      if (error.reason === 'tooLarge') throw new UserError(Sentences.tooManyFiles);
      throw new UserError(Sentences.folderChanged);
    }
  }

  // The bytes of a file and their SHA-256 digest: the digest HolletSources would give, taken from
  // the very bytes read (the helper fails a read during which the file changed), so that the
  // revision always names the content the text was made from. One helper run instead of two.
  async readWithDigest(folder, relative, identity) {
    const bytes = await folder.read(relative, identity);
    return { bytes, digest: sha256(bytes) };
  }

  // Reads a source's file; when it is no longer the object the node knows, the folder is listed
  // again to find what is at its path now. Throws SourceError "vanished" when nothing is.
  async readSource(folder, record) {
    try {
      return { ...(await this.readWithDigest(folder, record.relative_path, record.identity)) };
    } catch (error) {
      if (!(error instanceof SourceError) || error.reason !== 'unavailable') throw error;
    }
    const entry = (await folder.enumerate()).find((e) => e.relative === record.relative_path && !e.folder);
    if (!entry) throw new SourceError('vanished');
    const read = await this.readWithDigest(folder, entry.relative, entry.identity);
    return { ...read, identity: entry.identity, fingerprint: entry.fingerprint };
  }

  // What the files of a listing hold, for the files that are new or changed since their nodes
  // last saw them: {digest} for a PDF, {digest, body} for Markdown, {error} when unreadable.
  async inspect(ws, attachmentId, folder, entries) {
    const known = this.byPath(this.membersOf(ws, attachmentId));
    const outcomes = new Map();
    const files = entries.filter((entry) => !entry.folder && SOURCE_FILE.test(entry.relative));
    await eachLimited(files, FILE_WORK_AT_ONCE, async (entry) => {
      const record = known.get(entry.relative);
      if (record && record.kind === 'source') {
        if (record.deleted !== 0) return;
        const same = record.identity === entry.identity && record.fingerprint === entry.fingerprint;
        if (same && record.status !== 'missing') return;
      }
      try {
        if (isPdf(entry.relative)) {
          outcomes.set(entry.relative, { digest: await folder.digest(entry.relative, entry.identity) });
        } else {
          const { bytes, digest } = await this.readWithDigest(folder, entry.relative, entry.identity);
          outcomes.set(entry.relative, { digest, body: markdownText(bytes) });
        }
      } catch (error) {
        if (stopped(error)) throw error;
        outcomes.set(entry.relative, { error: fileSentence(error) });
      }
    });
    return outcomes;
  }

  byPath(members) {
    const map = new Map();
    for (const node of members) {
      const previous = map.get(node.relative_path);
      if (!previous || (previous.deleted !== 0 && node.deleted === 0)) map.set(node.relative_path, node);
    }
    return map;
  }

  // The changes that make the nodes of `att` match a listing of its folder: new nodes for new
  // entries, updated sources for changed files, "missing" for what is gone. `changed` (id → next
  // record) may already hold the folder's own node. Returns the ids of the PDFs to extract.
  applyScan(ws, att, entries, outcomes, changed) {
    const members = this.membersOf(ws, att.id);
    const byPath = this.byPath(members);
    const lastPosition = new Map();
    for (const node of members) {
      if (node.position > (lastPosition.get(node.parent_id) ?? 0)) lastPosition.set(node.parent_id, node.position);
    }
    const positionUnder = (parentId) => {
      const position = Math.floor(lastPosition.get(parentId) ?? 0) + 1;
      lastPosition.set(parentId, position);
      return position;
    };
    const idAt = new Map();
    const seen = new Set();
    const listed = entries
      .filter((entry) => entry.folder || SOURCE_FILE.test(entry.relative))
      .sort((a, b) => (a.relative < b.relative ? -1 : a.relative > b.relative ? 1 : 0));
    for (const entry of listed) {
      const kind = entry.folder ? 'folder' : 'source';
      const slash = entry.relative.lastIndexOf('/');
      const parentId = slash < 0 ? att.id : idAt.get(entry.relative.slice(0, slash)) ?? att.id;
      let known = byPath.get(entry.relative);
      if (known && known.kind !== kind) known = undefined;
      if (known) {
        seen.add(known.id);
        idAt.set(entry.relative, known.id);
        if (known.deleted !== 0) continue;
        const next = { ...known, identity: entry.identity, fingerprint: entry.fingerprint };
        if (kind === 'folder') Object.assign(next, { status: 'ready', error: '' });
        else applyOutcome(next, outcomes.get(entry.relative));
        changed.set(next.id, next);
      } else {
        const record = newNodeRecord({
          parent_id: parentId,
          title: entry.relative.slice(slash + 1).normalize('NFC'),
          kind,
          position: positionUnder(parentId),
          attachment_id: att.id,
          relative_path: entry.relative,
          identity: entry.identity,
          fingerprint: entry.fingerprint,
        });
        if (kind === 'source') applyOutcome(record, outcomes.get(entry.relative));
        changed.set(record.id, record);
        idAt.set(entry.relative, record.id);
      }
    }
    for (const node of members) {
      if (seen.has(node.id) || node.deleted !== 0 || node.status === 'missing') continue;
      changed.set(node.id, { ...node, status: 'missing' });
    }
    return this.pendingExtractions(ws, att.id, changed);
  }

  // PDFs whose text is not yet made from their current revision and that wait for no extraction
  // of it: they become "processing" in `changed`; their ids come back to be queued after the
  // commit. A PDF that changed while an extraction of it was under way is queued again, and the
  // result of the older run is dropped.
  pendingExtractions(ws, attachmentId, changed) {
    const ids = [];
    const candidates = new Map();
    for (const node of this.membersOf(ws, attachmentId)) candidates.set(node.id, node);
    for (const next of changed.values()) if (next.attachment_id === attachmentId) candidates.set(next.id, next);
    for (const id of candidates.keys()) {
      const node = changed.get(id) ?? candidates.get(id);
      if (node.kind !== 'source' || node.deleted !== 0 || node.status === 'missing' || !isPdf(node.relative_path)) continue;
      if (!node.source_revision || node.attemptedRevision === node.source_revision) continue;
      changed.set(id, { ...node, status: 'processing', error: '' });
      ids.push(id);
    }
    return ids;
  }

  // Makes a change durable; returns whether the snapshot changed.
  commit(ws, changed) {
    const { records, visible } = finalise(ws, changed);
    if (records.length > 0) {
      this.durably(() => {
        this.recordTextChanges(ws, records);
        ws.commit(records);
      });
    }
    return visible;
  }

  // A source whose text changed gets a history entry with the new text, so its history shows
  // every text it had. Written before the records, which learn where their entries are.
  recordTextChanges(ws, records) {
    const history = this.store.history;
    for (const record of records) {
      if (record.kind !== 'source') continue;
      const before = ws.nodes.get(record.id);
      if ((before ? before.body : '') === record.body) continue;
      const seq = history.nextSeq(ws.id, record.id, record.historySeq ?? 0);
      history.write(ws.id, record.id, seq, {
        id: crypto.randomUUID(),
        revision: record.revision,
        reason: 'Text extracted',
        created_at: new Date().toISOString(),
        body: record.body,
      });
      record.historySeq = seq;
      try {
        history.prune(ws.id, record.id, ws.historyLimit);
      } catch {
        // Pruned again at the next change.
      }
    }
  }

  // --- Extraction ------------------------------------------------------------------------------

  // Reads a source through its folder's helper into a private copy that no one else can change,
  // runs `work(copy)` on it and removes the copy again: {read, value}. Extractions of the folder
  // and of the processing queue read their PDFs this way.
  async withPrivateCopy(folder, source, work) {
    const read = await this.readSource(folder, source);
    ensureDir(this.tempDir);
    const copy = path.join(this.tempDir, `${crypto.randomUUID()}.pdf`);
    try {
      writeFileAtomic(copy, read.bytes, { syncDir: false });
      return { read, value: await work(copy) };
    } finally {
      fs.rmSync(copy, { force: true });
    }
  }

  // A PDF to read: the processing queue decides what happens to it under its workspace's
  // settings; `retry` is the user's own request.
  enqueue(ws, sourceId, { forceOCR = false, retry = false } = {}) {
    this.extraction?.found(ws, sourceId, { forceOCR, retry });
  }

  // Forgets the extractions of one folder; a running helper is ended and its result dropped.
  cancelJobs(attachmentId) {
    this.extraction?.cancelFolder(attachmentId);
    this.runner.stopGroup(attachmentId);
  }

  // --- Operations ------------------------------------------------------------------------------

  // Attaches the folder at `root` (a real path) under `parentId`. `checkParent` runs just before
  // the commit, since the parent may have gone while the folder was read.
  async attach(ws, { root, title, parentId, checkParent }) {
    this.requireHelper();
    const rootIdentity = openedFolderIdentity(root);
    const att = newNodeRecord({
      parent_id: parentId,
      title,
      kind: 'attachment',
      root,
      rootIdentity,
      paused: 0,
    });
    const folder = this.folderOf(att);
    await this.scanAndCommit(ws, att.id, folder, async (entries) => {
      const outcomes = await this.inspect(ws, att.id, folder, entries);
      checkParent();
      att.position = this.placeLast(ws, parentId);
      return { node: att, outcomes };
    });
    return att.id;
  }

  // Claims the folder, reads it, and commits the node that `prepare(entries)` makes of it with
  // what the scan found; any failure on the way releases the claim again. Afterwards this core
  // holds the folder under `id` and its extractions are queued.
  async scanAndCommit(ws, id, folder, prepare) {
    await this.claim(folder);
    let jobs;
    try {
      const entries = await this.enumerate(folder);
      const { node, outcomes } = await prepare(entries);
      const unreadable = unreadableSentence(node.title, entries.unreadable);
      if (unreadable) node.error = unreadable;
      const changed = new Map([[node.id, node]]);
      jobs = this.applyScan(ws, node, entries, outcomes, changed);
      this.commit(ws, changed);
    } catch (error) {
      await folder.release(this.pid, this.lockNonce(folder)).catch(() => {});
      if (error instanceof SourceError) throw new UserError(Sentences.folderChanged);
      throw error;
    }
    this.claimed.set(id, folder);
    for (const job of jobs) this.enqueue(ws, job);
  }

  placeLast(ws, parentId) {
    let last = 0;
    for (const node of ws.childrenOf(parentId)) if (node.deleted === 0 && node.position > last) last = node.position;
    return Math.floor(last) + 1;
  }

  // Looks at an attached folder again. Returns whether anything changed; throws a sentence when
  // the folder could not be read (what that means for the folder is recorded first). A look of
  // the watcher (`watching`) finds nothing in a folder whose watching was paused before it
  // started or while it read.
  async refreshNow(ws, attachmentId, { resumeOnly = false, watching = false } = {}) {
    const att = ws.nodes.get(attachmentId);
    if (!att || att.kind !== 'attachment' || !isConnected(att)) return false;
    const paused = () => watching && !resumeOnly && ws.nodes.get(attachmentId)?.paused === 1;
    if (paused()) return false;
    const record = (changes) => {
      const fresh = ws.nodes.get(attachmentId);
      const changed = new Map([[fresh.id, { ...fresh, ...changes }]]);
      return this.commit(ws, changed);
    };
    if (this.rootState(att) === 'missing') {
      this.claimed.delete(att.id);
      const changed = record({ status: 'missing' });
      throw Object.assign(new UserError(`The folder “${att.title}” is no longer at “${att.root}”. Detach it, then reconnect it where it is now.`), { changed });
    }
    let folder;
    try {
      folder = await this.ensureClaimed(att);
    } catch (error) {
      const sentence = error.message === Sentences.busy ? Sentences.busyLater : error.message;
      const changed = record({ error: sentence });
      throw Object.assign(new UserError(sentence), { changed });
    }
    if (resumeOnly) {
      const changed = new Map();
      const jobs = this.pendingExtractions(ws, attachmentId, changed);
      const any = this.commit(ws, changed);
      for (const id of jobs) this.enqueue(ws, id);
      return any;
    }
    let entries;
    let outcomes;
    try {
      entries = await this.enumerate(folder);
      outcomes = await this.inspect(ws, attachmentId, folder, entries);
    } catch (error) {
      if (stopped(error) || !error.userFacing) throw error;
      const changed = record({ error: error.message });
      throw Object.assign(error, { changed });
    }
    const fresh = ws.nodes.get(attachmentId);
    if (!fresh || !isConnected(fresh) || paused()) return false;
    const error = unreadableSentence(fresh.title, entries.unreadable);
    const changed = new Map([[fresh.id, { ...fresh, status: 'ready', error }]]);
    const jobs = this.applyScan(ws, fresh, entries, outcomes, changed);
    const any = this.commit(ws, changed);
    for (const id of jobs) this.enqueue(ws, id);
    return any;
  }

  refresh(ws, attachmentId, beforeStart = () => {}) {
    return this.serial(attachmentId, async () => {
      beforeStart();
      const att = ws.nodes.get(attachmentId);
      if (!att || !isConnected(att)) throw new UserError(Sentences.notConnected);
      this.requireHelper();
      return this.refreshNow(ws, attachmentId);
    });
  }

  // Refreshes every connected, watched folder of a workspace; their problems stay on their nodes.
  async refreshAll(ws) {
    let any = false;
    const ids = this.attachmentsOf(ws)
      .filter((att) => att.deleted === 0 && isConnected(att) && att.paused !== 1)
      .map((att) => att.id);
    for (const id of ids) {
      try {
        any = (await this.serial(id, () => this.refreshNow(ws, id))) || any;
      } catch (error) {
        any = any || Boolean(error.changed);
      }
    }
    return any;
  }

  // Detaches or archives a folder: its extractions stop, its lock is released and its nodes keep
  // their texts. Returns whether anything changed.
  disconnect(ws, attachmentId, status, beforeStart) {
    return this.serial(attachmentId, async () => {
      beforeStart();
      const att = ws.nodes.get(attachmentId);
      if (att.status === status) return false;
      this.cancelJobs(attachmentId);
      await this.release(attachmentId);
      const fresh = ws.nodes.get(attachmentId);
      const changed = new Map([[fresh.id, { ...fresh, status, error: '' }]]);
      const stoppedSentence = status === 'detached'
        ? 'Reading stopped when the folder was detached. Reconnect the folder to read it again.'
        : 'Reading stopped when the folder was archived. Reconnect the folder to read it again.';
      for (const node of this.membersOf(ws, attachmentId)) {
        if (node.status !== 'processing') continue;
        const next = { ...node, status: 'failed', error: stoppedSentence };
        delete next.attemptedRevision;
        changed.set(node.id, next);
      }
      return this.commit(ws, changed);
    });
  }

  // Connects a detached or archived folder to `root` (a real path) once its files prove to be
  // the folder's originals: at least one document the folder knew must be there unchanged.
  reconnect(ws, attachmentId, root, beforeStart) {
    return this.serial(attachmentId, async () => {
      beforeStart();
      this.requireHelper();
      const att = ws.nodes.get(attachmentId);
      const rootIdentity = openedFolderIdentity(root);
      const folder = this.folderOf(att, root, rootIdentity);
      await this.scanAndCommit(ws, attachmentId, folder, async (entries) => {
        await this.verify(ws, att, folder, entries);
        const outcomes = await this.inspect(ws, attachmentId, folder, entries);
        const fresh = ws.nodes.get(attachmentId);
        return { node: { ...fresh, root, rootIdentity, status: 'ready', error: '' }, outcomes };
      });
      return true;
    });
  }

  async verify(ws, att, folder, entries) {
    const known = this.membersOf(ws, att.id).filter((n) => n.kind === 'source' && typeof n.source_revision === 'string');
    if (known.length === 0) return;
    const files = new Map(entries.filter((e) => !e.folder).map((e) => [e.relative, e]));
    for (const node of known) {
      const entry = files.get(node.relative_path);
      if (!entry) continue;
      try {
        if ((await folder.digest(entry.relative, entry.identity)) === node.source_revision) return;
      } catch (error) {
        if (stopped(error)) throw error;
      }
    }
    throw new UserError(`This folder doesn’t hold the documents of “${att.title}”. Choose the folder they were moved to.`);
  }

  // Reads one source again: a PDF goes back to the extractor (with text recognition on every
  // page when `forceOCR`), a Markdown file is read again.
  retry(ws, source, att, { forceOCR }) {
    return this.serial(att.id, async () => {
      const fresh = ws.nodes.get(source.id);
      if (!isConnected(ws.nodes.get(att.id))) throw new UserError('Reconnect the folder before reading its documents again.');
      if (isPdf(fresh.relative_path)) {
        this.commit(ws, new Map([[fresh.id, { ...fresh, status: 'processing', error: '' }]]));
        this.enqueue(ws, fresh.id, { forceOCR, retry: true });
        return;
      }
      this.requireHelper();
      const folder = await this.ensureClaimed(ws.nodes.get(att.id));
      let changes;
      try {
        const read = await this.readSource(folder, fresh);
        const body = markdownText(read.bytes);
        changes = bodyFits(body)
          ? { status: 'ready', error: '', body, source_revision: read.digest, extracted_source_revision: read.digest, attemptedRevision: read.digest }
          : { status: 'failed', error: Sentences.textTooLarge, source_revision: read.digest, attemptedRevision: read.digest };
        if (read.identity) Object.assign(changes, { identity: read.identity, fingerprint: read.fingerprint });
      } catch (error) {
        if (stopped(error)) throw error;
        changes = error.reason === 'vanished' ? { status: 'missing' } : { status: 'failed', error: fileSentence(error) };
      }
      const latest = ws.nodes.get(source.id);
      this.commit(ws, new Map([[latest.id, { ...latest, ...changes }]]));
      if (changes.status === 'failed') throw Object.assign(new UserError(changes.error), { changed: true });
    });
  }

  setPaused(ws, att, paused) {
    const changed = new Map([[att.id, { ...att, paused: paused ? 1 : 0 }]]);
    const any = this.commit(ws, changed);
    if (!paused && isConnected(att) && att.deleted === 0) this.inBackground(ws, att.id);
    return any;
  }
}

// Applies what inspecting a file found to its node (a copy about to be committed).
function applyOutcome(next, outcome) {
  if (!outcome) return;
  if (outcome.error !== undefined) {
    Object.assign(next, { status: 'failed', error: outcome.error, attemptedRevision: next.source_revision });
    return;
  }
  const returning = next.status === 'missing';
  next.source_revision = outcome.digest;
  if (outcome.body !== undefined) {
    if (bodyFits(outcome.body)) {
      Object.assign(next, { status: 'ready', error: '', body: outcome.body, extracted_source_revision: outcome.digest });
    } else {
      Object.assign(next, { status: 'failed', error: Sentences.textTooLarge });
    }
    next.attemptedRevision = outcome.digest;
  } else if (next.extracted_source_revision === outcome.digest) {
    Object.assign(next, { status: 'ready', error: '', attemptedRevision: outcome.digest });
  } else if (returning) {
    // A PDF that came back changed is read again, even when this revision failed before.
    delete next.attemptedRevision;
  }
}

// A Markdown file's text: UTF-8 without a leading byte-order mark.
function markdownText(bytes) {
  const text = bytes.toString('utf8');
  return text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
}

module.exports = { Attachments, finalise, isConnected, unreadableSentence };
