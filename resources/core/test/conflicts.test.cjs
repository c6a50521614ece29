'use strict';
// Disk edits: a page file changed outside Corvel is listed as a conflict, kept stable, never
// overwritten or imported, and can be recovered as a page of its own.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startCore, tempDir, stopAll, refused } = require('./core-process.cjs');

test.after(stopAll);

// A workspace with one page "Plan" whose saved text is "saved text".
async function setup() {
  const root = tempDir();
  const data = path.join(root, 'data');
  const folder = path.join(root, 'Notes');
  fs.mkdirSync(folder);
  const core = startCore(data);
  const { id: ws } = await core.call('hollet.open', { path: folder });
  const { id: page } = await core.call('page.create', { holletId: ws, parentId: null, title: 'Plan', body: 'saved text' });
  return { root, data, folder, core, ws, page, file: path.join(folder, 'Plan.md') };
}

async function workspace(core, ws) {
  return (await core.call('snapshot')).hollets.find((h) => h.id === ws);
}

const mdFiles = (folder) => fs.readdirSync(folder).filter((n) => n.endsWith('.md')).sort();
const texts = (folder) => mdFiles(folder).map((n) => fs.readFileSync(path.join(folder, n), 'utf8')).sort();

test('an outside edit is one conflict, stable over snapshots and restarts, until edited back', async () => {
  const { data, folder, core, ws, page, file } = await setup();
  assert.deepEqual((await workspace(core, ws)).conflicts, []);

  fs.writeFileSync(file, 'edited outside');
  const first = (await workspace(core, ws)).conflicts;
  assert.equal(first.length, 1);
  assert.equal(first[0].node_id, page);
  assert.equal(first[0].path, file);
  assert.deepEqual((await workspace(core, ws)).conflicts, first);

  await core.stop();
  const again = startCore(data);
  assert.deepEqual((await workspace(again, ws)).conflicts, first);

  // "hollet.scan" imports nothing and keeps the conflict.
  await again.call('hollet.scan', { holletId: ws });
  assert.equal((await workspace(again, ws)).nodes.length, 1);
  assert.deepEqual(mdFiles(folder), ['Plan.md']);

  fs.writeFileSync(file, 'saved text');
  assert.deepEqual((await workspace(again, ws)).conflicts, []);
  await again.stop();
});

test('a save after an outside edit records it and leaves the file byte for byte', async () => {
  const { folder, core, ws, page, file } = await setup();
  const edited = Buffer.from('edited \u00e9 outside\r\n');
  fs.writeFileSync(file, edited);
  const { revision } = await core.call('page.read', { holletId: ws, id: page });
  // No snapshot came in between: the save itself finds the edit.
  await core.call('page.update', { holletId: ws, id: page, expectedRevision: revision, body: 'new text' });
  assert.deepEqual(fs.readFileSync(file), edited);
  const { conflicts } = await workspace(core, ws);
  assert.equal(conflicts.length, 1);
  assert.equal(conflicts[0].path, file);
  assert.deepEqual(texts(folder), ['edited \u00e9 outside\r\n', 'new text']);

  // A further save and a scan still leave it alone.
  await core.call('page.update', { holletId: ws, id: page, expectedRevision: revision + 1, body: 'newer text' });
  await core.call('hollet.scan', { holletId: ws });
  assert.deepEqual(fs.readFileSync(file), edited);
  assert.equal((await workspace(core, ws)).nodes.length, 1);
  assert.equal((await workspace(core, ws)).conflicts.length, 1);
  await core.stop();
});

test('keeping a disk edit as a page makes a copy after the original, once', async () => {
  const { folder, core, ws, page, file } = await setup();
  const { id: later } = await core.call('page.create', { holletId: ws, parentId: null, title: 'Later', body: 'later' });
  fs.writeFileSync(file, 'disk text');
  const [conflict] = (await workspace(core, ws)).conflicts;
  assert.deepEqual(await core.call('conflict.read', { holletId: ws, id: conflict.id }), { body: 'disk text' });

  const events = core.events;
  const { id: copy } = await core.call('conflict.keepAsPage', { holletId: ws, id: conflict.id });
  assert.ok(core.events > events);
  const after = await workspace(core, ws);
  assert.deepEqual(after.conflicts, []);
  const byId = new Map(after.nodes.map((n) => [n.id, n]));
  assert.equal(byId.get(copy).title, 'Plan (disk copy)');
  assert.ok(byId.get(page).position < byId.get(copy).position && byId.get(copy).position < byId.get(later).position);
  assert.equal((await core.call('page.read', { holletId: ws, id: copy })).body, 'disk text');
  assert.equal((await core.call('page.read', { holletId: ws, id: page })).body, 'saved text');
  // Each text is on disk once, each page in its own file.
  assert.deepEqual(texts(folder), ['disk text', 'later', 'saved text']);
  assert.equal(fs.readFileSync(file, 'utf8'), 'disk text');
  const history = await core.call('page.history', { holletId: ws, id: copy, offset: 0 });
  assert.equal(history[0].body, 'disk text');

  await refused(core.call('conflict.keepAsPage', { holletId: ws, id: conflict.id }), /already recovered/);
  await refused(core.call('conflict.read', { holletId: ws, id: 'nope' }), /already recovered/);
  // Saving either page now writes only its own file.
  const original = await core.call('page.read', { holletId: ws, id: page });
  await core.call('page.update', { holletId: ws, id: page, expectedRevision: original.revision, body: 'saved again' });
  assert.deepEqual(texts(folder), ['disk text', 'later', 'saved again']);
  assert.deepEqual((await workspace(core, ws)).conflicts, []);
  await core.stop();
});

test('a disk edit whose file vanished ends, and reading it is refused', async () => {
  const { core, ws, file } = await setup();
  fs.writeFileSync(file, 'disk text');
  const [conflict] = (await workspace(core, ws)).conflicts;
  fs.rmSync(file);
  await refused(core.call('conflict.read', { holletId: ws, id: conflict.id }), /no longer in the workspace folder/);
  assert.deepEqual((await workspace(core, ws)).conflicts, []);
  await core.stop();
});

test('a large workspace is looked through in turns that go on where the last one stopped', () => {
  const { Conflicts } = require('../lib/conflicts.cjs');
  const { hashText } = require('../lib/files.cjs');
  const root = tempDir();
  const folder = path.join(root, 'Notes');
  fs.mkdirSync(folder);
  const name = (i) => String(i).padStart(4, '0');
  const nodes = [];
  for (let i = 0; i < 1000; ++i) {
    const file = `p${name(i)}.md`;
    fs.writeFileSync(path.join(folder, file), 'saved');
    nodes.push({ id: `n${name(i)}`, kind: 'page', deleted: 0, file, body: 'saved', fileHash: hashText('saved') });
  }
  const ws = {
    id: 'w',
    dir: path.join(root, 'core'),
    nodes: new Map(nodes.map((n) => [n.id, n])),
    nodeOrder: nodes.map((n) => n.id),
    folder: { resolve: (rel) => path.join(folder, rel), checkedDir: () => {} },
  };
  const durably = (fn) => fn();
  const conflicts = new Conflicts();
  fs.writeFileSync(path.join(folder, 'p0999.md'), 'edited elsewhere');
  // With no time to spare, each look takes one small turn: the last page is reached after many.
  let looks = 1;
  while (!conflicts.look(ws, durably, 0)) {
    ++looks;
    // Every turn goes on by at least one page.
    assert.ok(looks <= 1000, 'the turns never reached the last page');
  }
  assert.ok(looks > 10, `found after ${looks} looks`);
  assert.deepEqual(ws.conflicts.map((c) => c.node_id), ['n0999']);
  // Without a budget (a scan) every page is looked at at once.
  fs.writeFileSync(path.join(folder, 'p0500.md'), 'edited too');
  assert.equal(conflicts.look(ws, durably), true);
  assert.deepEqual(ws.conflicts.map((c) => c.node_id).sort(), ['n0500', 'n0999']);
  assert.equal(conflicts.look(ws, durably, 0), false);
});

// The little of a workspace the looks for disk edits read: its page nodes over `folder`.
function workspaceOver(root, folder, nodes) {
  return {
    id: 'w',
    dir: path.join(root, 'core'),
    nodes: new Map(nodes.map((n) => [n.id, n])),
    nodeOrder: nodes.map((n) => n.id),
    folder: { root: folder, resolve: (rel) => path.join(folder, rel), checkedDir: () => {} },
  };
}

// A large workspace's folders are watched a slice at a time, by the looks: watching them all at
// the first look held the first snapshot after a start for a second. The turn waits for the
// watches, and an edit made before or while they are made is still found.
test('the folders of a watched workspace are watched over several looks, and no edit is missed', async () => {
  const { Conflicts } = require('../lib/conflicts.cjs');
  const { hashText } = require('../lib/files.cjs');
  const root = tempDir();
  const folder = path.join(root, 'Notes');
  const nodes = [];
  for (let i = 0; i < 120; ++i) {
    const file = `F${Math.floor(i / 2)}/p${i}.md`;
    fs.mkdirSync(path.join(folder, path.dirname(file)), { recursive: true });
    fs.writeFileSync(path.join(folder, file), i === 119 ? 'edited before the start' : 'saved');
    nodes.push({ id: `n${i}`, kind: 'page', deleted: 0, file, body: 'saved', fileHash: hashText('saved') });
  }
  const ws = workspaceOver(root, folder, nodes);
  const durably = (fn) => fn();
  const conflicts = new Conflicts();
  const original = fs.watch;
  const watched = [];
  fs.watch = (dir, ...rest) => (watched.push(dir), original(dir, ...rest));
  let looks = 0;
  try {
    conflicts.look(ws, durably, 0, { watchFrom: 1 });
    assert.ok(watched.length > 0 && watched.length < 60, `${watched.length} folders watched by the first look`);
    fs.writeFileSync(path.join(folder, 'F59', 'p118.md'), 'edited while the folders were being watched');
    while (ws.conflicts.length < 2 && looks < 1000) {
      conflicts.look(ws, durably, 0, { watchFrom: 1 });
      ++looks;
    }
  } finally {
    fs.watch = original;
  }
  assert.equal(new Set(watched).size, 60);
  assert.deepEqual(ws.conflicts.map((c) => c.node_id).sort(), ['n118', 'n119']);
  assert.ok(looks > 1);
});

// Once a whole turn has been made with the pages' folders watched, a look goes only through what
// the watches named: nothing when nothing changed, and an edit made in place, or in a folder
// taken away and made again, is still found.
test('a watched workspace is looked at only where files changed, and misses no edit', async () => {
  const { Conflicts } = require('../lib/conflicts.cjs');
  const { hashText } = require('../lib/files.cjs');
  const root = tempDir();
  const folder = path.join(root, 'Notes');
  fs.mkdirSync(path.join(folder, 'Sub'), { recursive: true });
  fs.mkdirSync(path.join(folder, 'Deep', 'Er'), { recursive: true });
  const nodes = [];
  for (let i = 0; i < 45; ++i) {
    const file = i < 20 ? `p${i}.md` : i < 40 ? `Sub/p${i}.md` : `Deep/Er/p${i}.md`;
    fs.writeFileSync(path.join(folder, file), 'saved');
    nodes.push({ id: `n${i}`, kind: 'page', deleted: 0, file, body: 'saved', fileHash: hashText('saved') });
  }
  const ws = workspaceOver(root, folder, nodes);
  const durably = (fn) => fn();
  const conflicts = new Conflicts();
  const look = () => conflicts.look(ws, durably, 1000, { watchFrom: 1 });
  // Watches deliver their news a moment later.
  const found = () => ws.conflicts.map((c) => c.node_id).sort();
  const lookUntilFound = async (expected) => {
    for (let i = 0; i < 100 && (look(), found().join() !== expected.join()); ++i) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    assert.deepEqual(found(), expected);
  };
  const statsOfOneLook = () => {
    const original = fs.lstatSync;
    let stats = 0;
    fs.lstatSync = (...args) => (++stats, original(...args));
    try {
      assert.equal(look(), false);
    } finally {
      fs.lstatSync = original;
    }
    return stats;
  };

  assert.equal(look(), false);
  await new Promise((resolve) => setTimeout(resolve, 50));
  assert.equal(statsOfOneLook(), 0);

  fs.appendFileSync(path.join(folder, 'Sub', 'p25.md'), ' and more');
  await lookUntilFound(['n25']);
  assert.equal(statsOfOneLook(), 1, 'only the known edit is looked at again');

  fs.rmSync(path.join(folder, 'Sub'), { recursive: true });
  fs.mkdirSync(path.join(folder, 'Sub'));
  for (let i = 20; i < 40; ++i) fs.writeFileSync(path.join(folder, 'Sub', `p${i}.md`), i === 33 ? 'changed' : 'saved');
  await lookUntilFound(['n33']);
  // The new folder is watched in its turn.
  fs.writeFileSync(path.join(folder, 'Sub', 'p34.md'), 'changed too');
  await lookUntilFound(['n33', 'n34']);

  // A folder that holds no page, only the folder of some: taken away and made again.
  fs.rmSync(path.join(folder, 'Deep'), { recursive: true });
  fs.mkdirSync(path.join(folder, 'Deep', 'Er'), { recursive: true });
  for (let i = 40; i < 45; ++i) fs.writeFileSync(path.join(folder, 'Deep', 'Er', `p${i}.md`), i === 42 ? 'changed' : 'saved');
  await lookUntilFound(['n33', 'n34', 'n42']);
  fs.writeFileSync(path.join(folder, 'Deep', 'Er', 'p43.md'), 'changed too');
  await lookUntilFound(['n33', 'n34', 'n42', 'n43']);

  // A later start reads only the files changed since the last whole turn began.
  await new Promise((resolve) => setTimeout(resolve, 50));
  fs.writeFileSync(path.join(ws.dir, 'conflicts-looked.json'), JSON.stringify({ cleanBefore: Date.now() }));
  await new Promise((resolve) => setTimeout(resolve, 50));
  fs.writeFileSync(path.join(folder, 'p3.md'), 'edited while the core was away');
  delete ws.conflicts;
  const later = new Conflicts();
  const original = fs.readFileSync;
  const read = [];
  fs.readFileSync = (file, ...rest) => (read.push(path.relative(folder, String(file))), original(file, ...rest));
  try {
    later.look(ws, durably, 1000, { watchFrom: 1 });
  } finally {
    fs.readFileSync = original;
  }
  assert.deepEqual(read.filter((name) => name.endsWith('.md')), ['p3.md']);
  assert.deepEqual(found(), ['n3', 'n33', 'n34', 'n42', 'n43']);
});

// A scan looks at every page's file without a budget. A small workspace keeps what it read (the
// next look reads only changed files); a watched one keeps nothing, since its watches tell of a
// change: kept for every page, the digests held tens of megabytes of a large workspace's core.
test('a scan keeps the digests it read only for a workspace that is not watched', async () => {
  const { Conflicts } = require('../lib/conflicts.cjs');
  const { hashText } = require('../lib/files.cjs');
  // A watched one keeps only the digest of an edit listed before the scan, also when the scan
  // comes before any look made its watches (right after a start).
  const cases = [['small', Infinity, true, 30], ['watched', 1, true, 1], ['watched, scanned first', 1, false, 0]];
  for (const [what, watchFrom, lookedBefore, kept] of cases) {
    const root = tempDir();
    const folder = path.join(root, 'Notes');
    fs.mkdirSync(folder);
    const nodes = Array.from({ length: 30 }, (_, i) => {
      fs.writeFileSync(path.join(folder, `p${i}.md`), i === 7 ? 'edited outside' : 'saved');
      return { id: `n${i}`, kind: 'page', deleted: 0, file: `p${i}.md`, body: 'saved', fileHash: hashText('saved') };
    });
    const ws = workspaceOver(root, folder, nodes);
    const durably = (fn) => fn();
    const conflicts = new Conflicts();
    if (lookedBefore) conflicts.look(ws, durably, 1000, { watchFrom });
    conflicts.look(ws, durably, undefined, { watchFrom });
    assert.deepEqual(ws.conflicts.map((c) => c.node_id), ['n7'], what);
    assert.equal(conflicts.seen.size, kept, what);
    // Either way, an edit made since is found by the next scan.
    fs.writeFileSync(path.join(folder, 'p9.md'), 'edited later');
    await new Promise((resolve) => setTimeout(resolve, 30));
    assert.equal(conflicts.look(ws, durably, undefined, { watchFrom }), true, what);
    assert.deepEqual(ws.conflicts.map((c) => c.node_id).sort(), ['n7', 'n9'], what);
  }
});
