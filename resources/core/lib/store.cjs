'use strict';
// The core's own state under the data folder:
//   core/hollets.json                          the registered workspaces, in the order opened
//   core/workspaces/<id>/workspace.json        settings of one workspace (history limit)
//   core/workspaces/<id>/nodes/<node>.json     one file per node, body included
//   core/workspaces/<id>/packs/<name>.json     nodes an import made, many to a file
//   core/workspaces/<id>/nodes-index.json      every node without its body, while it is current
//   core/workspaces/<id>/nodes-index.log       the nodes written since the index, one a line: the
//                                              id, or [id, pack] for one an import wrote in a pack
//   core/workspaces/<id>/commit.json           a change of several nodes not yet fully applied
//   core/workspaces/<id>/pagefile.json         a page file change not yet fully applied
//   core/workspaces/<id>/layout.json           page files moving with the outline (layout.cjs)
//   core/workspaces/<id>/conflicts.json        disk edits; conflicts-looked.json: when the last
//                                              whole look for them began (conflicts.cjs)
//   core/workspaces/<id>/trash/<node>/<name>   the file of a trashed page
//   core/workspaces/<id>/importing             present while the first import has not ended
//   core/workspaces/<id>/search/               the search index's files and their description
//                                              for the node index on disk (search.cjs)
//   core/history/<id>/<node>/<seq>.json        saved revisions (see history.cjs)
// The node index lets a start answer without reading every body: the bodies are read later, one
// at a time. It is written only while nothing is being changed (when the core ends, or after a
// quiet spell). While it is on disk, every node file and every import pack written since is first
// named in its log (nodes-index.log), durably, so the index with its log is never older than the
// node files; without an index on disk nothing is logged.
//
// An import writes each batch of new nodes as one pack file, made durable at once, instead of one
// file (and one disk sync) per node. A node's own file, written at its first change, takes the
// place of its entry in a pack; the entry stays behind, unread.
//
// One node's change is one atomic file replacement. A change of several nodes is first written
// whole to commit.json, then to the node files; a commit.json found at start is applied again, so
// such a change is never half done after a crash. Those node files are synced after the answer,
// off the main thread, and commit.json goes only then (Workspace.commit).
//
// A change that also writes a page's file in the workspace folder is noted in pagefile.json
// (the file, the digest of its new content, the records to commit) before the file is touched.
// A note found at start is settled by what the file holds: the new content completes the change,
// anything else means the change never happened. Either way the page keeps one file, holding
// the page's text, and no file of it is left for a scan to import as a second page.

const fs = require('node:fs');
const path = require('node:path');
const {
  writeFileAtomic,
  writeFileAtomicAsync,
  writeFileUnsynced,
  syncFile,
  syncFileAsync,
  removeFile,
  ensureDir,
  fsyncDir,
  fsyncDirAsync,
  removeStrayTemps,
  readAt,
} = require('./fsatomic.cjs');
const { reach } = require('./crashpoints.cjs');
const crypto = require('node:crypto');
const { History } = require('./history.cjs');
const { WorkspaceFolder, hashText } = require('./files.cjs');
const { conflictFiles } = require('./conflicts.cjs');
const { wireProperties, isLive, OPTIONAL_NODE_TEXTS, wireNode } = require('./wire.cjs');
const { SearchIndex, SAVED_NAME, searchEarly } = require('./search.cjs');
const { normaliseSourceFields } = require('./pagesources.cjs');
const layout = require('./layout.cjs');

// The node's optional wire texts, then the core's own.
const OPTIONAL_TEXTS = [
  ...OPTIONAL_NODE_TEXTS,
  'file',
  'fileHash',
  // The workspace folder's subfolder (relative) that an import made this page for.
  'importedDir',
  // The pack file an import wrote the node in (its entry there counts while it has no own file).
  'pack',
  'trashedWith',
  // A trashed page's file in the workspace's trash folder ("<node>/<name>").
  'trashFile',
  // An attached folder's root path and the identity it must have; a folder's or file's identity
  // and change fingerprint as last listed; the source revision last sent to the extractor.
  'root',
  'rootIdentity',
  'identity',
  'fingerprint',
  'attemptedRevision',
];

const { isText } = require('./wire.cjs');
const { UserError } = require('./errors.cjs');

// Buckets of the snapshot's node list: at 100,000 nodes about 25 nodes each.
const WIRE_BUCKETS = 4096;
const EMPTY = Buffer.alloc(0);
const COMMA = Buffer.from(',');

function bucketOf(id) {
  let hash = 0x811c9dc5;
  for (let i = 0; i < id.length; i++) hash = Math.imul(hash ^ id.charCodeAt(i), 0x01000193);
  return (hash >>> 0) % WIRE_BUCKETS;
}

// Buckets per joined group (Workspace.wireParts).
const GROUP_BUCKETS = 64;

// The buckets' text joined with commas into one buffer, each bucket's text then a view of it (a
// bucket's text is replaced on a change, never altered, so a view handed out stays as it was):
// {bytes, from}, `from` the texts it was joined from.
function joinBuckets(members) {
  const pieces = [];
  for (const bucket of members) {
    if (pieces.length > 0) pieces.push(COMMA);
    pieces.push(bucket.bytes);
  }
  const bytes = Buffer.concat(pieces);
  let at = 0;
  for (const bucket of members) {
    const length = bucket.bytes.length;
    bucket.bytes = bytes.subarray(at, at + length);
    at += length + 1;
  }
  return { bytes, from: members.map((bucket) => bucket.bytes) };
}

// A file's bytes behind `room` bytes left free at the start of the buffer.
function readWhole(file, room) {
  const fd = fs.openSync(file, 'r');
  try {
    const size = fs.fstatSync(fd).size;
    const buffer = Buffer.allocUnsafe(room + size);
    let at = room;
    while (at < buffer.length) {
      const read = fs.readSync(fd, buffer, at, buffer.length - at, null);
      if (read === 0) break;
      at += read;
    }
    return at === buffer.length ? buffer : buffer.subarray(0, at);
  } finally {
    fs.closeSync(fd);
  }
}

function insertSorted(list, id) {
  let low = 0;
  let high = list.length;
  while (low < high) {
    const middle = (low + high) >>> 1;
    if (list[middle] < id) low = middle + 1;
    else high = middle;
  }
  list.splice(low, 0, id);
}

// A node record as kept in memory and on disk, with every field of a known type; null for
// something that is not a node at all.
function normaliseRecord(raw) {
  return normalised(raw, null);
}

// normaliseRecord; with `body`, a property descriptor that stands for the body (see
// indexedRecords).
function normalised(raw, body) {
  if (!raw || typeof raw !== 'object' || !isText(raw.id) || raw.id === '') return null;
  const record = {
    id: raw.id,
    parent_id: isText(raw.parent_id) && raw.parent_id !== '' ? raw.parent_id : null,
    title: isText(raw.title) ? raw.title : '',
    kind: isText(raw.kind) ? raw.kind : 'page',
    position: typeof raw.position === 'number' && Number.isFinite(raw.position) ? raw.position : 0,
    revision: Number.isSafeInteger(raw.revision) && raw.revision >= 0 ? raw.revision : 1,
    deleted: isLive(raw.deleted) ? 0 : 1,
    status: isText(raw.status) ? raw.status : 'ready',
    error: isText(raw.error) ? raw.error : '',
    historySeq: Number.isSafeInteger(raw.historySeq) && raw.historySeq >= 0 ? raw.historySeq : 0,
    autosave: null,
  };
  if (body === null) record.body = isText(raw.body) ? raw.body : '';
  else Object.defineProperty(record, 'body', body);
  for (const key of OPTIONAL_TEXTS) if (isText(raw[key])) record[key] = raw[key];
  if (record.kind === 'attachment') record.paused = raw.paused === 1 || raw.paused === true ? 1 : 0;
  if (raw.properties && typeof raw.properties === 'object' && !Array.isArray(raw.properties)) {
    record.properties = wireProperties(raw.properties);
  }
  normaliseSourceFields(raw, record);
  const open = raw.autosave;
  if (open && isText(open.session) && Number.isSafeInteger(open.seq) && isText(open.entryId)) {
    record.autosave = { session: open.session, seq: open.seq, entryId: open.entryId };
  }
  return record;
}

// The file name a folder page without a file of its own will take beside its folder, or null.
function folderFileName(record) {
  return record.deleted === 0 && !isText(record.file) && isText(record.importedDir) ? `${record.importedDir}.md` : null;
}

function countUp(counts, key) {
  counts.set(key, (counts.get(key) ?? 0) + 1);
}

function countDown(counts, key) {
  const left = (counts.get(key) ?? 0) - 1;
  if (left > 0) counts.set(key, left);
  else counts.delete(key);
}

// The file names no page may take (Workspace.filesTaken, namesTaken), looked up in the counts the
// workspace keeps, so that a change never goes through every node: the files of all nodes but
// one, the files of disk edits, with `folders` the names folder pages will take, and whatever the
// caller adds. It follows the workspace as it changes.
class TakenNames {
  constructor(ws, exceptId, folders) {
    this.ws = ws;
    this.exceptId = exceptId;
    this.folders = folders;
    this.edits = conflictFiles(ws);
    this.added = new Set();
  }

  has(rel) {
    if (this.added.has(rel) || this.edits.has(rel)) return true;
    const except = this.exceptId === null ? undefined : this.ws.nodes.get(this.exceptId);
    if ((this.ws.fileUses.get(rel) ?? 0) - (except?.file === rel ? 1 : 0) > 0) return true;
    if (!this.folders) return false;
    return (this.ws.folderNames.get(rel) ?? 0) - (except !== undefined && folderFileName(except) === rel ? 1 : 0) > 0;
  }

  add(rel) {
    this.added.add(rel);
    return this;
  }
}

class Workspace {
  constructor(store, { id, name, path: folderPath, historyLimit }) {
    this.store = store;
    this.id = id;
    this.name = name;
    this.path = folderPath;
    this.historyLimit = historyLimit;
    this.nodes = new Map();
    // Counts the changes made visible, so that long work can tell whether others changed anything.
    this.generation = 0;
    this.sortedIds = null;
    // Node ids in the order they first appeared; nodes are never removed, so an index into it
    // stays valid (a look through every page can go on where it stopped).
    this.nodeOrder = [];
    this.attachmentIds = new Set();
    // Kept with every node installed, so that a change looks up only what it touches: the ids of
    // each parent's children (null: the top level), live or not; how many nodes name each file;
    // how many folder pages will take each name beside their folders (folderFileName).
    this.childIds = new Map();
    this.fileUses = new Map();
    this.folderNames = new Map();
    // The snapshot's node list, kept as UTF-8 in buckets by a hash of the id, so that a change
    // encodes again only the nodes of its buckets (see wireParts).
    this.buckets = Array.from({ length: WIRE_BUCKETS }, () => ({ ids: [], bytes: EMPTY }));
    this.dirtyBuckets = new Set();
    // The buckets joined in groups, as last written (wireParts).
    this.groups = [];
    this.wire = null;
    // What stands for the body of a node whose body is still to be read (see unreadRecord).
    this.unreadBody = unreadBodyOf(this);
    this.searchIndex = new SearchIndex({ dir: () => this.dir, peek: (record) => peekBody(this, record) });
    // Bodies read with their nodes' files at start, until the search index (or anyone) first asks
    // for them: each node then reads its body from its file again (see unreadRecord).
    this.loadedBodies = new WeakMap();
    // Whether nodes-index.json is on disk and current; node files written off the main thread.
    this.indexOnDisk = false;
    // The token of the node index on disk (the one its kept text names), which the search
    // index's description on disk names too (saveSearchIndex); whether that is being written.
    this.indexToken = null;
    this.savingSearch = false;
    // The ids in the index's log (nodePath); whether the index is being written off the main thread.
    this.indexLogged = new Set();
    // Whether the index on disk is of the older layout, without the head a quick start reads.
    this.indexOldLayout = false;
    this.savingIndex = false;
    this.writesInFlight = 0;
    // Pages whose save is under way off the main thread (commitWithFileAsync).
    this.changing = new Set();
    this.folder = new WorkspaceFolder(folderPath);
    // Set while only the first snapshot's text is loaded (Store.loadQuickly); the nodes read
    // meanwhile (lookEarly).
    this.deferred = null;
    this.earlyNodes = null;
    this.pending = null;
    // Called with every record installed (the look for disk edits follows the pages' files).
    this.onInstall = null;
    // The last change of several nodes while its node files are still being synced (commit).
    this.unsynced = null;
    this.dir = path.join(store.coreDir, 'workspaces', encodeURIComponent(id));
  }

  // The path to write a node's file to. While the node index is on disk, the node's id is first
  // added to the index's log, durably: the index and its log then stay current, so a stop needs
  // to write nothing, and a start reads only the logged nodes' files.
  nodePath(id) {
    // A change of several nodes whose files are still being synced is made durable first: its
    // commit file, replayed at a start, must never bring back an older record over this one.
    this.syncCommit();
    this.logIds([id]);
    this.ownFiles?.add(`${encodeURIComponent(id)}.json`);
    return this.nodeFile(id);
  }

  // Whether the node has a file of its own (else its import's pack holds it), from one listing
  // of the folder that every write of a node file adds to.
  hasOwnFile(id) {
    if (this.ownFiles === undefined) {
      try {
        this.ownFiles = new Set(fs.readdirSync(path.join(this.dir, 'nodes')));
      } catch {
        this.ownFiles = new Set();
      }
    }
    return this.ownFiles.has(`${encodeURIComponent(id)}.json`);
  }

  // Adds the ids to the node index's log, in one durable append, while the index is on disk;
  // with `pack`, as new nodes an import writes in that pack.
  logIds(ids, pack = null) {
    if (!this.indexOnDisk) return;
    const fresh = ids.filter((id) => !this.indexLogged.has(id));
    if (fresh.length === 0) return;
    const fd = fs.openSync(this.nodeIndexLogPath, 'a', 0o600);
    try {
      fs.writeSync(fd, fresh.map((id) => `${JSON.stringify(pack === null ? id : [id, pack])}\n`).join(''));
      fs.fsyncSync(fd);
    } finally {
      fs.closeSync(fd);
    }
    // A log just made is found after a crash only once its folder entry is durable.
    if (this.indexLogged.size === 0) fsyncDir(this.dir);
    for (const id of fresh) this.indexLogged.add(id);
  }

  get nodeIndexLogPath() {
    return path.join(this.dir, 'nodes-index.log');
  }

  nodeFile(id) {
    return path.join(this.dir, 'nodes', `${encodeURIComponent(id)}.json`);
  }

  get nodeIndexPath() {
    return path.join(this.dir, 'nodes-index.json');
  }

  dropNodeIndex() {
    if (!this.indexOnDisk) return;
    removeFile(this.nodeIndexPath);
    removeFile(this.nodeIndexLogPath);
    this.indexOnDisk = false;
    this.indexToken = null;
    this.indexLogged = new Set();
  }

  // Writes the node index when nothing is half done; answers whether it is on disk now. With
  // `compact`, an index whose log names at least that many nodes is written again without it.
  saveNodeIndex({ compact = Infinity } = {}) {
    if (this.indexOnDisk && this.indexLogged.size < compact) return true;
    this.syncCommit();
    if (this.savingIndex || this.writesInFlight > 0 || this.pending || this.importUnfinished) return this.indexOnDisk;
    // The folder is there before its time goes into the index: an index stamped with no folder
    // would never be taken as current again.
    ensureDir(path.join(this.dir, 'nodes'));
    const { wireBytes, indexText, token } = this.indexPayload();
    writeFileAtomic(this.nodeWirePath, wireBytes);
    writeFileAtomic(this.nodeIndexPath, indexText);
    // The new index holds every logged change; a log left by a crash here is only read in vain.
    removeFile(this.nodeIndexLogPath);
    this.indexOnDisk = true;
    this.indexToken = token;
    this.indexLogged = new Set();
    this.indexOldLayout = false;
    this.saveSearchIndex();
    return true;
  }

  // saveNodeIndex with the files written and synced off the main thread, so that requests are
  // answered meanwhile. A change made meanwhile is either logged beside the index that was on
  // disk (the log then stays), or, with no index on disk before, means the new one is not current:
  // it goes again.
  async saveNodeIndexAsync({ compact = Infinity } = {}) {
    if (this.indexOnDisk && this.indexLogged.size < compact) return true;
    if (this.savingIndex || this.writesInFlight > 0 || this.pending || this.importUnfinished) return this.indexOnDisk;
    this.savingIndex = true;
    const generation = this.generation;
    try {
      ensureDir(path.join(this.dir, 'nodes'));
      const { wirePieces, indexPieces, token } = await this.indexPayloadInSteps();
      await writeFileAtomicAsync(this.nodeWirePath, wirePieces);
      await writeFileAtomicAsync(this.nodeIndexPath, indexPieces);
      await fsyncDirAsync(this.dir);
      if (this.generation === generation && this.writesInFlight === 0 && !this.pending) {
        removeFile(this.nodeIndexLogPath);
        this.indexOnDisk = true;
        this.indexToken = token;
        this.indexLogged = new Set();
        this.indexOldLayout = false;
      } else if (!this.indexOnDisk) {
        removeFile(this.nodeIndexPath);
      } else {
        // In place of the one before, with that one's log, which names every change since.
        this.indexToken = token;
      }
    } catch {
      // Tried again later; an index not taken for current is never trusted (its stamp differs).
    } finally {
      this.savingIndex = false;
    }
    return this.indexOnDisk;
  }

  get searchSavedPath() {
    return path.join(this.dir, 'search', SAVED_NAME);
  }

  // Writes the search index's description (SearchIndex.savedState) for the node index on disk, so
  // that the next start searches at once instead of reading every body again. Its files are made
  // durable first. It is true of every node the node index holds and its log doesn't name: such
  // a node hasn't changed since, and neither have its signature and text.
  saveSearchIndex() {
    if (!this.searchSavable()) return;
    try {
      const state = this.searchIndex.savedState(this.indexToken);
      if (state === null) return;
      for (const file of state.files) {
        const fd = fs.openSync(file, 'r');
        try {
          fs.fsyncSync(fd);
        } finally {
          fs.closeSync(fd);
        }
      }
      writeFileAtomic(this.searchSavedPath, Buffer.concat(state.bytes));
      this.searchIndex.savedAs(state);
    } catch {
      // Tried again after the next quiet spell; a start without it reads every body.
    }
  }

  // Not while the nodes are still being read at start (deferred): the index then holds none of
  // them yet, and the description on disk is still to be taken.
  searchSavable() {
    return !this.savingSearch && !this.deferred && this.indexOnDisk && isText(this.indexToken) && this.searchIndex.unsaved(this.indexToken);
  }

  // saveSearchIndex with the syncs and the write off the main thread.
  async saveSearchIndexAsync() {
    if (!this.searchSavable()) return;
    this.savingSearch = true;
    try {
      const steps = this.searchIndex.savedStateInSteps(this.indexToken);
      let step = steps.next();
      for (; !step.done; step = steps.next()) await new Promise((resolve) => setImmediate(resolve));
      const state = step.value;
      if (state === null) return;
      // By name: a file may be replaced meanwhile (a compaction), and goes only once a later
      // description no longer names it.
      for (const file of state.files) {
        const handle = await fs.promises.open(file, 'r');
        try {
          await handle.sync();
        } finally {
          await handle.close();
        }
      }
      await writeFileAtomicAsync(this.searchSavedPath, state.bytes);
      await fsyncDirAsync(path.dirname(this.searchSavedPath));
      this.searchIndex.savedAs(state);
    } catch {
      // Tried again after the next quiet spell.
    } finally {
      this.savingSearch = false;
    }
  }

  // Takes what it can of the search index's description on disk (`bytes`) for the nodes just
  // loaded from the node index of `token`, but those `changed` names (the index's log).
  adoptSearchIndex(bytes, token, changed = new Set()) {
    const steps = this.adoptSearchIndexInSteps(bytes, token, changed);
    while (!steps.next().done);
  }

  // adoptSearchIndex a part at a time, yielding {} between parts (see loadingSteps).
  *adoptSearchIndexInSteps(bytes, token, changed = new Set()) {
    try {
      yield* this.searchIndex.adoptInSteps(isText(token) ? bytes : null, token, (id) => !changed.has(id));
    } catch {
      // Every body is read again instead.
    }
  }

  // The node index's two files: every node without its body, and the snapshot's text of every
  // bucket, which a start takes as it is, so that the first snapshot encodes no node again. The
  // index names the text it goes with.
  indexPayload() {
    const { parts, buckets } = this.wireParts();
    const { token, head } = this.payloadHead(buckets);
    const lines = [];
    for (const record of this.nodes.values()) lines.push(indexLine(record));
    return {
      token,
      wireBytes: Buffer.concat([Buffer.from(`${token}\n`), ...parts]),
      indexText: `${head}${lines.join(',\n')}\n]}`,
    };
  }

  // indexPayload with the nodes' lines made a slice at a time, requests answered between: at
  // 250,000 nodes the whole text takes seconds of the core's one thread. It is the index of the
  // nodes as they are at the call (a change replaces a record, never alters it), as the index
  // written by indexPayload then would be; the node list's text is taken at the call too. The
  // files' texts come as pieces, written one after another (no copy of the whole joined).
  async indexPayloadInSteps(sliceNodes = INDEX_LINES_AT_A_TIME) {
    const records = [...this.nodes.values()];
    const { parts, buckets } = this.wireParts();
    const { token, head } = this.payloadHead(buckets);
    const indexPieces = [Buffer.from(head, 'utf8')];
    for (let at = 0; at < records.length; at += sliceNodes) {
      if (at > 0) await new Promise((resolve) => setImmediate(resolve));
      const lines = [];
      for (let i = at; i < Math.min(records.length, at + sliceNodes); i++) lines.push(indexLine(records[i]));
      indexPieces.push(Buffer.from(`${at > 0 ? ',\n' : ''}${lines.join(',\n')}`, 'utf8'));
    }
    indexPieces.push(Buffer.from('\n]}'));
    return { token, wirePieces: [Buffer.from(`${token}\n`), ...parts], indexPieces };
  }

  // The node index's text before the nodes, for the node list's text of `buckets` (wireParts).
  payloadHead(buckets) {
    // The text is kept joined, commas between the buckets that hold nodes, as a snapshot writes it.
    const wire = { token: crypto.randomUUID(), lengths: buckets.map((bytes) => bytes.length), joined: true };
    // What a start answers its first snapshot with (the watched attachments) comes before the
    // nodes (quickIndexHead). One node to a line (no text in JSON holds a line break), so that a
    // start reads the nodes in slices between which requests are answered (parsedIndex).
    const watch = this.attachmentNodes().map((att) => ({ id: att.id, paused: att.paused === 1 ? 1 : 0 }));
    const head = JSON.stringify({ version: NODE_INDEX_VERSION, nodesStamp: nodesStamp(this), wire, watch, lines: true });
    return { token: wire.token, head: `${head.slice(0, -1)}${NODES_KEY}\n` };
  }

  get nodeWirePath() {
    return path.join(this.dir, 'nodes-wire');
  }

  // The buckets' snapshot text as the node index kept it, for the nodes just installed from that
  // index; text that isn't the one the index names leaves the buckets to be encoded as usual.
  takeWire(wire) {
    const lengths = wire?.lengths;
    if (!isText(wire?.token) || !Array.isArray(lengths) || lengths.length !== WIRE_BUCKETS) return false;
    if (!lengths.every((length) => Number.isSafeInteger(length) && length >= 0)) return false;
    const commas = Math.max(0, lengths.filter((length) => length > 0).length - 1);
    if (wire.joined === true) return this.takeJoinedWire(wire.token, lengths, commas);
    // An older text, without its commas, is read behind room for them, and its buckets are moved into place in the same buffer: the whole list is one text
    // from the start, without a copy into memory not yet touched (which costs more than reading).
    const joined = wire.joined === true;
    const room = joined ? 0 : commas;
    let text;
    try {
      text = readWhole(this.nodeWirePath, room);
    } catch {
      return false;
    }
    const head = Buffer.from(`${wire.token}\n`);
    if (!text.subarray(room, room + head.length).equals(head)) return false;
    if (lengths.reduce((sum, length) => sum + length, commas + head.length) !== text.length) return false;
    let from = room + head.length;
    let to = joined ? head.length : 0;
    const slices = [];
    let first = true;
    for (const length of lengths) {
      if (length === 0) {
        slices.push(EMPTY);
        continue;
      }
      if (joined) {
        if (!first && text[to++] !== COMMA[0]) return false;
      } else {
        if (!first) text[to++] = COMMA[0];
        text.copyWithin(to, from, from + length);
        from += length;
      }
      first = false;
      to += length;
      slices.push(text.subarray(to - length, to));
    }
    this.buckets.forEach((bucket, index) => {
      bucket.bytes = slices[index];
    });
    // Each group's buckets lie one after another, commas between: the group is that stretch.
    this.groups = [];
    for (let group = 0; group * GROUP_BUCKETS < WIRE_BUCKETS; group++) {
      const members = this.buckets.slice(group * GROUP_BUCKETS, (group + 1) * GROUP_BUCKETS).filter((bucket) => bucket.bytes.length > 0);
      const bytes = members.length === 0 ? EMPTY
        : text.subarray(members[0].bytes.byteOffset - text.byteOffset, members.at(-1).bytes.byteOffset - text.byteOffset + members.at(-1).bytes.length);
      this.groups.push({ bytes, from: members.map((bucket) => bucket.bytes) });
    }
    this.dirtyBuckets.clear();
    this.wire = null;
    return true;
  }

  // takeWire of a joined text, read a group of buckets at a time into a buffer of its own: a
  // group joined anew after a change (wireParts) then lets go of the text it replaces, where views
  // of one buffer for the whole list would keep all of it while any group is unchanged.
  takeJoinedWire(token, lengths, commas) {
    const head = Buffer.from(`${token}\n`);
    let fd;
    try {
      fd = fs.openSync(this.nodeWirePath, 'r');
    } catch {
      return false;
    }
    try {
      if (fs.fstatSync(fd).size !== lengths.reduce((sum, length) => sum + length, commas + head.length)) return false;
      const start = Buffer.alloc(head.length);
      if (readAt(fd, start, 0) !== start.length || !start.equals(head)) return false;
      let at = head.length;
      const slices = new Array(WIRE_BUCKETS).fill(EMPTY);
      const groups = [];
      for (let group = 0; group * GROUP_BUCKETS < WIRE_BUCKETS; group++) {
        const members = [];
        let size = 0;
        for (let index = group * GROUP_BUCKETS; index < (group + 1) * GROUP_BUCKETS; index++) {
          if (lengths[index] === 0) continue;
          size += lengths[index] + (members.length > 0 ? 1 : 0);
          members.push(index);
        }
        if (members.length === 0) {
          groups.push({ bytes: EMPTY, from: [] });
          continue;
        }
        // The comma before the group, after an earlier one, is read with it.
        const lead = at > head.length ? 1 : 0;
        const buffer = Buffer.allocUnsafe(lead + size);
        if (readAt(fd, buffer, at) !== buffer.length || (lead === 1 && buffer[0] !== COMMA[0])) return false;
        at += buffer.length;
        const bytes = buffer.subarray(lead);
        let to = 0;
        for (const index of members) {
          if (to > 0 && bytes[to++] !== COMMA[0]) return false;
          slices[index] = bytes.subarray(to, to + lengths[index]);
          to += lengths[index];
        }
        groups.push({ bytes, from: members.map((index) => slices[index]) });
      }
      this.buckets.forEach((bucket, index) => {
        bucket.bytes = slices[index];
      });
      this.groups = groups;
      this.dirtyBuckets.clear();
      this.wire = null;
      return true;
    } catch {
      return false;
    } finally {
      fs.closeSync(fd);
    }
  }

  // Lays the nodes `logged` names over the kept text of their buckets, each as its own file holds
  // it (a logged node without one keeps the index's entry: its change was never written), and
  // their attached folders over the first snapshot's watch list (deferred). The loaded workspace
  // encodes those buckets again, and compares. False when a kept bucket can't be read.
  overlayLogged(logged) {
    const byBucket = new Map();
    for (const id of logged) {
      const record = loggedRecord(this, id, logged);
      if (record === null) continue;
      const index = bucketOf(id);
      if (!byBucket.has(index)) byBucket.set(index, new Map());
      byBucket.get(index).set(id, record);
    }
    let watch = this.deferred.watch;
    for (const [index, records] of byBucket) {
      const bucket = this.buckets[index];
      let nodes;
      try {
        nodes = bucket.bytes.length === 0 ? [] : JSON.parse(`[${bucket.bytes.toString('utf8')}]`);
      } catch {
        return false;
      }
      if (!nodes.every((node) => isText(node?.id))) return false;
      const texts = new Map(nodes.map((node) => [node.id, JSON.stringify(node)]));
      for (const [id, record] of records) {
        texts.set(id, JSON.stringify(wireNode(record)));
        watch = watch.filter((entry) => entry.id !== id);
        if (record.kind === 'attachment') watch.push({ id, paused: record.paused === 1 ? 1 : 0 });
      }
      // In the order the buckets keep their ids (Workspace.install).
      const ids = [...texts.keys()].sort();
      bucket.bytes = Buffer.from(ids.map((id) => texts.get(id)).join(','), 'utf8');
    }
    this.deferred.watch = watch.sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
    this.wire = null;
    return true;
  }

  // The snapshot's node text as a new workspace has it: none.
  clearWire() {
    this.buckets = Array.from({ length: WIRE_BUCKETS }, () => ({ ids: [], bytes: EMPTY }));
    this.groups = [];
    this.dirtyBuckets.clear();
    this.wire = null;
  }

  get packsDir() {
    return path.join(this.dir, 'packs');
  }

  // While the nodes are still being read (deferred), node `id` as the loaded workspace will hold
  // it: its entry in the node index once that is read, or before that its own file. Taken only
  // when its snapshot text is the very text the first snapshot sent for it; null otherwise, and
  // when it can't be told yet.
  earlyRecord(id) {
    if (!this.deferred || !isText(id)) return null;
    try {
      // A logged node's entry in the index may be older than its own file.
      const logged = this.deferred.logged;
      let record = logged?.has(id) ? loggedRecord(this, id, logged) : null;
      if (record === null) {
        const entry = indexEntry(this.deferred.indexBytes, id);
        record = entry === null ? ownRecord(this, id) : normalised(entry, this.unreadBody);
      }
      if (record === null || record.id !== id) return null;
      const bucket = this.buckets[bucketOf(id)].bytes;
      const sent = JSON.parse(`[${bucket.toString('utf8')}]`).find((node) => node?.id === id);
      return sent !== undefined && JSON.stringify(sent) === JSON.stringify(wireNode(record)) ? record : null;
    } catch {
      return null;
    }
  }

  // While the nodes are still being read at start, the search index as its description on disk
  // has it (SearchIndex.adoptEarly), taken at the first search; null when the description can't
  // stand for the nodes (none, damaged, of another node index, or not of every node).
  earlySearchIndex() {
    const deferred = this.deferred;
    // The description on disk knows nothing of the nodes changed since the index.
    if (!deferred || deferred.logged?.size > 0) return null;
    if (deferred.search === undefined) {
      deferred.search = null;
      // A body outside the text files is read as the loaded workspace reads it, from the record the
      // node index holds (searchEarly finds those records first).
      const peek = (record) => {
        const indexed = deferred.bodyRecords?.get(record.id);
        if (indexed === undefined || indexed.revision !== record.revision) throw new Error('not read early');
        return this.readBody(indexed);
      };
      const index = new SearchIndex({ dir: () => this.dir, peek });
      const bytes = readOrNull(this.searchSavedPath);
      try {
        if (bytes !== null && index.adoptEarly(bytes, deferred.token)) deferred.search = index;
      } catch {
        // Searches wait for the nodes.
      }
    }
    return deferred.search;
  }

  // Whether a search can be answered while the nodes are still being read (earlySearchIndex).
  searchesEarly() {
    return this.earlySearchIndex() !== null;
  }

  // The "search" reply while the nodes are still being read, the reply the loaded workspace gives;
  // null when it can't be told before they are read. A body outside the text files is read from
  // the record the node index holds, once the loading has read the index (its first step, before
  // any node is installed, so the reply still comes before any change).
  async searchEarly(query) {
    const index = this.earlySearchIndex();
    if (index === null) return null;
    if (index.inMemory.size > 0 && this.deferred.bodyRecords === undefined) {
      const bytes = await this.indexBytesRead();
      if (this.deferred?.search !== index || !Buffer.isBuffer(bytes)) return null;
      const ids = new Set();
      for (const slot of index.inMemory.keys()) ids.add(index.recordAt(slot).id);
      this.deferred.bodyRecords ??= indexRecordsOf(bytes, ids, this.unreadBody);
    }
    return searchEarly(index, query);
  }

  // The node index's bytes once the loading has read them; null when they couldn't be, or once
  // the nodes are read.
  indexBytesRead() {
    const deferred = this.deferred;
    if (!deferred) return Promise.resolve(null);
    if (deferred.indexBytes !== undefined) return Promise.resolve(deferred.indexBytes);
    return new Promise((resolve) => (deferred.whenRead ??= []).push(resolve));
  }

  // The nodes are all read: what stood in for them goes.
  endDeferred() {
    for (const resolve of this.deferred?.whenRead ?? []) resolve(null);
    this.deferred?.search?.close();
    this.deferred = null;
    this.earlyNodes = null;
  }

  // Whether node `id` can be read before the nodes are all read: once installed, or as
  // earlyRecord finds it, kept in `earlyNodes` (where nodeOf finds it) until they are.
  lookEarly(id) {
    if (!this.deferred || !isText(id)) return false;
    if (this.nodes.has(id) || this.earlyNodes?.has(id)) return true;
    const record = this.earlyRecord(id);
    if (record === null) return false;
    this.earlyNodes ??= new Map();
    this.earlyNodes.set(id, record);
    return true;
  }

  // The stored body of a node loaded from the index, read from its own file when first asked for,
  // or from its import's pack while it has none.
  readBody(record) {
    const loaded = this.loadedBodies.get(record);
    if (loaded !== undefined) {
      this.loadedBodies.delete(record);
      return loaded;
    }
    let stored;
    const file = this.nodeFile(record.id);
    // Most pages of an imported workspace have no file of their own: a failed read of each would
    // cost more than the pack it is read from.
    if (isText(record.pack) && !this.hasOwnFile(record.id)) {
      stored = this.packEntry(record.pack, record.id);
    } else {
      try {
        stored = normaliseRecord(JSON.parse(fs.readFileSync(file, 'utf8')));
      } catch (error) {
        stored = error.code === 'ENOENT' && isText(record.pack) ? this.packEntry(record.pack, record.id) : null;
      }
    }
    if (!stored || stored.id !== record.id || stored.revision !== record.revision) {
      throw new UserError(`Corvel couldn’t read the text of “${record.title}”.`);
    }
    return stored.body;
  }

  // A node's record in a pack. The last packs read are kept: bodies are read in the order the
  // nodes were imported, so one pack serves many reads in a row. The first read of a pack takes
  // its one record out of the text: a user opening a page reads one of a pack's few hundred, and
  // parsing them all cost each page switch of a large workspace tens of milliseconds and megabytes
  // of garbage. A second read of the same pack parses it whole.
  packEntry(name, id) {
    this.packCache ??= new Map();
    let pack = this.packCache.get(name);
    if (pack === undefined) {
      let text = null;
      try {
        text = fs.readFileSync(path.join(this.packsDir, name), 'utf8');
      } catch {
        // Nothing of it can be read.
      }
      if (this.packCache.size >= PACKS_CACHED) this.packCache.delete(this.packCache.keys().next().value);
      pack = { text, entries: null };
      this.packCache.set(name, pack);
      const alone = text === null ? undefined : entryInPack(text, id);
      if (alone !== undefined) return alone;
    }
    if (pack.entries === null) {
      pack.entries = new Map();
      try {
        for (const raw of JSON.parse(pack.text).nodes) {
          const record = normaliseRecord(raw);
          if (record) pack.entries.set(record.id, record);
        }
      } catch {
        // Nothing of it can be read.
      }
      pack.text = null;
    }
    return pack.entries.get(id) ?? null;
  }

  // Makes the given node records durable, then puts them in place of the ones in memory. When
  // writing fails nothing in memory changes.
  //
  // Several records are written whole to commit.json first, durably; that is the change made. The
  // node files are then put in place without waiting for the disk, and synced off the main thread
  // (syncCommitLater) before commit.json goes, so that a move of a large subtree costs a few disk
  // syncs, not two per node. Until then a start replays commit.json, and any other write of a node
  // file syncs them first (syncCommit).
  commit(records) {
    if (records.length === 0) return;
    this.syncCommit();
    const nodesDir = path.join(this.dir, 'nodes');
    ensureDir(nodesDir);
    if (records.length === 1) {
      writeFileAtomic(this.nodePath(records[0].id), JSON.stringify(records[0]));
      this.install(records);
      return;
    }
    const commitPath = path.join(this.dir, 'commit.json');
    writeFileAtomic(commitPath, JSON.stringify({ nodes: records }));
    // A failure here leaves commit.json, replayed at the next start, as a failed write always has.
    this.logIds(records.map((record) => record.id));
    const files = [];
    for (const record of records) {
      const file = this.nodeFile(record.id);
      this.ownFiles?.add(`${encodeURIComponent(record.id)}.json`);
      writeFileUnsynced(file, JSON.stringify(record));
      files.push(file);
    }
    reach('nodesWritten');
    this.unsynced = { commitPath, files: [...files, nodesDir] };
    this.writesInFlight++;
    this.install(records);
    this.syncCommitLater(this.unsynced);
  }

  // Makes the node files of the last commit durable now and forgets its commit file.
  syncCommit() {
    const pending = this.unsynced;
    if (!pending) return;
    for (const file of pending.files) syncFile(file);
    removeFile(pending.commitPath);
    this.unsynced = null;
    this.writesInFlight--;
  }

  async syncCommitLater(pending) {
    try {
      // A few at a time: the disk's queue, not the thread pool, sets the pace.
      const files = pending.files.slice(0, -1);
      for (let at = 0; at < files.length && this.unsynced === pending; at += 4) {
        await Promise.all(files.slice(at, at + 4).map((file) => syncFileAsync(file)));
      }
      if (this.unsynced !== pending) return;
      await syncFileAsync(pending.files[pending.files.length - 1]);
    } catch {
      // Left to the next write of a node file, or to the next start.
      return;
    }
    if (this.unsynced !== pending) return;
    try {
      removeFile(pending.commitPath);
    } catch {
      return;
    }
    this.unsynced = null;
    this.writesInFlight--;
  }

  // With `loading`, the search index reads the bodies later (SearchIndex.catchUp).
  install(records, { loading = false } = {}) {
    this.generation++;
    for (const record of records) {
      this.onInstall?.(record);
      const previous = this.nodes.get(record.id);
      const bucket = bucketOf(record.id);
      if (previous === undefined) {
        this.sortedIds = null;
        this.nodeOrder.push(record.id);
        insertSorted(this.buckets[bucket].ids, record.id);
      }
      if (record.kind === 'attachment') this.attachmentIds.add(record.id);
      else this.attachmentIds.delete(record.id);
      if (previous !== undefined) this.unindex(previous);
      this.index(record);
      this.dirtyBuckets.add(bucket);
      this.searchIndex.update(record, previous, loading);
      this.nodes.set(record.id, record);
    }
  }

  index(record) {
    let children = this.childIds.get(record.parent_id);
    if (children === undefined) this.childIds.set(record.parent_id, (children = new Set()));
    children.add(record.id);
    if (isText(record.file)) countUp(this.fileUses, record.file);
    const folderName = folderFileName(record);
    if (folderName !== null) countUp(this.folderNames, folderName);
  }

  unindex(record) {
    const children = this.childIds.get(record.parent_id);
    children?.delete(record.id);
    if (children?.size === 0) this.childIds.delete(record.parent_id);
    if (isText(record.file)) countDown(this.fileUses, record.file);
    const folderName = folderFileName(record);
    if (folderName !== null) countDown(this.folderNames, folderName);
  }

  // All nodes in one order that does not depend on when they were created or loaded (by id).
  orderedNodes() {
    if (this.sortedIds === null) this.sortedIds = [...this.nodes.keys()].sort();
    return this.sortedIds.map((id) => this.nodes.get(id));
  }

  // The attached folders, by id.
  attachmentNodes() {
    return [...this.attachmentIds].sort().map((id) => this.nodes.get(id));
  }

  // The wire records of all nodes as UTF-8, separated by commas: {parts, chunks, bytes, buckets,
  // count}, the parts to be written one after another (joined when first read). The order depends only on the ids (by bucket, then by id). Kept until the next
  // change, and a change encodes again only the buckets it touched, so snapshots asked for often
  // while an import fills a large workspace cost little, and the same bytes are never encoded
  // twice.
  wireParts() {
    if (this.wire?.generation === this.generation) return this.wire;
    for (const index of this.dirtyBuckets) {
      const bucket = this.buckets[index];
      bucket.bytes = Buffer.from(bucket.ids.map((id) => JSON.stringify(wireNode(this.nodes.get(id)))).join(','), 'utf8');
    }
    this.dirtyBuckets.clear();
    // The buckets that hold nodes, without the commas: a snapshot's slices are cut between them,
    // and a delta and a digest read them as they are.
    const chunks = [];
    let bytes = 0;
    for (const bucket of this.buckets) {
      if (bucket.bytes.length === 0) continue;
      if (chunks.length > 0) bytes += 1;
      chunks.push(bucket.bytes);
      bytes += bucket.bytes.length;
    }
    // Each bucket's text by its index, as a later snapshot's delta compares them (snapshot.cjs).
    const buckets = this.buckets.map((bucket) => bucket.bytes);
    const wire = { generation: this.generation, chunks, bytes, buckets, count: this.nodes.size };
    // The groups are joined only when the whole list is written (a whole snapshot, the node
    // index): joining a large workspace's groups after a change allocates its whole text again,
    // tens of ms that a delta's reply needn't wait for.
    let parts = null;
    Object.defineProperty(wire, 'parts', { enumerable: true, get: () => (parts ??= this.joinedParts(wire)) });
    this.wire = wire;
    return wire;
  }

  // The node list's text of `wire` (wireParts) as a few dozen pieces, the groups of buckets joined
  // with their commas: a write per bucket cost far more than the copy.
  joinedParts(wire) {
    // Buckets encoded again since: that text alone, joined once.
    if (this.wire !== wire) {
      const pieces = [];
      for (const chunk of wire.chunks) {
        if (pieces.length > 0) pieces.push(COMMA);
        pieces.push(chunk);
      }
      return pieces.length === 0 ? [] : [Buffer.concat(pieces)];
    }
    const parts = [];
    for (let group = 0; group * GROUP_BUCKETS < WIRE_BUCKETS; group++) {
      const members = [];
      for (let index = group * GROUP_BUCKETS; index < (group + 1) * GROUP_BUCKETS; index++) {
        if (this.buckets[index].bytes.length > 0) members.push(this.buckets[index]);
      }
      let joined = this.groups[group];
      if (joined === undefined || joined.from.length !== members.length || members.some((bucket, i) => bucket.bytes !== joined.from[i])) {
        joined = this.groups[group] = joinBuckets(members);
      }
      if (joined.bytes.length === 0) continue;
      if (parts.length > 0) parts.push(COMMA);
      parts.push(joined.bytes);
    }
    // The buckets are now views of the joined text, the same bytes: the list handed out follows,
    // so that the next delta finds them unchanged by identity.
    this.buckets.forEach((bucket, index) => {
      wire.buckets[index] = bucket.bytes;
    });
    return parts;
  }

  // Makes new nodes durable that nothing refers to yet (a workspace's first nodes): each file
  // appears whole, and the directory is synced once at the end.
  commitNew(records) {
    if (records.length === 0) return;
    const dir = path.join(this.dir, 'nodes');
    ensureDir(dir);
    for (const record of records) writeFileAtomic(this.nodePath(record.id), JSON.stringify(record), { syncDir: false });
    fsyncDir(dir);
    this.install(records);
  }

  // Makes new nodes that nothing refers to yet (imported pages) durable as one pack file, written
  // and synced off the main thread, so that other requests are answered meanwhile: one file
  // appears whole, so a crash leaves all of them or none. The records are seen only once the pack
  // and its directory are durable.
  async commitNewAsync(records) {
    if (records.length === 0) return;
    const dir = this.packsDir;
    ensureDir(dir);
    const name = `${crypto.randomUUID()}.json`;
    for (const record of records) record.pack = name;
    this.writesInFlight++;
    try {
      // Logged with their pack before it is written, while the index is on disk: the index stays
      // current, and a stop right after an import leaves the next start a quick one.
      this.logIds(records.map((record) => record.id), name);
      await writeFileAtomicAsync(path.join(dir, name), JSON.stringify({ nodes: records }));
      reach('packWritten');
      await fsyncDirAsync(dir);
    } finally {
      this.writesInFlight--;
    }
    // Their bodies are read from the pack again when asked for: the search index takes each once,
    // as it signs it, and a large import then keeps none of the texts it read.
    this.install(records.map((record) => unreadRecord(this, record, name)));
  }

  get importMarkerPath() {
    return path.join(this.dir, 'importing');
  }

  // Whether the workspace's first import has not ended (it resumes at the next start).
  get importUnfinished() {
    return fs.existsSync(this.importMarkerPath);
  }

  importFinished() {
    removeFile(this.importMarkerPath);
  }

  get journalPath() {
    return path.join(this.dir, 'pagefile.json');
  }

  // Writes a page's file and makes `next` (with `others`) durable as one change. `node` is the
  // page as stored (undefined for a new one), `retitled` whether its title changed, `history` an
  // entry {seq, entry} to write with it. Throws with `stage` "file" when the workspace folder
  // failed and "store" when the core's own data did; nothing has changed then.
  commitWithFile({ node, next, retitled = false, others = [], history = null }) {
    this.settlePending();
    if (next.deleted !== 0 && !isText(node?.file)) {
      // A trashed page's file waits in the trash; its text is in its record until it comes back,
      // when the out-of-date file is replaced.
      if (next.body !== node?.body) delete next.fileHash;
      try {
        if (history) this.store.history.write(this.id, next.id, history.seq, history.entry);
        this.commit([next, ...others]);
      } catch (error) {
        throw Object.assign(error, { stage: 'store' });
      }
      return;
    }
    const digest = hashText(next.body);
    const { body: _body, ...record } = next;
    // Other records are noted without their texts (which they keep) and with the revision they
    // change, so that a later change of theirs is never undone.
    const noted = others.map(({ body: _text, ...other }) => ({ record: other, baseRevision: this.nodes.get(other.id)?.revision ?? null }));
    const entry = {
      record,
      others: noted,
      digest,
      baseRevision: node ? node.revision : null,
      previous: node && isText(node.file) ? { file: node.file, fileHash: node.fileHash ?? null } : null,
      target: null,
      history: history ? { seq: history.seq, entry: { ...history.entry, body: undefined } } : null,
    };
    let placed;
    try {
      placed = this.folder.place({
        current: node?.file,
        knownHash: node?.fileHash,
        title: next.title,
        body: next.body,
        // A page without a file gets it in its parent's folder; a folder page beside its folder.
        ...(isText(node?.file) ? {} : this.placeForNew(next)),
        taken: () => this.namesTaken(next.id),
        retitled,
        beforeWrite: (target) => {
          entry.target = target;
          entry.record = { ...entry.record, file: target, fileHash: digest };
          try {
            ensureDir(this.dir);
            writeFileAtomic(this.journalPath, JSON.stringify(entry));
          } catch (error) {
            throw Object.assign(error, { stage: 'store' });
          }
        },
      });
    } catch (error) {
      // Nothing new is in the folder: place writes whole files or none.
      this.dropJournal(entry);
      throw error.stage ? error : Object.assign(error, { stage: 'file' });
    }
    reach('pageFileWritten');
    next.file = placed.file;
    next.fileHash = placed.fileHash;
    try {
      if (history) this.store.history.write(this.id, next.id, history.seq, history.entry);
      this.commit([next, ...others]);
    } catch (error) {
      this.undoFileChange(entry);
      throw Object.assign(error, { stage: 'store' });
    }
    reach('recordCommitted');
    this.finishFileChange(entry);
  }

  // commitWithFile for a text saved into the page's own file where it is (no new title, no trash),
  // with the three large files (the page file, the history entry, the node record) written and
  // synced off the main thread, in the same order and with the same note as commitWithFile.
  // Answers false, having changed nothing, for any other change: commitWithFile makes it then.
  // The caller keeps other changes waiting until this one is done (largesave.cjs).
  async commitWithFileAsync({ node, next, history = null }) {
    if (!node || node.deleted !== 0 || next.deleted !== 0 || !isText(node.file) || next.title !== node.title) return false;
    this.settlePending();
    if (this.folder.stateOf(node.file, node.fileHash, next.body) !== 'ours') return false;
    const digest = hashText(next.body);
    const { body: _body, ...record } = next;
    const entry = {
      record: { ...record, file: node.file, fileHash: digest },
      others: [],
      digest,
      baseRevision: node.revision,
      previous: { file: node.file, fileHash: node.fileHash ?? null },
      target: node.file,
      history: history ? { seq: history.seq, entry: { ...history.entry, body: undefined } } : null,
    };
    this.changing.add(next.id);
    this.writesInFlight++;
    try {
      try {
        ensureDir(this.dir);
        writeFileAtomic(this.journalPath, JSON.stringify(entry));
      } catch (error) {
        throw Object.assign(error, { stage: 'store' });
      }
      try {
        const abs = this.folder.resolve(node.file);
        await writeFileAtomicAsync(abs, next.body, { mode: fs.statSync(abs).mode & 0o777 });
        await fsyncDirAsync(path.dirname(abs));
      } catch (error) {
        this.dropJournal(entry);
        throw Object.assign(error, { stage: 'file' });
      }
      reach('pageFileWritten');
      next.file = node.file;
      next.fileHash = digest;
      try {
        if (history) await this.store.history.writeAsync(this.id, next.id, history.seq, history.entry);
        const file = this.nodePath(next.id);
        ensureDir(path.dirname(file));
        await writeFileAtomicAsync(file, JSON.stringify(next));
        await fsyncDirAsync(path.dirname(file));
      } catch (error) {
        this.undoFileChange(entry);
        throw Object.assign(error, { stage: 'store' });
      }
      this.install([next]);
      reach('recordCommitted');
      this.finishFileChange(entry);
      return true;
    } finally {
      this.changing.delete(next.id);
      this.writesInFlight--;
    }
  }

  // Removes the note of a change; one that cannot be removed is settled before the next change.
  // The removal need not be durable before the answer: a note a crash brings back is settled at
  // the next start by what the store holds (settle), and the next note replaces it durably.
  dropJournal(entry) {
    try {
      removeFile(this.journalPath, { syncDir: false });
      this.pending = null;
    } catch {
      this.pending = entry;
    }
  }

  // Puts back what a change that failed after writing its file put there.
  undoFileChange(entry) {
    try {
      const current = this.nodes.get(entry.record.id);
      if (entry.target && this.folder.textIfHolds(entry.target, entry.digest) !== null) {
        if (current && current.file === entry.target) {
          writeFileAtomic(this.folder.resolve(entry.target), current.body, { mode: 0o644 });
        } else if (!this.filesTaken(null).has(entry.target)) {
          removeFile(this.folder.resolve(entry.target));
        }
      }
    } catch {
      this.pending = entry;
      return;
    }
    this.dropJournal(entry);
  }

  // The change is durable: the file the page left goes, if it still holds what the core wrote.
  finishFileChange(entry) {
    const left = entry.previous;
    try {
      if (left && left.file !== entry.target && isText(left.fileHash) && !this.filesTaken(null).has(left.file)) {
        this.folder.removeIfHolds(left.file, left.fileHash);
      }
    } catch {
      this.pending = entry;
      return;
    }
    this.dropJournal(entry);
  }

  // Settles a noted change by what its file holds: completed when the file holds the new content
  // and the page is still as the change found it, undone otherwise.
  settle(entry) {
    const id = entry?.record?.id;
    if (!isText(id) || !isText(entry.digest)) {
      this.dropJournal(entry);
      return;
    }
    const current = this.nodes.get(id);
    const committed = current !== undefined && current.file === entry.target && current.fileHash === entry.digest
      && current.revision >= entry.record.revision;
    if (committed) {
      this.finishFileChange(entry);
      return;
    }
    const unchanged = current === undefined ? entry.baseRevision === null : current.revision === entry.baseRevision;
    const text = isText(entry.target) ? this.folder.textIfHolds(entry.target, entry.digest) : null;
    if (text === null || !unchanged) {
      this.undoFileChange(entry);
      return;
    }
    const next = normaliseRecord({ ...entry.record, body: text });
    const others = [];
    for (const other of Array.isArray(entry.others) ? entry.others : []) {
      const stored = this.nodes.get(other?.record?.id);
      if (!stored || stored.revision !== other.baseRevision) continue;
      const record = normaliseRecord({ ...other.record, body: stored.body });
      if (record) others.push(record);
    }
    const history = entry.history;
    if (history && Number.isSafeInteger(history.seq) && history.entry && typeof history.entry === 'object') {
      this.store.history.write(this.id, id, history.seq, { ...history.entry, body: text });
    }
    this.commit([next, ...others]);
    this.finishFileChange(entry);
  }

  // Where a page without a file gets one: {dir, base}.
  // The folder is made when missing (a move leaves no empty folders behind); one that can't be
  // made refuses the write, as a file anywhere else would be out of its place.
  placeForNew(record) {
    const folderPage = isText(record.importedDir);
    const dir = folderPage ? path.posix.dirname(record.importedDir) : layout.folderForNew(this, record.parent_id);
    try {
      layout.makeFolderDirs(this, dir);
    } catch (error) {
      throw Object.assign(error, { stage: 'file' });
    }
    return folderPage ? { dir, base: path.posix.basename(record.importedDir), exactDir: true } : { dir, exactDir: true };
  }

  // A change whose note could not be cleared is settled before the next one starts.
  settlePending() {
    layout.settleLayout(this);
    if (!this.pending) return;
    try {
      this.settle(this.pending);
    } catch (error) {
      throw Object.assign(error, { stage: 'store' });
    }
    if (this.pending) throw Object.assign(new Error('an earlier change is not settled'), { stage: 'store' });
  }

  // Removes the temporary files interrupted writes left in the folders this workspace writes.
  removeStrayTemps({ nodes = true } = {}) {
    const sweep = this.strayTempSweep({ nodes });
    while (!sweep.next().done);
  }

  // removeStrayTemps a part at a time: yields {} between parts (as loadingSteps does), so that a
  // start answers what it may meanwhile. A directory read for every page folder and history
  // folder takes about a second at 250,000 pages.
  *strayTempSweep({ nodes = true } = {}) {
    const dirs = new Set(nodes ? [this.dir, path.join(this.dir, 'nodes'), this.packsDir] : [this.dir]);
    // The folders of the pages' files, and of pages with children: a new child's file is
    // written there first.
    const folders = new Set();
    const parents = new Set();
    let looked = 0;
    for (const record of this.nodes.values()) {
      if (++looked % RECORDS_AT_A_TIME === 0) yield {};
      if (isText(record.file)) folders.add(path.posix.dirname(record.file));
      if (record.parent_id !== null) parents.add(record.parent_id);
    }
    for (const id of parents) {
      const stem = layout.stemOf(this.nodes.get(id) ?? {});
      if (stem !== null) folders.add(stem);
    }
    // Checked to be plain folders inside the workspace a part at a time too.
    const list = [...folders];
    for (let at = 0; at < list.length; at += STRAY_DIRS_AT_A_TIME) {
      yield {};
      for (const dir of this.folder.ownDirectories(list.slice(at, at + STRAY_DIRS_AT_A_TIME).map((folder) => `${folder}/-`))) dirs.add(dir);
    }
    // Only the history folders there are: most pages of a large workspace have none, and a look
    // for each missing one would hold up the start. Taken from the listing, which is short: a
    // name encoded for every node took a tenth of a second at 250,000.
    const historyDir = this.store.history.workspaceDir(this.id);
    let present;
    try {
      present = fs.readdirSync(historyDir);
    } catch {
      present = [];
    }
    for (const name of present) {
      if (this.nodes.has(idOfName(name))) dirs.add(path.join(historyDir, name));
    }
    // Each folder is listed, which on a busy disk took over 100 ms for 512 of them: a part ends
    // by the clock.
    let until = -Infinity;
    for (const dir of dirs) {
      if (performance.now() > until) {
        yield {};
        until = performance.now() + STRAY_SWEEP_SLICE_MS;
      }
      removeStrayTemps(dir);
    }
    layout.removeTrashTemps(this);
  }

  saveSettings(settings) {
    ensureDir(this.dir);
    writeFileAtomic(path.join(this.dir, 'workspace.json'), JSON.stringify({ id: this.id, ...settings }));
    if ('historyLimit' in settings) this.historyLimit = settings.historyLimit;
  }

  // Every file name a node of this workspace uses, but the one of `exceptId`, and every file of a
  // disk edit: those belong to the user until the edit is recovered. A set of names (has, add).
  filesTaken(exceptId) {
    return new TakenNames(this, exceptId, false);
  }

  // filesTaken, and the file names folder pages without a file will take beside their folders.
  namesTaken(exceptId) {
    return new TakenNames(this, exceptId, true);
  }

  // Live or deleted children of a node (null: the top level), in no particular order.
  childrenOf(parentId) {
    const children = [];
    for (const id of this.childIds.get(parentId) ?? []) children.push(this.nodes.get(id));
    return children;
  }
}

class Store {
  constructor(dataDir) {
    this.dataDir = dataDir;
    this.coreDir = path.join(dataDir, 'core');
    this.registryPath = path.join(this.coreDir, 'hollets.json');
    this.history = new History(path.join(this.coreDir, 'history'));
    this.workspaces = [];
    this.errors = [];
    this.registryDamaged = false;
    this.loading = null;
  }

  workspace(id) {
    return this.workspaces.find((ws) => ws.id === id);
  }

  // With `defer`, a workspace whose node index is current is only made ready for its first
  // snapshot (loadQuickly); finishLoading reads the rest.
  load({ defer = false } = {}) {
    removeStrayTemps(this.coreDir);
    removeStrayTemps(path.join(this.coreDir, 'workspaces'));
    let registered;
    try {
      registered = this.registered();
    } catch (error) {
      if (error.code === 'ENOENT') return;
      this.registryDamaged = true;
      this.errors.push('Corvel couldn’t read its list of workspaces. Nothing was changed on disk.');
      return;
    }
    for (const ws of registered) {
      if (!(defer && this.loadQuickly(ws))) this.loadWorkspace(ws);
      this.workspaces.push(ws);
    }
  }

  // The registered workspaces, none of them loaded yet; throws when the registry can't be read.
  registered() {
    const registry = JSON.parse(fs.readFileSync(this.registryPath, 'utf8'));
    const entries = Array.isArray(registry?.hollets) ? registry.hollets : [];
    const workspaces = [];
    for (const entry of entries) {
      if (!entry || !isText(entry.id) || !isText(entry.path)) continue;
      const name = isText(entry.name) ? entry.name : path.basename(entry.path);
      workspaces.push(new Workspace(this, { id: entry.id, name, path: entry.path, historyLimit: null }));
    }
    return workspaces;
  }

  // Whether a start would answer its first snapshot of every workspace from the node index's kept
  // text (loadQuickly) alone, from an index of the current layout with no log, as after a quiet
  // spell. Reads only.
  startsQuickly() {
    try {
      return this.registered().every((ws) => {
        const head = quickIndexHead(ws);
        return head !== null && head.logged.size === 0 && head.lines && head.wire.joined === true && ws.takeWire(head.wire);
      });
    } catch {
      return false;
    }
  }

  loadSettings(ws) {
    try {
      const settings = JSON.parse(fs.readFileSync(path.join(ws.dir, 'workspace.json'), 'utf8'));
      if (settings.historyLimit === null || Number.isSafeInteger(settings.historyLimit)) {
        ws.historyLimit = settings.historyLimit;
      }
    } catch {
      // No settings: all history is kept.
    }
  }

  // A workspace whose node index is current and which has nothing to settle gets only the
  // snapshot's node text the index kept, so that the first snapshot is answered before the index
  // itself is read; `ws.deferred` then holds what else that snapshot needs. Nothing is written.
  // Answers whether it was.
  loadQuickly(ws) {
    this.loadSettings(ws);
    const head = quickIndexHead(ws);
    if (head === null || !ws.takeWire(head.wire)) return false;
    ws.deferred = { token: head.wire.token, watch: head.watch, logged: head.logged };
    // Nodes changed since the index was written take their text from their own files: a stop
    // right after changes then costs the next start a few reads, not a read of every node.
    if (head.logged.size > 0 && !ws.overlayLogged(head.logged)) {
      ws.deferred = null;
      ws.clearWire();
      return false;
    }
    // What a write cut short left beside the store goes before any request is answered (the
    // folders of pages are looked through once the nodes are read).
    removeStrayTemps(ws.dir);
    // Current on disk: nothing may write another index over it before it is read.
    ws.indexOnDisk = true;
    ws.indexToken = head.wire.token;
    return true;
  }

  // Reads what loadQuickly left for later. Answers whether any workspace turned out other than
  // its first snapshot showed it (an index that can't be read after all), or new errors came.
  finishLoading() {
    const steps = this.loadingSteps();
    let step = steps.next();
    while (!step.done) step = steps.next(step.value.read ? readOrNull(step.value.read) : undefined);
    return step.value;
  }

  // finishLoading in turns of the event loop, so that what may be answered before the nodes are
  // all read (Workspace.earlyRecord) is answered between them: the index is read off the main
  // thread, then parsed, its nodes installed, the files tidied, each after `await turn()`.
  // `beforeRead`, when given, is awaited before each file is read (a test holds the reads there).
  finishLoadingInTurns(turn, beforeRead = null) {
    this.loading = this.loadInTurns(turn, beforeRead);
    return this.loading;
  }

  // Resolves once finishLoadingInTurns has ended (at once when it never began).
  whenLoaded() {
    return Promise.resolve(this.loading).then(() => {}, () => {});
  }

  async loadInTurns(turn, beforeRead = null) {
    const steps = this.loadingSteps();
    let step = steps.next();
    while (!step.done) {
      if (!step.value.read) {
        await turn();
        step = steps.next();
        continue;
      }
      if (beforeRead !== null) await beforeRead();
      let bytes;
      try {
        bytes = await fs.promises.readFile(step.value.read);
      } catch {
        bytes = null;
      }
      step = steps.next(bytes);
    }
    return step.value;
  }

  // The steps of finishLoading: each yields {read: file} for the file's bytes (null when it can't
  // be read), or {} between two parts of the work. A workspace stays `deferred` until it is done.
  *loadingSteps() {
    const errors = this.errors.length;
    let changed = false;
    for (const ws of this.workspaces) {
      const served = ws.deferred;
      if (!served) continue;
      served.indexBytes = yield { read: ws.nodeIndexPath };
      for (const resolve of served.whenRead ?? []) resolve(served.indexBytes);
      served.whenRead = null;
      yield {};
      const indexed = yield* indexedRecordsInSteps(ws, served.indexBytes);
      if (indexed !== null && sameIds(indexed.logged, served.logged) && indexed.wire?.token === served.token) {
        ws.indexOldLayout = indexed.oldLayout;
        ws.indexLogged = indexed.logged;
        // Installed a part at a time, with what may be answered early answered between: a
        // snapshot meanwhile sends the kept text, which is that of these very records.
        for (let at = 0; at < indexed.records.length; at += RECORDS_AT_A_TIME) {
          yield {};
          ws.install(indexed.records.slice(at, at + RECORDS_AT_A_TIME), { loading: true });
          ws.dirtyBuckets.clear();
          ws.wire = null;
        }
        // The buckets of logged nodes are encoded again from the records installed: a file that
        // changed since the first snapshot read it is told to the caller as a change.
        const overlaid = [...new Set([...indexed.logged].map(bucketOf))];
        const sent = overlaid.map((index) => ws.buckets[index].bytes);
        for (const index of overlaid) ws.dirtyBuckets.add(index);
        const { buckets } = ws.wireParts();
        if (overlaid.some((index, at) => !buckets[index].equals(sent[at]))) changed = true;
        yield {};
        yield* ws.adoptSearchIndexInSteps(yield { read: ws.searchSavedPath }, served.token, indexed.logged);
        // Swept while every write still waits for the nodes: a write begun between two parts
        // would have its temporary file taken for a stray one. Only logged nodes were written in
        // the nodes folder since the index.
        yield {};
        yield* ws.strayTempSweep({ nodes: indexed.logged.size > 0 });
        ws.endDeferred();
        this.tidyWorkspace(ws);
        continue;
      }
      ws.endDeferred();
      ws.clearWire();
      ws.indexOnDisk = false;
      ws.indexToken = null;
      this.loadWorkspace(ws);
      changed = true;
    }
    return changed || this.errors.length !== errors;
  }

  loadWorkspace(ws) {
    this.loadSettings(ws);
    const indexed = indexedRecords(ws);
    if (indexed !== null) {
      ws.install(indexed.records, { loading: true });
      ws.takeWire(indexed.wire);
      // The logged nodes' text in the kept buckets is older than their files.
      for (const id of indexed.logged) ws.dirtyBuckets.add(bucketOf(id));
      ws.indexOnDisk = true;
      ws.indexToken = isText(indexed.wire?.token) ? indexed.wire.token : null;
      ws.indexLogged = indexed.logged;
      ws.indexOldLayout = indexed.oldLayout;
      ws.adoptSearchIndex(readOrNull(ws.searchSavedPath), ws.indexToken, indexed.logged);
      // Only logged nodes were written in the nodes folder since the index; a write may have been
      // left unfinished there only when some were.
      ws.removeStrayTemps({ nodes: indexed.logged.size > 0 });
      this.tidyWorkspace(ws);
      return;
    }
    const described = indexBeforeSettling(ws);
    // An index not used now goes before anything is written: changes from here on are not
    // logged beside it, so it must not be taken for current at a later start.
    for (const file of [ws.nodeIndexPath, ws.nodeIndexLogPath]) {
      try {
        removeFile(file);
      } catch {
        // Left: a node file written from now on makes the index's stamp differ.
      }
    }
    const nodesDir = path.join(ws.dir, 'nodes');
    let names = [];
    try {
      names = fs.readdirSync(nodesDir).filter((name) => name.endsWith('.json') && !name.startsWith('.'));
    } catch (error) {
      if (error.code !== 'ENOENT') this.errors.push(`Corvel couldn’t read the pages of “${ws.name}”.`);
    }
    const own = [];
    let damaged = 0;
    for (const name of names.sort()) {
      try {
        const record = unreadRecord(ws, JSON.parse(fs.readFileSync(path.join(nodesDir, name), 'utf8')), null);
        if (record) own.push(record);
        else damaged++;
      } catch {
        damaged++;
      }
    }
    // Imported nodes from their packs, in the order imported, each unless it has its own file
    // (a damaged one included: the older state in the pack never comes back in its place).
    const records = [];
    const ownIds = new Set(names.map((name) => {
      try {
        return decodeURIComponent(name.slice(0, -'.json'.length));
      } catch {
        return name;
      }
    }));
    for (const record of own) ownIds.add(record.id);
    let packs = [];
    try {
      packs = fs.readdirSync(ws.packsDir).filter((name) => name.endsWith('.json') && !name.startsWith('.'));
    } catch (error) {
      if (error.code !== 'ENOENT') this.errors.push(`Corvel couldn’t read the pages of “${ws.name}”.`);
    }
    const packed = [];
    for (const name of packs) {
      try {
        const pack = JSON.parse(fs.readFileSync(path.join(ws.packsDir, name), 'utf8'));
        // Every pack's bodies kept until the search index takes them would hold every text at
        // once: each is read from its pack again, a pack at a time.
        const entries = pack.nodes.map((raw) => unreadRecord(ws, raw, name, false)).filter((record) => record !== null && !ownIds.has(record.id));
        packed.push({ stamp: fs.statSync(path.join(ws.packsDir, name)).mtimeMs, name, entries });
      } catch {
        damaged++;
      }
    }
    packed.sort((a, b) => a.stamp - b.stamp || (a.name < b.name ? -1 : 1));
    const seen = new Set();
    for (const { entries } of packed) {
      for (const record of entries) {
        if (seen.has(record.id)) continue;
        seen.add(record.id);
        records.push(record);
      }
    }
    records.push(...own);
    ws.install(records, { loading: true });
    // Without a node index that was current but for a change to settle, nothing tells which
    // nodes are as the search index's description has them: every body is read again.
    ws.adoptSearchIndex(described === null ? null : readOrNull(ws.searchSavedPath), described?.token, described?.logged);
    const commitPath = path.join(ws.dir, 'commit.json');
    if (fs.existsSync(commitPath)) {
      try {
        const pending = JSON.parse(fs.readFileSync(commitPath, 'utf8'));
        const replay = (pending.nodes || []).map(normaliseRecord).filter(Boolean);
        ws.commit(replay);
        ws.syncCommit();
      } catch {
        // A commit file that cannot be read was never complete: the node files hold the state.
        removeFile(commitPath);
      }
    }
    let journal = null;
    try {
      journal = JSON.parse(fs.readFileSync(ws.journalPath, 'utf8'));
    } catch (error) {
      // No change was under way; a note that cannot be read was never complete, so its file
      // was never touched.
      if (error.code !== 'ENOENT') ws.dropJournal(null);
    }
    if (journal !== null) {
      // The new file may have been cut short in a folder no page uses yet (a new child's).
      if (isText(journal.target)) {
        try {
          for (const dir of ws.folder.ownDirectories([journal.target])) removeStrayTemps(dir);
        } catch {
          // Looked for again at the next start.
        }
      }
      try {
        ws.settle(journal);
      } catch {
        ws.pending = journal;
      }
    }
    try {
      layout.settleLayout(ws);
    } catch {
      this.errors.push(`Corvel couldn’t finish moving the files of “${ws.name}”. It tries again at the next change.`);
    }
    ws.removeStrayTemps();
    this.tidyWorkspace(ws);
    if (damaged > 0) {
      this.errors.push(`Corvel couldn’t read ${damaged === 1 ? 'one item' : `${damaged} items`} of “${ws.name}”.`);
    }
  }

  // Once: files out of place are moved where the outline puts them. Then the import packs whose
  // every page has a file of its own go.
  tidyWorkspace(ws) {
    try {
      layout.arrangeOnce(ws);
      // A start's own changes are durable before the packs they leave unread go.
      ws.syncCommit();
    } catch {
      this.errors.push(`Corvel couldn’t move the files of “${ws.name}” into the folders of their pages. It tries again at the next start.`);
    }
    try {
      compactPacks(ws);
    } catch {
      // Tried again at the next start.
    }
  }

  saveRegistry(workspaces) {
    ensureDir(this.coreDir);
    const hollets = workspaces.map((ws) => ({ id: ws.id, name: ws.name, path: ws.path }));
    writeFileAtomic(this.registryPath, JSON.stringify({ hollets }));
  }

  // Registers a new workspace with its first nodes; it is listed only once everything is on disk.
  // With `importing`, the workspace is marked as not yet imported.
  addWorkspace({ id, name, path: folderPath, historyLimit, records = [], importing = false }) {
    const ws = new Workspace(this, { id, name, path: folderPath, historyLimit });
    ws.saveSettings({ historyLimit });
    if (importing) writeFileAtomic(ws.importMarkerPath, '');
    ws.commitNew(records);
    this.saveRegistry([...this.workspaces, ws]);
    this.workspaces.push(ws);
    return ws;
  }
}

const NODE_INDEX_VERSION = 1;
// Packs kept parsed while bodies are read from them.
const PACKS_CACHED = 2;

// The record of node `id` in a pack's text as written (JSON.stringify of {nodes: [...]}, each
// record's id its first key), or undefined when it can't be told so (not found, found twice, not
// a record): the pack is then parsed whole. Inside a string a quote is always escaped, so the
// record's start is found by its text and its end by counting braces outside strings.
function entryInPack(text, id) {
  const needle = `{"id":${JSON.stringify(id)},`;
  const at = text.indexOf(needle);
  if (at < 0 || text.indexOf(needle, at + 1) >= 0) return undefined;
  let depth = 0;
  let inString = false;
  for (let i = at; i < text.length; ++i) {
    const c = text.charCodeAt(i);
    if (inString) {
      if (c === 0x5c) ++i;
      else if (c === 0x22) inString = false;
    } else if (c === 0x22) {
      inString = true;
    } else if (c === 0x7b) {
      ++depth;
    } else if (c === 0x7d && --depth === 0) {
      try {
        const record = normaliseRecord(JSON.parse(text.slice(at, i + 1)));
        return record?.id === id ? record : undefined;
      } catch {
        return undefined;
      }
    }
  }
  return undefined;
}

const asValue = (record, value) =>
  Object.defineProperty(record, 'body', { value, writable: true, enumerable: true, configurable: true });

// The body of `record`, read from disk without being kept when it is still to be read: the search
// index keeps its own copy of every body, out of memory.
function peekBody(ws, record) {
  const property = Object.getOwnPropertyDescriptor(record, 'body');
  return property?.get === ws.unreadBody.get ? ws.readBody(record) : record.body;
}

// One descriptor for every such record of a workspace, so that they all keep one shape, and know
// their workspace without a table of them. Reading or copying the body reads it from the node's
// file and keeps it; writing it just keeps the new one.
function unreadBodyOf(ws) {
  return {
    configurable: true,
    enumerable: true,
    get() {
      const body = ws.readBody(this);
      asValue(this, body);
      return body;
    },
    set(value) {
      asValue(this, value);
    },
  };
}

// A node read whole from its own file (`pack` null) or from the pack `pack`, with its body read from
// there again when first asked for (a body the pack doesn't name as its own stays on the record):
// the search index keeps its own copy of every body, and a start holds each body once. Without
// `keepBody`, the body read now is not kept for that first ask either (a pack is read again then).
function unreadRecord(ws, raw, pack, keepBody = true) {
  if (pack !== null && raw?.pack !== pack) return normaliseRecord(raw);
  const record = normalised(raw, ws.unreadBody);
  if (record === null) return null;
  if (keepBody) ws.loadedBodies.set(record, isText(raw.body) ? raw.body : '');
  return record;
}

// A node's line in the node index: the record without its body. Keys are copied one by one:
// reading "body" would read every body not yet read.
function indexLine(record) {
  const entry = {};
  for (const key of Object.keys(record)) if (key !== 'body') entry[key] = record[key];
  return JSON.stringify(entry);
}

// The nodes folder's modification time: any file put in place there (always by a rename) changes it.
function nodesStamp(ws) {
  try {
    return String(fs.statSync(path.join(ws.dir, 'nodes'), { bigint: true }).mtimeNs);
  } catch {
    return null;
  }
}

// The records of the node index, with bodies read when first asked for; null when there is no
// current index, or when anything a start must settle or check is there (an unfinished change or
// import, a nodes folder changed since the index was written): the node files are read whole then.
function indexedRecords(ws) {
  const steps = indexedRecordsInSteps(ws, readOrNull(ws.nodeIndexPath));
  let step = steps.next();
  while (!step.done) step = steps.next();
  return step.value;
}

// Nodes of the index parsed at a time (about 5,000 at 50,000 nodes).
const INDEX_SLICE_BYTES = 2 * 1024 * 1024;
// Page folders checked to be plain folders between two turns of a start, and how long their
// listings for stray temporary files may go on before the next turn.
const STRAY_DIRS_AT_A_TIME = 512;
const STRAY_SWEEP_SLICE_MS = 15;
// Records made from parsed entries, installed or looked through at a time: some 20 ms at 250,000
// nodes, so that a page opened meanwhile is read soon.
const RECORDS_AT_A_TIME = 5000;
// The node index's lines made between two turns of the loop when it is written off the main
// thread (about 10 ms).
const INDEX_LINES_AT_A_TIME = 2000;

// indexedRecords of the index's `bytes` (null: it couldn't be read), yielding between parts.
function* indexedRecordsInSteps(ws, bytes) {
  if (fs.existsSync(path.join(ws.dir, 'commit.json')) || fs.existsSync(ws.journalPath) || ws.importUnfinished
    || fs.existsSync(layout.layoutPath(ws))) {
    return null;
  }
  const index = yield* parsedIndex(bytes);
  if (!index || index.version !== NODE_INDEX_VERSION || !Array.isArray(index.nodes)) return null;
  const stamp = nodesStamp(ws);
  if (stamp === null) return null;
  // The nodes whose files may have been written since the index: each is logged before its file.
  const logged = loggedIds(ws);
  if (logged === null || (logged.size === 0 && index.nodesStamp !== stamp)) return null;
  const records = [];
  // Each id read -> the text of it the node's record holds. Every node names its parent and its
  // import's pack in a text of its own as parsed; the one text of each is kept instead, which at
  // 50,000 nodes is a few megabytes.
  const seen = new Map();
  let pack = null;
  let made = 0;
  for (const raw of index.nodes) {
    if (++made % RECORDS_AT_A_TIME === 0) yield {};
    if (!raw || typeof raw !== 'object') return null;
    const record = logged.has(raw.id) ? ownRecord(ws, raw.id) ?? normalised(raw, ws.unreadBody) : normalised(raw, ws.unreadBody);
    if (record === null || seen.has(record.id)) return null;
    seen.set(record.id, record.id);
    // A pack's nodes come one after another.
    if (isText(record.pack)) {
      if (record.pack === pack) record.pack = pack;
      else pack = record.pack;
    }
    records.push(record);
  }
  made = 0;
  for (const record of records) {
    if (++made % RECORDS_AT_A_TIME === 0) yield {};
    const parent = record.parent_id === null ? undefined : seen.get(record.parent_id);
    if (parent !== undefined) record.parent_id = parent;
  }
  // Nodes made since the index, in the order logged (an import's in the order it made them).
  for (const id of logged) {
    if (seen.has(id)) continue;
    const record = loggedRecord(ws, id, logged);
    if (record !== null) records.push(record);
  }
  // An index written before it led with what a start's first snapshot needs, or before it was
  // kept one node to a line with the snapshot's text joined, is written again.
  const oldLayout = !Array.isArray(index.watch) || index.lines !== true || index.wire?.joined !== true;
  return { records, wire: index.wire, logged, oldLayout };
}

// The node index parsed from its bytes; null when it can't be. One kept a node to a line is
// parsed in slices of lines, yielding between them; any other is parsed whole.
function* parsedIndex(bytes) {
  if (!bytes) return null;
  const head = yield* parsedInLines(bytes);
  if (head !== null) return head;
  try {
    return JSON.parse(bytes.toString('utf8'));
  } catch {
    return null;
  }
}

// The index parsed a slice of lines at a time; null when it isn't kept so.
function* parsedInLines(bytes) {
  const at = bytes.indexOf(NODES_KEY);
  let head;
  try {
    head = at > 0 ? JSON.parse(`${bytes.toString('utf8', 0, at)}}`) : null;
  } catch {
    return null;
  }
  // "\n" before every node, "," after every node but the last, "\n]}" at the end.
  const end = bytes.length - 3;
  if (head?.lines !== true || end < at + NODES_KEY.length || bytes.toString('latin1', end) !== '\n]}') return null;
  const nodes = [];
  for (let from = at + NODES_KEY.length; from < end;) {
    let to = bytes.indexOf(0x0a, Math.min(from + INDEX_SLICE_BYTES, end));
    if (to < 0 || to > end) to = end;
    let text = bytes.toString('utf8', from, to);
    if (to < end) {
      if (!text.endsWith(',')) return null;
      text = text.slice(0, -1);
    }
    try {
      for (const entry of JSON.parse(`[${text}]`)) nodes.push(entry);
    } catch {
      return null;
    }
    from = to;
    yield {};
  }
  head.nodes = nodes;
  return head;
}

// How much of the node index's start is read for its head at most.
const HEAD_BYTES = 1024 * 1024;
const NODES_KEY = ',"nodes":[';

// The start of a current node index, up to its nodes: {wire, watch, lines, logged}, `logged` the
// nodes its log names (indexedRecords trusts an index with a log on the same terms); null when the
// index is not current, or when a start has anything to settle, check or arrange first
// (indexedRecords, and the files put in order once, arrangeOnce).
function quickIndexHead(ws) {
  if (fs.existsSync(path.join(ws.dir, 'commit.json')) || fs.existsSync(ws.journalPath) || ws.importUnfinished
    || fs.existsSync(layout.layoutPath(ws)) || !fs.existsSync(path.join(ws.dir, 'layout-arranged'))) {
    return null;
  }
  const logged = loggedIds(ws);
  if (logged === null) return null;
  const head = indexHead(ws);
  if (head === null) return null;
  const stamp = nodesStamp(ws);
  const watchOk = Array.isArray(head.watch) && head.watch.every((w) => isText(w?.id) && (w.paused === 0 || w.paused === 1));
  if (stamp === null || (logged.size === 0 && head.nodesStamp !== stamp) || !watchOk) return null;
  return { wire: head.wire, watch: head.watch.map(({ id, paused }) => ({ id, paused })), lines: head.lines === true, logged };
}

function sameIds(a, b) {
  return a.size === (b?.size ?? 0) && [...a].every((id) => b.has(id));
}

// The head of the node index on disk (what comes before its nodes), or null.
function indexHead(ws) {
  let text = '';
  let fd;
  try {
    fd = fs.openSync(ws.nodeIndexPath, 'r');
    const chunk = Buffer.alloc(64 * 1024);
    let at = -1;
    while (at < 0 && text.length < HEAD_BYTES) {
      const read = fs.readSync(fd, chunk, 0, chunk.length, null);
      if (read === 0) return null;
      // The head is ASCII but for the ids of attached folders, which are UUIDs.
      text += chunk.toString('latin1', 0, read);
      at = text.indexOf(NODES_KEY);
    }
    if (at < 0) return null;
    const head = JSON.parse(`${text.slice(0, at)}}`);
    return head?.version === NODE_INDEX_VERSION ? head : null;
  } catch {
    return null;
  } finally {
    if (fd !== undefined) fs.closeSync(fd);
  }
}

// For a start that reads the node files because a change was left to settle: the token of the
// node index on disk and the nodes its log names, when it was current but for those: {token,
// logged}, or null. Every other node is as the index (and the search index's description of the
// same token) has it; the change settled at start installs its nodes anew.
function indexBeforeSettling(ws) {
  const head = indexHead(ws);
  const logged = head === null ? null : loggedIds(ws);
  if (logged === null || !isText(head.wire?.token)) return null;
  if (logged.size === 0 && head.nodesStamp !== nodesStamp(ws)) return null;
  return { token: head.wire.token, logged };
}

function readOrNull(file) {
  try {
    return fs.readFileSync(file);
  } catch {
    return null;
  }
}

// The entry of node `id` in the node index's bytes, found without parsing the rest: the object
// that starts with its id; null when there is none.
function indexEntry(bytes, id) {
  if (!bytes) return null;
  const at = bytes.indexOf(`{"id":${JSON.stringify(id)},`);
  if (at < 0) return null;
  let depth = 0;
  let inText = false;
  for (let i = at; i < bytes.length; i++) {
    const byte = bytes[i];
    if (inText) {
      if (byte === 0x5c) i++;
      else if (byte === 0x22) inText = false;
    } else if (byte === 0x22) {
      inText = true;
    } else if (byte === 0x7b || byte === 0x5b) {
      depth++;
    } else if ((byte === 0x7d || byte === 0x5d) && --depth === 0) {
      try {
        return JSON.parse(bytes.toString('utf8', at, i + 1));
      } catch {
        return null;
      }
    }
  }
  return null;
}

// The records the node index's `bytes` hold of the nodes `ids` (a Set), found in one pass over its
// lines, each node's entry starting one with its id, without parsing the others.
function indexRecordsOf(bytes, ids, body) {
  const records = new Map();
  const lead = Buffer.from('{"id":"');
  for (let line = bytes.indexOf(0x0a); line >= 0 && records.size < ids.size; line = bytes.indexOf(0x0a, line + 1)) {
    const from = line + 1;
    if (from + lead.length > bytes.length || bytes.compare(lead, 0, lead.length, from, from + lead.length) !== 0) continue;
    const quote = bytes.indexOf(0x22, from + lead.length);
    if (quote < 0) break;
    const id = bytes.toString('utf8', from + lead.length, quote);
    if (!ids.has(id)) continue;
    const entry = indexEntry(bytes.subarray(from), id);
    const record = entry === null ? null : normalised(entry, body);
    if (record !== null) records.set(id, record);
  }
  return records;
}

// The ids in the node index's log: an empty set without a log, null for one that can't be read.
// A last line cut short was never synced, so its node's file was never written.
// A line is the id, or [id, pack] for a node an import wrote in that pack (LoggedIds.packs).
function loggedIds(ws) {
  let text;
  try {
    text = fs.readFileSync(ws.nodeIndexLogPath, 'utf8');
  } catch (error) {
    return error.code === 'ENOENT' ? new LoggedIds() : null;
  }
  const lines = text.split('\n');
  lines.pop();
  const ids = new LoggedIds();
  for (const line of lines) {
    try {
      const entry = JSON.parse(line);
      const [id, pack] = Array.isArray(entry) && entry.length === 2 ? entry : [entry, null];
      if (!isText(id) || (pack !== null && !isText(pack))) return null;
      ids.add(id);
      if (pack !== null) ids.packs.set(id, pack);
    } catch {
      return null;
    }
  }
  return ids;
}

// The ids of a node index's log, and the pack of each that an import wrote in one.
class LoggedIds extends Set {
  constructor() {
    super();
    this.packs = new Map();
  }
}

// A logged node as it is now: its own file's record, or else, for one an import made since the
// index, its entry in its pack (its body read from there when asked for); null when neither was
// written.
function loggedRecord(ws, id, logged) {
  const own = ownRecord(ws, id);
  if (own !== null || !logged.packs.has(id)) return own;
  const pack = logged.packs.get(id);
  if (ws.hasOwnFile(id)) return null;
  const entry = ws.packEntry(pack, id);
  return entry === null || entry.pack !== pack ? null : normalised(entry, ws.unreadBody);
}

// A node as its own file holds it, body included; null when it has none (its change was logged,
// never written) or one that can't be read.
function ownRecord(ws, id) {
  try {
    const record = normaliseRecord(JSON.parse(fs.readFileSync(ws.nodeFile(id), 'utf8')));
    return record?.id === id ? record : null;
  } catch {
    return null;
  }
}

// The id whose file or folder name (encodeURIComponent of it) is `name`, or null.
function idOfName(name) {
  let id;
  try {
    id = decodeURIComponent(name);
  } catch {
    return null;
  }
  return encodeURIComponent(id) === name ? id : null;
}

// Removes the packs of the first import whose every page has its own node file by now: nothing
// reads them again. A pack is removed whole, so a crash leaves it or nothing.
function compactPacks(ws) {
  let packs;
  try {
    packs = fs.readdirSync(ws.packsDir).filter((name) => name.endsWith('.json') && !name.startsWith('.'));
  } catch {
    return 0;
  }
  if (packs.length === 0 || ws.importUnfinished) return 0;
  // The ids of the nodes with a file of their own, from the names listed (a few, usually):
  // encoding every node's id to look its name up took a tenth of a second at 250,000.
  const own = new Set();
  try {
    for (const name of fs.readdirSync(path.join(ws.dir, 'nodes'))) {
      if (name.endsWith('.json')) own.add(idOfName(name.slice(0, -'.json'.length)));
    }
  } catch {
    // None has.
  }
  const listed = new Set(packs);
  const needed = new Set();
  let neededListed = 0;
  for (const record of ws.nodes.values()) {
    if (!isText(record.pack) || needed.has(record.pack) || own.has(record.id)) continue;
    needed.add(record.pack);
    // Every pack listed is still needed: nothing to remove, and no need to look further.
    if (listed.has(record.pack) && ++neededListed === listed.size) break;
  }
  let removed = 0;
  for (const name of packs) {
    if (needed.has(name)) continue;
    removeFile(path.join(ws.packsDir, name));
    ws.packCache?.delete(name);
    removed++;
  }
  return removed;
}

// A node as it starts: a fresh id, revision 1, live and ready, without text; fields add to and
// override that.
function newNodeRecord(fields) {
  return {
    id: crypto.randomUUID(),
    parent_id: null,
    position: 0,
    revision: 1,
    deleted: 0,
    status: 'ready',
    error: '',
    body: '',
    historySeq: 0,
    autosave: null,
    ...fields,
  };
}

module.exports = { Store, Workspace, normaliseRecord, newNodeRecord, bucketOf };
