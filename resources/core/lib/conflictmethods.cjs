'use strict';
// The requests on disk edits (see conflicts.cjs): read one, or keep it as a page of its own.

const path = require('node:path');
const { UserError } = require('./errors.cjs');
const { hashText, titleForFile } = require('./files.cjs');
const { hashBytes } = require('./conflicts.cjs');
const { orderedChildren, positionsFor } = require('./tree.cjs');
const { newNodeRecord } = require('./store.cjs');
const { Planner, runPlan } = require('./layout.cjs');
const { workspaceOf, durably, planHistory, checkBodySize } = require('./pagewrite.cjs');

const Sentences = {
  unknown: 'This disk edit was already recovered or is no longer listed. Refresh and try again.',
  gone: 'The edited file is no longer in the workspace folder. Refresh and try again.',
  pageFile: 'Corvel couldn’t write the page’s file in the workspace folder. Check that the folder is available and try again.',
};

function addConflictMethods(method, { store, conflicts }) {
  const conflictOf = (ws, params) => {
    const conflict = conflicts.find(ws, params.id);
    if (!conflict) throw new UserError(Sentences.unknown);
    return conflict;
  };
  const bytesOf = (ws, conflict) => {
    const bytes = conflicts.read(ws, conflict);
    if (bytes === null) throw new UserError(Sentences.gone);
    return bytes;
  };

  method('conflict.read', (params) => {
    const ws = workspaceOf(store, params);
    return { body: bytesOf(ws, conflictOf(ws, params)).toString('utf8') };
  });

  // The disk text becomes a new page after the original (at the top level when the original is
  // gone), which adopts the edited file; the original, when it still used that file, first gets
  // a fresh file with its saved text. Nothing is overwritten, and the new file and records are
  // durable before the disk edit is forgotten.
  method('conflict.keepAsPage', (params, ctx) => {
    const ws = workspaceOf(store, params);
    const conflict = conflictOf(ws, params);
    const bytes = bytesOf(ws, conflict);
    const body = bytes.toString('utf8');
    checkBodySize(body);
    const original = ws.nodes.get(conflict.node_id);
    // A note's copy is an ordinary page, so it goes to the top level like an orphan's.
    const live = original !== undefined && original.deleted === 0 && original.kind === 'page';
    const parentId = live ? original.parent_id : null;
    const { positions, renumbered } = positionsFor(orderedChildren(ws, parentId), live ? original.id : undefined, 1);
    const title = `${original ? original.title : titleForFile(conflict.file)} (disk copy)`;
    const copy = newNodeRecord({
      parent_id: parentId,
      title,
      kind: 'page',
      position: positions[0],
      body,
      file: conflict.file,
      fileHash: hashBytes(bytes),
    });
    const history = planHistory(store, ws, copy, { reason: 'Recovered from disk' });
    const others = [...renumbered];
    if (original && original.file === conflict.file) {
      // The fresh file is written by a plan noted first (layout.cjs), so a crash never leaves
      // it behind without the records that use it.
      const index = others.findIndex((o) => o.id === original.id);
      const moved = { ...(index >= 0 ? others[index] : original) };
      if (index >= 0) others[index] = moved;
      else others.push(moved);
      const overlay = new Map([copy, ...others].map((record) => [record.id, record]));
      try {
        ws.settlePending();
        const planner = new Planner(ws, overlay);
        const fresh = planner.nameIn(path.posix.dirname(conflict.file), { ...moved, file: undefined }, false);
        Object.assign(moved, { file: fresh, fileHash: hashText(moved.body) });
        const step = { id: moved.id, from: null, to: { area: 'folder', rel: fresh }, digest: moved.fileHash, write: true };
        runPlan(ws, { records: [...overlay.values()], steps: [step], history: { nodeId: copy.id, ...history } });
      } catch (error) {
        throw new UserError(error.stage === 'store' ? 'Corvel couldn’t save its data. Check that the disk has free space and try again.' : Sentences.pageFile);
      }
    } else {
      durably(() => {
        store.history.write(ws.id, copy.id, history.seq, history.entry);
        ws.commit([copy, ...others]);
      });
    }
    conflicts.remove(ws, conflict.id, durably);
    ctx.changed();
    return { id: copy.id };
  });
}

module.exports = { addConflictMethods };
