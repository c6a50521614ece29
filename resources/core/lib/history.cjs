'use strict';
// Saved revisions of a node: one small JSON file per entry, named by a sequence number that grows
// with every new entry, so that a save writes one entry and never rewrites the whole history.

const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { writeFileAtomic, writeFileAtomicAsync, fsyncDirAsync, removeFile, ensureDir } = require('./fsatomic.cjs');

const ENTRY_FILE = /^(\d{12})\.json$/;

class History {
  constructor(root) {
    this.root = root;
    // The highest sequence number on disk per node, read once: entries may exist beyond what a
    // node record remembers (a save whose record never reached the disk, a seeded store).
    this.lastSeq = new Map();
    // The entry last written per node, {seq, entry}: a save looks at the newest entry, and reading
    // back a large page's entry would cost as much as writing it.
    this.written = new Map();
  }

  // The sequence number for a new entry of a node whose record remembers `known` as its last.
  nextSeq(workspaceId, nodeId, known) {
    const key = `${workspaceId}/${nodeId}`;
    if (!this.lastSeq.has(key)) {
      const seqs = this.sequences(workspaceId, nodeId);
      this.lastSeq.set(key, seqs.length ? seqs[seqs.length - 1] : 0);
    }
    return Math.max(known, this.lastSeq.get(key)) + 1;
  }

  workspaceDir(workspaceId) {
    return path.join(this.root, encodeURIComponent(workspaceId));
  }

  dir(workspaceId, nodeId) {
    return path.join(this.root, encodeURIComponent(workspaceId), encodeURIComponent(nodeId));
  }

  // Writes (or replaces) entry `seq`: {id, revision, reason, created_at, body}.
  write(workspaceId, nodeId, seq, entry) {
    const dir = this.dir(workspaceId, nodeId);
    ensureDir(dir);
    writeFileAtomic(path.join(dir, `${String(seq).padStart(12, '0')}.json`), JSON.stringify(entry));
    const key = `${workspaceId}/${nodeId}`;
    if ((this.lastSeq.get(key) ?? 0) < seq) this.lastSeq.set(key, seq);
    const kept = this.written.get(key);
    if (!kept || kept.seq <= seq) this.written.set(key, { seq, entry: JSON.parse(JSON.stringify({ ...entry, body: '' })), body: entry.body });
  }

  // write, with the file written and synced off the main thread.
  async writeAsync(workspaceId, nodeId, seq, entry) {
    const dir = this.dir(workspaceId, nodeId);
    ensureDir(dir);
    await writeFileAtomicAsync(path.join(dir, `${String(seq).padStart(12, '0')}.json`), JSON.stringify(entry));
    await fsyncDirAsync(dir);
    const key = `${workspaceId}/${nodeId}`;
    if ((this.lastSeq.get(key) ?? 0) < seq) this.lastSeq.set(key, seq);
    const kept = this.written.get(key);
    if (!kept || kept.seq <= seq) this.written.set(key, { seq, entry: JSON.parse(JSON.stringify({ ...entry, body: '' })), body: entry.body });
  }

  // Entry `seq` as last written by this core, or undefined when it wrote another since.
  writtenEntry(workspaceId, nodeId, seq) {
    const kept = this.written.get(`${workspaceId}/${nodeId}`);
    return kept && kept.seq === seq ? { ...kept.entry, body: kept.body } : undefined;
  }

  sequences(workspaceId, nodeId) {
    let names;
    try {
      names = fs.readdirSync(this.dir(workspaceId, nodeId));
    } catch (error) {
      if (error.code === 'ENOENT') return [];
      throw error;
    }
    const seqs = [];
    for (const name of names) {
      const match = ENTRY_FILE.exec(name);
      if (match) seqs.push(Number(match[1]));
    }
    return seqs.sort((a, b) => a - b);
  }

  // Up to `count` entries from `offset`, newest first, as RevisionInfo records. An entry that
  // cannot be read is skipped.
  page(workspaceId, nodeId, offset, count) {
    const seqs = this.sequences(workspaceId, nodeId).reverse().slice(offset, offset + count);
    const dir = this.dir(workspaceId, nodeId);
    const entries = [];
    for (const seq of seqs) {
      try {
        const entry = JSON.parse(fs.readFileSync(path.join(dir, `${String(seq).padStart(12, '0')}.json`), 'utf8'));
        entries.push({
          id: String(entry.id),
          body: typeof entry.body === 'string' ? entry.body : '',
          revision: Number.isSafeInteger(entry.revision) ? entry.revision : 0,
          reason: typeof entry.reason === 'string' ? entry.reason : '',
          created_at: typeof entry.created_at === 'string' ? entry.created_at : '',
        });
      } catch {
        // A damaged entry is left out rather than failing the whole page.
      }
    }
    return entries;
  }

  // The newest entry of a node that can be read, or undefined.
  latest(workspaceId, nodeId) {
    const seqs = this.sequences(workspaceId, nodeId);
    const kept = seqs.length > 0 ? this.writtenEntry(workspaceId, nodeId, seqs[seqs.length - 1]) : undefined;
    if (kept) return kept;
    const dir = this.dir(workspaceId, nodeId);
    for (let i = seqs.length - 1; i >= 0; i--) {
      try {
        return JSON.parse(fs.readFileSync(path.join(dir, `${String(seqs[i]).padStart(12, '0')}.json`), 'utf8'));
      } catch {
        // A damaged entry: the one before it.
      }
    }
    return undefined;
  }

  // Records the node's text as an entry of its own unless the newest entry already holds it: the
  // first revision of a page imported from a file, or of one an older version kept without
  // history, is then in its history before anything changes it. Answers whether it wrote one.
  keepText(workspaceId, node) {
    const body = typeof node.body === 'string' ? node.body : '';
    // An open autosave entry holds the text as it is.
    if (node.autosave) return false;
    const newest = this.latest(workspaceId, node.id);
    if (newest && newest.body === body) return false;
    const seq = this.nextSeq(workspaceId, node.id, Number.isSafeInteger(node.historySeq) ? node.historySeq : 0);
    this.write(workspaceId, node.id, seq, {
      id: crypto.randomUUID(),
      revision: node.revision,
      reason: newest ? 'Text as found' : 'Original text',
      created_at: new Date().toISOString(),
      body,
    });
    return true;
  }

  // Keeps the newest `limit` finished entries; the open autosave entry `openSeq` is not counted
  // and never removed.
  prune(workspaceId, nodeId, limit, openSeq) {
    if (limit === null || limit === undefined) return;
    const finished = this.sequences(workspaceId, nodeId).filter((seq) => seq !== openSeq);
    const dir = this.dir(workspaceId, nodeId);
    for (const seq of finished.slice(0, Math.max(0, finished.length - limit))) {
      removeFile(path.join(dir, `${String(seq).padStart(12, '0')}.json`));
    }
  }
}

module.exports = { History };
