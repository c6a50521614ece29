'use strict';
// The requests on attached source folders: check what the request says, then let Attachments do
// the work. Requests that carry an expected revision check it when their turn comes, after the
// operations on the same folder that started before them.

const fs = require('node:fs');
const path = require('node:path');
const { UserError } = require('./errors.cjs');
const { isConnected } = require('./attachments.cjs');
const { workspaceOf, nodeOf, expectRevision } = require('./pagewrite.cjs');

const PARENT_KINDS = new Set(['page', 'note']);
const ORDERS = new Set(['name_asc', 'name_desc']);

const { isText } = require('./wire.cjs');

const Sentences = {
  staleFolder: 'This folder was changed elsewhere. Refresh and try again.',
  staleDocument: 'This document was changed elsewhere. Refresh and try again.',
  chooseFolder: 'Choose a folder to attach.',
  notAttachment: 'Only attached folders can be changed this way.',
  notInFolder: 'Only attached folders and the folders and documents in them have an original on disk.',
};

// The real path of a folder chosen by the user, or a sentence saying why it can't be used.
function chosenFolder(store, given) {
  if (!isText(given) || !path.isAbsolute(given) || given.includes('\0')) throw new UserError(Sentences.chooseFolder);
  let real;
  try {
    real = fs.realpathSync(given);
  } catch (error) {
    if (error.code === 'ENOENT' || error.code === 'ENOTDIR') throw new UserError(`The folder “${given}” doesn’t exist.`);
    throw new UserError(`Corvel can’t open the folder “${given}”.`);
  }
  let folder = false;
  try {
    folder = fs.statSync(real).isDirectory();
  } catch {
    throw new UserError(`Corvel can’t open the folder “${given}”.`);
  }
  if (!folder) throw new UserError(`“${given}” isn’t a folder. Choose a folder to attach.`);
  const dataReal = fs.existsSync(store.dataDir) ? fs.realpathSync(store.dataDir) : store.dataDir;
  if (real === dataReal || real.startsWith(dataReal + path.sep)) {
    throw new UserError('This folder holds Corvel’s own data. Choose another folder to attach.');
  }
  return real;
}

function addSourceMethods(method, { store, attachments }) {
  const attachmentOf = (ws, params) => {
    const node = nodeOf(ws, params.id);
    if (node.kind !== 'attachment') throw new UserError(Sentences.notAttachment);
    return node;
  };
  // Runs an operation that may have changed what the snapshot shows also when it fails.
  const reporting = async (ctx, work) => {
    try {
      const changed = await work();
      if (changed) ctx.changed();
    } catch (error) {
      if (error.changed) ctx.changed();
      throw error;
    }
    return {};
  };

  method('source.attach', async (params, ctx) => {
    const ws = workspaceOf(store, params);
    const parentId = params.parentId === undefined || params.parentId === null ? null : params.parentId;
    const checkParent = () => {
      if (parentId === null) return;
      const parent = nodeOf(ws, parentId, 'The page to attach the folder to is no longer in the workspace.');
      if (parent.deleted !== 0) throw new UserError('The page to attach the folder to is in the trash.');
      if (!PARENT_KINDS.has(parent.kind)) throw new UserError('Folders can be attached only to pages and notes, or at the top of the workspace.');
    };
    checkParent();
    const root = chosenFolder(store, params.path);
    if (params.title !== undefined && params.title !== null && !isText(params.title)) {
      throw new UserError('The folder’s name must be text.');
    }
    const given = isText(params.title) ? params.title.normalize('NFC').trim() : '';
    const title = given !== '' ? given : path.basename(root) || root;
    const id = await attachments.attach(ws, { root, title, parentId, checkParent });
    ctx.changed();
    return { id };
  });

  method('source.reconnect', async (params, ctx) => {
    const ws = workspaceOf(store, params);
    const att = attachmentOf(ws, params);
    expectRevision(att, params.expectedRevision, Sentences.staleFolder);
    const root = chosenFolder(store, params.path);
    return reporting(ctx, () =>
      attachments.reconnect(ws, att.id, root, () => {
        const current = attachmentOf(ws, params);
        expectRevision(current, params.expectedRevision, Sentences.staleFolder);
        if (isConnected(current)) {
          throw new UserError('This folder is connected. Detach it before reconnecting it to another folder.');
        }
      }),
    );
  });

  for (const [name, status] of [['source.detach', 'detached'], ['source.archive', 'archived']]) {
    method(name, async (params, ctx) => {
      const ws = workspaceOf(store, params);
      const att = attachmentOf(ws, params);
      expectRevision(att, params.expectedRevision, Sentences.staleFolder);
      return reporting(ctx, () =>
        attachments.disconnect(ws, att.id, status, () => expectRevision(attachmentOf(ws, params), params.expectedRevision, Sentences.staleFolder)),
      );
    });
  }

  method('source.refresh', async (params, ctx) => {
    const ws = workspaceOf(store, params);
    const node = nodeOf(ws, params.id);
    expectRevision(node, params.expectedRevision, Sentences.staleFolder);
    const att = attachments.attachmentFor(ws, node);
    if (!att) throw new UserError('Only attached folders and their documents can be refreshed.');
    return reporting(ctx, () =>
      attachments.refresh(ws, att.id, () => expectRevision(nodeOf(ws, params.id), params.expectedRevision, Sentences.staleFolder)),
    );
  });

  method('source.retry', async (params, ctx) => {
    const ws = workspaceOf(store, params);
    const source = nodeOf(ws, params.id);
    if (params.forceOCR !== undefined && params.forceOCR !== null && typeof params.forceOCR !== 'boolean') {
      throw new UserError('The request didn’t say whether to recognise the text on every page.');
    }
    const att = source.kind === 'source' ? attachments.attachmentFor(ws, source) : undefined;
    if (!att) throw new UserError('Only documents in attached folders can be read again.');
    expectRevision(source, params.expectedRevision, Sentences.staleDocument);
    if (source.deleted !== 0) throw new UserError(`“${source.title}” is in the trash. Restore it before reading it again.`);
    if (!isConnected(att)) throw new UserError('Reconnect the folder before reading its documents again.');
    if (source.status === 'missing') throw new UserError(`The original of “${source.title}” is missing, so it can’t be read again.`);
    return reporting(ctx, async () => {
      await attachments.retry(ws, source, att, { forceOCR: params.forceOCR === true });
      return true;
    });
  });

  method('source.pause', (params, ctx) => {
    const ws = workspaceOf(store, params);
    const att = attachmentOf(ws, params);
    if (typeof params.paused !== 'boolean') throw new UserError('The request didn’t say whether to pause watching the folder.');
    expectRevision(att, params.expectedRevision, Sentences.staleFolder);
    if (attachments.setPaused(ws, att, params.paused)) ctx.changed();
    return {};
  });

  method('source.sort', (params, ctx) => {
    const ws = workspaceOf(store, params);
    const att = attachmentOf(ws, params);
    if (!ORDERS.has(params.order)) throw new UserError('Choose to sort the folder’s documents by name, A to Z or Z to A.');
    expectRevision(att, params.expectedRevision, Sentences.staleFolder);
    if (att.source_sort !== params.order) {
      attachments.commit(ws, new Map([[att.id, { ...att, source_sort: params.order }]]));
      ctx.changed();
    }
    return {};
  });

  method('source.location', (params) => {
    const ws = workspaceOf(store, params);
    const location = attachments.location(ws, nodeOf(ws, params.id));
    if (location === null) throw new UserError(Sentences.notInFolder);
    return { path: location };
  });
}

module.exports = { addSourceMethods };
