'use strict';
// "source.preview": one page of a source PDF as an image, rendered by HolletExtract from a private
// copy read through HolletSources, like an extraction: the run belongs to the attached folder, so
// detaching it stops the run.

const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { UserError } = require('./errors.cjs');
const { isConnected } = require('./attachments.cjs');
const { SourceError } = require('./helpers.cjs');
const { writeFileAtomic, ensureDir } = require('./fsatomic.cjs');
const { isText } = require('./wire.cjs');
const { workspaceOf, nodeOf } = require('./pagewrite.cjs');

const PREVIEW_TIMEOUT_MS = 120000;
// A page image is far smaller than this.
const MAX_PREVIEW_BYTES = 64 * 1024 * 1024;
const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;

const Sentences = {
  notPdf: 'Only PDF documents in attached folders have an original to show.',
  disconnected: 'Reconnect the folder to show this original.',
  missing: 'The original of this document is missing.',
  stale: 'The original changed since it was read. Refresh and try again.',
  page: 'Choose a page from 1 on.',
  failed: 'Corvel couldn’t show this page of the original.',
  readerMissing: 'Corvel’s PDF reader is missing, so this PDF can’t be shown. Replace the app with a complete copy.',
  stopped: 'Showing the original stopped because its folder was detached.',
};

function addPreviewMethod(method, { store, attachments }) {
  method('source.preview', async (params) => {
    const ws = workspaceOf(store, params);
    const source = nodeOf(ws, params.id);
    const att = source.kind === 'source' ? attachments.attachmentFor(ws, source) : undefined;
    if (!att || source.deleted !== 0 || !isText(source.relative_path) || !/\.pdf$/i.test(source.relative_path)) {
      throw new UserError(Sentences.notPdf);
    }
    if (!Number.isSafeInteger(params.page) || params.page < 1) throw new UserError(Sentences.page);
    if (att.deleted !== 0 || !isConnected(att)) throw new UserError(Sentences.disconnected);
    if (source.status === 'missing') throw new UserError(Sentences.missing);
    if (!isText(params.sourceRevision) || params.sourceRevision !== source.source_revision) {
      throw new UserError(Sentences.stale);
    }
    if (!attachments.paths.extractor) throw new UserError(Sentences.readerMissing);
    const folder = attachments.claimed.get(att.id) ?? attachments.folderOf(att);
    let read;
    try {
      read = await attachments.readSource(folder, source);
    } catch (error) {
      if (error instanceof SourceError && error.reason === 'stopped') throw new UserError(Sentences.stopped);
      if (error instanceof SourceError && error.reason === 'vanished') throw new UserError(Sentences.missing);
      throw new UserError(Sentences.failed);
    }
    // The file must still be the revision the viewer asked for.
    if (read.digest !== params.sourceRevision) throw new UserError(Sentences.stale);
    ensureDir(attachments.tempDir);
    const copy = path.join(attachments.tempDir, `${crypto.randomUUID()}.pdf`);
    let outcome;
    try {
      writeFileAtomic(copy, read.bytes, { syncDir: false });
      outcome = await attachments.runner.run(
        attachments.paths.extractor,
        { operation: 'preview', path: copy, page: params.page },
        { group: att.id, timeoutMs: PREVIEW_TIMEOUT_MS, maxBytes: MAX_PREVIEW_BYTES },
      );
    } finally {
      fs.rmSync(copy, { force: true });
    }
    if (outcome.failure === 'stopped') throw new UserError(Sentences.stopped);
    if (outcome.failure === 'missing') throw new UserError(Sentences.readerMissing);
    if (outcome.failure) throw new UserError(Sentences.failed);
    let answer;
    try {
      answer = JSON.parse(outcome.stdout.toString('utf8'));
    } catch {
      throw new UserError(Sentences.failed);
    }
    if (answer && isText(answer.error)) throw new UserError(answer.error.trim() !== '' ? answer.error : Sentences.failed);
    if (!answer || !isText(answer.data) || !BASE64.test(answer.data) || !isText(answer.mimeType)) {
      throw new UserError(Sentences.failed);
    }
    return { data: answer.data, mimeType: answer.mimeType };
  });
}

module.exports = { addPreviewMethod };
