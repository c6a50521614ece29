'use strict';
// The start: the registered workspaces loaded, quickly from their node index when it is current,
// the rest read in turns of the loop, and each workspace tidied (mixed into Store).

const fs = require('node:fs');
const path = require('node:path');
const layout = require('./layout.cjs');
const { removeFile, removeStrayTemps } = require('./fsatomic.cjs');
const { isText } = require('./wire.cjs');
const { bucketOf, normaliseRecord } = require('./noderecord.cjs');
const {
  quickIndexHead,
  unreadRecord,
  indexedRecords,
  indexedRecordsInSteps,
  readOrNull,
  RECORDS_AT_A_TIME,
  sameIds,
  indexBeforeSettling,
  compactPacks,
} = require('./nodeindex.cjs');

class StoreStartPart {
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
}

module.exports = { StoreStartPart };
