'use strict';
// Names in the workspace folder that are not valid UTF-8. Node reads them with the bad bytes
// replaced by U+FFFD, a name that then leads nowhere, so such a file could never be read or kept
// in step with its page. A Markdown file or folder with such a name is given the readable name
// (each bad byte sequence as U+FFFD, as file managers show it), with " 2", " 3", … when that name
// is taken; what cannot be renamed is counted for the caller to report.

const fs = require('node:fs');
const path = require('node:path');
const { exists } = require('./fsatomic.cjs');

const MAX_TRIES = 100;

// The entries of the directory `abs` (workspace-relative `relDir`) as fs.Dirent-like records with
// string names, after renaming what needs it. `unreadable` (a Map from relDir to a count) gets
// the entries left out. Throws as readdirSync does.
function readableEntries(abs, relDir, unreadable) {
  const out = [];
  for (const entry of fs.readdirSync(abs, { withFileTypes: true, encoding: 'buffer' })) {
    const raw = entry.name;
    const name = raw.toString('utf8');
    const wanted = entry.isDirectory() || (entry.isFile() && /\.md$/i.test(name));
    if (name.startsWith('.') || Buffer.from(name, 'utf8').equals(raw) || !wanted) {
      out.push(named(entry, name));
      continue;
    }
    const renamed = renameReadable(abs, raw, name, entry.isDirectory());
    if (renamed === null) unreadable.set(relDir, (unreadable.get(relDir) ?? 0) + 1);
    else out.push(named(entry, renamed));
  }
  return out;
}

function named(entry, name) {
  return { name, isDirectory: () => entry.isDirectory(), isFile: () => entry.isFile() };
}

// Renames `raw` in `abs` to `name` or its first free numbered form, never over anything: a file
// by a hard link and removal of the old name, a folder after checking the name is free. The new
// name, or null when nothing could be done.
function renameReadable(abs, raw, name, folder) {
  const from = Buffer.concat([Buffer.from(abs + path.sep), raw]);
  const ext = folder ? '' : path.extname(name);
  const base = folder ? name : name.slice(0, name.length - ext.length);
  for (let n = 1; n <= MAX_TRIES; n++) {
    const candidate = n === 1 ? name : `${base} ${n}${ext}`;
    const to = path.join(abs, candidate);
    try {
      if (folder) {
        if (exists(to)) continue;
        fs.renameSync(from, to);
      } else {
        fs.linkSync(from, to);
        fs.unlinkSync(from);
      }
      return candidate;
    } catch (error) {
      if (error.code !== 'EEXIST') return null;
    }
  }
  return null;
}

// The sentence for what could not be renamed ('' for nothing): the folders by their place in the
// workspace folder and how many Markdown files or folders each kept out.
function unreadableNamesSentence(unreadable) {
  if (unreadable.size === 0) return '';
  let total = 0;
  for (const count of unreadable.values()) total += count;
  const folders = [...unreadable.keys()].map((dir) => `“${dir === '' ? 'the workspace folder' : dir}”`);
  const where = folders.length === 1 ? `in ${folders[0]}` : `in ${folders.length.toLocaleString('en-US')} folders (${folders.slice(0, 3).join(', ')}${folders.length > 3 ? ', …' : ''})`;
  const what = total === 1 ? 'file or folder whose name isn’t valid UTF-8' : 'files or folders whose names aren’t valid UTF-8';
  return `Corvel couldn’t import ${total.toLocaleString('en-US')} Markdown ${what} ${where}, and couldn’t rename ${total === 1 ? 'it' : 'them'}. Rename ${total === 1 ? 'it' : 'them'}, then scan again.`;
}

module.exports = { readableEntries, unreadableNamesSentence };
