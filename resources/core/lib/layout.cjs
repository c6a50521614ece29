'use strict';
// Where page files live. A page's file is in the folder of its parent page, and that folder is
// named after the parent's file: "Alpha.md" holds Alpha's text, "Alpha/" its children's files,
// as an import reads a folder. A page an import made for a subfolder, without a file of its own,
// names its folder by `importedDir`. A trashed page's file waits in the core's trash folder
// (core/workspaces/<id>/trash/<node>/<name>) until the page comes back.
//
// A change that moves files (a move, trash, restore or rename of a page with its subtree) is
// planned whole first: the records it commits and one step per file. The plan is written to
// layout.json before any file is touched, then each step is carried out; a step is a hard link
// and an unlink, or an exclusive create, and can be carried out again, so a plan found at start
// is completed. Files are never replaced: a name taken meanwhile gets the next free one.

const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { exists, writeFileAtomic, createFileExclusive, removeFile, ensureDir, fsyncDir, removeStrayTemps } = require('./fsatomic.cjs');
const { fileBaseFor, nameFitsBase, hashText } = require('./files.cjs');
const { reach } = require('./crashpoints.cjs');
const { isText } = require('./wire.cjs');
const { keepEdit } = require('./conflicts.cjs');

const EDITABLE_KINDS = new Set(['page', 'note']);
const MAX_COPIES = 10000;

const hashBytes = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

// The path without ".md" of a page's file, or the folder an import made the page for.
function stemOf(record) {
  if (isText(record.file) && /\.md$/i.test(record.file)) return record.file.slice(0, -3);
  if (isText(record.importedDir)) return record.importedDir;
  return null;
}

const join = (dir, name) => (dir === '.' ? name : `${dir}/${name}`);
const copyName = (base, copy) => (copy === 1 ? base : `${base} ${copy}`);

function layoutPath(ws) {
  return path.join(ws.dir, 'layout.json');
}

function trashDir(ws) {
  return path.join(ws.dir, 'trash');
}

// The absolute path of a place {area: "folder" | "trash", rel}.
function absoluteOf(ws, place) {
  if (place.area === 'trash') {
    const parts = place.rel.split('/');
    if (parts.length !== 2 || parts.some((p) => p === '' || p === '.' || p === '..')) throw new Error('bad trash path');
    return path.join(trashDir(ws), ...parts);
  }
  return ws.folder.resolve(place.rel);
}

// The bytes of a plain file at `abs`, or null.
function bytesAt(abs) {
  try {
    if (!fs.lstatSync(abs).isFile()) return null;
    return fs.readFileSync(abs);
  } catch {
    return null;
  }
}

// Creates the directories of `relDir` in the workspace folder that are missing; a step through
// a link or a file is refused, so nothing is ever written outside the folder. With `later`, the
// folders that gained an entry are added to it for the caller to sync, else each is synced now.
function makeFolderDirs(ws, relDir, later = null) {
  if (relDir === '.') return;
  let abs = ws.folder.root;
  for (const part of relDir.split('/')) {
    if (part === '' || part === '.' || part === '..') throw new Error('bad relative path');
    abs = path.join(abs, part);
    let stat = null;
    try {
      stat = fs.lstatSync(abs);
    } catch (error) {
      if (error.code !== 'ENOENT') throw error;
    }
    if (stat === null) {
      try {
        fs.mkdirSync(abs, { mode: 0o755 });
        if (later) later.add(path.dirname(abs));
        else fsyncDir(path.dirname(abs));
      } catch (error) {
        if (error.code !== 'EEXIST') throw error;
      }
      stat = fs.lstatSync(abs);
    }
    if (!stat.isDirectory()) throw new Error('not a directory');
  }
}

// Plans where the files of changed pages and their subtrees go. `overlay` holds the changed
// records (copies); records of pages whose file moves are copied into it as needed.
class Planner {
  constructor(ws, overlay, { noteEdit = () => {} } = {}) {
    this.ws = ws;
    this.overlay = overlay;
    this.noteEdit = noteEdit;
    this.steps = [];
    this.stems = new Map();
    this.takenSet = null;
    this.childMap = null;
    this.seen = new Set();
    // Folder (stem) -> the page that has it, among the pages placed.
    this.stemOwner = new Map();
  }

  get(id) {
    return this.overlay.get(id) ?? this.ws.nodes.get(id);
  }

  own(id) {
    let record = this.overlay.get(id);
    if (!record) {
      record = { ...this.ws.nodes.get(id) };
      this.overlay.set(id, record);
    }
    return record;
  }

  // Files other pages use or will use, the files of disk edits, and the names of the files
  // folder pages will have beside their folders.
  get taken() {
    this.takenSet ??= this.ws.namesTaken(null);
    return this.takenSet;
  }

  // The children of a page as the overlay changes them: the workspace's, less those the overlay
  // moves elsewhere, and those it moves here (own() copies a record without moving it).
  children(id) {
    if (id === null) return [];
    if (this.childMap === null) {
      this.childMap = new Map();
      for (const record of this.overlay.values()) {
        if (record.parent_id === null || this.ws.nodes.get(record.id)?.parent_id === record.parent_id) continue;
        if (!this.childMap.has(record.parent_id)) this.childMap.set(record.parent_id, []);
        this.childMap.get(record.parent_id).push(record.id);
      }
    }
    const children = [];
    for (const child of this.ws.childIds.get(id) ?? []) {
      if ((this.overlay.get(child)?.parent_id ?? id) === id) children.push(child);
    }
    children.push(...(this.childMap.get(id) ?? []));
    return children;
  }

  // The folder (relative, "." for the top) that holds the files of a page's children.
  folderOf(parentId) {
    if (parentId === null) return '.';
    if (this.stems.has(parentId)) return this.stems.get(parentId);
    const parent = this.get(parentId);
    if (!parent || !EDITABLE_KINDS.has(parent.kind) || parent.deleted !== 0) return '.';
    const stem = stemOf(parent);
    const folder = stem ?? join(this.folderOf(parent.parent_id), fileBaseFor(parent.title));
    this.stems.set(parentId, folder);
    return folder;
  }

  free(rel, ownFile) {
    if (this.stemOwner.has(rel.slice(0, -3))) return false;
    return rel === ownFile || (!this.taken.has(rel) && !exists(this.ws.folder.resolve(rel)));
  }

  // A file name in `dir` for `record`: its present name when `keep` and free there, else the
  // first free name its title gives.
  nameIn(dir, record, keep) {
    const present = isText(record.file) ? path.posix.basename(record.file) : isText(record.trashFile) ? path.posix.basename(record.trashFile) : null;
    if (keep && present !== null && this.free(join(dir, present), record.file)) return join(dir, present);
    const base = fileBaseFor(record.title);
    for (let copy = 1; copy <= MAX_COPIES; copy++) {
      const rel = join(dir, `${copyName(base, copy)}.md`);
      if (this.free(rel, record.file)) return rel;
    }
    throw Object.assign(new Error('no free file name'), { stage: 'file' });
  }

  // Puts the page `rootId` and everything below it where the outline says. With `retitled`, the
  // root takes a name from its new title unless its present one still fits it.
  placeTree(rootId, { retitled = false } = {}) {
    const stack = [rootId];
    const { seen } = this;
    while (stack.length > 0) {
      const id = stack.pop();
      if (seen.has(id)) continue;
      seen.add(id);
      const record = this.get(id);
      if (!record || !EDITABLE_KINDS.has(record.kind)) continue;
      this.placeOne(record, retitled && id === rootId);
      for (const child of this.children(id)) stack.push(child);
    }
  }

  placeOne(record, retitled) {
    const { id } = record;
    if (record.deleted !== 0) {
      if (isText(record.file)) {
        this.step(id, { area: 'folder', rel: record.file }, { area: 'trash', rel: `${encodeURIComponent(id)}/${path.posix.basename(record.file)}` });
      }
      return;
    }
    const dir = this.folderOf(record.parent_id);
    const fits = (name) => nameFitsBase(name, fileBaseFor(record.title));
    // Two pages never share a folder: the second one placed takes another name.
    const stemFree = (stem) => (this.stemOwner.get(stem) ?? id) === id;
    if (isText(record.file)) {
      const name = path.posix.basename(record.file);
      if (path.posix.dirname(record.file) === dir && (!retitled || fits(name)) && stemFree(record.file.slice(0, -3))) {
        this.stems.set(id, record.file.slice(0, -3));
        this.stemOwner.set(record.file.slice(0, -3), id);
        this.taken.add(record.file);
        return;
      }
      const target = this.nameIn(dir, record, !retitled || fits(name));
      this.claim(id, target);
      this.step(id, { area: 'folder', rel: record.file }, { area: 'folder', rel: target });
      return;
    }
    if (isText(record.trashFile)) {
      // Its name from before, unless the page was renamed in the trash.
      const target = this.nameIn(dir, record, fits(path.posix.basename(record.trashFile)));
      this.claim(id, target);
      this.step(id, { area: 'trash', rel: record.trashFile }, { area: 'folder', rel: target });
      return;
    }
    if (isText(record.importedDir)) {
      // A folder page without a file: its folder follows it, under a name no page file takes.
      const name = path.posix.basename(record.importedDir);
      let stem = record.importedDir;
      if (path.posix.dirname(stem) !== dir || (retitled && name !== fileBaseFor(record.title)) || !stemFree(stem)) {
        const base = retitled ? fileBaseFor(record.title) : name;
        stem = null;
        for (let copy = 1; copy <= MAX_COPIES && stem === null; copy++) {
          const candidate = join(dir, copyName(base, copy));
          if (this.free(`${candidate}.md`, undefined) && !exists(this.ws.folder.resolve(candidate)) && stemFree(candidate)) stem = candidate;
        }
        if (stem === null) throw Object.assign(new Error('no free folder name'), { stage: 'file' });
        this.own(id).importedDir = stem;
        this.taken.add(`${stem}.md`);
      }
      this.stems.set(id, stem);
      this.stemOwner.set(stem, id);
      return;
    }
    this.stems.set(id, join(dir, fileBaseFor(record.title)));
  }

  claim(id, target) {
    this.taken.add(target);
    this.stems.set(id, target.slice(0, -3));
    this.stemOwner.set(target.slice(0, -3), id);
    const record = this.get(id);
    if (isText(record.importedDir)) this.own(id).importedDir = target.slice(0, -3);
  }

  // One file step. A file that holds what the core wrote (or the page's text) moves; one the
  // user edited stays where it is as a disk edit, and the page gets a new file with its text.
  step(id, from, to) {
    const record = this.own(id);
    const bytes = bytesAt(absoluteOf(this.ws, from));
    const known = bytes === null ? null : hashBytes(bytes);
    const bodyDigest = hashText(record.body);
    const ours = known !== null && (known === record.fileHash || known === bodyDigest);
    // A trashed page saved since: its file in the trash is out of date and goes.
    if (known !== null && !ours && from.area !== 'trash') this.noteEdit(record);
    this.steps.push({ id, from, to, digest: ours ? known : bodyDigest, write: !ours });
    if (to.area === 'folder') {
      record.file = to.rel;
      delete record.trashFile;
    } else {
      record.trashFile = to.rel;
      delete record.file;
    }
  }
}

// Carries out one step; answers the place the file ended at (another free name when the target
// was taken meanwhile). Every part can run again after a crash. A file linked at its new place
// leaves its old one only once that place is durable: the folders to sync go into
// `later.dirs`, the old places into `later.removals`, for carry to finish all steps together.
function perform(ws, step, record, later) {
  let to = step.to;
  let dst = absoluteOf(ws, to);
  const src = step.from ? absoluteOf(ws, step.from) : null;
  const holds = (abs) => {
    const bytes = bytesAt(abs);
    return bytes !== null && hashBytes(bytes) === step.digest;
  };
  const dropSource = () => {
    if (src !== null && !step.write && src !== dst && holds(src)) removeFile(src);
  };
  if (!holds(dst) && exists(dst)) {
    if (to.area === 'trash') {
      removeFile(dst);
    } else {
      const dir = path.posix.dirname(to.rel);
      const base = fileBaseFor(record.title);
      const taken = ws.filesTaken(record.id);
      to = null;
      for (let copy = 1; copy <= MAX_COPIES && to === null; copy++) {
        const rel = join(dir, `${copyName(base, copy)}.md`);
        const abs = ws.folder.resolve(rel);
        if (holds(abs) || (!taken.has(rel) && !exists(abs))) to = { area: 'folder', rel };
      }
      if (to === null) throw Object.assign(new Error('no free file name'), { stage: 'file' });
      dst = absoluteOf(ws, to);
    }
  }
  if (holds(dst)) {
    dropSource();
    return to;
  }
  if (to.area === 'folder') makeFolderDirs(ws, path.posix.dirname(to.rel), later.dirs);
  else ensureDir(path.dirname(dst));
  const moving = src !== null && !step.write && holds(src);
  if (moving) {
    try {
      fs.linkSync(src, dst);
      later.dirs.add(path.dirname(dst));
    } catch (error) {
      if (!['EXDEV', 'EPERM', 'ENOTSUP', 'EOPNOTSUPP', 'ENOSYS', 'EMLINK'].includes(error.code)) throw error;
      // Another file system (the trash beside a workspace on another disk): a copy appears whole.
      createFileExclusive(dst, fs.readFileSync(src), { mode: fs.statSync(src).mode & 0o777 });
    }
    reach('fileMoved');
    later.removals.push(src);
  } else {
    createFileExclusive(dst, record.body, { mode: 0o644 });
    if (src !== null && step.from.area === 'trash') removeFile(src);
  }
  return to;
}

// Removes the directories files left, when nothing else is in them, up to the workspace folder.
function tidy(ws, steps) {
  for (const step of steps) {
    if (!step.from) continue;
    try {
      if (step.from.area === 'trash') {
        fs.rmdirSync(path.dirname(absoluteOf(ws, step.from)));
        continue;
      }
      let rel = path.posix.dirname(step.from.rel);
      while (rel !== '.') {
        fs.rmdirSync(ws.folder.resolve(rel));
        rel = path.posix.dirname(rel);
      }
    } catch {
      // Not empty, or gone already.
    }
  }
}

// Carries out a written plan: every step, the history entry, the records, then forgets it. The
// files of all steps are linked at their new places, those places synced (a folder once however
// many files it gained), and only then the old places removed and synced.
function carry(ws, plan) {
  const records = new Map(plan.records.map((record) => [record.id, record]));
  const later = { dirs: new Set(), removals: [] };
  for (const step of plan.steps) {
    const record = records.get(step.id);
    if (!record) continue;
    const to = perform(ws, step, record, later);
    if (to.area === 'folder') {
      record.file = to.rel;
      delete record.trashFile;
    } else {
      record.trashFile = to.rel;
      delete record.file;
    }
    record.fileHash = step.digest;
  }
  for (const dir of later.dirs) fsyncDir(dir);
  const emptied = new Set();
  for (const src of later.removals) {
    removeFile(src, { syncDir: false });
    emptied.add(path.dirname(src));
  }
  for (const dir of emptied) fsyncDir(dir);
  reach('filesPlaced');
  const history = plan.history;
  if (history && Number.isSafeInteger(history.seq) && history.entry) {
    ws.store.history.write(ws.id, history.nodeId, history.seq, history.entry);
  }
  ws.commit([...records.values()]);
  removeFile(layoutPath(ws));
  ws.layoutPending = null;
  tidy(ws, plan.steps);
}

// Makes the changed `records` durable with the files of `roots` (ids) and their subtrees where the
// outline puts them. `retitled` names a root whose title changed; `history` is {nodeId, seq,
// entry}. Throws with `stage` "file" or "store" when it fails; nothing has changed then, unless
// the plan could not be undone either, in which case it is completed before the next change.
function relocate(ws, records, roots, { retitled = null, history = null, noteEdit } = {}) {
  settleLayout(ws);
  const overlay = new Map(records.map((record) => [record.id, record]));
  const planner = new Planner(ws, overlay, { noteEdit });
  for (const id of roots) planner.placeTree(id, { retitled: id === retitled });
  if (planner.steps.length === 0) {
    if (history) ws.store.history.write(ws.id, history.nodeId, history.seq, history.entry);
    ws.commit([...overlay.values()]);
    return;
  }
  runPlan(ws, { records: [...overlay.values()], steps: planner.steps, history });
}

function runPlan(ws, plan) {
  try {
    ensureDir(ws.dir);
    writeFileAtomic(layoutPath(ws), JSON.stringify(plan));
  } catch (error) {
    throw Object.assign(error, { stage: 'store' });
  }
  reach('layoutNoted');
  try {
    carry(ws, plan);
  } catch (error) {
    undo(ws, plan);
    throw Object.assign(error, { stage: error.stage ?? 'file' });
  }
}

// Puts back the files of a plan that failed before its records were committed, and forgets the
// plan; when that fails too, the plan is completed before the next change.
function undo(ws, plan) {
  const committed = plan.records.every((record) => ws.nodes.get(record.id)?.revision === record.revision
    && ws.nodes.get(record.id)?.file === record.file);
  if (committed) {
    ws.layoutPending = plan;
    return;
  }
  try {
    for (const step of [...plan.steps].reverse()) {
      const src = step.from ? absoluteOf(ws, step.from) : null;
      const dst = absoluteOf(ws, step.to);
      const bytes = bytesAt(dst);
      if (bytes === null || hashBytes(bytes) !== step.digest) continue;
      if (!step.write && src !== null && !exists(src)) {
        fs.linkSync(dst, src);
        fsyncDir(path.dirname(src));
      }
      removeFile(dst);
    }
    removeFile(layoutPath(ws));
    ws.layoutPending = null;
  } catch {
    ws.layoutPending = plan;
  }
}

// A plan left by a crash or a failure is completed.
function settleLayout(ws) {
  let plan = ws.layoutPending ?? null;
  if (plan === null) {
    try {
      plan = JSON.parse(fs.readFileSync(layoutPath(ws), 'utf8'));
    } catch (error) {
      if (error.code === 'ENOENT') return;
      // A plan that cannot be read was never written whole: no file was touched.
      removeFile(layoutPath(ws));
      return;
    }
  }
  try {
    if (!plan || !Array.isArray(plan.records) || !Array.isArray(plan.steps)) {
      removeFile(layoutPath(ws));
      ws.layoutPending = null;
      return;
    }
    carry(ws, plan);
  } catch (error) {
    ws.layoutPending = plan;
    throw Object.assign(error, { stage: 'store' });
  }
}

// Once per workspace: pages whose files are out of place (made before files followed the
// outline) are moved where the outline puts them, trashed pages' files to the trash.
function arrangeOnce(ws) {
  const marker = path.join(ws.dir, 'layout-arranged');
  // Not while the first import goes on, nor while the workspace folder is away.
  if (fs.existsSync(marker) || ws.importUnfinished || !fs.existsSync(ws.path)) return 0;
  const planner = new Planner(ws, new Map(), { noteEdit: (record) => keepEdit(ws, ws.nodes.get(record.id)) });
  const roots = [];
  for (const record of ws.nodes.values()) {
    if (!EDITABLE_KINDS.has(record.kind)) continue;
    const parent = record.parent_id === null ? undefined : ws.nodes.get(record.parent_id);
    if (!parent || !EDITABLE_KINDS.has(parent.kind)) roots.push(record);
    else if (record.deleted !== 0 && isText(record.file)) roots.push(record);
  }
  roots.sort((a, b) => a.position - b.position || (a.id < b.id ? -1 : 1));
  for (const record of roots) planner.placeTree(record.id);
  if (planner.steps.length > 0) runPlan(ws, { records: [...planner.overlay.values()], steps: planner.steps, history: null });
  markArranged(ws);
  return planner.steps.length;
}

// The workspace's files are where the outline puts them: arrangeOnce has nothing to do.
function markArranged(ws) {
  // An empty marker: there or not, nothing to write atomically.
  ensureDir(ws.dir);
  fs.closeSync(fs.openSync(path.join(ws.dir, 'layout-arranged'), 'a', 0o600));
  fsyncDir(ws.dir);
}

// The trash folders of trashed pages, for the start's look for stray temporary files.
function removeTrashTemps(ws) {
  for (const record of ws.nodes.values()) {
    if (isText(record.trashFile)) removeStrayTemps(path.join(trashDir(ws), path.posix.dirname(record.trashFile)));
  }
}

// The folder a new page under `parentId` gets its file in.
function folderForNew(ws, parentId) {
  return new Planner(ws, new Map()).folderOf(parentId);
}

module.exports = { relocate, settleLayout, arrangeOnce, markArranged, folderForNew, removeTrashTemps, makeFolderDirs, layoutPath, stemOf, Planner, runPlan };
