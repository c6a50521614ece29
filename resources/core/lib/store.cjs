'use strict';
// The core's own state under the data folder:
//   core/hollets.json                          the registered workspaces, in the order opened
//   core/workspaces/<id>/workspace.json        settings of one workspace (history limit)
//   core/workspaces/<id>/nodes/<node>.json     one file per node, body included
//   core/workspaces/<id>/commit.json           a change of several nodes not yet fully applied
//   core/history/<id>/<node>/<seq>.json        saved revisions (see history.cjs)
// One node's change is one atomic file replacement. A change of several nodes is first written
// whole to commit.json, then to the node files; a commit.json found at start is applied again, so
// such a change is never half done after a crash.

const fs = require('node:fs');
const path = require('node:path');
const { writeFileAtomic, removeFile, ensureDir, fsyncDir } = require('./fsatomic.cjs');
const crypto = require('node:crypto');
const { History } = require('./history.cjs');
const { WorkspaceFolder } = require('./files.cjs');
const { wireProperties, isLive, OPTIONAL_NODE_TEXTS } = require('./wire.cjs');

// The node's optional wire texts, then the core's own.
const OPTIONAL_TEXTS = [
  ...OPTIONAL_NODE_TEXTS,
  'file',
  'fileHash',
  'trashedWith',
  // An attached folder's root path and the identity it must have; a folder's or file's identity
  // and change fingerprint as last listed; the source revision last sent to the extractor.
  'root',
  'rootIdentity',
  'identity',
  'fingerprint',
  'attemptedRevision',
];

const { isText } = require('./wire.cjs');

// A node record as kept in memory and on disk, with every field of a known type; null for
// something that is not a node at all.
function normaliseRecord(raw) {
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
    body: isText(raw.body) ? raw.body : '',
    historySeq: Number.isSafeInteger(raw.historySeq) && raw.historySeq >= 0 ? raw.historySeq : 0,
    autosave: null,
  };
  for (const key of OPTIONAL_TEXTS) if (isText(raw[key])) record[key] = raw[key];
  if (record.kind === 'attachment') record.paused = raw.paused === 1 || raw.paused === true ? 1 : 0;
  if (raw.properties && typeof raw.properties === 'object' && !Array.isArray(raw.properties)) {
    record.properties = wireProperties(raw.properties);
  }
  const open = raw.autosave;
  if (open && isText(open.session) && Number.isSafeInteger(open.seq) && isText(open.entryId)) {
    record.autosave = { session: open.session, seq: open.seq, entryId: open.entryId };
  }
  return record;
}

class Workspace {
  constructor(store, { id, name, path: folderPath, historyLimit }) {
    this.store = store;
    this.id = id;
    this.name = name;
    this.path = folderPath;
    this.historyLimit = historyLimit;
    this.nodes = new Map();
    this.sortedIds = null;
    this.folder = new WorkspaceFolder(folderPath);
    this.dir = path.join(store.coreDir, 'workspaces', encodeURIComponent(id));
  }

  nodePath(id) {
    return path.join(this.dir, 'nodes', `${encodeURIComponent(id)}.json`);
  }

  // Makes the given node records durable, then puts them in place of the ones in memory. When
  // writing fails nothing in memory changes.
  commit(records) {
    if (records.length === 0) return;
    ensureDir(path.join(this.dir, 'nodes'));
    if (records.length === 1) {
      writeFileAtomic(this.nodePath(records[0].id), JSON.stringify(records[0]));
    } else {
      const commitPath = path.join(this.dir, 'commit.json');
      writeFileAtomic(commitPath, JSON.stringify({ nodes: records }));
      // The commit file is durable, so the node files' directory is synced once at the end.
      for (const record of records) writeFileAtomic(this.nodePath(record.id), JSON.stringify(record), { syncDir: false });
      fsyncDir(path.join(this.dir, 'nodes'));
      removeFile(commitPath);
    }
    this.install(records);
  }

  install(records) {
    for (const record of records) {
      if (!this.nodes.has(record.id)) this.sortedIds = null;
      this.nodes.set(record.id, record);
    }
  }

  // All nodes in one order that does not depend on when they were created or loaded (by id).
  orderedNodes() {
    if (this.sortedIds === null) this.sortedIds = [...this.nodes.keys()].sort();
    return this.sortedIds.map((id) => this.nodes.get(id));
  }

  // Makes new nodes durable that nothing refers to yet (imported pages): each file appears whole,
  // and the directory is synced once at the end.
  commitNew(records) {
    if (records.length === 0) return;
    const dir = path.join(this.dir, 'nodes');
    ensureDir(dir);
    for (const record of records) {
      writeFileAtomic(this.nodePath(record.id), JSON.stringify(record), { syncDir: false });
    }
    fsyncDir(dir);
    this.install(records);
  }

  saveSettings(settings) {
    ensureDir(this.dir);
    writeFileAtomic(path.join(this.dir, 'workspace.json'), JSON.stringify({ id: this.id, ...settings }));
    if ('historyLimit' in settings) this.historyLimit = settings.historyLimit;
  }

  // Every file name a node of this workspace uses, but the one of `exceptId`.
  filesTaken(exceptId) {
    const taken = new Set();
    for (const record of this.nodes.values()) {
      if (record.id !== exceptId && isText(record.file)) taken.add(record.file);
    }
    return taken;
  }

  // Live or deleted children of a node (null: the top level), in no particular order.
  childrenOf(parentId) {
    const children = [];
    for (const record of this.nodes.values()) {
      if (record.parent_id === parentId) children.push(record);
    }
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
  }

  workspace(id) {
    return this.workspaces.find((ws) => ws.id === id);
  }

  load() {
    let registry;
    try {
      registry = JSON.parse(fs.readFileSync(this.registryPath, 'utf8'));
    } catch (error) {
      if (error.code === 'ENOENT') return;
      this.registryDamaged = true;
      this.errors.push('Corvel couldn’t read its list of workspaces. Nothing was changed on disk.');
      return;
    }
    const entries = Array.isArray(registry?.hollets) ? registry.hollets : [];
    for (const entry of entries) {
      if (!entry || !isText(entry.id) || !isText(entry.path)) continue;
      const name = isText(entry.name) ? entry.name : path.basename(entry.path);
      const ws = new Workspace(this, { id: entry.id, name, path: entry.path, historyLimit: null });
      this.loadWorkspace(ws);
      this.workspaces.push(ws);
    }
  }

  loadWorkspace(ws) {
    try {
      const settings = JSON.parse(fs.readFileSync(path.join(ws.dir, 'workspace.json'), 'utf8'));
      if (settings.historyLimit === null || Number.isSafeInteger(settings.historyLimit)) {
        ws.historyLimit = settings.historyLimit;
      }
    } catch {
      // No settings: all history is kept.
    }
    const nodesDir = path.join(ws.dir, 'nodes');
    let names = [];
    try {
      names = fs.readdirSync(nodesDir).filter((name) => name.endsWith('.json') && !name.startsWith('.'));
    } catch (error) {
      if (error.code !== 'ENOENT') this.errors.push(`Corvel couldn’t read the pages of “${ws.name}”.`);
    }
    const records = [];
    let damaged = 0;
    for (const name of names.sort()) {
      try {
        const record = normaliseRecord(JSON.parse(fs.readFileSync(path.join(nodesDir, name), 'utf8')));
        if (record) records.push(record);
        else damaged++;
      } catch {
        damaged++;
      }
    }
    ws.install(records);
    const commitPath = path.join(ws.dir, 'commit.json');
    if (fs.existsSync(commitPath)) {
      try {
        const pending = JSON.parse(fs.readFileSync(commitPath, 'utf8'));
        const replay = (pending.nodes || []).map(normaliseRecord).filter(Boolean);
        ws.commit(replay);
        removeFile(commitPath);
      } catch {
        // A commit file that cannot be read was never complete: the node files hold the state.
        removeFile(commitPath);
      }
    }
    if (damaged > 0) {
      this.errors.push(`Corvel couldn’t read ${damaged === 1 ? 'one item' : `${damaged} items`} of “${ws.name}”.`);
    }
  }

  saveRegistry(workspaces) {
    ensureDir(this.coreDir);
    const hollets = workspaces.map((ws) => ({ id: ws.id, name: ws.name, path: ws.path }));
    writeFileAtomic(this.registryPath, JSON.stringify({ hollets }));
  }

  // Registers a new workspace with its first nodes; it is listed only once everything is on disk.
  addWorkspace({ id, name, path: folderPath, historyLimit, records }) {
    const ws = new Workspace(this, { id, name, path: folderPath, historyLimit });
    ws.saveSettings({ historyLimit });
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

module.exports = { Store, Workspace, normaliseRecord, newNodeRecord };
