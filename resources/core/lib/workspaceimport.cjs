'use strict';
// Workspaces: opening a folder as one, scanning it again, and importing the Markdown files that
// no page refers to yet.

const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { UserError } = require('./errors.cjs');
const { isText } = require('./wire.cjs');
const { titleForFile } = require('./files.cjs');
const { unreadableNamesSentence } = require('./foreignnames.cjs');
const { newNodeRecord } = require('./store.cjs');
const { stemOf, markArranged } = require('./layout.cjs');
const { workspaceOf, durably, durablyAsync } = require('./pagewrite.cjs');

const DEFAULT_HISTORY_LIMIT = 100;

// Imports take turns with other requests: a slice of this many milliseconds, then everything
// waiting is answered.
const IMPORT_SLICE_MS = 20;
// At most this many imported pages are written in one go.
const IMPORT_BATCH_PAGES = 256;
// Files read at the same time by an import.
const IMPORT_PARALLEL = 8;
// While an import goes on, the pages imported so far are announced once there are this many, at
// most once a second, so that the application refreshes now and then rather than all the time.
const IMPORT_ANNOUNCE_PAGES = 100;
const IMPORT_ANNOUNCE_MS = 1000;
// How long "hollet.open" waits for its import before it answers, well inside the application's
// limit for a request; a larger folder goes on being imported after the answer, the workspace
// filling as announced. Tests change it with "openAnswerMs" in the test settings.
const OPEN_ANSWER_MS = 10000;

function realOrSelf(folder) {
  try {
    return fs.realpathSync(folder);
  } catch {
    return folder;
  }
}

// Imports the Markdown files of the workspace folder that no node refers to yet. The outline
// follows the folders: each subfolder becomes a page named after it (body empty, marked with
// `importedDir`) that holds the pages of its files and subfolders; the files stay where they are.
// A folder with no Markdown file below it gets no page. Listing and reading go in slices; after
// each, the pages read so far are committed and announced with `notify`, so a large folder fills
// the workspace as it goes while other requests keep being answered. A batch's new folder pages
// are made durable with the pages they hold, in one file, so a crash never leaves a page whose
// parent is missing, and an import that goes on later finds those folder pages by their folder.
// `own.changes` counts the changes it made.
async function importFolder(ws, notify, own = { changes: 0 }) {
  let sliceStart = Date.now();
  let unannounced = 0;
  let announcedAt = 0;
  const pause = async (always = false) => {
    if (!always && Date.now() - sliceStart < IMPORT_SLICE_MS) return;
    if (unannounced >= IMPORT_ANNOUNCE_PAGES && Date.now() - announcedAt >= IMPORT_ANNOUNCE_MS) {
      notify();
      unannounced = 0;
      announcedAt = Date.now();
    }
    await new Promise((resolve) => setImmediate(resolve));
    sliceStart = Date.now();
  };
  const listed = (await ws.folder.listMarkdownPausing(() => pause())).sort(compareOutline);
  let imported = 0;
  let index = 0;
  // What other pages use, the live folder pages by folder and the last position under each
  // parent, looked at again only when another change came in between two slices.
  let known;
  let folders;
  let last;
  let seen = -1;
  const lookAgain = () => {
    known = ws.filesTaken(null);
    folders = new Map();
    last = new Map();
    for (const node of ws.nodes.values()) {
      if (node.deleted === 0 && isText(node.importedDir)) folders.set(node.importedDir, node.id);
      if (node.position > (last.get(node.parent_id) ?? 0)) last.set(node.parent_id, node.position);
    }
    // A page's folder is named after its file ("Alpha.md" beside "Alpha/").
    for (const node of ws.nodes.values()) {
      const stem = node.deleted === 0 && node.kind === 'page' ? stemOf(node) : null;
      if (stem !== null && !folders.has(stem)) folders.set(stem, node.id);
    }
    seen = ws.generation;
  };
  const nextPosition = (parentId) => {
    const position = Math.floor(last.get(parentId) ?? 0) + 1;
    last.set(parentId, position);
    return position;
  };
  while (index < listed.length) {
    if (ws.generation !== seen) lookAgain();
    // The files of one batch are read, and its records written and synced, off the main thread,
    // so that a slow disk does not hold up other requests.
    const names = [];
    while (
      index < listed.length &&
      names.length < IMPORT_BATCH_PAGES &&
      (names.length === 0 || Date.now() - sliceStart < IMPORT_SLICE_MS)
    ) {
      const rel = listed[index++];
      if (!known.has(rel)) names.push(rel);
    }
    const reads = new Array(names.length);
    let nextRead = 0;
    const reader = async () => {
      while (nextRead < names.length) {
        const at = nextRead++;
        reads[at] = await ws.folder.readForImportAsync(names[at]);
      }
    };
    await Promise.all(Array.from({ length: Math.min(IMPORT_PARALLEL, names.length) }, reader));
    // Another change may have come in meanwhile: files it took are left alone, and the pages
    // go after everything at the top.
    if (ws.generation !== seen) lookAgain();
    // Folder pages this batch needs and does not find, parents before children.
    const newFolders = [];
    const folderFor = (dir) => {
      if (dir === '.') return null;
      let id = folders.get(dir);
      if (id === undefined) {
        const parentId = folderFor(path.posix.dirname(dir));
        const record = newNodeRecord({
          parent_id: parentId,
          title: path.posix.basename(dir).normalize('NFC'),
          kind: 'page',
          position: nextPosition(parentId),
          body: '',
          importedDir: dir,
        });
        newFolders.push(record);
        id = record.id;
        folders.set(dir, id);
      }
      return id;
    };
    const batch = [];
    const adopted = [];
    names.forEach((rel, at) => {
      const read = reads[at];
      if (!read || known.has(rel)) return;
      // The file beside a folder page's folder is that page's text.
      const holder = folders.get(rel.slice(0, -3));
      const fresh = newFolders.find((record) => record.id === holder);
      const stored = fresh ?? (holder === undefined ? undefined : ws.nodes.get(holder));
      if (stored && !isText(stored.file) && stored.body === '' && !adopted.some((a) => a.id === holder)) {
        if (fresh) Object.assign(fresh, { body: read.body, file: rel, fileHash: read.fileHash });
        else adopted.push({ id: holder, revision: stored.revision, rel, read });
        known.add(rel);
        return;
      }
      const parentId = folderFor(path.posix.dirname(rel));
      batch.push(
        newNodeRecord({
          parent_id: parentId,
          title: titleForFile(rel),
          kind: 'page',
          position: nextPosition(parentId),
          body: read.body,
          file: rel,
          fileHash: read.fileHash,
        }),
      );
    });
    const generation = ws.generation;
    // The batch's new folder pages go in the same pack as the pages they hold, parents first.
    const records = [...newFolders, ...batch];
    await durablyAsync(() => ws.commitNewAsync(records));
    if (records.length > 0) own.changes++;
    // Folder pages of earlier batches take their files unless they changed meanwhile.
    const adopting = [];
    for (const { id, revision, rel, read } of adopted) {
      const current = ws.nodes.get(id);
      if (!current || current.revision !== revision || current.deleted !== 0 || isText(current.file)
        || current.importedDir !== rel.slice(0, -3)) continue;
      adopting.push({ ...current, body: read.body, file: rel, fileHash: read.fileHash, revision: revision + 1 });
    }
    if (adopting.length > 0) {
      durably(() => ws.commit(adopting));
      own.changes++;
    }
    // Another change came in while the pack was written: look again before the next batch.
    if (ws.generation !== generation + (records.length > 0 ? 1 : 0)) seen = -1;
    else seen = ws.generation;
    imported += batch.length + adopting.length;
    unannounced += batch.length;
    if (index < listed.length) await pause(true);
  }
  return imported;
}

// Runs an import of `ws` after any import of it still under way, so no file is imported twice.
// The first import of a workspace is marked as unfinished until it ends.
function runImport(ws, notify) {
  const work = async () => {
    // A first import into an empty workspace writes the node index as it goes; the core ends it
    // once the import has.
    const fresh = ws.importUnfinished && ws.nodes.size === 0;
    if (fresh) ws.beginImportIndex();
    const own = { changes: 0 };
    const generation = ws.generation;
    let imported;
    try {
      imported = await importFolder(ws, notify, own);
    } catch (error) {
      ws.dropImportIndex();
      throw error;
    }
    if (ws.importUnfinished) {
      durably(() => ws.importFinished());
      // Its pages are where the outline puts them, unless something else changed meanwhile (or
      // before, in an import that goes on from an earlier run): then the next start puts them in
      // order (layout.arrangeOnce), and is not a quick one.
      if (fresh && ws.generation === generation + own.changes) {
        try {
          markArranged(ws);
        } catch {
          // The next start puts them in order.
        }
      }
    }
    return imported;
  };
  const run = (ws.importChain ?? Promise.resolve()).then(work);
  ws.importChain = run.catch(() => {});
  return run;
}

// Finishes, in the background, the first imports an earlier run of the core did not end.
function resumeImports(store, notify) {
  for (const ws of store.workspaces) {
    if (!ws.importUnfinished) continue;
    runImport(ws, notify).then((imported) => {
      if (imported > 0) notify();
    }, () => {
      // Tried again by the next scan or start.
    });
  }
}

// The order of imported pages in the outline: within each folder, its subfolders and files by
// name (a subfolder before a file of the same title), depth first.
function compareOutline(a, b) {
  const left = a.split('/');
  const right = b.split('/');
  for (let i = 0; i < left.length && i < right.length; i++) {
    const leftIsDir = i < left.length - 1;
    const rightIsDir = i < right.length - 1;
    const leftName = leftIsDir ? left[i] : titleForFile(left[i]);
    const rightName = rightIsDir ? right[i] : titleForFile(right[i]);
    if (leftName !== rightName) return leftName < rightName ? -1 : 1;
    if (leftIsDir !== rightIsDir) return leftIsDir ? -1 : 1;
    if (!leftIsDir && left[i] !== right[i]) return left[i] < right[i] ? -1 : 1;
  }
  return left.length - right.length;
}

// `notify` announces a change while a request is still under way; `home` is the user's home
// folder, which is never a workspace.
function addWorkspaceMethods(method, { store, attachments, notify, home, lookForConflicts, testSettings = () => ({}) }) {
  const answerMs = () => {
    const wanted = testSettings().openAnswerMs;
    return Number.isSafeInteger(wanted) && wanted >= 0 ? wanted : OPEN_ANSWER_MS;
  };
  method('hollet.open', async (params, ctx) => {
    if (!isText(params.path) || !path.isAbsolute(params.path)) {
      throw new UserError('Choose a folder to open as a workspace.');
    }
    if (params.name !== undefined && params.name !== null && !isText(params.name)) {
      throw new UserError('The workspace name must be text.');
    }
    let real;
    try {
      real = fs.realpathSync(params.path);
      if (!fs.statSync(real).isDirectory()) throw new UserError(`“${params.path}” isn’t a folder. Choose a folder to open as a workspace.`);
    } catch (error) {
      if (error.userFacing) throw error;
      if (error.code === 'ENOENT') throw new UserError(`The folder “${params.path}” doesn’t exist.`);
      throw new UserError(`Corvel can’t open the folder “${params.path}”.`);
    }
    const existing = store.workspaces.find((ws) => ws.path === real || realOrSelf(ws.path) === real);
    if (existing) return { id: existing.id };
    const dataReal = fs.existsSync(store.dataDir) ? fs.realpathSync(store.dataDir) : store.dataDir;
    if (real === dataReal || real.startsWith(dataReal + path.sep)) {
      throw new UserError('This folder holds Corvel’s own data. Choose another folder for your workspace.');
    }
    if (real === path.parse(real).root) {
      throw new UserError('A whole disk isn’t a workspace: it holds far more than your notes. Choose the folder that holds your notes.');
    }
    if (home && real === realOrSelf(home)) {
      throw new UserError('Your home folder isn’t a workspace: it holds all your files, not only your notes. Choose a folder inside it that holds your notes.');
    }
    if (store.registryDamaged) {
      throw new UserError('Corvel couldn’t read its list of workspaces, so it can’t add one now.');
    }
    const given = isText(params.name) ? params.name.trim() : '';
    const name = given !== '' ? given : path.basename(real) || real;
    const id = crypto.randomUUID();
    // The workspace is listed at once and fills while its files are imported.
    const ws = durably(() => store.addWorkspace({ id, name, path: real, historyLimit: DEFAULT_HISTORY_LIMIT, importing: true }));
    const run = runImport(ws, notify);
    let timer;
    const waited = new Promise((resolve) => {
      timer = setTimeout(resolve, answerMs());
      timer.unref();
    });
    // A failure while the request waits is its answer; one after it is a sentence of the
    // snapshot. Either way the workspace stays marked as importing, and the import goes on at
    // the next scan or start: what was imported stays, and nothing is imported twice.
    const finished = run.then(() => true);
    // Its failure after the answer is taken care of below.
    finished.catch(() => {});
    const done = await Promise.race([finished, waited.then(() => false)]);
    clearTimeout(timer);
    if (!done) {
      run.then(() => notify(), () => {
        store.errors.push(`Corvel couldn’t finish importing the folder of “${ws.name}”. It goes on when Corvel starts again.`);
        notify();
      });
    }
    ctx.changed();
    return { id };
  });

  method('hollet.scan', async (params, ctx) => {
    const ws = workspaceOf(store, params);
    if (!fs.existsSync(ws.path) || !fs.statSync(ws.path).isDirectory()) {
      throw new UserError(`The workspace folder “${ws.path}” isn’t available.`);
    }
    const found = lookForConflicts(ws);
    const imported = await runImport(ws, notify);
    if (imported > 0 || found) ctx.changed();
    if (await attachments.refreshAll(ws)) ctx.changed();
    const unreadable = unreadableNamesSentence(ws.folder.unreadableNames ?? new Map());
    if (unreadable) throw new UserError(unreadable);
    return { imported };
  });
}

module.exports = { addWorkspaceMethods, resumeImports };
