'use strict';
// Changes that also write a page's file in the workspace folder, noted in pagefile.json first and
// settled by what the file holds at the next start; the sweep of stray temporary files (mixed into
// Workspace).

const fs = require('node:fs');
const path = require('node:path');
const layout = require('./layout.cjs');
const {
  writeFileAtomic,
  writeFileAtomicAsync,
  removeFile,
  ensureDir,
  fsyncDirAsync,
  removeStrayTemps,
} = require('./fsatomic.cjs');
const { reach } = require('./crashpoints.cjs');
const { hashText } = require('./files.cjs');
const { isText } = require('./wire.cjs');
const { normaliseRecord } = require('./noderecord.cjs');
const { RECORDS_AT_A_TIME, idOfName } = require('./nodeindex.cjs');

// Page folders checked to be plain folders between two turns of a start, and how long their
// listings for stray temporary files may go on before the next turn.
const STRAY_DIRS_AT_A_TIME = 512;
const STRAY_SWEEP_SLICE_MS = 15;

class PageFileCommitPart {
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
}

module.exports = { PageFileCommitPart };
