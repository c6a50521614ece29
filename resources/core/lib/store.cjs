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
// at a time. A workspace without one (after a start that read every node, or its first import)
// gets it at once, written off the main thread; what changes meanwhile is logged beside it. While
// it is on disk, every node file and every import pack written since is first named in its log
// (nodes-index.log), durably, so the index with its log is never older than the node files;
// without an index on disk nothing is logged.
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
//
// The rooms of the store beside this file: noderecord.cjs, nodeindex.cjs, workspacesearch.cjs,
// pagefilecommit.cjs and storestart.cjs (the lock on the data folder: datalock.cjs).

const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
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
} = require('./fsatomic.cjs');
const { reach } = require('./crashpoints.cjs');
const { WorkspaceFolder } = require('./files.cjs');
const { wireNode, isText } = require('./wire.cjs');
const { SearchIndex } = require('./search.cjs');
const { UserError } = require('./errors.cjs');
const { History } = require('./history.cjs');
const { conflictFiles } = require('./conflicts.cjs');
const { WIRE_BUCKETS, EMPTY, COMMA, bucketOf, GROUP_BUCKETS, bytesTogether, leaveHome, normaliseRecord } = require('./noderecord.cjs');
const { NodeIndexPart, peekBody, unreadBodyOf, unreadRecord } = require('./nodeindex.cjs');
const { WorkspaceSearchPart } = require('./workspacesearch.cjs');
const { PageFileCommitPart } = require('./pagefilecommit.cjs');
const { StoreStartPart } = require('./storestart.cjs');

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
    leaveHome(bucket);
    bucket.bytes = bytes.subarray(at, at + length);
    at += length + 1;
  }
  return { bytes, from: members.map((bucket) => bucket.bytes) };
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
    this.buckets = Array.from({ length: WIRE_BUCKETS }, () => ({ ids: [], bytes: EMPTY, home: null }));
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
    // While an index is written off the main thread: the nodes written since it began, each with
    // its import's pack or null, which go into its log (saveNodeIndexAsync).
    this.indexWriting = null;
    // The node index a first import writes as it goes (beginImportIndex).
    this.importIndex = null;
    // Set when the core ends (saveNodeIndexAsync).
    this.ending = false;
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
    this.encodeDirtyBuckets();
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

  // The buckets changed since the last call, encoded together in one buffer (bytesTogether), each
  // bucket's text a view of it. That buffer stays while any of them is current: once less than
  // three quarters of it is (`home`: {size, live}), the texts still current in it move into the
  // next call's buffer, so that a few buckets left over never keep a large buffer (a first import,
  // with a snapshot every few seconds, changes most buckets between two, but not all).
  // Its own function: the texts must not be in the scope of the getter wireParts leaves, which
  // would keep the buffer they lie in, whole, while the wire stands.
  encodeDirtyBuckets() {
    if (this.dirtyBuckets.size === 0) return;
    const dirty = [...this.dirtyBuckets];
    this.dirtyBuckets.clear();
    const texts = dirty.map((index) => this.buckets[index].ids.map((id) => JSON.stringify(wireNode(this.nodes.get(id)))).join(','));
    const emptied = new Set();
    for (const index of dirty) {
      const { home } = this.buckets[index];
      leaveHome(this.buckets[index]);
      if (home && home.live < home.size * 0.75) emptied.add(home);
    }
    const moved = [];
    if (emptied.size > 0) {
      this.buckets.forEach((bucket, index) => {
        if (emptied.has(bucket.home)) moved.push(index);
      });
    }
    const bytes = bytesTogether([...texts, ...moved.map((index) => this.buckets[index].bytes)]);
    const size = bytes.reduce((sum, view) => sum + view.length, 0);
    const home = { size, live: size };
    [...dirty, ...moved].forEach((index, at) => {
      this.buckets[index].bytes = bytes[at];
      this.buckets[index].home = home;
    });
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
    // so that the next delta finds them unchanged by identity. So do the chunks, which would
    // otherwise keep the texts they were joined from, a second copy of the list, while the wire
    // stands (until the next change).
    this.buckets.forEach((bucket, index) => {
      wire.buckets[index] = bucket.bytes;
    });
    wire.chunks = this.buckets.filter((bucket) => bucket.bytes.length > 0).map((bucket) => bucket.bytes);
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
    const installed = records.map((record) => unreadRecord(this, record, name));
    this.install(installed);
    this.addToImportIndex(installed);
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

// Adds the methods of each part's class to `target`'s prototype: a class too long for one file is
// written in parts, each in the file of its role.
function mixIn(target, ...parts) {
  for (const part of parts) {
    for (const [name, descriptor] of Object.entries(Object.getOwnPropertyDescriptors(part.prototype))) {
      if (name !== 'constructor') Object.defineProperty(target.prototype, name, descriptor);
    }
  }
}

mixIn(Workspace, NodeIndexPart, WorkspaceSearchPart, PageFileCommitPart);
mixIn(Store, StoreStartPart);

module.exports = { Store, Workspace, normaliseRecord, newNodeRecord, bucketOf };
