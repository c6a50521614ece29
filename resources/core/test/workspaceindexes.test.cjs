'use strict';
// What a workspace keeps beside its nodes so that a change looks up only what it touches (the
// children of each parent, the files nodes name, the names folder pages will take) agrees with a
// look through every node, after every kind of change.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { tempDir } = require('./core-process.cjs');
const { Store, newNodeRecord } = require('../lib/store.cjs');
const { conflictFiles } = require('../lib/conflicts.cjs');
const { descendantsOf } = require('../lib/tree.cjs');

// The answers as a look through every node gives them.
function childrenByLook(ws, parentId) {
  return [...ws.nodes.values()].filter((n) => n.parent_id === parentId).map((n) => n.id).sort();
}

function takenByLook(ws, exceptId, folders) {
  const taken = conflictFiles(ws);
  for (const n of ws.nodes.values()) {
    if (n.id === exceptId) continue;
    if (typeof n.file === 'string') taken.add(n.file);
    if (folders && n.deleted === 0 && typeof n.file !== 'string' && typeof n.importedDir === 'string') taken.add(`${n.importedDir}.md`);
  }
  return taken;
}

function assertAgrees(ws, label) {
  const parents = [null, ...ws.nodes.keys(), 'no such node'];
  for (const parent of parents) {
    assert.deepEqual(ws.childrenOf(parent).map((n) => n.id).sort(), childrenByLook(ws, parent), `${label}: children of ${parent}`);
  }
  const names = new Set(['Nothing.md']);
  for (const n of ws.nodes.values()) {
    if (n.file) names.add(n.file);
    if (n.importedDir) names.add(`${n.importedDir}.md`);
  }
  for (const except of [null, ...ws.nodes.keys()]) {
    for (const folders of [false, true]) {
      const kept = folders ? ws.namesTaken(except) : ws.filesTaken(except);
      const looked = takenByLook(ws, except, folders);
      for (const name of names) assert.equal(kept.has(name), looked.has(name), `${label}: ${name} taken (except ${except}, folders ${folders})`);
    }
  }
}

test('the kept children and file names agree with a look through every node after each change', () => {
  const root = tempDir();
  const folder = path.join(root, 'pages');
  fs.mkdirSync(folder);
  const store = new Store(path.join(root, 'data'));
  const a = newNodeRecord({ title: 'A', kind: 'page', file: 'A.md' });
  const b = newNodeRecord({ title: 'B', kind: 'page', parent_id: a.id, file: 'A/B.md' });
  const c = newNodeRecord({ title: 'C', kind: 'page', parent_id: a.id, importedDir: 'A/C' });
  const d = newNodeRecord({ title: 'D', kind: 'page', parent_id: c.id, file: 'A/C/D.md' });
  // Two nodes naming one file: taking one of them out leaves the name taken.
  const twin = newNodeRecord({ title: 'Twin', kind: 'page', file: 'A.md' });
  const ws = store.addWorkspace({ id: 'W', name: 'W', path: folder, historyLimit: null, records: [a, b, c, d, twin] });
  assertAgrees(ws, 'added');

  const changes = [
    ['moved to the top', () => [{ ...ws.nodes.get(b.id), parent_id: null, file: 'B.md', revision: 2 }]],
    ['moved under a folder page', () => [{ ...ws.nodes.get(b.id), parent_id: c.id, file: 'A/C/B.md', revision: 3 }]],
    ['folder page gets a file', () => [{ ...ws.nodes.get(c.id), file: 'A/C.md', revision: 2 }]],
    ['folder page loses it again', () => { const r = { ...ws.nodes.get(c.id), revision: 3 }; delete r.file; return [r]; }],
    ['trashed with its subtree', () => [c.id, ...descendantsOf(ws, c.id).map((n) => n.id)].map((id) => ({ ...ws.nodes.get(id), deleted: 1, revision: ws.nodes.get(id).revision + 1 }))],
    ['restored', () => [c.id, d.id, b.id].map((id) => ({ ...ws.nodes.get(id), deleted: 0, revision: ws.nodes.get(id).revision + 1 }))],
    ['twin renamed', () => [{ ...ws.nodes.get(twin.id), title: 'Twin 2', file: 'Twin 2.md', revision: 2 }]],
    ['a new page under another', () => [newNodeRecord({ title: 'E', kind: 'page', parent_id: d.id, file: 'A/C/D/E.md' })]],
  ];
  for (const [label, records] of changes) {
    ws.commit(records());
    assertAgrees(ws, label);
  }
  assert.deepEqual(descendantsOf(ws, a.id).map((n) => n.title).sort(), ['B', 'C', 'D', 'E']);

  // A start finds the same from the node files.
  const again = new Store(path.join(root, 'data'));
  again.load();
  assertAgrees(again.workspace('W'), 'after a start');
});

test('search goes by the node as stored now, also when only its place or trash state changed', () => {
  const { search } = require('../lib/search.cjs');
  const root = tempDir();
  const store = new Store(path.join(root, 'data'));
  const pages = ['Alpha', 'Beta', 'Gamma'].map((title) => newNodeRecord({ title, kind: 'page', body: `${title} holds the wombat` }));
  const ws = store.addWorkspace({ id: 'W', name: 'W', path: root, historyLimit: null, records: pages });
  const found = (query) => search(ws, query).items.map((item) => item.title);
  assert.deepEqual(found('wombat'), ['Alpha', 'Beta', 'Gamma']);
  const trashed = { ...ws.nodes.get(pages[1].id), deleted: 1, revision: 2 };
  ws.commit([trashed]);
  assert.deepEqual(found('WOMBAT'), ['Alpha', 'Gamma']);
  ws.commit([{ ...trashed, deleted: 0, parent_id: pages[0].id, revision: 3 }]);
  assert.deepEqual(found('Wombat'), ['Alpha', 'Beta', 'Gamma']);
  ws.commit([{ ...ws.nodes.get(pages[2].id), title: 'Delta', revision: 2 }]);
  assert.deepEqual(found('wombat'), ['Alpha', 'Beta', 'Delta']);
  assert.deepEqual(found('delta'), ['Delta']);
});
