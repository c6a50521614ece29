'use strict';
// The methods this core answers. Anything else gets an error reply with a sentence.
//
// Every change follows the same order: check everything the request says (workspace, node,
// revision, values), build the changed records as copies, write the page file and history, make
// the records durable (Workspace.commit), and only then let the change be seen. A request that
// fails leaves the state as it was.

const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { UserError } = require('./errors.cjs');
const { RawJSON, wireDocument, wireNodeWithBody, wireProperties, effectiveProperties, bodyFits, MAX_BODY_JSON_BYTES } = require('./wire.cjs');
const { titleForFile } = require('./files.cjs');
const { orderedChildren, positionsFor, descendantsOf, withinAny } = require('./tree.cjs');
const { searchWhenIndexed } = require('./search.cjs');
const { NodeSlices } = require('./snapshotslices.cjs');
const { gateHandlers, saveLargePage, isLarge } = require('./largesave.cjs');
const { unreadableNamesSentence } = require('./foreignnames.cjs');
const { Attachments } = require('./attachments.cjs');
const { readTestSettings, withTestSettings } = require('./testsettings.cjs');
const { newNodeRecord } = require('./store.cjs');
const { addSourceMethods } = require('./sourcemethods.cjs');
const { Conflicts } = require('./conflicts.cjs');
const { addConflictMethods } = require('./conflictmethods.cjs');
const { addPreviewMethod } = require('./preview.cjs');
const { addPageSourceMethods, sourceStatusOf } = require('./pagesources.cjs');
const { addCommentMethods } = require('./comments.cjs');
const { addProcessingMethods } = require('./processing.cjs');
const proposals = require('./proposals.cjs');
const { addAgentMethods } = require('./agent.cjs');
const { Activity, recordingHandlers } = require('./activity.cjs');
const { addDecisionMethods } = require('./reviewdecisions.cjs');
const { relocate, stemOf } = require('./layout.cjs');

const VERSION = '0.1.0';
const HISTORY_PAGE = 100;
// How long one snapshot may spend looking for disk edits; a scan looks at every page.
const SNAPSHOT_LOOK_MS = 15;
const DEFAULT_HISTORY_LIMIT = 100;
const MAX_HISTORY_LIMIT = 10000;
// Titles name files and fill rows; longer ones are refused rather than cut.
const MAX_TITLE_CHARACTERS = 1000;
// Properties travel in every snapshot: each value is bounded as titles are, a description ten
// times that, and each list to the 100 values the properties bar adds at most.
const MAX_DESCRIPTION_CHARACTERS = 10000;
const MAX_VALUE_CHARACTERS = 1000;
const MAX_LIST_VALUES = 100;

const EDITABLE_KINDS = new Set(['page', 'note']);
const MOVABLE_KINDS = new Set(['page', 'attachment']);

const Sentences = {
  noWorkspace: 'This workspace isn’t open in Corvel. Choose it again and retry.',
  noNode: 'This item is no longer in the workspace. Refresh and try again.',
  noRevision: 'The request didn’t say which revision it was based on.',
  stalePage: 'This page was changed elsewhere. Reload it before saving again.',
  staleMove: 'A page you moved was changed elsewhere. Refresh and try again.',
  staleTrash: 'This item was changed elsewhere. Refresh and try again.',
  staleProperties: 'This page changed. Refresh and try again.',
  blankTitle: 'Enter a title for the page.',
  blankPropertyTitle: 'Enter a title to finish saving your properties.',
  longTitle: 'A title can have at most 1,000 characters. Shorten it and try again.',
  longDescription: 'A description can have at most 10,000 characters. Shorten it and try again.',
  longTag: 'A tag can have at most 1,000 characters. Shorten it and try again.',
  longAlias: 'An alias can have at most 1,000 characters. Shorten it and try again.',
  manyTags: 'A page can have at most 100 tags. Remove some and try again.',
  manyAliases: 'A page can have at most 100 aliases. Remove some and try again.',
  notEditable: 'Only pages and notes can be edited.',
  notRenamable: 'Only pages and notes can be renamed.',
  tooLarge: 'This page is too large to save. Split it into smaller pages.',
  pageFile: 'Corvel couldn’t write the page’s file in the workspace folder. Check that the folder is available and try again.',
  storage: 'Corvel couldn’t save its data. Check that the disk has free space and try again.',
};

const { isText } = require('./wire.cjs');
const now = () => new Date().toISOString();

function realOrSelf(folder) {
  try {
    return fs.realpathSync(folder);
  } catch {
    return folder;
  }
}

function workspaceOf(store, params) {
  const ws = isText(params.holletId) ? store.workspace(params.holletId) : undefined;
  if (!ws) throw new UserError(Sentences.noWorkspace);
  return ws;
}

function nodeOf(ws, id, sentence = Sentences.noNode) {
  const node = isText(id) ? ws.nodes.get(id) : undefined;
  if (!node) throw new UserError(sentence);
  return node;
}

function expectRevision(node, expected, staleSentence) {
  if (!Number.isSafeInteger(expected)) throw new UserError(Sentences.noRevision);
  if (expected !== node.revision) throw new UserError(staleSentence);
}

function cleanTitle(value, blankSentence = Sentences.blankTitle) {
  if (!isText(value)) throw new UserError(blankSentence);
  // Composing never shrinks text sixteenfold, so a far too long title is refused before that work.
  if (value.trim().length > 16 * MAX_TITLE_CHARACTERS) throw new UserError(Sentences.longTitle);
  const title = value.normalize('NFC').trim();
  if (title === '') throw new UserError(blankSentence);
  if (title.length > MAX_TITLE_CHARACTERS) {
    let characters = 0;
    for (const _ of title) if (++characters > MAX_TITLE_CHARACTERS) throw new UserError(Sentences.longTitle);
  }
  return title;
}

function checkBodySize(body) {
  if (!bodyFits(body)) throw new UserError(Sentences.tooLarge);
}

// Runs a write to the core's own data; a failing disk becomes a sentence, not a crash.
function durably(action) {
  try {
    return action();
  } catch (error) {
    if (error.userFacing) throw error;
    throw new UserError(Sentences.storage);
  }
}

async function durablyAsync(action) {
  try {
    return await action();
  } catch (error) {
    if (error.userFacing) throw error;
    throw new UserError(Sentences.storage);
  }
}

// Makes `next` (and `others`) durable together with the page file of a page or note (the stored
// record is `node`, undefined for a new one) and the history entry `history` (see planHistory).
// Other kinds have no file of their own.
function commitPage(store, ws, node, next, { retitled = false, others = [], history = null, conflicts = null } = {}) {
  if (!EDITABLE_KINDS.has(next.kind)) {
    durably(() => {
      if (history) store.history.write(ws.id, next.id, history.seq, history.entry);
      ws.commit([next, ...others]);
    });
    return;
  }
  // A page file the user edited is left to them as a disk edit; the page moves to a new file.
  if (conflicts && node) conflicts.notePage(ws, node, next.body, durably);
  if (retitled && node && next.body === node.body && (isText(node.file) || isText(node.importedDir))) {
    // A new title renames the page's file and the folder of its children together.
    moveFiles(store, ws, [next, ...others], [next.id], { retitled: next.id, history, conflicts });
    return;
  }
  try {
    ws.commitWithFile({ node, next, retitled, others, history });
  } catch (error) {
    throw new UserError(error.stage === 'file' ? Sentences.pageFile : Sentences.storage);
  }
  // Renamed with new text at once: the children's files follow the new name.
  if (retitled && node) moveFiles(store, ws, [], [next.id], { conflicts });
}

// Makes `records` durable with the files of the pages `roots` and everything below them where the
// outline puts them (see layout.cjs).
function moveFiles(store, ws, records, roots, { retitled = null, history = null, conflicts = null } = {}) {
  const noteEdit = (record) => {
    const stored = ws.nodes.get(record.id);
    if (conflicts && stored) conflicts.notePage(ws, stored, record.body, durably);
  };
  try {
    ws.settlePending();
    relocate(ws, records, roots, { retitled, history: history ? { nodeId: retitled ?? roots[0], ...history } : null, noteEdit });
  } catch (error) {
    if (error.userFacing) throw error;
    throw new UserError(error.stage === 'file' ? Sentences.pageFile : Sentences.storage);
  }
}

// The history entry of a save of `next`, as {seq, entry}; `next` learns where its entry is.
// Saves of one autosave session fold into one entry until the session ends (a finishing save, a
// checkpoint or another session); anything else is an entry of its own.
function planHistory(store, ws, next, { reason, session = null }) {
  const stored = ws.nodes.get(next.id);
  if (stored && EDITABLE_KINDS.has(stored.kind)) keepText(store, ws, stored);
  const entry = { revision: next.revision, reason, created_at: now(), body: next.body };
  const open = next.autosave;
  if (session !== null && open && open.session === session) {
    return { seq: open.seq, entry: { id: open.entryId, ...entry } };
  }
  const seq = store.history.nextSeq(ws.id, next.id, next.historySeq);
  const entryId = crypto.randomUUID();
  next.historySeq = seq;
  next.autosave = session === null ? null : { session, seq, entryId };
  return { seq, entry: { id: entryId, ...entry } };
}

// The page's text as it is now goes into its history when no entry holds it yet. It is the truth
// whatever happens next, so it is written at once; a failure leaves it for the next look.
function keepText(store, ws, node) {
  try {
    store.history.keepText(ws.id, node);
  } catch {
    // Written at the next save or history read.
  }
}

// Removes finished entries beyond the workspace's limit. It runs after the change is durable and
// its failure is left for the next checkpoint: the save itself succeeded.
function pruneHistory(store, ws, node) {
  try {
    store.history.prune(ws.id, node.id, ws.historyLimit, node.autosave ? node.autosave.seq : undefined);
  } catch {
    // Retried at the next checkpoint.
  }
}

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

// Imports the Markdown files of the workspace folder that no node refers to yet. The outline
// follows the folders: each subfolder becomes a page named after it (body empty, marked with
// `importedDir`) that holds the pages of its files and subfolders; the files stay where they are.
// A folder with no Markdown file below it gets no page. Listing and reading go in slices; after
// each, the pages read so far are committed and announced with `notify`, so a large folder fills
// the workspace as it goes while other requests keep being answered. A batch's new folder pages
// are made durable with the pages they hold, in one file, so a crash never leaves a page whose
// parent is missing, and an import that goes on later finds those folder pages by their folder.
async function importFolder(ws, notify) {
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
    // Folder pages of earlier batches take their files unless they changed meanwhile.
    const adopting = [];
    for (const { id, revision, rel, read } of adopted) {
      const current = ws.nodes.get(id);
      if (!current || current.revision !== revision || current.deleted !== 0 || isText(current.file)
        || current.importedDir !== rel.slice(0, -3)) continue;
      adopting.push({ ...current, body: read.body, file: rel, fileHash: read.fileHash, revision: revision + 1 });
    }
    if (adopting.length > 0) durably(() => ws.commit(adopting));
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
    const imported = await importFolder(ws, notify);
    if (ws.importUnfinished) durably(() => ws.importFinished());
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

// Whether `text` has more than `max` characters (code points).
function longerThan(text, max) {
  if (text.length <= max) return false;
  let characters = 0;
  for (const _ of text) if (++characters > max) return true;
  return false;
}

// DocumentProperties sent by the application: only the four keys, each with its type and within
// its bounds (the title's are checked where it is cleaned).
function parseProperties(value) {
  if (!value || typeof value !== 'object' || Array.isArray(value)) {
    throw new UserError('The properties to save are missing.');
  }
  const invalid = () => new UserError('The properties to save aren’t valid. Check the title, description, tags and aliases.');
  const out = {};
  for (const key of ['title', 'description']) {
    if (value[key] === undefined || value[key] === null) continue;
    if (!isText(value[key])) throw invalid();
    out[key] = value[key];
  }
  for (const key of ['tags', 'aliases']) {
    if (value[key] === undefined || value[key] === null) continue;
    if (!Array.isArray(value[key]) || !value[key].every(isText)) throw invalid();
    out[key] = [...value[key]];
  }
  if (out.description !== undefined && longerThan(out.description, MAX_DESCRIPTION_CHARACTERS)) {
    throw new UserError(Sentences.longDescription);
  }
  if (out.tags?.length > MAX_LIST_VALUES) throw new UserError(Sentences.manyTags);
  if (out.aliases?.length > MAX_LIST_VALUES) throw new UserError(Sentences.manyAliases);
  if (out.tags?.some((tag) => longerThan(tag, MAX_VALUE_CHARACTERS))) throw new UserError(Sentences.longTag);
  if (out.aliases?.some((alias) => longerThan(alias, MAX_VALUE_CHARACTERS))) throw new UserError(Sentences.longAlias);
  return out;
}

// What a test adds to a workspace's snapshot entry, the parts this core has no method for yet:
// "snapshotExtras" of the test settings, {"<workspace id>": {"pendingReviews": n, "conflicts":
// [{"id", "node_id", "path"}]}}. Only well-formed values pass, so the snapshot always decodes.
function snapshotExtras(coreDir) {
  const out = new Map();
  const extras = readTestSettings(coreDir).snapshotExtras;
  if (!extras || typeof extras !== 'object' || Array.isArray(extras)) return out;
  for (const [id, value] of Object.entries(extras)) {
    if (!value || typeof value !== 'object') continue;
    const entry = {};
    if (Number.isSafeInteger(value.pendingReviews) && value.pendingReviews >= 0) {
      entry.pendingReviews = value.pendingReviews;
    }
    const isConflict = (c) => c && isText(c.id) && isText(c.node_id) && isText(c.path);
    if (Array.isArray(value.conflicts) && value.conflicts.every(isConflict)) {
      entry.conflicts = value.conflicts.map(({ id: cid, node_id, path: p }) => ({ id: cid, node_id, path: p }));
    }
    out.set(id, entry);
  }
  return out;
}

// `attachments` runs the attached source folders; without one, folders can't be attached (the
// helpers are unknown).
// `notify` announces a change while a request is still under way; `home` is the user's home
// folder, which is never a workspace.
function createHandlers(store, { attachments = new Attachments(store, { durably }), notify = () => {}, home } = {}) {
  const handlers = new Map();
  // The rows as written, for one method that runs another's work.
  const rows = new Map();
  const method = (name, handler) => {
    rows.set(name, handler);
    handlers.set(name, withTestSettings(store.coreDir, name, handler));
  };
  const conflicts = new Conflicts();
  // Disk edits are looked for at every snapshot and scan; a failing look leaves the list as it was.
  const lookForConflicts = (ws, budgetMs) => {
    try {
      return conflicts.look(ws, durably, budgetMs);
    } catch {
      return false;
    }
  };
  const comments = addCommentMethods(method, { store, workspaceOf, nodeOf });

  // Put together from each workspace's kept node list (Workspace.wireParts); the keys and their
  // order are those of {version, port, errors, hollets: [{id, name, path, nodes, conflicts,
  // attachments, commentGeneration, test extras}], grants}.
  proposals.setNotifier(notify);
  const slices = new NodeSlices(store.coreDir);
  method('snapshot', () => {
    const extras = snapshotExtras(store.coreDir);
    const object = (fields) => JSON.stringify(fields).slice(1, -1);
    const { port, ...agentFields } = agent.snapshotFields();
    const parts = [`{${object({ version: VERSION, port, errors: [...store.errors] })},"hollets":[`];
    let budget = slices.budget();
    store.workspaces.forEach((ws, index) => {
      lookForConflicts(ws, SNAPSHOT_LOOK_MS);
      const nodes = slices.first(ws.wireParts().chunks, budget);
      budget -= nodes.bytes;
      parts.push(`${index > 0 ? ',' : ''}{${object({ id: ws.id, name: ws.name, path: ws.path })},"nodes":[`);
      parts.push(...nodes.parts);
      parts.push(`],${nodes.token === null ? '' : `"nodesNext":${JSON.stringify(nodes.token)},`}${object({
        conflicts: conflicts.wire(ws),
        attachments: attachments.watchStates(ws),
        commentGeneration: comments.generation(ws),
        pendingReviews: proposals.pendingCount(ws),
        ...extras.get(ws.id),
      })}}`);
    });
    parts.push(`],${object(agentFields)}}`);
    return new RawJSON(parts);
  });
  method('snapshot.nodes', (params) => slices.next(params.token));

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
    await runImport(ws, notify);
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

  method('page.read', (params) => {
    const ws = workspaceOf(store, params);
    return wireNodeWithBody(nodeOf(ws, params.id));
  });

  method('page.update', (params, ctx) => {
    const ws = workspaceOf(store, params);
    const node = nodeOf(ws, params.id);
    const hasBody = params.body !== undefined && params.body !== null;
    const hasTitle = params.title !== undefined && params.title !== null;
    if (!hasBody && !hasTitle) throw new UserError('The request didn’t say what to save.');
    if (hasBody && !isText(params.body)) throw new UserError('The page text to save isn’t text.');
    const title = hasTitle ? cleanTitle(params.title) : undefined;
    const session = params.autosaveSession ?? null;
    if (session !== null && !isText(session)) throw new UserError('The autosave session isn’t valid.');
    if (!EDITABLE_KINDS.has(node.kind)) throw new UserError(hasBody ? Sentences.notEditable : Sentences.notRenamable);
    expectRevision(node, params.expectedRevision, Sentences.stalePage);
    if (hasBody) checkBodySize(params.body);

    const bodyChanged = hasBody && params.body !== node.body;
    const titleChanged = hasTitle && title !== node.title;
    if (!bodyChanged && !titleChanged) {
      // Nothing new; a finishing save still ends an autosave session.
      if (hasBody && session === null && node.autosave) {
        const next = { ...node, autosave: null };
        durably(() => ws.commit([next]));
        pruneHistory(store, ws, next);
      }
      return wireDocument(ws.nodes.get(node.id));
    }
    const next = { ...node, revision: node.revision + 1 };
    if (titleChanged) {
      next.title = title;
      if (next.properties) next.properties = { ...next.properties, title };
    }
    if (bodyChanged) next.body = params.body;
    const history = bodyChanged ? planHistory(store, ws, next, { reason: session === null ? 'Saved' : 'Autosaved', session }) : null;
    if (bodyChanged && !titleChanged && isLarge(next.body)) {
      // Written off the main thread, other requests answered meanwhile (largesave.cjs), when the
      // page's file is as the core wrote it; otherwise (a disk edit to keep) as any save.
      return saveLargePage(store, ws, node, next, history).then((saved) => {
        if (!saved) commitPage(store, ws, node, next, { history, conflicts });
        if (session === null) pruneHistory(store, ws, next);
        ctx.changed();
        return wireDocument(next);
      }, (error) => {
        throw error.userFacing ? error : new UserError(error.stage === 'file' ? Sentences.pageFile : Sentences.storage);
      });
    }
    commitPage(store, ws, node, next, { retitled: titleChanged, history, conflicts });
    if (bodyChanged && session === null) pruneHistory(store, ws, next);
    ctx.changed();
    return wireDocument(next);
  });

  method('page.checkpoint', (params) => {
    const ws = workspaceOf(store, params);
    const node = nodeOf(ws, params.id);
    let current = node;
    if (node.autosave) {
      current = { ...node, autosave: null };
      durably(() => ws.commit([current]));
    }
    pruneHistory(store, ws, current);
    return null;
  });

  method('page.create', (params, ctx) => {
    const ws = workspaceOf(store, params);
    let parentId = null;
    if (params.parentId !== undefined && params.parentId !== null) {
      const parent = nodeOf(ws, params.parentId, 'The page to add to is no longer in the workspace.');
      if (parent.deleted !== 0) throw new UserError('The page to add to is in the trash.');
      if (!EDITABLE_KINDS.has(parent.kind)) throw new UserError('New pages can be added only to pages and notes.');
      parentId = parent.id;
    }
    const title = cleanTitle(params.title);
    const hasBody = params.body !== undefined && params.body !== null;
    if (hasBody && !isText(params.body)) throw new UserError('The page text to save isn’t text.');
    const body = hasBody ? params.body : '';
    checkBodySize(body);
    const siblings = orderedChildren(ws, parentId);
    const after = isText(params.afterId) && siblings.some((s) => s.id === params.afterId) ? params.afterId : undefined;
    const { positions, renumbered } = positionsFor(siblings, after, 1);
    const record = newNodeRecord({
      parent_id: parentId,
      title,
      kind: 'page',
      position: positions[0],
      body,
    });
    const history = planHistory(store, ws, record, { reason: 'Created' });
    commitPage(store, ws, undefined, record, { others: renumbered, history });
    ctx.changed();
    return { id: record.id };
  });

  method('page.moveMany', (params, ctx) => {
    const ws = workspaceOf(store, params);
    if (!Array.isArray(params.entries) || params.entries.length === 0) {
      throw new UserError('Choose the pages to move.');
    }
    const moving = [];
    const ids = new Set();
    for (const entry of params.entries) {
      const node = nodeOf(ws, entry?.id, 'A page you moved is no longer in this workspace. Refresh and try again.');
      if (ids.has(node.id)) throw new UserError('The same page was listed twice in one move.');
      ids.add(node.id);
      expectRevision(node, entry.expectedRevision, Sentences.staleMove);
      moving.push(node);
    }
    for (const node of moving) {
      if (node.deleted !== 0) throw new UserError(`“${node.title}” is in the trash. Restore it before moving it.`);
      if (!MOVABLE_KINDS.has(node.kind)) throw new UserError('Only pages and attached folders can be moved.');
    }
    let parentId = null;
    if (params.parentId !== undefined && params.parentId !== null) {
      const parent = nodeOf(ws, params.parentId, 'The place to move to is no longer in the workspace. Refresh and try again.');
      if (parent.deleted !== 0) throw new UserError('The place to move to is in the trash.');
      if (!EDITABLE_KINDS.has(parent.kind)) throw new UserError('Pages can be moved only into other pages.');
      if (withinAny(ws, parent.id, ids)) throw new UserError('A page can’t be moved inside itself.');
      parentId = parent.id;
    }
    const siblings = orderedChildren(ws, parentId, ids);
    let after = null;
    if (params.afterId !== undefined && params.afterId !== null) {
      if (!isText(params.afterId) || !siblings.some((s) => s.id === params.afterId)) {
        throw new UserError('The place to move to has changed. Refresh and try again.');
      }
      after = params.afterId;
    }
    let replySize = 0;
    for (const node of moving) replySize += node.body.length;
    if (replySize * 6 > MAX_BODY_JSON_BYTES) checkBodySize(moving.map((node) => node.body).join(''));
    const { positions, renumbered } = positionsFor(siblings, after, moving.length);
    const moved = moving.map((node, i) => ({
      ...node,
      parent_id: parentId,
      position: positions[i],
      revision: node.revision + 1,
    }));
    moveFiles(store, ws, [...moved, ...renumbered], moved.map((node) => node.id), { conflicts });
    ctx.changed();
    return moved.map(wireDocument);
  });

  method('page.trash', (params, ctx) => {
    const ws = workspaceOf(store, params);
    const node = nodeOf(ws, params.id);
    expectRevision(node, params.expectedRevision, Sentences.staleTrash);
    if (node.deleted !== 0) return {};
    const changed = [node, ...descendantsOf(ws, node.id).filter((d) => d.deleted === 0)].map((d) => ({
      ...d,
      deleted: 1,
      trashedWith: node.id,
      revision: d.revision + 1,
    }));
    moveFiles(store, ws, changed, [node.id], { conflicts });
    ctx.changed();
    return {};
  });

  method('page.restore', (params, ctx) => {
    const ws = workspaceOf(store, params);
    const node = nodeOf(ws, params.id);
    expectRevision(node, params.expectedRevision, Sentences.staleTrash);
    if (node.deleted === 0) return {};
    // What was trashed together with this node comes back with it; what was trashed on its own
    // before stays in the trash.
    const key = node.trashedWith ?? node.id;
    const parent = node.parent_id === null ? undefined : ws.nodes.get(node.parent_id);
    const restored = { ...node, deleted: 0, revision: node.revision + 1 };
    delete restored.trashedWith;
    if (node.parent_id !== null && (!parent || parent.deleted !== 0)) {
      restored.parent_id = null;
      restored.position = positionsFor(orderedChildren(ws, null), undefined, 1).positions[0];
    }
    const changed = [restored];
    const stack = [node.id];
    const children = new Map();
    for (const d of descendantsOf(ws, node.id)) {
      if (!children.has(d.parent_id)) children.set(d.parent_id, []);
      children.get(d.parent_id).push(d);
    }
    while (stack.length) {
      for (const child of children.get(stack.pop()) || []) {
        if (child.deleted === 0 || child.trashedWith !== key) continue;
        const back = { ...child, deleted: 0, revision: child.revision + 1 };
        delete back.trashedWith;
        changed.push(back);
        stack.push(child.id);
      }
    }
    moveFiles(store, ws, changed, [node.id], { conflicts });
    ctx.changed();
    return {};
  });

  method('page.history', (params) => {
    const ws = workspaceOf(store, params);
    const node = nodeOf(ws, params.id);
    const offset = params.offset ?? 0;
    if (!Number.isSafeInteger(offset) || offset < 0) throw new UserError('The history offset isn’t valid.');
    if (EDITABLE_KINDS.has(node.kind)) keepText(store, ws, node);
    return store.history.page(ws.id, node.id, offset, HISTORY_PAGE);
  });

  method('history.retention', (params) => {
    const ws = workspaceOf(store, params);
    return { limit: ws.historyLimit };
  });

  method('history.configure', (params, ctx) => {
    const ws = workspaceOf(store, params);
    const limit = params.limit ?? null;
    if (limit !== null && (!Number.isSafeInteger(limit) || limit < 1 || limit > MAX_HISTORY_LIMIT)) {
      throw new UserError('Choose a limit from 1 to 10,000 checkpoints, or keep all history.');
    }
    const current = ws.historyLimit;
    const lowering = limit !== null && (current === null || limit < current);
    if (lowering && params.confirmPruning !== true) {
      throw new UserError('Confirm that older history may be removed before lowering the limit.');
    }
    if (limit !== current) {
      durably(() => ws.saveSettings({ historyLimit: limit }));
      ctx.changed();
    }
    return { limit };
  });

  method('notes.ensure', (params, ctx) => {
    const ws = workspaceOf(store, params);
    const source = nodeOf(ws, params.id);
    if (source.kind !== 'source') throw new UserError('Notes can be added only to source documents.');
    const existing = isText(source.notes_id) ? ws.nodes.get(source.notes_id) : undefined;
    if (existing) {
      if (existing.deleted !== 0) {
        const back = { ...existing, deleted: 0, revision: existing.revision + 1 };
        delete back.trashedWith;
        durably(() => ws.commit([back]));
        ctx.changed();
      }
      return { id: existing.id };
    }
    const note = newNodeRecord({
      parent_id: source.id,
      title: `Notes on ${source.title}`,
      kind: 'note',
      source_id: source.id,
    });
    const updatedSource = { ...source, notes_id: note.id, revision: source.revision + 1 };
    commitPage(store, ws, undefined, note, { others: [updatedSource] });
    ctx.changed();
    return { id: note.id };
  });

  method('properties.read', (params) => {
    const ws = workspaceOf(store, params);
    return effectiveProperties(nodeOf(ws, params.id));
  });

  // "workflow.apply" by the change's kind: (ws, change, ctx) -> reply.
  const changeKinds = new Map();
  const applyChange = (kind, apply) => changeKinds.set(kind, apply);

  method('workflow.apply', (params, ctx) => {
    const ws = workspaceOf(store, params);
    const change = params.change;
    if (!change || typeof change !== 'object' || Array.isArray(change)) {
      throw new UserError('The change to apply is missing.');
    }
    const apply = isText(change.kind) ? changeKinds.get(change.kind) : undefined;
    if (!apply) throw new UserError('Corvel’s core can’t apply this kind of change.');
    return apply(ws, change, ctx);
  });

  applyChange('properties', (ws, change, ctx) => {
    const node = nodeOf(ws, change.document_id);
    expectRevision(node, change.expected_revision, Sentences.staleProperties);
    const given = parseProperties(change.properties);
    const next = { ...node, revision: node.revision + 1 };
    let retitled = false;
    if (given.title !== undefined) {
      given.title = cleanTitle(given.title, Sentences.blankPropertyTitle);
      if (given.title !== node.title) {
        next.title = given.title;
        retitled = true;
      }
    }
    // A page's or note's recorded title is always its title.
    if (EDITABLE_KINDS.has(node.kind)) given.title = next.title;
    next.properties = wireProperties(given);
    next.autosave = null;
    const reason = isText(change.reason) && change.reason.trim() !== '' ? change.reason : 'Properties edited';
    const history = planHistory(store, ws, next, { reason });
    commitPage(store, ws, node, next, { retitled, history, conflicts });
    pruneHistory(store, ws, next);
    ctx.changed();
    return { properties: wireProperties(next.properties) };
  });

  method('search', (params) => {
    const ws = workspaceOf(store, params);
    if (!isText(params.query)) throw new UserError('Enter text to search for.');
    return searchWhenIndexed(ws, params.query);
  });

  addSourceMethods(method, { store, attachments, workspaceOf, nodeOf, expectRevision });
  addConflictMethods(method, { store, conflicts, workspaceOf, durably, planHistory, checkBodySize });
  addPreviewMethod(method, { store, attachments, workspaceOf, nodeOf });
  addPageSourceMethods(method, applyChange, { store, workspaceOf, nodeOf, expectRevision, commitPage, planHistory, pruneHistory });
  const processing = addProcessingMethods(method, { store, attachments, workspaceOf, notify, durably });
  addReviewMethods(method, { store });
  addDecisionMethods(method, {
    store, workspaceOf, commitPage, planHistory, pruneHistory, checkBodySize, cleanTitle, conflicts, processing,
    createPage: (params, ctx) => rows.get('page.create')(params, ctx),
    movePages: (params, ctx) => rows.get('page.moveMany')(params, ctx),
  });

  // An agent's direct edit saves like "page.update", with the connection's name as the reason.
  const savePage = (ws, node, body, reason) => {
    checkBodySize(body);
    // Agents' edits don't wait in line with the application's requests.
    if (ws.changing.has(node.id)) throw new UserError('This page is being saved. Try again in a moment.');
    if (body === node.body) return node;
    const next = { ...node, body, revision: node.revision + 1, autosave: null };
    const history = planHistory(store, ws, next, { reason });
    commitPage(store, ws, node, next, { history, conflicts });
    pruneHistory(store, ws, next);
    return next;
  };
  const activity = new Activity(store);
  const agent = addAgentMethods(method, { store, savePage, notify, activity });
  // The agents' listeners: core.cjs starts them and stops them when the core ends.
  handlers.agent = agent;

  // Every method that changes something records it once the change is durable (activity.cjs).
  const grantName = (id) => agent.grants.grants.find((g) => g.id === id)?.name ?? '';
  recordingHandlers(handlers, { store, activity, processing, comments, proposals, grantName });
  return gateHandlers(handlers, store);
}

// The review inbox: proposals by filter and whole, and the pages whose sources need a check.
function addReviewMethods(method, { store }) {
  method('review.list', (params) => {
    const ws = workspaceOf(store, params);
    return proposals.listPage(ws, { state: params.state, kind: params.kind, offset: params.offset });
  });

  method('review.read', (params) => {
    const ws = workspaceOf(store, params);
    return proposals.detail(ws, params.id, { threeWay: params.threeWay === true });
  });

  method('sources.changes', (params) => {
    const ws = workspaceOf(store, params);
    const out = [];
    for (const node of ws.nodes.values()) {
      if (node.deleted !== 0 || !EDITABLE_KINDS.has(node.kind) || !node.sources?.length) continue;
      const status = sourceStatusOf(ws, node);
      if (status.sources.some((s) => s.status !== 'checked')) out.push(status);
    }
    return out.sort((a, b) => (a.title !== b.title ? (a.title < b.title ? -1 : 1) : a.document_id < b.document_id ? -1 : a.document_id > b.document_id ? 1 : 0));
  });

  // For tests only: answered while the test settings say "testMethods": true.
  method('standin.putProposal', (params, ctx) => {
    if (readTestSettings(store.coreDir).testMethods !== true) {
      throw new UserError('Corvel’s core doesn’t know the request “standin.putProposal”.');
    }
    const ws = workspaceOf(store, params);
    proposals.put(ws, params.proposal);
    ctx.changed();
    return {};
  });
}

module.exports = { createHandlers, resumeImports, durably, VERSION };
