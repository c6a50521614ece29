'use strict';
// Durable file writes. A file is replaced by writing a hidden temporary file beside it, syncing it
// and renaming it over the old one, then syncing the directory, so a crash leaves either the old
// or the new content, never a mixture.

const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');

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
  return path.join(path.dirname(file), `.${path.basename(file)}.${suffix}.tmp`);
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

function removeFile(file) {
  try {
    fs.unlinkSync(file);
  } catch (error) {
    if (error.code === 'ENOENT') return;
    throw error;
  }
  fsyncDir(path.dirname(file));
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

module.exports = { writeFileAtomic, createFileExclusive, removeFile, ensureDir, fsyncDir };
