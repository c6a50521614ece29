'use strict';
// The workspace's kept search index: saved beside the node index, adopted at a start, and searched
// early, before every node is read (mixed into Workspace).

const fs = require('node:fs');
const path = require('node:path');
const { writeFileAtomic, writeFileAtomicAsync, fsyncDirAsync } = require('./fsatomic.cjs');
const { isText } = require('./wire.cjs');
const { SearchIndex, SAVED_NAME, searchEarly } = require('./search.cjs');
const { normalised } = require('./noderecord.cjs');
const { loggedRecord, indexEntry, ownRecord, readOrNull, indexRecordsOf } = require('./nodeindex.cjs');

class WorkspaceSearchPart {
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

  // While the nodes are still being read at start, the search index as its description on disk
  // has it (SearchIndex.adoptEarly), taken at the first search; null when the description can't
  // stand for the nodes (none, damaged, of another node index, or not of every node). The nodes
  // the index's log names are left out of it: the description may be older or newer than any of
  // them (searchEarly takes them from their files).
  earlySearchIndex() {
    const deferred = this.deferred;
    if (!deferred) return null;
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
        if (bytes !== null && index.adoptEarly(bytes, deferred.token, deferred.logged)) deferred.search = index;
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
    const current = this.deferred.loggedRecords ?? (await this.loggedRecordsEarly());
    if (this.deferred?.search !== index || current === null) return null;
    return searchEarly(index, query, current);
  }

  // The nodes the node index's log names as the loaded workspace will hold them
  // (indexedRecordsInSteps): from their own files; one without a file that can be read (its
  // change was logged, never written) from its entry in the node index once that is read, or,
  // for one an import made since the index, from its pack. Null once the nodes are read.
  async loggedRecordsEarly() {
    const logged = this.deferred.logged;
    const records = [];
    const unwritten = new Set();
    for (const id of logged) {
      const own = ownRecord(this, id);
      if (own !== null) records.push(own);
      else unwritten.add(id);
    }
    if (unwritten.size > 0) {
      const bytes = await this.indexBytesRead();
      if (!this.deferred || !Buffer.isBuffer(bytes)) return null;
      const indexed = indexRecordsOf(bytes, unwritten, this.unreadBody);
      for (const id of unwritten) {
        // An index of an older layout (not a node to a line) is looked through for each.
        const entry = indexed.has(id) ? null : indexEntry(bytes, id);
        const record = indexed.get(id) ?? (entry === null ? loggedRecord(this, id, logged) : normalised(entry, this.unreadBody));
        if (record !== null) records.push(record);
      }
    }
    this.deferred.loggedRecords ??= records;
    return this.deferred.loggedRecords;
  }
}

module.exports = { WorkspaceSearchPart };
