'use strict';
// The workspace's node index on disk and its log, the import packs, and the snapshot's node list
// taken from the index at a start (mixed into Workspace; see store.cjs for the files' layout).

const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const layout = require('./layout.cjs');
const {
  writeFileAtomic,
  writeFileAtomicAsync,
  writeTempAsync,
  tempPathFor,
  removeFile,
  ensureDir,
  fsyncDir,
  fsyncDirAsync,
  readAt,
} = require('./fsatomic.cjs');
const { wireNode, isText } = require('./wire.cjs');
const {
  WIRE_BUCKETS,
  EMPTY,
  COMMA,
  bucketOf,
  GROUP_BUCKETS,
  bytesTogether,
  leaveHome,
  normaliseRecord,
  normalised,
} = require('./noderecord.cjs');

class NodeIndexPart {
  // Adds the ids to the node index's log, in one durable append, while the index is on disk;
  // with `pack`, as new nodes an import writes in that pack.
  logIds(ids, pack = null) {
    if (this.indexWriting !== null) for (const id of ids) if (!this.indexWriting.has(id)) this.indexWriting.set(id, pack);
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
    // A first import's index is ended off the main thread (finishImportIndex). While a start
    // still reads the nodes (deferred), the index on disk with its log holds them all.
    if (this.savingIndex || this.importIndex !== null || this.writesInFlight > 0 || this.pending || this.importUnfinished || this.deferred) return this.indexOnDisk;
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
  // answered meanwhile. It is the index of the nodes as they were when it began; the nodes written
  // since are logged beside it: with an index on disk before, in that one's log, which stays;
  // without, in a new log (putIndexInPlace).
  async saveNodeIndexAsync({ compact = Infinity } = {}) {
    if (this.indexOnDisk && this.indexLogged.size < compact) return true;
    // A change logged before the call but not yet installed would be in neither the index nor
    // its log; while a start still reads the nodes, the index on disk with its log holds them all.
    if (this.savingIndex || this.writesInFlight > 0 || this.pending || this.importUnfinished || this.deferred) return this.indexOnDisk;
    if (this.importIndex !== null) return this.finishImportIndex();
    this.savingIndex = true;
    const since = (this.indexWriting = new Map());
    const before = this.indexOnDisk;
    let temp = null;
    try {
      ensureDir(path.join(this.dir, 'nodes'));
      // A new index in place of one on disk is given up when the core ends before it is made:
      // that one and its log stand for every node.
      const { wirePieces, indexPieces, token } = await this.indexPayloadInSteps(INDEX_LINES_AT_A_TIME, () => before && this.ending);
      await writeFileAtomicAsync(this.nodeWirePath, wirePieces);
      if (before) {
        await writeFileAtomicAsync(this.nodeIndexPath, indexPieces);
        await fsyncDirAsync(this.dir);
        // With nothing written since, the log's changes are all in the new index; else it stays
        // with it, naming every change since the one before.
        if (since.size === 0) {
          removeFile(this.nodeIndexLogPath);
          this.indexLogged = new Set();
        }
        this.indexToken = token;
        this.indexOldLayout = false;
      } else {
        temp = await writeTempAsync(this.nodeIndexPath, indexPieces);
        await this.putIndexInPlace(temp, token, since);
        temp = null;
      }
    } catch {
      // Tried again later; an index not taken for current is never trusted (its stamp differs).
      if (temp !== null) fs.rmSync(temp, { force: true });
    } finally {
      this.savingIndex = false;
      this.indexWriting = null;
    }
    return this.indexOnDisk;
  }

  // Puts the index written and synced in `temp` in place where there was none. The nodes written
  // since its nodes were taken (`since`) are logged first, durably: a crash between leaves a log
  // without an index, which a start ignores. Throws, with nothing in place, when that fails.
  async putIndexInPlace(temp, token, since) {
    let logWritten = false;
    try {
      if (since.size > 0) {
        logWritten = true;
        writeFileAtomic(this.nodeIndexLogPath, [...since].map(([id, pack]) => `${JSON.stringify(pack === null ? id : [id, pack])}\n`).join(''));
      }
      fs.renameSync(temp, this.nodeIndexPath);
    } catch (error) {
      if (logWritten) removeFileQuietly(this.nodeIndexLogPath);
      throw error;
    }
    this.indexOnDisk = true;
    this.indexToken = token;
    this.indexLogged = new Set(since.keys());
    this.indexOldLayout = false;
    // Durable before anything relies on it; a crash before leaves none.
    await fsyncDirAsync(this.dir);
  }

  // A first import into an empty workspace writes the node index as it goes: each batch's lines,
  // as it is installed, go into a temporary file behind room left for the head, which is written
  // once the import has ended (finishImportIndex), so that what is left to write then, before a
  // stop or a kill, is the head and the snapshot's text. The nodes written otherwise meanwhile,
  // and those changed after their lines, are logged beside it.
  beginImportIndex() {
    if (this.indexOnDisk || this.savingIndex || this.importIndex !== null || this.nodes.size > 0) return;
    const temp = tempPathFor(this.nodeIndexPath);
    const session = { temp, handle: null, at: IMPORT_INDEX_HEAD_ROOM, lines: 0, unsynced: 0, failed: false, writes: null };
    session.writes = fs.promises.open(temp, 'wx', 0o600).then((handle) => (session.handle = handle), () => (session.failed = true));
    this.importIndex = session;
    this.indexWriting = new Map();
  }

  // The lines of records just installed by an import, for beginImportIndex.
  addToImportIndex(records) {
    const session = this.importIndex;
    if (session === null || session.failed) return;
    const lines = [];
    for (const record of records) {
      lines.push(indexLine(record));
      this.indexWriting.delete(record.id);
    }
    const bytes = Buffer.from(`${session.lines > 0 ? ',\n' : ''}${lines.join(',\n')}`, 'utf8');
    session.lines += lines.length;
    const at = session.at;
    session.at += bytes.length;
    session.writes = session.writes.then(async () => {
      if (session.failed) return;
      try {
        await session.handle.write(bytes, 0, bytes.length, at);
        // Synced as it goes, so that what is left to sync at its end is little; so are the
        // search index's texts, which the description written after it syncs.
        session.unsynced += bytes.length;
        if (session.unsynced >= IMPORT_INDEX_SYNC_BYTES) {
          session.unsynced = 0;
          await session.handle.datasync();
          for (const fd of this.searchIndex.texts.fds ?? []) await new Promise((resolve) => fs.fdatasync(fd, resolve));
        }
      } catch {
        session.failed = true;
      }
    });
  }

  // An import that failed: its index goes (one a stop cut short goes at the next start).
  dropImportIndex() {
    const session = this.importIndex;
    if (session === null) return Promise.resolve();
    this.importIndex = null;
    this.indexWriting = null;
    return session.writes.then(async () => {
      await session.handle?.close().catch(() => {});
      await fs.promises.rm(session.temp, { force: true });
    });
  }

  // Ends the index beginImportIndex began: its head, for the nodes and snapshot text as they are
  // now, in the room left for it, then the snapshot's text, and the index put in place with the
  // nodes changed since their lines logged beside it. An index whose head doesn't fit is written
  // whole instead.
  async finishImportIndex() {
    const session = this.importIndex;
    this.importIndex = null;
    this.savingIndex = true;
    const since = this.indexWriting;
    let temp = session.temp;
    let whole = false;
    try {
      await session.writes;
      if (session.failed) throw new Error('not written');
      ensureDir(path.join(this.dir, 'nodes'));
      const { parts, buckets } = this.wireParts();
      const { token, head } = this.payloadHead(buckets);
      const lead = head.slice(0, -(NODES_KEY.length + 1));
      const room = IMPORT_INDEX_HEAD_ROOM - NODES_KEY.length - 1 - Buffer.byteLength(lead);
      if (room < 0) {
        whole = true;
        throw new Error('no room');
      }
      // White space before the nodes' key: the head reads as it would without it.
      const headBytes = Buffer.from(`${lead}${' '.repeat(room)}${NODES_KEY}\n`, 'utf8');
      const end = Buffer.from('\n]}');
      await session.handle.write(headBytes, 0, headBytes.length, 0);
      await session.handle.write(end, 0, end.length, session.at);
      await session.handle.sync();
      await session.handle.close();
      session.handle = null;
      await writeFileAtomicAsync(this.nodeWirePath, [Buffer.from(`${token}\n`), ...parts]);
      await this.putIndexInPlace(temp, token, since);
      temp = null;
    } catch {
      // Written whole later (saveNodeIndexAsync).
    } finally {
      await session.handle?.close().catch(() => {});
      if (temp !== null) fs.rmSync(temp, { force: true });
      this.savingIndex = false;
      this.indexWriting = null;
    }
    if (whole) return this.saveNodeIndexAsync();
    return this.indexOnDisk;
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
  // `givenUp()` ends it between two slices with an error.
  async indexPayloadInSteps(sliceNodes = INDEX_LINES_AT_A_TIME, givenUp = () => false) {
    const records = [...this.nodes.values()];
    const { parts, buckets } = this.wireParts();
    const { token, head } = this.payloadHead(buckets);
    const indexPieces = [Buffer.from(head, 'utf8')];
    for (let at = 0; at < records.length; at += sliceNodes) {
      if (at > 0) await new Promise((resolve) => setImmediate(resolve));
      if (givenUp()) throw new Error('given up');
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
      leaveHome(bucket);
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
        leaveHome(bucket);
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
    const encoded = [];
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
      encoded.push([bucket, ids.map((id) => texts.get(id)).join(',')]);
    }
    const bytes = bytesTogether(encoded.map(([, text]) => text));
    encoded.forEach(([bucket], at) => {
      leaveHome(bucket);
      bucket.bytes = bytes[at];
    });
    this.deferred.watch = watch.sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
    this.wire = null;
    return true;
  }

  // The snapshot's node text as a new workspace has it: none.
  clearWire() {
    this.buckets = Array.from({ length: WIRE_BUCKETS }, () => ({ ids: [], bytes: EMPTY, home: null }));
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
// Records made from parsed entries, installed or looked through at a time: some 20 ms at 250,000
// nodes, so that a page opened meanwhile is read soon.
const RECORDS_AT_A_TIME = 5000;
// The node index's lines made between two turns of the loop when it is written off the main
// thread (about 10 ms).
const INDEX_LINES_AT_A_TIME = 2000;
// The room a first import's index leaves for its head (beginImportIndex): the snapshot text's
// 4,096 bucket lengths and the attached folders.
const IMPORT_INDEX_HEAD_ROOM = 256 * 1024;
// How much of it is written between two syncs while the import goes on.
const IMPORT_INDEX_SYNC_BYTES = 8 * 1024 * 1024;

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

function removeFileQuietly(file) {
  try {
    removeFile(file);
  } catch {
    // A log without its index is never read.
  }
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

module.exports = {
  NodeIndexPart,
  quickIndexHead,
  loggedRecord,
  indexEntry,
  ownRecord,
  peekBody,
  unreadBodyOf,
  unreadRecord,
  indexedRecords,
  indexedRecordsInSteps,
  readOrNull,
  RECORDS_AT_A_TIME,
  sameIds,
  indexBeforeSettling,
  indexRecordsOf,
  idOfName,
  compactPacks,
};
