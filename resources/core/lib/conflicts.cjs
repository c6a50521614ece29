'use strict';
// Disk edits: a live page or note whose file in the workspace folder holds text that is neither
// what this core last wrote there nor the page's saved body. The file then belongs to the user:
// it is never overwritten, reused for another page or imported as a new one, until the edit is
// recovered as a page of its own, the file vanishes or it holds the saved text again.
//
// The list of a workspace is kept in core/workspaces/<id>/conflicts.json, so that each disk edit
// keeps its id across snapshots and restarts. Files are read only when their size, change time
// or inode differ from the last look.
//
// A large workspace is looked through in turns (a stat of each page's file). Once one whole turn
// has been made with the folders of its pages watched (inotify), a look goes only through the
// files the watches named since and the pages changed since, so an idle window's snapshots cost
// nothing. A watch that fails or can't be made, or a change of a folder rather than a page file,
// sends the look back to turns.

const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { writeFileAtomic, ensureDir, TEMP_NAME } = require('./fsatomic.cjs');
const { hashText } = require('./files.cjs');
const { isText } = require('./wire.cjs');

const EDITABLE_KINDS = new Set(['page', 'note']);
// Workspaces with fewer nodes are looked through whole at every look: that costs little, and an
// edit is then found by the very next snapshot.
const WATCH_FROM_NODES = 2000;
// More folders than this are not watched (inotify's watches are shared by the user's programs).
const MAX_WATCHED_FOLDERS = 20000;
// The first whole turn of a watched workspace: slices this long, this far apart. Short ones: a
// request that comes during a slice waits for its end (at 250,000 pages the turn takes some 20 s
// after a start, while the user switches pages and searches).
const TURN_SLICE_MS = 10;
const TURN_PAUSE_MS = 5;
const CLOCK_MARGIN_MS = 2000;
// Larger files are compared by their size alone: no page this core writes is that large.
const MAX_READ_BYTES = 64 * 1024 * 1024;

const hashBytes = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

// The files of the pages followed, by folder, and each folder's subfolders: a folder that went
// names the pages below it, and a change names a folder holding watched ones, without a look
// through every page or every watch (a move of a page with 100 below it renames a few folders,
// and at 100,000 pages each such look took 150 ms). Entries are never taken out: a file since
// left by its page is passed over where it is used.
class FolderFiles {
  constructor() {
    this.files = new Map();
    this.subfolders = new Map();
  }

  add(file) {
    const dir = path.posix.dirname(file);
    let files = this.files.get(dir);
    if (files === undefined) {
      files = new Set();
      this.files.set(dir, files);
      for (let at = dir; at !== '.'; ) {
        const up = path.posix.dirname(at);
        let below = this.subfolders.get(up);
        if (below === undefined) this.subfolders.set(up, (below = new Set()));
        if (below.has(at)) break;
        below.add(at);
        at = up;
      }
    }
    files.add(file);
  }

  // Whether a folder known here lies inside `rel`.
  holdsFolders(rel) {
    return this.subfolders.has(rel);
  }

  // `rel` and the known folders inside it; the top folder stands for itself alone.
  *folders(rel) {
    yield rel;
    if (rel === '.') return;
    const stack = [...(this.subfolders.get(rel) ?? [])];
    while (stack.length > 0) {
      const dir = stack.pop();
      yield dir;
      for (const below of this.subfolders.get(dir) ?? []) stack.push(below);
    }
  }

  filesIn(dir) {
    return this.files.get(dir) ?? [];
  }
}

function listPath(ws) {
  return path.join(ws.dir, 'conflicts.json');
}

// The disk edits of a workspace as stored: [{id, node_id, file (relative), writtenHash}].
function conflictsOf(ws) {
  if (ws.conflicts === undefined) {
    let list = [];
    try {
      const raw = JSON.parse(fs.readFileSync(listPath(ws), 'utf8'));
      if (Array.isArray(raw?.conflicts)) {
        list = raw.conflicts
          .filter((c) => c && isText(c.id) && isText(c.node_id) && isText(c.file))
          .map((c) => ({ id: c.id, node_id: c.node_id, file: c.file, writtenHash: isText(c.writtenHash) ? c.writtenHash : null }));
      }
    } catch {
      // None recorded yet.
    }
    ws.conflicts = list;
  }
  return ws.conflicts;
}

// When the last whole turn of a watched workspace began: {cleanBefore: ms}.
function lookedPath(ws) {
  return path.join(ws.dir, 'conflicts-looked.json');
}

function saveConflicts(ws, list) {
  ensureDir(ws.dir);
  writeFileAtomic(listPath(ws), JSON.stringify({ conflicts: list }));
  ws.conflicts = list;
}

// The files of a workspace's disk edits, which no page may take or leave.
function conflictFiles(ws) {
  return new Set(conflictsOf(ws).map((c) => c.file));
}

// Records the disk edit of a page whose file it leaves for a new one, outside any request (when
// files are put in order at a start).
function keepEdit(ws, node) {
  if (!node || !isText(node.file) || conflictFiles(ws).has(node.file)) return;
  const entry = { id: crypto.randomUUID(), node_id: node.id, file: node.file, writtenHash: node.fileHash ?? null };
  saveConflicts(ws, [...conflictsOf(ws), entry]);
}

class Conflicts {
  constructor() {
    // "<workspace>/<file>" -> {signature, digest}: the digest of the bytes last read.
    this.seen = new Map();
    // A node record -> the digest of its body (records are replaced, never changed, on a change).
    this.bodyDigests = new WeakMap();
    // A workspace -> the index in its node order where the next look starts.
    this.cursors = new WeakMap();
  }

  bodyDigest(node) {
    let digest = this.bodyDigests.get(node);
    if (digest === undefined) {
      digest = hashText(node.body);
      this.bodyDigests.set(node, digest);
    }
    return digest;
  }

  // The digest of a workspace file's bytes; null when it is gone or not a plain file inside the
  // folder; undefined when it can't be told now. With `remember` false the digest is not kept
  // (a watched workspace learns of a change from its watches, not from the file's times).
  fileDigest(ws, rel, remember = true) {
    let abs;
    try {
      abs = ws.folder.resolve(rel);
      // A folder holds many pages: checked once in a look (a look runs in one turn of the loop).
      const dir = path.posix.dirname(rel);
      const checked = this.dirsChecked?.get(dir);
      if (checked instanceof Error) throw checked;
      if (checked === undefined) {
        try {
          ws.folder.checkedDir(dir);
          this.dirsChecked?.set(dir, true);
        } catch (error) {
          this.dirsChecked?.set(dir, error);
          throw error;
        }
      }
    } catch (error) {
      return error.code === 'ENOENT' ? null : undefined;
    }
    let stat;
    try {
      stat = fs.lstatSync(abs);
    } catch (error) {
      return error.code === 'ENOENT' || error.code === 'ENOTDIR' ? null : undefined;
    }
    if (!stat.isFile()) return null;
    const key = `${ws.id}/${rel}`;
    const signature = `${stat.size}:${stat.mtimeMs}:${stat.ctimeMs}:${stat.ino}`;
    const known = this.seen.get(key);
    if (known && known.signature === signature) return known.digest;
    // Not changed since a whole turn of an earlier run found no edit but the ones listed: not read.
    const cleanBefore = this.watches?.get(ws)?.cleanBefore ?? 0;
    if (known === undefined && stat.ctimeMs < cleanBefore && stat.mtimeMs < cleanBefore) return undefined;
    let digest;
    if (stat.size > MAX_READ_BYTES) {
      digest = `size:${stat.size}`;
    } else {
      try {
        digest = hashBytes(fs.readFileSync(abs));
      } catch {
        return undefined;
      }
    }
    if (remember) this.seen.set(key, { signature, digest });
    return digest;
  }

  // Whether the file of `node` holds a disk edit now.
  edited(ws, node, digest) {
    return isText(digest) && digest !== node.fileHash && digest !== this.bodyDigest(node);
  }

  // The watches of a workspace: {watchers: Map(folder rel -> FSWatcher), files: Map(file rel ->
  // node id), dirty: Set of file rels and node ids to look at, turnDone, failed}; null when it is
  // not watched (small, or watching failed).
  watchOf(ws, { watchFrom = WATCH_FROM_NODES } = {}) {
    this.watches ??= new WeakMap();
    let state = this.watches.get(ws);
    if (state !== undefined) return state;
    if (ws.nodeOrder.length < watchFrom || typeof ws.folder?.root !== 'string') return null;
    state = { watchers: new Map(), files: new Map(), folders: new FolderFiles(), dirty: new Set(), gone: new Set(), turnDone: false, turnFrom: null, failed: false, cleanBefore: 0 };
    try {
      const before = JSON.parse(fs.readFileSync(lookedPath(ws), 'utf8')).cleanBefore;
      if (Number.isFinite(before) && before <= Date.now()) state.cleanBefore = before;
    } catch {
      // No whole turn ended yet.
    }
    this.watches.set(ws, state);
    const lost = () => this.restartTurn(ws, state);
    state.watch = (dir) => {
      if (state.failed || state.watchers.has(dir)) return;
      if (state.watchers.size >= MAX_WATCHED_FOLDERS) return this.stopWatching(ws, state);
      let watcher;
      try {
        watcher = fs.watch(dir === '.' ? ws.folder.root : path.join(ws.folder.root, ...dir.split('/')), { persistent: false });
      } catch (error) {
        // A folder that is gone has no file to look at; anything else ends the watching.
        if (error.code === 'ENOENT' || error.code === 'ENOTDIR') return;
        return this.stopWatching(ws, state);
      }
      watcher.on('change', (_type, name) => {
        if (typeof name !== 'string') return lost();
        // The core's own temporary files come and go with every write.
        if (TEMP_NAME.test(name)) return;
        const rel = dir === '.' ? name : `${dir}/${name}`;
        if (/\.md$/i.test(name)) state.dirty.add(rel);
        // A watched folder (or one holding watched folders) went, or came back: its pages' files
        // are looked at again and the folders watched anew.
        if (state.watchers.has(rel) || state.folders.holdsFolders(rel)) state.gone.add(rel);
      });
      watcher.on('error', () => {
        watcher.close();
        state.watchers.delete(dir);
        state.gone.add(dir);
      });
      state.watchers.set(dir, watcher);
    };
    state.follow = (node) => {
      if (state.failed) return;
      if (node.deleted !== 0 || !EDITABLE_KINDS.has(node.kind) || !isText(node.file)) return;
      if (state.files.get(node.file) !== node.id) {
        state.files.set(node.file, node.id);
        state.folders.add(node.file);
      }
      state.watch(path.posix.dirname(node.file));
    };
    ws.onInstall = (record) => {
      if (state.failed) return;
      state.dirty.add(record.id);
    };
    // The folders are watched by the looks, a slice at a time (followOn): at 250,000 pages,
    // watching them all at once held the first snapshot after a start for a second.
    state.followed = 0;
    return state;
  }

  stopWatching(ws, state) {
    state.failed = true;
    for (const watcher of state.watchers.values()) watcher.close();
    state.watchers.clear();
    state.files.clear();
    state.folders = new FolderFiles();
    state.dirty.clear();
    ws.onInstall = null;
  }

  // Something the watches can't name changed: another whole turn, with the folders watched again.
  restartTurn(ws, state) {
    if (state.failed) return;
    state.turnDone = false;
    state.turnFrom = null;
    state.resync = true;
  }

  // The turn goes on between snapshots too, so that it ends soon after a start rather than
  // costing every snapshot for minutes.
  turnOnLater(ws, durably, options, state) {
    if (state.turnDone || state.timer) return;
    state.timer = setInterval(() => {
      if (state.failed || state.turnDone || this.watches.get(ws) !== state) {
        clearInterval(state.timer);
        state.timer = null;
        return;
      }
      try {
        this.look(ws, durably, TURN_SLICE_MS, options);
      } catch {
        // Left to the snapshots' looks.
      }
    }, TURN_PAUSE_MS);
    state.timer.unref();
  }

  // Watches the folders of the pages not followed yet, until `until`; true once every page is.
  followOn(ws, state, until) {
    const nodes = ws.nodeOrder;
    for (let done = 1; state.followed < nodes.length && !state.failed; ++done) {
      state.follow(ws.nodes.get(nodes[state.followed++]));
      if (done % 8 === 0 && performance.now() > until) break;
    }
    return state.followed >= nodes.length || state.failed;
  }

  // Looks at every live page's file and every known disk edit; stores and answers whether the
  // list changed. `durably` turns a failing disk into a sentence.
  look(ws, durably, budgetMs, options = {}) {
    this.dirsChecked = new Map();
    try {
      return this.lookWithin(ws, durably, budgetMs, options);
    } finally {
      this.dirsChecked = null;
    }
  }

  lookWithin(ws, durably, budgetMs, options) {
    const state = budgetMs === undefined ? null : this.watchOf(ws, options);
    const before = conflictsOf(ws);
    const list = before.filter((c) => {
      const digest = this.fileDigest(ws, c.file);
      if (digest === undefined) return true;
      if (digest === null) return false;
      const node = ws.nodes.get(c.node_id);
      if (!node) return true;
      if (node.file === c.file) return digest !== c.writtenHash && digest !== this.bodyDigest(node) && digest !== node.fileHash;
      // The page moved to another file meanwhile. A page that took this file (a disk copy kept
      // as a page) ends the edit; so does the file holding again what the core wrote or the
      // page's text, and then it goes: left behind, a scan would import it as a second page.
      if (ws.fileUses.has(c.file)) return false;
      if (digest !== c.writtenHash && digest !== this.bodyDigest(node)) return true;
      try {
        return !ws.folder.removeIfHolds(c.file, digest);
      } catch {
        return true;
      }
    });
    const claimed = new Set(list.map((c) => c.file));
    // Set below: whether the workspace is watched. Its pages' digests are not kept then, not even
    // by a look without a budget (a scan's), which reads every file changed since the last whole
    // turn: the watches tell of a change, and kept for every page they held tens of megabytes at
    // 100,000 pages for as long as the core ran.
    let watched = false;
    const check = (node) => {
      if (!node || node.deleted !== 0 || !EDITABLE_KINDS.has(node.kind) || !isText(node.file) || claimed.has(node.file)) return;
      // A page whose save is under way holds its new text before its record does.
      if (ws.changing?.has(node.id)) return;
      if (!this.edited(ws, node, this.fileDigest(ws, node.file, watched === false))) return;
      list.push({ id: crypto.randomUUID(), node_id: node.id, file: node.file, writtenHash: node.fileHash ?? null });
      claimed.add(node.file);
    };
    // A scan right after a start may come before any look made the workspace's watches.
    const watching = state ?? this.watchOf(ws, options);
    watched = Boolean(watching && !watching.failed);
    if (state && !state.failed) {
      if (state.resync) {
        state.resync = false;
        state.gone.clear();
        state.followed = 0;
      }
      if (state.gone.size > 0) {
        const gone = [...state.gone];
        state.gone.clear();
        // A page whose file moved into one of them since it was followed is looked at anyway:
        // its new record named it (ws.onInstall).
        for (const rel of gone) {
          for (const dir of state.folders.folders(rel)) {
            const watcher = state.watchers.get(dir);
            if (watcher !== undefined) {
              watcher.close();
              state.watchers.delete(dir);
            }
            for (const file of state.folders.filesIn(dir)) {
              const node = ws.nodes.get(state.files.get(file));
              if (node !== undefined && node.file === file) state.dirty.add(node.id);
            }
          }
        }
      }
      // The turn starts once every page's folder is watched, so that it misses no edit made
      // meanwhile; until then the looks (and the timer between them) watch the folders.
      if (!this.followOn(ws, state, budgetMs === undefined ? Infinity : performance.now() + budgetMs)) {
        this.turnOnLater(ws, durably, options, state);
        const changed = list.length !== before.length || list.some((c, i) => c !== before[i]);
        if (changed) durably(() => saveConflicts(ws, list));
        return changed;
      }
      if (state.turnDone) {
        // Only what the watches named and the pages changed since the last look, within the
        // look's time (an import changes thousands of pages at a time); the rest at the next.
        const until = performance.now() + budgetMs;
        let done = 0;
        for (const key of state.dirty) {
          if (++done % 8 === 0 && performance.now() > until) break;
          state.dirty.delete(key);
          const node = ws.nodes.get(key) ?? ws.nodes.get(state.files.get(key));
          if (node === undefined) continue;
          state.follow(node);
          check(node);
        }
        const changed = list.length !== before.length || list.some((c, i) => c !== before[i]);
        if (changed) durably(() => saveConflicts(ws, list));
        return changed;
      }
    }
    // A large workspace is looked through in turns of at most `budgetMs`, each going on where the
    // last one stopped, so that a snapshot asked for every few seconds (or during a large import)
    // never waits for a stat of every page. A small workspace is looked through whole each time.
    const nodes = ws.nodeOrder;
    const start = Math.min(this.cursors.get(ws) ?? 0, nodes.length);
    const until = budgetMs === undefined ? Infinity : performance.now() + budgetMs;
    let visited = 0;
    for (; visited < nodes.length; ++visited) {
      // Looked at often: a page read for the first time costs far more than a stat.
      if (visited % 8 === 7 && performance.now() > until) break;
      check(ws.nodes.get(nodes[(start + visited) % nodes.length]));
    }
    this.cursors.set(ws, nodes.length === 0 ? 0 : (start + visited) % nodes.length);
    if (state && !state.failed) {
      // The turn started with the watches in place ends where it began; what the watches named
      // meanwhile was looked at in it or is looked at next.
      if (state.turnFrom === null) state.turnFrom = { at: start, left: nodes.length, since: Date.now() };
      state.turnFrom.left -= visited;
      if (state.turnFrom.left <= 0) {
        state.turnDone = true;
        // Files not changed since this turn began need not be read at the next start's turn
        // (a margin for file times coarser than the clock).
        try {
          ensureDir(ws.dir);
          writeFileAtomic(lookedPath(ws), JSON.stringify({ cleanBefore: state.turnFrom.since - CLOCK_MARGIN_MS }));
        } catch {
          // The next start reads every file once again.
        }
      }
      this.turnOnLater(ws, durably, options, state);
    }
    const changed = list.length !== before.length || list.some((c, i) => c !== before[i]);
    if (changed) durably(() => saveConflicts(ws, list));
    return changed;
  }

  // Records the disk edit of one page before a save of `body` would leave its file for a new one.
  notePage(ws, node, body, durably) {
    if (!node || node.deleted !== 0 || !isText(node.file) || conflictFiles(ws).has(node.file)) return false;
    const digest = this.fileDigest(ws, node.file);
    if (!this.edited(ws, node, digest) || digest === hashText(body)) return false;
    const entry = { id: crypto.randomUUID(), node_id: node.id, file: node.file, writtenHash: node.fileHash ?? null };
    durably(() => saveConflicts(ws, [...conflictsOf(ws), entry]));
    return true;
  }

  find(ws, id) {
    return isText(id) ? conflictsOf(ws).find((c) => c.id === id) : undefined;
  }

  remove(ws, id, durably) {
    durably(() => saveConflicts(ws, conflictsOf(ws).filter((c) => c.id !== id)));
  }

  // The snapshot's records: {id, node_id, path} with the file's absolute path.
  wire(ws) {
    return conflictsOf(ws).map((c) => ({ id: c.id, node_id: c.node_id, path: path.join(ws.path, ...c.file.split('/')) }));
  }

  // The bytes a disk edit's file holds now, or null when it is gone or not a plain file.
  read(ws, conflict) {
    try {
      const abs = ws.folder.resolve(conflict.file);
      ws.folder.checkedDir(path.posix.dirname(conflict.file));
      if (!fs.lstatSync(abs).isFile()) return null;
      return fs.readFileSync(abs);
    } catch {
      return null;
    }
  }
}

module.exports = { Conflicts, conflictFiles, keepEdit, hashBytes };
