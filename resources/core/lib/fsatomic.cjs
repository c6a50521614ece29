'use strict';
// Durable file writes. A file is replaced by writing a hidden temporary file beside it, syncing it
// and renaming it over the old one, then syncing the directory, so a crash leaves either the old
// or the new content, never a mixture. A crash can leave the temporary file itself behind: its
// name follows one pattern, so the next start can find and remove exactly those files.

const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { reach } = require('./crashpoints.cjs');

// ".<name of the file being written>.corvel-<12 hex digits>.tmp"
const TEMP_NAME = /^\..*\.corvel-[0-9a-f]{12}\.tmp$/s;

function fsyncDir(dir) {
  const fd = fs.openSync(dir, 'r');
  try {
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
}

function tempPathFor(file) {
  const suffix = crypto.randomBytes(6).toString('hex');
  return path.join(path.dirname(file), `.${path.basename(file)}.corvel-${suffix}.tmp`);
}

function writeTemp(file, data, mode) {
  const temp = tempPathFor(file);
  const fd = fs.openSync(temp, 'wx', mode);
  try {
    fs.writeFileSync(fd, data);
    fs.fsyncSync(fd);
  } catch (error) {
    fs.closeSync(fd);
    fs.rmSync(temp, { force: true });
    throw error;
  }
  fs.closeSync(fd);
  reach('tempWritten');
  return temp;
}

// Replaces (or creates) `file` with `data`. With syncDir false the caller syncs the directory
// itself once after a series of writes.
function writeFileAtomic(file, data, { mode = 0o600, syncDir = true } = {}) {
  const temp = writeTemp(file, data, mode);
  try {
    fs.renameSync(temp, file);
  } catch (error) {
    fs.rmSync(temp, { force: true });
    throw error;
  }
  if (syncDir) fsyncDir(path.dirname(file));
}

// Puts `data` in place at `file` whole (temporary file and rename) without waiting for the disk:
// for a caller that keeps a durable journal of the change until it has synced the file itself
// (syncFile, syncFileAsync) and its directory.
function writeFileUnsynced(file, data, { mode = 0o600 } = {}) {
  const temp = tempPathFor(file);
  const fd = fs.openSync(temp, 'wx', mode);
  try {
    fs.writeFileSync(fd, data);
  } catch (error) {
    fs.closeSync(fd);
    fs.rmSync(temp, { force: true });
    throw error;
  }
  fs.closeSync(fd);
  try {
    fs.renameSync(temp, file);
  } catch (error) {
    fs.rmSync(temp, { force: true });
    throw error;
  }
}

// Syncs a file (or a directory) already written.
function syncFile(file) {
  fsyncDir(file);
}

async function syncFileAsync(file) {
  return fsyncDirAsync(file);
}

// Creates `file` with `data` only when nothing exists at that path; throws an error with code
// EEXIST otherwise. The content appears whole: the temporary file is hard-linked into place, which
// fails instead of replacing. Where the file system has no hard links, an exclusive empty file
// claims the name first and the content is renamed over it.
function createFileExclusive(file, data, { mode = 0o644 } = {}) {
  const temp = writeTemp(file, data, mode);
  try {
    try {
      fs.linkSync(temp, file);
      fs.unlinkSync(temp);
    } catch (error) {
      if (!['EPERM', 'ENOTSUP', 'EOPNOTSUPP', 'ENOSYS', 'EXDEV', 'EMLINK'].includes(error.code)) throw error;
      fs.closeSync(fs.openSync(file, 'wx', mode));
      fs.renameSync(temp, file);
    }
  } catch (error) {
    fs.rmSync(temp, { force: true });
    throw error;
  }
  fsyncDir(path.dirname(file));
}

// The same as writeFileAtomic with syncDir false, with the writes and syncs done off the main
// thread, so that long work (an import) does not hold up requests while the disk is slow. `data`
// may also be a list of pieces, written one after another.
async function writeFileAtomicAsync(file, data, { mode = 0o600 } = {}) {
  const temp = await writeTempAsync(file, data, { mode });
  try {
    await fs.promises.rename(temp, file);
  } catch (error) {
    await fs.promises.rm(temp, { force: true });
    throw error;
  }
}

// The temporary file of writeFileAtomicAsync, written and synced, for a caller that puts it in
// place itself (renameSync) at a moment of its choosing.
async function writeTempAsync(file, data, { mode = 0o600 } = {}) {
  const temp = tempPathFor(file);
  const handle = await fs.promises.open(temp, 'wx', mode);
  try {
    await handle.writeFile(data);
    await handle.sync();
  } catch (error) {
    await handle.close().catch(() => {});
    await fs.promises.rm(temp, { force: true });
    throw error;
  }
  await handle.close();
  reach('tempWritten');
  return temp;
}

async function fsyncDirAsync(dir) {
  const handle = await fs.promises.open(dir, 'r');
  try {
    await handle.sync();
  } finally {
    await handle.close();
  }
}

// With syncDir false the removal may be undone by a crash: for a file whose return is harmless.
function removeFile(file, { syncDir = true } = {}) {
  try {
    fs.unlinkSync(file);
  } catch (error) {
    if (error.code === 'ENOENT') return;
    throw error;
  }
  if (syncDir) fsyncDir(path.dirname(file));
}

// Creates a directory and any missing parents, syncing each parent that gained an entry.
function ensureDir(dir, mode = 0o700) {
  if (fs.existsSync(dir)) return;
  ensureDir(path.dirname(dir), mode);
  try {
    fs.mkdirSync(dir, { mode });
  } catch (error) {
    if (error.code !== 'EEXIST') throw error;
    return;
  }
  fsyncDir(path.dirname(dir));
}

// Removes the temporary files an interrupted write left in `dir`: only plain files whose name has
// the pattern above, and nothing when `dir` itself is a link. Returns how many went.
function removeStrayTemps(dir) {
  try {
    if (!fs.lstatSync(dir).isDirectory()) return 0;
  } catch {
    return 0;
  }
  let entries;
  try {
    entries = fs.readdirSync(dir, { withFileTypes: true });
  } catch {
    return 0;
  }
  let removed = 0;
  for (const entry of entries) {
    if (!entry.isFile() || !TEMP_NAME.test(entry.name)) continue;
    try {
      fs.unlinkSync(path.join(dir, entry.name));
      removed++;
    } catch {
      // Left for the next start.
    }
  }
  if (removed > 0) {
    try {
      fsyncDir(dir);
    } catch {
      // The removal is complete either way; a crash may only bring a file back for next time.
    }
  }
  return removed;
}

// Whether anything (a link included, never followed) is at abs; an unreadable place counts as taken.
function exists(abs) {
  try {
    fs.lstatSync(abs);
    return true;
  } catch (error) {
    return error.code !== 'ENOENT';
  }
}

// Fills `buffer` from `fd` at `from`; answers how many bytes were there.
function readAt(fd, buffer, from) {
  let done = 0;
  while (done < buffer.length) {
    const read = fs.readSync(fd, buffer, done, buffer.length - done, from + done);
    if (read === 0) break;
    done += read;
  }
  return done;
}

module.exports = {
  exists,
  readAt,
  writeFileAtomic,
  writeFileAtomicAsync,
  writeTempAsync,
  writeFileUnsynced,
  syncFile,
  syncFileAsync,
  createFileExclusive,
  removeFile,
  ensureDir,
  fsyncDir,
  fsyncDirAsync,
  removeStrayTemps,
  tempPathFor,
  TEMP_NAME,
};
