'use strict';
// What every change of a page goes through: the checks of what a request names (workspace, node,
// revision, title, size) and the durable write of the page's record, file and history.
//
// Every change follows the same order: check everything the request says (workspace, node,
// revision, values), build the changed records as copies, write the page file and history, make
// the records durable (Workspace.commit), and only then let the change be seen. A request that
// fails leaves the state as it was.

const crypto = require('node:crypto');
const { UserError } = require('./errors.cjs');
const { isText, bodyFits } = require('./wire.cjs');
const { relocate } = require('./layout.cjs');

// Titles name files and fill rows; longer ones are refused rather than cut.
const MAX_TITLE_CHARACTERS = 1000;

const EDITABLE_KINDS = new Set(['page', 'note']);

const Sentences = {
  noWorkspace: 'This workspace isn’t open in Corvel. Choose it again and retry.',
  noNode: 'This item is no longer in the workspace. Refresh and try again.',
  noRevision: 'The request didn’t say which revision it was based on.',
  blankTitle: 'Enter a title for the page.',
  longTitle: 'A title can have at most 1,000 characters. Shorten it and try again.',
  tooLarge: 'This page is too large to save. Split it into smaller pages.',
  pageFile: 'Corvel couldn’t write the page’s file in the workspace folder. Check that the folder is available and try again.',
  storage: 'Corvel couldn’t save its data. Check that the disk has free space and try again.',
};

const now = () => new Date().toISOString();

function workspaceOf(store, params) {
  const ws = isText(params.holletId) ? store.workspace(params.holletId) : undefined;
  if (!ws) throw new UserError(Sentences.noWorkspace);
  return ws;
}

function nodeOf(ws, id, sentence = Sentences.noNode) {
  // While the nodes are still being read, also one read ahead of them (Workspace.lookEarly).
  const node = isText(id) ? ws.nodes.get(id) ?? ws.earlyNodes?.get(id) : undefined;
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

module.exports = {
  EDITABLE_KINDS, workspaceOf, nodeOf, expectRevision, cleanTitle, checkBodySize, durably, durablyAsync,
  commitPage, moveFiles, planHistory, keepText, pruneHistory, WriteSentences: Sentences,
};
