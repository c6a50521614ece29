'use strict';
// The workspace folder follows the outline: a page's file is in the folder named after its
// parent page ("Alpha.md" beside "Alpha/"), through creating, renaming, moving, trashing and
// restoring pages; a trashed page's file waits in the data folder; an existing data folder is
// put in order once.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startCore, stopAll, seedWorkspace, folderWith: setup, nodesOf } = require('./core-process.cjs');

test.after(stopAll);

// Every file below `dir` with its text, and every directory (ending in "/"), as `find` lists them.
function tree(dir, rel = '') {
  const out = {};
  for (const entry of fs.readdirSync(path.join(dir, rel), { withFileTypes: true })) {
    const child = rel === '' ? entry.name : `${rel}/${entry.name}`;
    if (entry.isDirectory()) {
      out[`${child}/`] = true;
      Object.assign(out, tree(dir, child));
    } else {
      out[child] = fs.readFileSync(path.join(dir, child), 'utf8');
    }
  }
  return out;
}

// A small workspace driven through the core's requests.
async function open(files) {
  const { data, folder } = setup(files);
  const core = startCore(data);
  const { id: ws } = await core.call('hollet.open', { path: folder });
  const byTitle = async (title) => (await nodesOf(core, ws)).find((n) => n.title === title && n.deleted === 0);
  const create = async (title, parent = null, body = title.toLowerCase()) =>
    (await core.call('page.create', { holletId: ws, parentId: parent, title, body })).id;
  const node = async (id) => (await nodesOf(core, ws)).find((n) => n.id === id);
  const move = async (ids, parentId, afterId = null) => {
    const entries = [];
    for (const id of ids) entries.push({ id, expectedRevision: (await node(id)).revision });
    return core.call('page.moveMany', { holletId: ws, entries, parentId, afterId });
  };
  const rename = async (id, title) => core.call('page.update', { holletId: ws, id, expectedRevision: (await node(id)).revision, title });
  const trash = async (id) => core.call('page.trash', { holletId: ws, id, expectedRevision: (await node(id)).revision });
  const restore = async (id) => core.call('page.restore', { holletId: ws, id, expectedRevision: (await node(id)).revision });
  const save = async (id, body) => core.call('page.update', { holletId: ws, id, expectedRevision: (await node(id)).revision, body });
  return { data, folder, core, ws, byTitle, create, node, move, rename, trash, restore, save };
}

test('creating, renaming, moving, trashing and restoring pages moves their files with them', async () => {
  const w = await open({ 'Alpha.md': 'alpha' });
  const alpha = (await w.byTitle('Alpha')).id;
  const beta = await w.create('Beta', alpha);
  const gamma = await w.create('Gamma', beta);
  await w.create('Delta');
  assert.deepEqual(tree(w.folder), {
    'Alpha.md': 'alpha',
    'Alpha/': true,
    'Alpha/Beta.md': 'beta',
    'Alpha/Beta/': true,
    'Alpha/Beta/Gamma.md': 'gamma',
    'Delta.md': 'delta',
  }, 'new pages go into the folders of their parents');

  // A subtree moves whole; its old folders go when empty.
  await w.move([beta], null, alpha);
  assert.deepEqual(tree(w.folder), {
    'Alpha.md': 'alpha',
    'Beta.md': 'beta',
    'Beta/': true,
    'Beta/Gamma.md': 'gamma',
    'Delta.md': 'delta',
  }, 'a subtree moved to the top');

  // A rename takes the folder along; a name already taken gets a number.
  await w.rename(beta, 'Delta');
  assert.deepEqual(tree(w.folder), {
    'Alpha.md': 'alpha',
    'Delta 2.md': 'beta',
    'Delta 2/': true,
    'Delta 2/Gamma.md': 'gamma',
    'Delta.md': 'delta',
  }, 'a rename');

  // Indent (a move under the previous sibling) and a save after it write in the new place.
  await w.move([gamma], alpha);
  await w.save(gamma, 'gamma, edited');
  assert.deepEqual(tree(w.folder), {
    'Alpha.md': 'alpha',
    'Alpha/': true,
    'Alpha/Gamma.md': 'gamma, edited',
    'Delta 2.md': 'beta',
    'Delta.md': 'delta',
  }, 'an indent and a save');

  // Trash: the files leave the workspace folder for the data folder, and come back.
  await w.trash(alpha);
  assert.deepEqual(tree(w.folder), { 'Delta 2.md': 'beta', 'Delta.md': 'delta' }, 'trashed');
  const trash = tree(path.join(w.data, 'core', 'workspaces', w.ws, 'trash'));
  assert.deepEqual(Object.keys(trash).filter((k) => !k.endsWith('/')).map((k) => path.posix.basename(k)).sort(), ['Alpha.md', 'Gamma.md']);
  // A new page takes the name meanwhile: the restored page gets the next free one.
  await w.create('Alpha', null, 'another alpha');
  await w.restore(alpha);
  assert.deepEqual(tree(w.folder), {
    'Alpha.md': 'another alpha',
    'Alpha 2.md': 'alpha',
    'Alpha 2/': true,
    'Alpha 2/Gamma.md': 'gamma, edited',
    'Delta 2.md': 'beta',
    'Delta.md': 'delta',
  }, 'restored');
  assert.deepEqual(tree(path.join(w.data, 'core', 'workspaces', w.ws, 'trash')), {}, 'the trash folder is empty again');
  assert.deepEqual(await w.core.call('hollet.scan', { holletId: w.ws }), { imported: 0 });
  await w.core.stop();
});

test('an import reads a file beside its folder as one page, and folder pages keep their folders', async () => {
  const w = await open({ 'Projects.md': 'about projects', 'Projects/Plan.md': 'plan', 'Archive/Old.md': 'old' });
  const projects = await w.byTitle('Projects');
  const archive = await w.byTitle('Archive');
  const plan = await w.byTitle('Plan');
  assert.equal(plan.parent_id, projects.id);
  assert.equal((await w.core.call('page.read', { holletId: w.ws, id: projects.id })).body, 'about projects');
  assert.equal((await nodesOf(w.core, w.ws)).length, 4);

  // A folder page without a file: a new child goes into its folder, its text beside it.
  await w.create('New', archive.id);
  await w.save(archive.id, 'about the archive');
  // Renaming it renames its folder; moving it moves the folder.
  await w.rename(archive.id, 'Attic');
  await w.move([archive.id], projects.id);
  assert.deepEqual(tree(w.folder), {
    'Projects.md': 'about projects',
    'Projects/': true,
    'Projects/Plan.md': 'plan',
    'Projects/Attic.md': 'about the archive',
    'Projects/Attic/': true,
    'Projects/Attic/Old.md': 'old',
    'Projects/Attic/New.md': 'new',
  });
  // A file-less folder page moves its folder too.
  const w2 = await open({ 'Box/Thing.md': 'thing', 'Top.md': 'top' });
  const box = await w2.byTitle('Box');
  await w2.move([box.id], (await w2.byTitle('Top')).id);
  await w2.rename(box.id, 'Crate');
  assert.deepEqual(tree(w2.folder), { 'Top.md': 'top', 'Top/': true, 'Top/Crate/': true, 'Top/Crate/Thing.md': 'thing' });
  await w2.core.stop();
  // A later scan files new files under the moved folder page.
  fs.writeFileSync(path.join(w2.folder, 'Top', 'Crate', 'More.md'), 'more');
  const again = startCore(w2.data);
  assert.deepEqual(await again.call('hollet.scan', { holletId: w2.ws }), { imported: 1 });
  const nodes = await nodesOf(again, w2.ws);
  assert.equal(nodes.find((n) => n.title === 'More').parent_id, box.id);
  // A file put beside the folder later is the folder page's text, not a page of its own.
  fs.writeFileSync(path.join(w2.folder, 'Top', 'Crate.md'), 'about the crate');
  assert.deepEqual(await again.call('hollet.scan', { holletId: w2.ws }), { imported: 1 });
  assert.equal((await nodesOf(again, w2.ws)).length, nodes.length);
  assert.equal((await again.call('page.read', { holletId: w2.ws, id: box.id })).body, 'about the crate');
  await again.stop();
  await w.core.stop();
});

test('an existing data folder is put in order once at the first start', async () => {
  const w = await open({ 'Alpha.md': 'alpha', 'Projects/Plan.md': 'plan' });
  const alpha = (await w.byTitle('Alpha')).id;
  const child = await w.create('Child', alpha);
  const edited = await w.create('Edited', alpha);
  const gone = await w.create('Gone');
  await w.trash(gone);
  await w.core.stop();
  // The state an earlier core left: every file at the top, a trashed page's file still there,
  // and a page with the name of a folder page beside it.
  const wsDir = path.join(w.data, 'core', 'workspaces', w.ws);
  const rewrite = (id, change) => {
    const file = path.join(wsDir, 'nodes', `${id}.json`);
    const record = { ...JSON.parse(fs.readFileSync(file, 'utf8')), ...change };
    for (const [key, value] of Object.entries(change)) if (value === undefined) delete record[key];
    fs.writeFileSync(file, JSON.stringify(record));
  };
  fs.renameSync(path.join(w.folder, 'Alpha', 'Child.md'), path.join(w.folder, 'Child.md'));
  rewrite(child, { file: 'Child.md' });
  // One of them edited outside meanwhile: it stays where it is, as a disk edit.
  fs.rmSync(path.join(w.folder, 'Alpha', 'Edited.md'));
  fs.writeFileSync(path.join(w.folder, 'Edited.md'), 'edited outside');
  rewrite(edited, { file: 'Edited.md' });
  fs.rmdirSync(path.join(w.folder, 'Alpha'));
  const trashed = fs.readdirSync(path.join(wsDir, 'trash', gone))[0];
  fs.renameSync(path.join(wsDir, 'trash', gone, trashed), path.join(w.folder, 'Gone.md'));
  rewrite(gone, { file: 'Gone.md', trashFile: undefined });
  const other = await (async () => {
    const core = startCore(w.data);
    const id = (await core.call('page.create', { holletId: w.ws, parentId: null, title: 'Other', body: 'other' })).id;
    await core.stop();
    return id;
  })();
  fs.renameSync(path.join(w.folder, 'Other.md'), path.join(w.folder, 'Projects.md'));
  rewrite(other, { file: 'Projects.md', title: 'Projects' });
  fs.rmSync(path.join(wsDir, 'layout-arranged'));
  fs.rmSync(path.join(wsDir, 'nodes-index.json'), { force: true });

  const core = startCore(w.data);
  assert.deepEqual((await core.call('snapshot')).errors, []);
  assert.deepEqual(tree(w.folder), {
    'Alpha.md': 'alpha',
    'Alpha/': true,
    'Alpha/Child.md': 'child',
    'Alpha/Edited.md': 'edited',
    'Edited.md': 'edited outside',
    'Projects/': true,
    'Projects/Plan.md': 'plan',
    'Projects 2.md': 'other',
  });
  const conflicts = (await core.call('snapshot')).hollets[0].conflicts;
  assert.deepEqual(conflicts.map((c) => [c.node_id, path.basename(c.path)]), [[edited, 'Edited.md']]);
  assert.equal(fs.readFileSync(path.join(wsDir, 'trash', gone, 'Gone.md'), 'utf8'), 'gone');
  assert.deepEqual(await core.call('hollet.scan', { holletId: w.ws }), { imported: 0 });
  await core.stop();
  // Once: files the user puts elsewhere later stay where they are.
  fs.renameSync(path.join(w.folder, 'Alpha', 'Child.md'), path.join(w.folder, 'Moved by hand.md'));
  const again = startCore(w.data);
  await again.call('snapshot');
  assert.ok(fs.existsSync(path.join(w.folder, 'Moved by hand.md')));
  await again.stop();
});

test('a disk edit that ends after its page moved to a new file leaves no second copy to import', async () => {
  // The user puts the file back as the core wrote it, or as the page's text: the edit ends, the
  // file goes.
  for (const text of ['as written', 'saved inside']) {
    const w = await open({ 'Page.md': 'as written' });
    const page = (await w.byTitle('Page')).id;
    fs.writeFileSync(path.join(w.folder, 'Page.md'), 'edited outside');
    assert.equal((await w.core.call('snapshot')).hollets[0].conflicts.length, 1, text);
    // Saved in the application meanwhile: the page moves to a new file, the edit stays.
    await w.save(page, 'saved inside');
    assert.deepEqual(tree(w.folder), { 'Page.md': 'edited outside', 'Page 2.md': 'saved inside' }, text);
    fs.writeFileSync(path.join(w.folder, 'Page.md'), text);
    assert.deepEqual((await w.core.call('snapshot')).hollets[0].conflicts, [], text);
    assert.deepEqual(tree(w.folder), { 'Page 2.md': 'saved inside' }, text);
    assert.deepEqual(await w.core.call('hollet.scan', { holletId: w.ws }), { imported: 0 }, text);
    await w.core.stop();
  }
});

test('“keep as page” cut by a kill leaves no file without its page', async () => {
  // [kill point, count]: the plan written, the fresh file half made, every file in place.
  for (const [point, count] of [['tempWritten', 2], ['tempWritten', 3], ['filesPlaced', 1]]) {
    const label = `${point} ${count}`;
    const w = await open({ 'Page.md': 'as written' });
    const page = (await w.byTitle('Page')).id;
    fs.writeFileSync(path.join(w.folder, 'Page.md'), 'edited outside');
    const [conflict] = (await w.core.call('snapshot')).hollets[0].conflicts;
    await w.core.stop();
    fs.writeFileSync(path.join(w.data, 'core', 'standin-test.json'), JSON.stringify({ crashAt: { point, count } }));
    let core = startCore(w.data);
    core.child.stdin.on('error', () => {});
    core.send('conflict.keepAsPage', { holletId: w.ws, id: conflict.id });
    assert.equal((await core.exited).signal, 'SIGKILL', label);
    fs.rmSync(path.join(w.data, 'core', 'standin-test.json'));
    core = startCore(w.data);
    const snapshot = (await core.call('snapshot')).hollets[0];
    const copy = snapshot.nodes.find((n) => n.title === 'Page (disk copy)');
    if (copy) {
      assert.deepEqual(snapshot.conflicts, [], label);
      assert.equal((await core.call('page.read', { holletId: w.ws, id: copy.id })).body, 'edited outside', label);
      assert.deepEqual(tree(w.folder), { 'Page.md': 'edited outside', 'Page 2.md': 'as written' }, label);
    } else {
      assert.equal(snapshot.conflicts.length, 1, label);
      assert.deepEqual(tree(w.folder), { 'Page.md': 'edited outside' }, label);
    }
    assert.equal((await core.call('page.read', { holletId: w.ws, id: page })).body, 'as written', label);
    assert.deepEqual(await core.call('hollet.scan', { holletId: w.ws }), { imported: 0 }, label);
    await core.stop();
  }
});

test('the packs of the first import go once every page in them has a file of its own', async () => {
  const w = await open({ 'A.md': 'a', 'B.md': 'b' });
  const packs = path.join(w.data, 'core', 'workspaces', w.ws, 'packs');
  await w.save((await w.byTitle('A')).id, 'a, saved');
  await w.core.stop();
  let core = startCore(w.data);
  await core.call('snapshot');
  // A quick start looks at the packs once it has read its nodes; a scan is answered after that.
  await core.call('hollet.scan', { holletId: w.ws });
  assert.equal(fs.readdirSync(packs).length, 1, 'B still reads its text from the pack');
  await core.call('page.update', { holletId: w.ws, id: (await nodesOf(core, w.ws)).find((n) => n.title === 'B').id, expectedRevision: 1, body: 'b, saved' });
  await core.stop();
  core = startCore(w.data);
  const nodes = await nodesOf(core, w.ws);
  for (const [title, body] of [['A', 'a, saved'], ['B', 'b, saved']]) {
    assert.equal((await core.call('page.read', { holletId: w.ws, id: nodes.find((n) => n.title === title).id })).body, body);
  }
  // Gone once a start has read its nodes (a quick start answers the first requests before).
  for (let waited = 0; fs.readdirSync(packs).length > 0; waited += 20) {
    assert.ok(waited < 5000, 'the packs are still there');
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  await core.stop();
});

test('a page renamed with new text in one request still takes its children along', async () => {
  const w = await open({});
  const parent = await w.create('Parent');
  await w.create('Kid', parent);
  await w.core.call('page.update', { holletId: w.ws, id: parent, expectedRevision: 1, title: 'Elder', body: 'new text' });
  assert.deepEqual(tree(w.folder), { 'Elder.md': 'new text', 'Elder/': true, 'Elder/Kid.md': 'kid' });
  await w.core.stop();
});

test('a page’s first file goes into its parent’s folder even when that folder is gone, or nowhere else', async () => {
  // A folder page emptied by the trash loses its folder; moved under a page whose folder was never
  // made (nothing to move), its first text still goes beside its folder inside the parent's.
  const w = await open({ 'Box/Thing.md': 'thing', 'Top.md': 'top' });
  const box = (await w.byTitle('Box')).id;
  const top = (await w.byTitle('Top')).id;
  await w.trash((await w.byTitle('Thing')).id);
  await w.move([box], top);
  assert.deepEqual(tree(w.folder), { 'Top.md': 'top' });
  await w.save(box, 'about the box');
  const child = await w.create('Inside', box);
  assert.deepEqual(tree(w.folder), {
    'Top.md': 'top',
    'Top/': true,
    'Top/Box.md': 'about the box',
    'Top/Box/': true,
    'Top/Box/Inside.md': 'inside',
  });
  // Where the parent's folder can't be made (a plain file has its name), the write is refused
  // and nothing lands elsewhere.
  fs.writeFileSync(path.join(w.folder, 'Top', 'Box', 'Inside'), 'not a folder');
  await assert.rejects(w.create('Deeper', child), { message: /couldn’t write the page’s file/ });
  assert.equal((await nodesOf(w.core, w.ws)).filter((n) => n.title === 'Deeper').length, 0);
  assert.ok(!Object.keys(tree(w.folder)).some((name) => name.endsWith('Deeper.md')));
  assert.deepEqual(await w.core.call('hollet.scan', { holletId: w.ws }), { imported: 0 });
  await w.core.stop();
});
