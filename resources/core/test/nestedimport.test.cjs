'use strict';
// Importing a folder of folders: the outline follows the folders, the files stay where they are,
// later scans and disk-edit looks leave imported files alone, and an import cut short by a kill
// goes on at the next start without making any page twice.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startCore, stopAll, folderWith, nodesOf } = require('./core-process.cjs');

test.after(stopAll);

const setup = (files, emptyDirs = []) => folderWith(files, { emptyDirs });

// The live outline as nested [title, children] pairs, siblings in their order (position, then id).
function outline(nodes, parentId = undefined) {
  return nodes
    .filter((n) => n.parent_id === parentId && n.deleted === 0)
    .sort((a, b) => a.position - b.position || (a.id < b.id ? -1 : 1))
    .map((n) => {
      const children = outline(nodes, n.id);
      return children.length > 0 ? [n.title, children] : n.title;
    });
}

// Every file as it is on disk, by relative path.
function filesOf(folder, rel = '') {
  const out = {};
  for (const entry of fs.readdirSync(path.join(folder, rel), { withFileTypes: true })) {
    const child = rel === '' ? entry.name : `${rel}/${entry.name}`;
    if (entry.isDirectory()) Object.assign(out, filesOf(folder, child));
    else out[child] = fs.readFileSync(path.join(folder, child), 'utf8');
  }
  return out;
}

test('each subfolder becomes a page holding its files’ pages, to any depth, in name order', async () => {
  const cases = [
    {
      name: 'three levels, folder pages and file pages in one name order',
      files: {
        'Top.md': 'top',
        'Projects/Plan.md': 'plan',
        'Projects/Beta.md': 'beta',
        'Projects/Archive/Notes.md': 'notes',
        'Projects/Archive/2025/Old.md': 'old',
        'Projects/Archive/2025/Older.md': 'older',
      },
      expected: [['Projects', [['Archive', [['2025', ['Old', 'Older']], 'Notes']], 'Beta', 'Plan']], 'Top'],
    },
    {
      name: 'empty folders and folders without Markdown files get no page',
      files: { 'A.md': 'a', 'Text only/readme.txt': 'not a page', 'Outer/Inner/B.md': 'b' },
      emptyDirs: ['Empty', 'Outer/Empty too'],
      expected: ['A', ['Outer', [['Inner', ['B']]]]],
    },
    {
      name: 'a file beside the folder of its name: one page, holding the folder’s pages',
      files: { 'Projects.md': 'about projects', 'Projects/Plan.md': 'plan', 'Projects/Plan/Step.md': 'step' },
      expected: [['Projects', [['Plan', ['Step']]]]],
    },
    {
      name: 'folders of the same name at different places stay apart',
      files: { 'a/Notes/x.md': 'x', 'b/Notes/y.md': 'y', 'Notes/z.md': 'z' },
      expected: [['Notes', ['z']], ['a', [['Notes', ['x']]]], ['b', [['Notes', ['y']]]]],
    },
  ];
  for (const { name, files, emptyDirs, expected } of cases) {
    const { data, folder } = setup(files, emptyDirs);
    const before = filesOf(folder);
    const core = startCore(data);
    const { id: ws } = await core.call('hollet.open', { path: folder });
    const nodes = await nodesOf(core, ws);
    assert.deepEqual(outline(nodes), expected, name);
    // Folder pages are empty and readable; file pages hold their files' text.
    for (const node of nodes) {
      const { body } = await core.call('page.read', { holletId: ws, id: node.id });
      const isFolder = nodes.some((n) => n.parent_id === node.id) && !Object.values(files).includes(body);
      if (isFolder) assert.equal(body, '', `${name}: folder page ${node.title}`);
      else assert.ok(Object.values(files).includes(body), `${name}: page ${node.title}`);
    }
    assert.deepEqual(filesOf(folder), before, `${name}: the files stay where they are, as they were`);
    assert.deepEqual(await core.call('hollet.scan', { holletId: ws }), { imported: 0 }, `${name}: scan`);
    assert.equal((await nodesOf(core, ws)).length, nodes.length, `${name}: nothing new after the scan`);
    await core.stop();
  }
});

test('a later scan puts new files under their folders’ pages and leaves imported ones alone', async () => {
  const { data, folder } = setup({ 'Projects/Plan.md': 'plan', 'Projects/Archive/Old.md': 'old' });
  let core = startCore(data);
  const { id: ws } = await core.call('hollet.open', { path: folder });
  const nodes = await nodesOf(core, ws);
  const projects = nodes.find((n) => n.title === 'Projects');
  // The user renames the folder page: its folder takes the new name, and new files there still
  // find their folder's page.
  await core.call('page.update', { holletId: ws, id: projects.id, expectedRevision: 1, title: 'My projects' });
  await core.stop();

  // A disk edit of an imported file in a subfolder is not a new file.
  fs.writeFileSync(path.join(folder, 'My projects', 'Plan.md'), 'plan, edited outside');
  fs.writeFileSync(path.join(folder, 'My projects', 'Archive', 'New.md'), 'new');
  fs.mkdirSync(path.join(folder, 'My projects', 'Fresh', 'Deeper'), { recursive: true });
  fs.writeFileSync(path.join(folder, 'My projects', 'Fresh', 'Deeper', 'X.md'), 'x');
  core = startCore(data);
  assert.deepEqual(await core.call('hollet.scan', { holletId: ws }), { imported: 2 });
  assert.deepEqual(outline(await nodesOf(core, ws)), [
    ['My projects', [['Archive', ['Old', 'New']], 'Plan', ['Fresh', [['Deeper', ['X']]]]]],
  ]);
  const snapshot = (await core.call('snapshot')).hollets[0];
  assert.deepEqual(snapshot.conflicts.map((c) => path.relative(fs.realpathSync(folder), c.path)), ['My projects/Plan.md']);
  assert.deepEqual(await core.call('hollet.scan', { holletId: ws }), { imported: 0 });

  // A trashed folder page is not filled again: a new file there gets a new folder page.
  const archive = (await nodesOf(core, ws)).find((n) => n.title === 'Archive');
  await core.call('page.trash', { holletId: ws, id: archive.id, expectedRevision: archive.revision });
  fs.mkdirSync(path.join(folder, 'My projects', 'Archive'), { recursive: true });
  fs.writeFileSync(path.join(folder, 'My projects', 'Archive', 'Later.md'), 'later');
  assert.deepEqual(await core.call('hollet.scan', { holletId: ws }), { imported: 1 });
  const after = await nodesOf(core, ws);
  const later = after.find((n) => n.title === 'Later');
  const holder = after.find((n) => n.id === later.parent_id);
  assert.deepEqual([holder.title, holder.deleted, holder.id !== archive.id], ['Archive', 0, true]);
  assert.equal(holder.parent_id, projects.id);
  await core.stop();
});

test('an import of nested folders killed in the middle goes on at the next start without duplicates', async () => {
  const files = {};
  for (let i = 0; i < 900; i++) files[`d${i % 5}/e${i % 3}/f${i % 2}/Page ${i}.md`] = `text ${i}`;
  const folderPages = 5 + 5 * 3 + 5 * 3 * 2;
  const { data, folder } = setup(files);
  let core = startCore(data);
  core.send('hollet.open', { path: folder });
  const registry = path.join(data, 'core', 'hollets.json');
  while (!fs.existsSync(registry)) await new Promise((resolve) => setTimeout(resolve, 1));
  core.child.kill('SIGKILL');
  await core.exited;
  // Killed again while the resumed import runs, at a few moments, then let finish.
  for (const delay of [5, 40, 120, null]) {
    core = startCore(data);
    if (delay === null) break;
    await new Promise((resolve) => setTimeout(resolve, delay));
    core.child.kill('SIGKILL');
    await core.exited;
  }
  let nodes = [];
  for (let tries = 0; tries < 3000 && nodes.length < 900 + folderPages; tries++) {
    const [ws] = (await core.call('snapshot')).hollets;
    nodes = ws.nodes;
    if (nodes.length < 900 + folderPages) await new Promise((resolve) => setTimeout(resolve, 10));
  }
  const [ws] = (await core.call('snapshot')).hollets;
  assert.equal(nodes.length, 900 + folderPages);
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const pathOf = (node) => (node.parent_id ? `${pathOf(byId.get(node.parent_id))}/${node.title}` : node.title);
  // Every page sits where its file is, and no path is there twice.
  const paths = nodes.map(pathOf);
  assert.equal(new Set(paths).size, paths.length);
  assert.deepEqual(
    paths.filter((p) => p.includes('Page')).map((p) => `${p}.md`).sort(),
    Object.keys(files).sort(),
  );
  assert.deepEqual(await core.call('hollet.scan', { holletId: ws.id }), { imported: 0 });
  assert.ok(!fs.existsSync(path.join(data, 'core', 'workspaces', ws.id, 'importing')));
  await core.stop();
});

test('an import killed as a batch is written, or once it is in place, goes on at the next start whole', async () => {
  const files = {};
  for (let i = 0; i < 700; i++) files[`d${i % 4}/e${i % 3}/Page ${i}.md`] = `text ${i}`;
  const folderPages = 4 + 4 * 3;
  // [point, count, batches in place at the kill]: registering the workspace writes three files
  // before the first batch.
  const cases = [
    ['tempWritten', 4, 0],
    ['tempWritten', 5, 1],
    ['packWritten', 1, 1],
    ['packWritten', 2, 2],
  ];
  for (const [point, count, batches] of cases) {
    const label = `killed at ${point} ${count}`;
    const { data, folder } = setup(files);
    fs.mkdirSync(path.join(data, 'core'), { recursive: true });
    const settings = path.join(data, 'core', 'standin-test.json');
    fs.writeFileSync(settings, JSON.stringify({ crashAt: { point, count } }));
    let core = startCore(data);
    const reply = core.send('hollet.open', { path: folder });
    assert.equal((await core.exited).signal, 'SIGKILL', label);
    assert.ok(!(await Promise.race([reply, Promise.resolve(null)])), `${label}: no reply`);
    fs.rmSync(settings);
    const [{ id: wsId }] = JSON.parse(fs.readFileSync(path.join(data, 'core', 'hollets.json'), 'utf8')).hollets;
    const packs = path.join(data, 'core', 'workspaces', wsId, 'packs');
    const inPlace = fs.existsSync(packs) ? fs.readdirSync(packs).filter((n) => !n.startsWith('.')) : [];
    assert.equal(inPlace.length, batches, `${label}: batches in place`);

    core = startCore(data);
    let nodes = [];
    for (let tries = 0; tries < 3000 && nodes.length < 700 + folderPages; tries++) {
      nodes = (await core.call('snapshot')).hollets[0].nodes;
      if (nodes.length < 700 + folderPages) await new Promise((resolve) => setTimeout(resolve, 10));
    }
    const [ws] = (await core.call('snapshot')).hollets;
    assert.equal(ws.nodes.length, 700 + folderPages, label);
    const byId = new Map(ws.nodes.map((n) => [n.id, n]));
    const pathOf = (node) => {
      if (!node.parent_id) return node.title;
      assert.ok(byId.has(node.parent_id), `${label}: the parent of ${node.title}`);
      return `${pathOf(byId.get(node.parent_id))}/${node.title}`;
    };
    const paths = ws.nodes.map(pathOf);
    assert.equal(new Set(paths).size, paths.length, `${label}: no page twice`);
    assert.deepEqual(paths.filter((p) => p.includes('Page')).map((p) => `${p}.md`).sort(), Object.keys(files).sort(), label);
    const sample = ws.nodes.find((n) => n.title === 'Page 345');
    assert.equal((await core.call('page.read', { holletId: ws.id, id: sample.id })).body, 'text 345', label);
    assert.deepEqual(await core.call('hollet.scan', { holletId: ws.id }), { imported: 0 }, label);
    const wsDir = path.join(data, 'core', 'workspaces', ws.id);
    assert.ok(!fs.existsSync(path.join(wsDir, 'importing')), label);
    assert.deepEqual(fs.readdirSync(path.join(wsDir, 'packs')).filter((n) => n.endsWith('.tmp')), [], `${label}: temporary files`);
    await core.stop();
  }
});
