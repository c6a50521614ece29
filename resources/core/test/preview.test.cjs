'use strict';
// "source.preview" with the built helpers: pages of an attached PDF come back as images, and
// anything but a current, connected PDF original is refused with a sentence.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { startCore, tempDir, stopAll, refused, EXTRACTOR, skipWithoutHelpers } = require('./core-process.cjs');
const { pdfBytes } = require('./pdf-fixture.cjs');

test.after(stopAll);

const skip = skipWithoutHelpers;

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

// A connected folder with a five-page PDF and a Markdown file.
async function attachedPdf() {
  const root = tempDir('corvel-preview-');
  const data = path.join(root, 'data');
  const workspace = path.join(root, 'Workspace');
  const folder = path.join(root, 'Papers');
  for (const dir of [workspace, folder, path.join(data, 'core')]) fs.mkdirSync(dir, { recursive: true });
  const pdf = pdfBytes([1, 2, 3, 4, 5].map((n) => [`Page number ${n}`]));
  fs.writeFileSync(path.join(folder, 'Five.pdf'), pdf);
  fs.writeFileSync(path.join(folder, 'Notes.md'), 'notes');
  fs.writeFileSync(path.join(data, 'core', 'standin-test.json'), JSON.stringify({ watchIntervalMs: 60000 }));
  const core = startCore(data, { extractor: EXTRACTOR });
  const { id: ws } = await core.call('hollet.open', { path: workspace });
  const { id: att } = await core.call('source.attach', { holletId: ws, parentId: null, path: folder, title: 'Papers' });
  const nodes = (await core.call('snapshot')).hollets.find((h) => h.id === ws).nodes;
  const byPath = (rel) => nodes.find((n) => n.relative_path === rel);
  return { core, ws, att, folder, pdf, source: byPath('Five.pdf'), markdown: byPath('Notes.md') };
}

test('a source whose text is extracted records it in its history', { skip }, async () => {
  const { core, ws, source, markdown } = await attachedPdf();
  // Extraction runs in the background; a busy machine may take a while.
  const deadline = Date.now() + 90000;
  let history = [];
  while (history.length === 0 && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 40));
    history = await core.call('page.history', { holletId: ws, id: source.id, offset: 0 });
  }
  assert.equal(history.length, 1);
  assert.equal(history[0].reason, 'Text extracted');
  assert.match(history[0].body, /Page number 1[\s\S]*Page number 5/);
  const notes = await core.call('page.history', { holletId: ws, id: markdown.id, offset: 0 });
  assert.deepEqual(notes.map((entry) => [entry.reason, entry.body]), [['Text extracted', 'notes']]);
  await core.stop();
});

test('previews of a PDF decode to images; bad pages, stale revisions and detached folders are refused', { skip }, async () => {
  const { core, ws, att, folder, pdf, source, markdown } = await attachedPdf();
  assert.equal(source.source_revision, sha256(pdf));
  const ask = (fields) => core.call('source.preview', { holletId: ws, id: source.id, sourceRevision: source.source_revision, page: 1, ...fields });

  for (const page of [1, 5]) {
    const preview = await ask({ page });
    assert.equal(preview.mimeType, 'image/jpeg');
    assert.match(preview.data, /^[A-Za-z0-9+/]+={0,2}$/);
    const bytes = Buffer.from(preview.data, 'base64');
    assert.deepEqual([...bytes.subarray(0, 3)], [0xff, 0xd8, 0xff]);
  }

  const cases = [
    ['page 6', { page: 6 }, /Page not found/],
    ['page 0', { page: 0 }, /page from 1/],
    ['a page that is not an integer', { page: 1.5 }, /page from 1/],
    ['a stale revision', { sourceRevision: sha256('other') }, /changed since/],
    ['no revision', { sourceRevision: null }, /changed since/],
    ['a Markdown source', { id: markdown.id, sourceRevision: markdown.source_revision }, /Only PDF documents/],
    ['the folder itself', { id: att }, /Only PDF documents/],
  ];
  for (const [name, fields, pattern] of cases) {
    await refused(ask(fields), pattern).catch((error) => {
      error.message = `${name}: ${error.message}`;
      throw error;
    });
  }

  // The file changed on disk but the node still names the old revision: refused, not shown.
  fs.writeFileSync(path.join(folder, 'Five.pdf'), pdfBytes([['Changed']]));
  await refused(ask({}), /changed since/);
  fs.writeFileSync(path.join(folder, 'Five.pdf'), pdf);
  await ask({});

  const { revision } = (await core.call('snapshot')).hollets.find((h) => h.id === ws).nodes.find((n) => n.id === att);
  await core.call('source.detach', { holletId: ws, id: att, expectedRevision: revision });
  await refused(ask({}), /Reconnect the folder/);
  await core.stop();
});
