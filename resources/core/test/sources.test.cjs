'use strict';
// Attached source folders end to end: the core reads a real folder through the built HolletSources
// and HolletExtract, as the application runs it. The helpers are taken from HOLLET_HELPERS_DIR
// (the ./test script sets it from its build folder), else from build/OndrelHollet/Contents/Helpers
// at the top of the source tree; without them these tests are skipped with a message.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { spawnSync } = require('node:child_process');
const { startCore, tempDir, stopAll, refused, EXTRACTOR, SOURCES, skipWithoutHelpers, nodesOf } = require('./core-process.cjs');
const { pdfBytes } = require('./pdf-fixture.cjs');

test.after(stopAll);

const skip = skipWithoutHelpers;

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

const REPORT = [
  ['Quarterly report of the garden society', 'Roses and tulips did well this year'],
  ['Second page with the closing remarks of 2024'],
];
const REPORT_TEXT = 'Quarterly report of the garden society\nRoses and tulips did well this year\n\nSecond page with the closing remarks of 2024';

// A workspace folder, a folder to attach with the given files (text or bytes) and a data folder
// with the test settings the core reads at start.
function setup(files, settings = {}) {
  const root = tempDir('corvel-sources-');
  const data = path.join(root, 'data');
  const workspace = path.join(root, 'Workspace');
  const folder = path.join(root, 'Garden papers');
  for (const dir of [workspace, folder, path.join(data, 'core')]) fs.mkdirSync(dir, { recursive: true });
  write(folder, files);
  fs.writeFileSync(path.join(data, 'core', 'standin-test.json'), JSON.stringify({ watchIntervalMs: 60000, ...settings }));
  return { root, data, workspace, folder };
}

function write(folder, files) {
  for (const [rel, content] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(folder, rel)), { recursive: true });
    fs.writeFileSync(path.join(folder, rel), content);
  }
}

async function holletOf(core, ws) {
  return (await core.call('snapshot')).hollets.find((h) => h.id === ws);
}

const byPath = (nodes, rel) => nodes.find((n) => n.relative_path === rel);

// Polls the snapshot until `predicate(nodes)` holds.
async function waitFor(core, ws, predicate, what) {
  const deadline = Date.now() + 20000;
  for (;;) {
    const nodes = await nodesOf(core, ws);
    if (predicate(nodes)) return nodes;
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 40));
  }
}

// Claims the folder's lock the way another owner would; 0 = claimed, 4 = owned by someone else.
function claimAsOther(folder) {
  const stat = fs.lstatSync(folder, { bigint: true });
  const base = { root: folder, rootIdentity: `${stat.dev}:${stat.ino}:${stat.birthtimeNs}`, pid: process.pid, nonce: 'other owner' };
  const run = (operation) => spawnSync(SOURCES, [], { input: JSON.stringify({ ...base, operation }), env: {} }).status;
  const status = run('claimLock');
  if (status === 0) assert.equal(run('releaseLock'), 0);
  return status;
}

async function attached(files, settings) {
  const ctx = setup(files, settings);
  const core = startCore(ctx.data, { extractor: EXTRACTOR });
  const { id: ws } = await core.call('hollet.open', { path: ctx.workspace });
  const { id: att } = await core.call('source.attach', { holletId: ws, parentId: null, path: ctx.folder, title: 'Garden papers' });
  return { ...ctx, core, ws, att };
}

test('attaching a folder lists its subfolders, Markdown and PDF files as nodes with their texts', { skip }, async () => {
  const { root, data, workspace, folder } = setup(
    {
      'Notes.md': '\ufeff# Notes\nPlant more beans.',
      'report.pdf': pdfBytes(REPORT),
      'Minutes/2024/May.MD': 'May minutes',
      'Minutes/broken.pdf': 'this is not a PDF',
      'Empty/.keep': '',
      'list.txt': 'not a source',
      '.hidden.md': 'hidden',
    },
    { extractDelayMs: 400 },
  );
  fs.writeFileSync(path.join(root, 'outside.md'), 'outside the folder');
  fs.symlinkSync(path.join(root, 'outside.md'), path.join(folder, 'Link.md'));
  const core = startCore(data, { extractor: EXTRACTOR });
  const { id: ws } = await core.call('hollet.open', { path: workspace });
  const { id: page } = await core.call('page.create', { holletId: ws, parentId: null, title: 'Garden' });

  const before = core.events;
  const { id: att } = await core.call('source.attach', { holletId: ws, parentId: page, path: folder + '/', title: '  Papers ' });
  assert.equal(core.events, before + 1);
  const hollet = await holletOf(core, ws);
  assert.deepEqual(hollet.attachments, [{ id: att, paused: 0 }]);
  const nodes = hollet.nodes.filter((n) => n.id === att || n.attachment_id === att);
  const folderNode = nodes.find((n) => n.id === att);
  assert.deepEqual(
    [folderNode.kind, folderNode.title, folderNode.parent_id, folderNode.status, folderNode.error, folderNode.revision],
    ['attachment', 'Papers', page, 'ready', '', 1],
  );
  assert.equal(folderNode.attachment_id, undefined);
  assert.deepEqual(
    nodes.filter((n) => n.id !== att).map((n) => [n.relative_path, n.kind, n.title]).sort(),
    [
      ['Empty', 'folder', 'Empty'],
      ['Minutes', 'folder', 'Minutes'],
      ['Minutes/2024', 'folder', '2024'],
      ['Minutes/2024/May.MD', 'source', 'May.MD'],
      ['Minutes/broken.pdf', 'source', 'broken.pdf'],
      ['Notes.md', 'source', 'Notes.md'],
      ['report.pdf', 'source', 'report.pdf'],
    ],
  );
  const parentOf = (rel) => nodes.find((n) => n.id === byPath(nodes, rel).parent_id);
  assert.equal(parentOf('Minutes/2024/May.MD').relative_path, 'Minutes/2024');
  assert.equal(parentOf('Minutes').id, att);

  // Markdown is read at once; its revision is the digest of the file's bytes.
  const notes = byPath(nodes, 'Notes.md');
  const notesBytes = fs.readFileSync(path.join(folder, 'Notes.md'));
  assert.deepEqual([notes.status, notes.source_revision, notes.extracted_source_revision], ['ready', sha256(notesBytes), sha256(notesBytes)]);
  assert.equal((await core.call('page.read', { holletId: ws, id: notes.id })).body, '# Notes\nPlant more beans.');

  // PDFs are processed after the reply, then announced.
  const report = byPath(nodes, 'report.pdf');
  assert.deepEqual([report.status, report.source_revision, report.extracted_source_revision],
    ['processing', sha256(fs.readFileSync(path.join(folder, 'report.pdf'))), undefined]);
  const events = core.events;
  const done = await waitFor(core, ws, (all) => ['report.pdf', 'Minutes/broken.pdf'].every((rel) => byPath(all, rel).status !== 'processing'), 'the PDFs');
  assert.ok(core.events > events);
  const read = await core.call('page.read', { holletId: ws, id: report.id });
  assert.equal(read.body, REPORT_TEXT);
  assert.deepEqual([read.status, read.error, read.revision], ['ready', '', byPath(done, 'report.pdf').revision]);
  assert.equal(read.extracted_source_revision, read.source_revision);
  const broken = byPath(done, 'Minutes/broken.pdf');
  assert.deepEqual([broken.status, broken.error], ['failed', 'The PDF is corrupt or unsupported.']);
  assert.equal((await core.call('search', { holletId: ws, query: 'tulips' })).items[0].id, report.id);

  // The folder is claimed while attached; the lock folder stays out of the listing.
  assert.equal(claimAsOther(folder), 4);
  assert.ok(fs.existsSync(path.join(folder, '.hollet', 'owner.lock')));
  assert.deepEqual(await core.call('source.location', { holletId: ws, id: att }), { path: fs.realpathSync(folder) });
  assert.deepEqual(await core.call('source.location', { holletId: ws, id: byPath(done, 'Minutes/2024/May.MD').id }),
    { path: path.join(fs.realpathSync(folder), 'Minutes', '2024', 'May.MD') });
  await refused(core.call('source.location', { holletId: ws, id: page }), /original/);

  const other = path.join(root, 'Other');
  fs.mkdirSync(other);
  const source = byPath(done, 'Notes.md').id;
  const cases = [
    [{ path: folder }, /already attached/],
    [{ path: 'relative/folder' }, /Choose a folder/],
    [{ path: path.join(root, 'nowhere') }, /doesn’t exist/],
    [{ path: path.join(root, 'outside.md') }, /isn’t a folder/],
    [{ path: data }, /Corvel’s own data/],
    [{ path: other, parentId: source }, /pages and notes/],
    [{ path: other, parentId: crypto.randomUUID() }, /no longer/],
    [{ path: other, holletId: crypto.randomUUID() }, /workspace/],
  ];
  for (const [params, pattern] of cases) {
    await refused(core.call('source.attach', { holletId: ws, parentId: null, title: 'x', ...params }), pattern);
  }
  assert.equal((await holletOf(core, ws)).attachments.length, 1);
  await core.stop();
});

test('refresh finds new, changed and vanished files; pause stops watching; sort is kept', { skip }, async () => {
  const { core, ws, att, folder } = await attached({ 'a.md': 'first', 'sub/b.md': 'bee', 'c.pdf': pdfBytes(REPORT) }, { watchIntervalMs: 100 });
  let nodes = await waitFor(core, ws, (all) => byPath(all, 'c.pdf').status === 'ready', 'the PDF');
  const { id: note } = await core.call('notes.ensure', { holletId: ws, id: byPath(nodes, 'a.md').id });
  nodes = await nodesOf(core, ws);
  const a = byPath(nodes, 'a.md');
  const c = byPath(nodes, 'c.pdf');
  const attNode = nodes.find((n) => n.id === att);
  assert.equal(nodes.find((n) => n.id === note).source_id, a.id);

  // Changed and removed files, a new file in a new folder: the watcher finds them by itself.
  // Written over in one write, not truncated first: the watcher looks every 100 ms, and a look
  // at the empty file in between would count a revision of its own.
  fs.writeFileSync(path.join(folder, 'a.md'), 'second, longer', { flag: 'r+' });
  fs.rmSync(path.join(folder, 'sub', 'b.md'));
  write(folder, { 'new/d.md': 'dee' });
  nodes = await waitFor(core, ws, (all) => byPath(all, 'new/d.md') && byPath(all, 'sub/b.md').status === 'missing', 'the watcher');
  const changed = byPath(nodes, 'a.md');
  assert.deepEqual([changed.revision, changed.notes_id], [a.revision + 1, note], 'the notes page stays with its source');
  assert.equal(changed.source_revision, sha256('second, longer'));
  assert.equal((await core.call('page.read', { holletId: ws, id: a.id })).body, 'second, longer');
  assert.equal((await core.call('page.read', { holletId: ws, id: byPath(nodes, 'sub/b.md').id })).body, 'bee', 'a missing file keeps its text');
  assert.equal(byPath(nodes, 'new/d.md').parent_id, byPath(nodes, 'new').id);
  assert.equal(byPath(nodes, 'c.pdf').revision, c.revision, 'an unchanged PDF is not read again');

  // Paused: nothing is picked up until a refresh is asked for or watching resumes.
  await refused(core.call('source.pause', { holletId: ws, id: att, expectedRevision: attNode.revision }), /pause/);
  await core.call('source.pause', { holletId: ws, id: att, expectedRevision: attNode.revision, paused: true });
  assert.deepEqual((await holletOf(core, ws)).attachments, [{ id: att, paused: 1 }]);
  write(folder, { 'sub/b.md': 'bee again' });
  await new Promise((resolve) => setTimeout(resolve, 400));
  assert.equal(byPath(await nodesOf(core, ws), 'sub/b.md').status, 'missing');
  await core.call('source.pause', { holletId: ws, id: att, expectedRevision: attNode.revision, paused: false });
  nodes = await waitFor(core, ws, (all) => byPath(all, 'sub/b.md').status === 'ready', 'resumed watching');
  assert.equal((await core.call('page.read', { holletId: ws, id: byPath(nodes, 'sub/b.md').id })).body, 'bee again');

  await core.call('source.pause', { holletId: ws, id: att, expectedRevision: attNode.revision, paused: true });
  fs.rmSync(path.join(folder, 'new'), { recursive: true });
  await core.call('source.refresh', { holletId: ws, id: att, expectedRevision: attNode.revision });
  nodes = await nodesOf(core, ws);
  assert.deepEqual([byPath(nodes, 'new').status, byPath(nodes, 'new/d.md').status], ['missing', 'missing']);
  await core.call('source.refresh', { holletId: ws, id: byPath(nodes, 'a.md').id, expectedRevision: byPath(nodes, 'a.md').revision });

  // Sort order: stored on the folder, which gets a new revision.
  const current = nodes.find((n) => n.id === att);
  await core.call('source.sort', { holletId: ws, id: att, expectedRevision: current.revision, order: 'name_desc' });
  const sorted = (await nodesOf(core, ws)).find((n) => n.id === att);
  assert.deepEqual([sorted.source_sort, sorted.revision], ['name_desc', current.revision + 1]);

  const stale = [
    ['source.sort', { id: att, expectedRevision: current.revision, order: 'name_asc' }],
    ['source.pause', { id: att, expectedRevision: current.revision - 1, paused: false }],
    ['source.refresh', { id: att, expectedRevision: current.revision }],
    ['source.refresh', { id: a.id, expectedRevision: a.revision }],
    ['source.detach', { id: att, expectedRevision: current.revision }],
    ['source.archive', { id: att }],
  ];
  for (const [method, params] of stale) await refused(core.call(method, { holletId: ws, ...params }), /changed elsewhere|revision/);
  const wrong = [
    ['source.sort', { id: att, expectedRevision: sorted.revision, order: 'size' }, /by name/],
    ['source.sort', { id: a.id, expectedRevision: a.revision + 1, order: 'name_asc' }, /Only attached folders/],
    ['source.pause', { id: a.id, expectedRevision: a.revision + 1, paused: true }, /Only attached folders/],
    ['source.detach', { id: crypto.randomUUID(), expectedRevision: 1 }, /no longer/],
  ];
  for (const [method, params, pattern] of wrong) await refused(core.call(method, { holletId: ws, ...params }), pattern);
  assert.equal((await nodesOf(core, ws)).find((n) => n.id === att).source_sort, 'name_desc');
  await core.stop();
});

// A name that is not UTF-8 as raw bytes below `folder`: `before` + 0xFF + `after`.
const badName = (folder, before, after) => Buffer.concat([Buffer.from(path.join(folder, before)), Buffer.from([0xff]), Buffer.from(after)]);

test('names that are not UTF-8 are left out of an attached folder with a sentence, the rest is read', { skip }, async () => {
  const ctx = setup({ 'a.md': 'kept', 'sub/b.md': 'bee' });
  fs.writeFileSync(badName(ctx.folder, 'bad', '.md'), 'lost');
  fs.mkdirSync(badName(ctx.folder, 'Rep', 'orts'));
  fs.writeFileSync(Buffer.concat([badName(ctx.folder, 'Rep', 'orts'), Buffer.from('/inside.md')]), 'inside');
  const core = startCore(ctx.data, { extractor: EXTRACTOR });
  const { id: ws } = await core.call('hollet.open', { path: ctx.workspace });
  const { id: att } = await core.call('source.attach', { holletId: ws, parentId: null, path: ctx.folder, title: 'Garden papers' });
  let nodes = await nodesOf(core, ws);
  const folderNode = () => nodes.find((n) => n.id === att);
  const members = () => nodes.filter((n) => n.attachment_id === att && n.status !== 'missing').map((n) => n.relative_path).sort();
  assert.deepEqual(members(), ['a.md', 'sub', 'sub/b.md']);
  assert.equal((await core.call('page.read', { holletId: ws, id: byPath(nodes, 'sub/b.md').id })).body, 'bee');
  assert.deepEqual([folderNode().status, folderNode().error],
    ['ready', '2 items in “Garden papers” have names that aren’t valid text and weren’t read. Rename them, then refresh the folder.']);

  // A refresh finds the new file beside new bad names and counts them per folder.
  fs.writeFileSync(badName(ctx.folder, 'sub/two', '.txt'), '');
  write(ctx.folder, { 'sub/c.md': 'sea' });
  await core.call('source.refresh', { holletId: ws, id: att, expectedRevision: folderNode().revision });
  nodes = await nodesOf(core, ws);
  assert.deepEqual(members(), ['a.md', 'sub', 'sub/b.md', 'sub/c.md']);
  assert.equal(
    folderNode().error,
    '3 items in this folder have names that aren’t valid text and weren’t read: 2 in “Garden papers” and 1 in “Garden papers/sub”. Rename them, then refresh the folder.',
  );

  // Renamed: the sentence goes, the files come in.
  fs.renameSync(badName(ctx.folder, 'bad', '.md'), path.join(ctx.folder, 'good.md'));
  fs.renameSync(badName(ctx.folder, 'Rep', 'orts'), path.join(ctx.folder, 'Reports'));
  fs.rmSync(badName(ctx.folder, 'sub/two', '.txt'));
  await core.call('source.refresh', { holletId: ws, id: att, expectedRevision: folderNode().revision });
  nodes = await nodesOf(core, ws);
  assert.deepEqual([folderNode().status, folderNode().error], ['ready', '']);
  assert.deepEqual(members(), ['Reports', 'Reports/inside.md', 'a.md', 'good.md', 'sub', 'sub/b.md', 'sub/c.md']);
  assert.equal((await core.call('page.read', { holletId: ws, id: byPath(nodes, 'good.md').id })).body, 'lost');
  await core.stop();
});

test('the sentence for names that are not UTF-8 names up to three folders', () => {
  const { unreadableSentence } = require('../lib/attachments.cjs');
  const cases = [
    [[], ''],
    [[{ folder: '', count: 1 }], '1 item in “Box” has a name that isn’t valid text and wasn’t read. Rename it, then refresh the folder.'],
    [[{ folder: 'a/b', count: 1200 }], '1,200 items in “Box/a/b” have names that aren’t valid text and weren’t read. Rename them, then refresh the folder.'],
    [
      [{ folder: 'd', count: 2 }, { folder: 'c', count: 1 }, { folder: 'b', count: 1 }, { folder: 'a', count: 1 }, { folder: '', count: 1 }],
      '6 items in this folder have names that aren’t valid text and weren’t read: 1 in “Box”, 1 in “Box/a”, 1 in “Box/b” and 3 in 2 other folders. Rename them, then refresh the folder.',
    ],
    [
      [{ folder: 'c', count: 1 }, { folder: 'b', count: 1 }, { folder: 'a', count: 1 }, { folder: '', count: 1 }],
      '4 items in this folder have names that aren’t valid text and weren’t read: 1 in “Box”, 1 in “Box/a”, 1 in “Box/b” and 1 in 1 other folder. Rename them, then refresh the folder.',
    ],
  ];
  for (const [unreadable, sentence] of cases) assert.equal(unreadableSentence('Box', unreadable), sentence);
});

test('retry reads a document again, recognising every page when asked', { skip }, async () => {
  const pdf = pdfBytes([['Visible words on the first page of the report', { hidden: 'Invisible sentence that only the embedded text carries' }]]);
  const { core, ws, folder } = await attached({ 'scan.pdf': pdf, 'a.md': 'one' });
  let nodes = await waitFor(core, ws, (all) => byPath(all, 'scan.pdf').status === 'ready', 'the PDF');
  const scan = () => byPath(nodes, 'scan.pdf');
  const body = async () => (await core.call('page.read', { holletId: ws, id: scan().id })).body;
  assert.match(await body(), /Invisible sentence/);

  await core.call('source.retry', { holletId: ws, id: scan().id, expectedRevision: scan().revision, forceOCR: true });
  nodes = await waitFor(core, ws, (all) => byPath(all, 'scan.pdf').status === 'ready', 'text recognition');
  assert.equal(await body(), 'Visible words on the first page of the report');
  await core.call('source.retry', { holletId: ws, id: scan().id, expectedRevision: scan().revision, forceOCR: false });
  nodes = await waitFor(core, ws, (all) => byPath(all, 'scan.pdf').status === 'ready', 'embedded text');
  assert.match(await body(), /Invisible sentence/);

  // A Markdown file is read again at once, even when it was replaced by a new file.
  fs.rmSync(path.join(folder, 'a.md'));
  fs.writeFileSync(path.join(folder, 'a.md'), 'two');
  const a = byPath(nodes, 'a.md');
  await core.call('source.retry', { holletId: ws, id: a.id, expectedRevision: a.revision, forceOCR: false });
  nodes = await nodesOf(core, ws);
  assert.deepEqual([byPath(nodes, 'a.md').revision, byPath(nodes, 'a.md').source_revision], [a.revision + 1, sha256('two')]);
  assert.equal((await core.call('page.read', { holletId: ws, id: a.id })).body, 'two');

  await refused(core.call('source.retry', { holletId: ws, id: a.id, expectedRevision: a.revision }), /changed elsewhere/);
  await refused(core.call('source.retry', { holletId: ws, id: a.id, expectedRevision: a.revision + 1, forceOCR: 'yes' }), /recognise/);
  await refused(core.call('source.retry', { holletId: ws, id: byPath(nodes, 'a.md').attachment_id, expectedRevision: 1 }), /Only documents/);
  fs.rmSync(path.join(folder, 'a.md'));
  await core.call('source.refresh', { holletId: ws, id: a.id, expectedRevision: a.revision + 1 });
  await refused(core.call('source.retry', { holletId: ws, id: a.id, expectedRevision: a.revision + 2 }), /missing/);
  await core.stop();
});

test('detach releases the folder, reconnect checks its originals, archive hides it', { skip }, async () => {
  const { core, ws, att, folder, root } = await attached({ 'a.md': 'alpha', 'b.pdf': pdfBytes(REPORT) }, { extractDelayMs: 3000 });
  let nodes = await nodesOf(core, ws);
  const revisionOf = (id) => nodes.find((n) => n.id === id).revision;
  assert.equal(byPath(nodes, 'b.pdf').status, 'processing');

  // Detaching stops the extraction that is still running and releases the lock.
  await core.call('source.detach', { holletId: ws, id: att, expectedRevision: revisionOf(att) });
  nodes = await nodesOf(core, ws);
  const detached = nodes.find((n) => n.id === att);
  assert.deepEqual([detached.status, detached.revision], ['detached', 2]);
  assert.deepEqual([byPath(nodes, 'b.pdf').status, byPath(nodes, 'b.pdf').error],
    ['failed', 'Reading stopped when the folder was detached. Reconnect the folder to read it again.']);
  assert.equal(claimAsOther(folder), 0, 'the lock is released');
  assert.equal((await core.call('page.read', { holletId: ws, id: byPath(nodes, 'a.md').id })).body, 'alpha', 'texts stay readable');
  const events = core.events;
  await core.call('source.detach', { holletId: ws, id: att, expectedRevision: 2 });
  assert.equal(core.events, events, 'a second detach changes nothing');
  await refused(core.call('source.refresh', { holletId: ws, id: att, expectedRevision: 2 }), /Reconnect/);
  await refused(core.call('source.retry', { holletId: ws, id: byPath(nodes, 'a.md').id, expectedRevision: byPath(nodes, 'a.md').revision }), /Reconnect/);

  // The folder moved; another folder with other files is not accepted in its place.
  const moved = path.join(root, 'Moved papers');
  fs.renameSync(folder, moved);
  fs.writeFileSync(path.join(moved, 'a.md'), 'alpha, edited while detached');
  const stranger = path.join(root, 'Stranger');
  write(stranger, { 'a.md': 'something else' });
  await refused(core.call('source.reconnect', { holletId: ws, id: att, expectedRevision: 2, path: stranger }), /doesn’t hold the documents/);
  assert.equal(claimAsOther(stranger), 0, 'a refused reconnect leaves no lock behind');
  await refused(core.call('source.reconnect', { holletId: ws, id: att, expectedRevision: 1, path: moved }), /changed elsewhere/);
  await refused(core.call('source.reconnect', { holletId: ws, id: att, expectedRevision: 2, path: path.join(root, 'gone') }), /doesn’t exist/);

  await core.call('source.reconnect', { holletId: ws, id: att, expectedRevision: 2, path: moved });
  nodes = await nodesOf(core, ws);
  assert.equal(nodes.find((n) => n.id === att).status, 'ready');
  assert.equal(claimAsOther(moved), 4, 'the new place is claimed');
  assert.deepEqual(await core.call('source.location', { holletId: ws, id: byPath(nodes, 'b.pdf').id }), { path: path.join(fs.realpathSync(moved), 'b.pdf') });
  assert.equal((await core.call('page.read', { holletId: ws, id: byPath(nodes, 'a.md').id })).body, 'alpha, edited while detached');
  assert.equal(byPath(nodes, 'b.pdf').status, 'processing', 'the stopped extraction starts again');
  await refused(core.call('source.reconnect', { holletId: ws, id: att, expectedRevision: revisionOf(att), path: moved }), /Detach it/);

  // Archiving a connected folder releases it too; an archived folder can be reconnected.
  await core.call('source.archive', { holletId: ws, id: att, expectedRevision: revisionOf(att) });
  nodes = await nodesOf(core, ws);
  assert.equal(nodes.find((n) => n.id === att).status, 'archived');
  assert.equal(claimAsOther(moved), 0);
  await refused(core.call('source.detach', { holletId: ws, id: byPath(nodes, 'a.md').id, expectedRevision: byPath(nodes, 'a.md').revision }), /Only attached folders/);
  await core.call('source.reconnect', { holletId: ws, id: att, expectedRevision: revisionOf(att), path: moved });
  assert.equal((await nodesOf(core, ws)).find((n) => n.id === att).status, 'ready');
  await core.stop();
});

test('a folder moved away while attached shows as missing until it is detached and reconnected', { skip }, async () => {
  const { core, ws, att, folder, root } = await attached({ 'a.md': 'alpha' });
  const moved = path.join(root, 'Elsewhere');
  fs.renameSync(folder, moved);
  await refused(core.call('source.refresh', { holletId: ws, id: att, expectedRevision: 1 }), /no longer at/);
  let node = (await nodesOf(core, ws)).find((n) => n.id === att);
  assert.deepEqual([node.status, node.revision], ['missing', 2]);
  await core.call('source.detach', { holletId: ws, id: att, expectedRevision: 2 });
  await core.call('source.reconnect', { holletId: ws, id: att, expectedRevision: 3, path: moved });
  const nodes = await nodesOf(core, ws);
  node = nodes.find((n) => n.id === att);
  assert.deepEqual([node.status, byPath(nodes, 'a.md').status], ['ready', 'ready']);
  assert.equal(claimAsOther(moved), 4);

  // A scan of the workspace looks at its attached folders too.
  write(moved, { 'b.md': 'bravo' });
  await core.call('hollet.scan', { holletId: ws });
  assert.equal(byPath(await nodesOf(core, ws), 'b.md').status, 'ready');
  await core.stop();
});

test('a restart keeps attached folders, claims them again and finishes interrupted extractions', { skip }, async () => {
  const { core, ws, folder, data } = await attached({ 'r.pdf': pdfBytes(REPORT) }, { extractDelayMs: 60000 });
  assert.equal(byPath(await nodesOf(core, ws), 'r.pdf').status, 'processing');
  const started = Date.now();
  assert.deepEqual(await core.stop(), { code: 0, signal: null });
  assert.ok(Date.now() - started < 5000, 'the core ends without waiting for its background work');
  assert.equal(claimAsOther(folder), 0, 'the folder is released when the core ends');

  fs.writeFileSync(path.join(data, 'core', 'standin-test.json'), JSON.stringify({ watchIntervalMs: 60000 }));
  const again = startCore(data, { extractor: EXTRACTOR });
  const nodes = await waitFor(again, ws, (all) => byPath(all, 'r.pdf').status === 'ready', 'the resumed extraction');
  assert.equal((await again.call('page.read', { holletId: ws, id: byPath(nodes, 'r.pdf').id })).body, REPORT_TEXT);
  assert.equal(claimAsOther(folder), 4, 'claimed again after the restart');
  await again.stop();
});

test('without HolletExtract, PDFs fail with a sentence and Markdown still works', { skip }, async () => {
  const helpers = tempDir('corvel-helpers-');
  fs.symlinkSync(SOURCES, path.join(helpers, 'HolletSources'));
  const { data, workspace, folder } = setup({ 'a.md': 'text', 'b.pdf': pdfBytes(REPORT) });
  const core = startCore(data, { extractor: path.join(helpers, 'HolletExtract') });
  const { id: ws } = await core.call('hollet.open', { path: workspace });
  await core.call('source.attach', { holletId: ws, parentId: null, path: folder, title: 'Papers' });
  const nodes = await waitFor(core, ws, (all) => byPath(all, 'b.pdf').status !== 'processing', 'the PDF');
  assert.equal(byPath(nodes, 'a.md').status, 'ready');
  assert.deepEqual([byPath(nodes, 'b.pdf').status, byPath(nodes, 'b.pdf').error],
    ['failed', 'Corvel’s PDF reader is missing, so this PDF can’t be read. Replace the app with a complete copy.']);
  await core.stop();

  const bare = startCore(data);
  await refused(bare.call('source.attach', { holletId: ws, parentId: null, path: workspace, title: 'x' }), /folder reader is missing/);
  await bare.stop();
});
