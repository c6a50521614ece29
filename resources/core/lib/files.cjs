'use strict';
// Page files in the user's workspace folder. Titles become file names here, so every name is
// sanitised, every path is checked to stay inside the folder, and a file is only ever replaced
// when its content is what this core last wrote to it: anything else belongs to the user.

const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { exists, writeFileAtomic, createFileExclusive, removeFile } = require('./fsatomic.cjs');
const { readableEntries } = require('./foreignnames.cjs');

const MAX_NAME_BYTES = 200;
const MAX_IMPORT_BYTES = 16 * 1024 * 1024;
const MAX_COPIES = 10000;

// A save hashes its text at several steps; a long text's digest is kept for the next ask.
let lastHashed = { text: '', digest: null };

function hashText(text) {
  if (lastHashed.digest !== null && lastHashed.text === text) return lastHashed.digest;
  const digest = crypto.createHash('sha256').update(text, 'utf8').digest('hex');
  if (text.length >= 64 * 1024) lastHashed = { text, digest };
  return digest;
}

function hashBytes(bytes) {
  return crypto.createHash('sha256').update(bytes).digest('hex');
}

const isSpace = (ch) => /\s/.test(ch);

// A file name (without ".md") for a title: no separators or control characters, not hidden, not
// "." or "..", short enough for any Linux file system once a copy number and ".md" are added.
// Every step is linear in the title's length: titles come from outside.
function fileBaseFor(title) {
  const text = String(title ?? '')
    .normalize('NFC')
    .replace(/[\u0000-\u001f\u007f\u2028\u2029]/g, ' ')
    .replace(/[/\\]/g, '-');
  // Whitespace runs become one space; leading dots and spaces go; the name stops at the byte limit.
  let name = '';
  let bytes = 0;
  let space = false;
  for (const ch of text) {
    if (isSpace(ch)) {
      space = name !== '';
      continue;
    }
    if (name === '' && ch === '.') continue;
    const piece = space ? ` ${ch}` : ch;
    space = false;
    const size = Buffer.byteLength(piece, 'utf8');
    if (bytes + size > MAX_NAME_BYTES) break;
    name += piece;
    bytes += size;
  }
  let end = name.length;
  while (end > 0 && (name[end - 1] === '.' || isSpace(name[end - 1]))) end--;
  name = name.slice(0, end);
  return name === '' ? 'Untitled' : name;
}

function candidateName(base, copy) {
  return copy === 1 ? `${base}.md` : `${base} ${copy}.md`;
}

// Whether `fileName` is the name (or a numbered copy name) that fileBaseFor gives for `base`.
function nameFitsBase(fileName, base) {
  if (!/\.md$/i.test(fileName)) return false;
  const stem = fileName.slice(0, -3);
  if (stem === base) return true;
  const match = / (\d+)$/.exec(stem);
  return match !== null && stem.slice(0, match.index) === base && Number(match[1]) >= 2;
}

class WorkspaceFolder {
  constructor(root) {
    this.root = root;
  }

  // Absolute path of a workspace-relative file, refusing anything that leaves the folder.
  resolve(rel) {
    if (typeof rel !== 'string' || rel === '' || path.isAbsolute(rel)) throw new Error('bad relative path');
    const parts = rel.split('/');
    if (parts.some((part) => part === '' || part === '.' || part === '..')) throw new Error('bad relative path');
    return path.join(this.root, ...parts);
  }

  // A directory inside the folder that really is inside it (no link leading elsewhere).
  checkedDir(relDir) {
    // The system's realpath: one call, where the JavaScript one looks at every part of the path,
    // and a look for disk edits asks this for every page.
    const rootReal = fs.realpathSync.native(this.root);
    if (relDir === '.' || relDir === '') return this.root;
    const abs = this.resolve(relDir);
    const real = fs.realpathSync.native(abs);
    if (real !== rootReal && !real.startsWith(rootReal + path.sep)) throw new Error('directory leaves the workspace');
    if (!fs.statSync(real).isDirectory()) throw new Error('not a directory');
    return abs;
  }

  // "missing", "ours" (its content is what we last wrote, or already `body`) or "foreign". A file
  // reached through a directory that leads out of the folder is never ours.
  stateOf(rel, knownHash, body) {
    let abs;
    try {
      abs = this.resolve(rel);
      this.checkedDir(path.posix.dirname(rel));
    } catch {
      return 'foreign';
    }
    let stat;
    try {
      stat = fs.lstatSync(abs);
    } catch (error) {
      if (error.code === 'ENOENT') return 'missing';
      return 'foreign';
    }
    if (!stat.isFile()) return 'foreign';
    let bytes;
    try {
      bytes = fs.readFileSync(abs);
    } catch {
      return 'foreign';
    }
    const hash = hashBytes(bytes);
    if (hash === knownHash || (body !== undefined && hash === hashText(body))) return 'ours';
    return 'foreign';
  }

  // Creates a new file for `title` in `relDir` (the folder's top when that directory is gone or
  // unsafe, unless `exactDir`), never replacing an existing file nor taking a name in `taken` (a
  // Set, or a function that makes one: it is only needed here). `beforeWrite(rel)` runs before
  // each attempt.
  create(relDir, title, body, taken, beforeWrite = () => {}, base = fileBaseFor(title), { exactDir = false } = {}) {
    if (typeof taken === 'function') taken = taken();
    let dirAbs;
    let dirRel = relDir;
    try {
      dirAbs = this.checkedDir(relDir);
    } catch (error) {
      // A page's file belongs in its parent's folder: never anywhere else.
      if (exactDir) throw error;
      dirRel = '.';
      dirAbs = this.checkedDir('.');
    }
    for (let copy = 1; copy <= MAX_COPIES; copy++) {
      const name = candidateName(base, copy);
      const rel = dirRel === '.' ? name : `${dirRel}/${name}`;
      if (taken.has(rel) || exists(path.join(dirAbs, name))) continue;
      beforeWrite(rel);
      try {
        createFileExclusive(path.join(dirAbs, name), body, { mode: 0o644 });
      } catch (error) {
        if (error.code === 'EEXIST') continue;
        throw error;
      }
      return rel;
    }
    throw new Error('no free file name');
  }

  // Writes `body` as the file of a page. `current` is the page's file (or undefined), `knownHash`
  // the hash of what was last written there, `title` the page's title, `retitled` whether the
  // title just changed (only then does the file take a new name) and `taken` the files of the
  // workspace's other nodes. `beforeWrite(rel)` runs before anything is written to `rel`, so the
  // caller can note what is about to change. Returns the page's file and the hash of what it now
  // holds; a file the page leaves is not removed here (see removeIfHolds).
  place({ current, knownHash, title, body, taken, retitled = false, beforeWrite = () => {}, dir, base, exactDir = false }) {
    const hash = hashText(body);
    if (current && (!retitled || nameFitsBase(path.posix.basename(current), fileBaseFor(title)))) {
      const state = this.stateOf(current, knownHash, body);
      if (state === 'ours') {
        const abs = this.resolve(current);
        beforeWrite(current);
        writeFileAtomic(abs, body, { mode: fs.statSync(abs).mode & 0o777 });
        return { file: current, fileHash: hash };
      }
      if (state === 'missing') {
        beforeWrite(current);
        try {
          createFileExclusive(this.resolve(current), body, { mode: 0o644 });
          return { file: current, fileHash: hash };
        } catch {
          // Claimed meanwhile: fall through to a new name.
        }
      }
    }
    const where = current ? path.posix.dirname(current) : dir ?? '.';
    return { file: this.create(where, title, body, taken, beforeWrite, base ?? fileBaseFor(title), { exactDir: !current && exactDir }), fileHash: hash };
  }

  // The text of `rel` when it is a plain file inside the folder whose bytes have the hash
  // `digest`; null otherwise.
  textIfHolds(rel, digest) {
    try {
      const abs = this.resolve(rel);
      this.checkedDir(path.posix.dirname(rel));
      if (!fs.lstatSync(abs).isFile()) return null;
      const bytes = fs.readFileSync(abs);
      return hashBytes(bytes) === digest ? bytes.toString('utf8') : null;
    } catch {
      return null;
    }
  }

  // Removes `rel` when it still holds exactly what the core wrote there (hash `digest`).
  removeIfHolds(rel, digest) {
    if (this.textIfHolds(rel, digest) === null) return false;
    removeFile(this.resolve(rel));
    return true;
  }

  // The directories below the folder (relative, '.' for the top) that hold the given files and
  // are reached without passing a link, as absolute paths: where the core's page writes happen.
  ownDirectories(relFiles) {
    const dirs = new Set(['.']);
    for (const rel of relFiles) {
      // Most pages share their folder with others: one good path names it already. This runs at
      // every start, over every page.
      if (typeof rel === 'string' && dirs.has(path.posix.dirname(rel))) continue;
      try {
        this.resolve(rel);
        dirs.add(path.posix.dirname(rel));
      } catch {
        // Not a path inside the folder.
      }
    }
    const found = [];
    // Whether each directory on the way is a plain one, looked at once for all below it.
    const plainDirs = new Map();
    for (const rel of dirs) {
      let abs = this.root;
      let plain = true;
      for (const part of rel === '.' ? [] : rel.split('/')) {
        abs = path.join(abs, part);
        plain = plainDirs.get(abs);
        if (plain === undefined) {
          try {
            plain = fs.lstatSync(abs).isDirectory();
          } catch {
            plain = false;
          }
          plainDirs.set(abs, plain);
        }
        if (!plain) break;
      }
      if (plain) found.push(abs);
    }
    return found;
  }

  // Markdown files below the folder, as sorted relative paths. Hidden entries and symbolic links
  // are skipped: links could lead out of the folder, and hidden names are where temporary files go.
  listMarkdown() {
    const found = [];
    for (const batch of this.walkMarkdown()) found.push(...batch);
    return found.sort();
  }

  // The same, with `pause()` awaited after each directory, so a large folder does not hold up
  // everything else while it is listed.
  async listMarkdownPausing(pause) {
    const found = [];
    for (const batch of this.walkMarkdown()) {
      found.push(...batch);
      await pause();
    }
    return found.sort();
  }

  // The Markdown files of one directory after another.
  // Names that are not UTF-8 are renamed to readable ones first; `unreadableNames` counts, per
  // folder, those that could not be.
  *walkMarkdown() {
    this.unreadableNames = new Map();
    const stack = [['', 0]];
    while (stack.length > 0) {
      const [relDir, depth] = stack.pop();
      let entries;
      try {
        entries = readableEntries(relDir === '' ? this.root : path.join(this.root, relDir), relDir, this.unreadableNames);
      } catch {
        continue;
      }
      const files = [];
      for (const entry of entries) {
        if (entry.name.startsWith('.')) continue;
        const rel = relDir === '' ? entry.name : `${relDir}/${entry.name}`;
        if (entry.isDirectory()) {
          if (depth < 64) stack.push([rel, depth + 1]);
        } else if (entry.isFile() && /\.md$/i.test(entry.name)) files.push(rel);
      }
      yield files;
    }
  }

  // The text and hash of a Markdown file to import, or null when it is gone, not a plain file
  // or too large to be a page. Read off the main thread; the file is opened without following a
  // link or waiting on a pipe, and checked through that same handle.
  async readForImportAsync(rel) {
    let handle;
    try {
      handle = await fs.promises.open(this.resolve(rel), fs.constants.O_RDONLY | fs.constants.O_NOFOLLOW | fs.constants.O_NONBLOCK);
      const stat = await handle.stat();
      if (!stat.isFile() || stat.size > MAX_IMPORT_BYTES) return null;
      const bytes = await handle.readFile();
      if (bytes.length > MAX_IMPORT_BYTES) return null;
      return { body: bytes.toString('utf8'), fileHash: hashBytes(bytes) };
    } catch {
      return null;
    } finally {
      await handle?.close().catch(() => {});
    }
  }
}

function titleForFile(rel) {
  return path.posix.basename(rel).replace(/\.md$/i, '').normalize('NFC');
}

module.exports = { WorkspaceFolder, fileBaseFor, nameFitsBase, titleForFile, hashText, MAX_IMPORT_BYTES };
