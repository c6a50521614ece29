'use strict';
// The node index: a start answers from it without reading any body, bodies are read from their
// own files when first asked for, and the index is never trusted once a node file may be newer.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Store, bucketOf } = require('../lib/store.cjs');
const { search } = require('../lib/search.cjs');
const { wireNodeWithBody } = require('../lib/wire.cjs');
const { nodeOf } = require('../lib/pagewrite.cjs');
const { tempDir, startCore, stopAll, CoreError, folderWith, seedWorkspace, nodesOf } = require('./core-process.cjs');

test.after(stopAll);

const page = (id, title, body) => ({
  id, parent_id: null, title, kind: 'page', position: 1, revision: 1, deleted: 0, status: 'ready', error: '', body,
});

// A store over a fresh data folder holding one workspace of `count` pages, its index written.
function seeded(count) {
  const dataDir = tempDir();
  const store = new Store(dataDir);
  const records = Array.from({ length: count }, (_, i) => page(`p${i}`, `Page ${i}`, `the body of page ${i}, quokka${i}`));
  const ws = store.addWorkspace({ id: 'w', name: 'W', path: tempDir(), historyLimit: null, records });
  assert.equal(ws.saveNodeIndex(), true);
  return { dataDir, ws };
}

// Loads a store, counting the node files it reads.
function load(dataDir) {
  const reads = [];
  const original = fs.readFileSync;
  fs.readFileSync = function (file, ...rest) {
    if (String(file).includes(`${path.sep}nodes${path.sep}`)) reads.push(String(file));
    return original.call(this, file, ...rest);
  };
  try {
    const store = new Store(dataDir);
    store.load();
    return { store, ws: store.workspaces[0], reads };
  } finally {
    fs.readFileSync = original;
  }
}

test('a start with a current index reads no node file, then reads one body when it is asked for', () => {
  const { dataDir } = seeded(50);
  const { ws, reads } = load(dataDir);
  assert.equal(reads.length, 0);
  assert.equal(ws.nodes.size, 50);
  assert.equal(ws.indexOnDisk, true);
  const { parts } = ws.wireParts();
  assert.equal(JSON.parse(`[${Buffer.concat(parts).toString('utf8')}]`).length, 50);
  assert.equal(reads.length, 0);
  assert.equal(ws.nodes.get('p7').body, 'the body of page 7, quokka7');
  // Search reads the bodies it needs, and finds words in them.
  assert.deepEqual(search(ws, 'QUOKKA42').items.map((i) => i.id), ['p42']);
  // The index itself holds no text.
  assert.doesNotMatch(fs.readFileSync(ws.nodeIndexPath, 'utf8'), /quokka/);
});

test('a start from the index answers the same snapshot as one that reads every node file', () => {
  const { dataDir, ws: seededWs } = seeded(300);
  // Nodes whose snapshot entries differ in more than the title: a parent, properties, a folder.
  seededWs.commit([
    { ...page('p3', 'Page 3', 'three'), parent_id: 'p2', revision: 2, properties: { title: 'Page 3', tags: ['a'] } },
    { ...page('p4', 'Über “4”', 'four'), kind: 'folder', revision: 2 },
  ]);
  // The changes are logged beside the index; folding them into it leaves a start nothing to read.
  assert.equal(seededWs.saveNodeIndex({ compact: 1 }), true);
  assert.equal(fs.existsSync(seededWs.nodeIndexLogPath), false);
  const snapshotOf = (ws) => Buffer.concat(ws.wireParts().parts).toString('utf8');
  const fromIndex = load(dataDir);
  assert.equal(fromIndex.reads.length, 0);
  const expected = snapshotOf(fromIndex.ws);
  assert.equal(JSON.parse(`[${expected}]`).length, 300);
  assert.equal(expected, snapshotOf(seededWs));

  // An index without the snapshot's text, or with text that isn't the one it names (another
  // index's, cut short, longer), is still used for the nodes; their entries are made again.
  const index = JSON.parse(fs.readFileSync(seededWs.nodeIndexPath, 'utf8'));
  const text = fs.readFileSync(seededWs.nodeWirePath);
  // The text kept with its commas between the buckets; an older index kept it without them.
  const head = Buffer.from(`${index.wire.token}\n`);
  assert.equal(index.wire.joined, true);
  assert.equal(text.subarray(head.length).toString('utf8'), expected);
  const buckets = [];
  let at = head.length;
  for (const length of index.wire.lengths.filter((length) => length > 0)) {
    buckets.push(text.subarray(at, at + length));
    at += length + 1;
  }
  const unjoined = Buffer.concat([head, ...buckets]);
  const { joined: _joined, ...older } = index.wire;
  // A comma's place holding something else.
  const noComma = Buffer.from(text);
  noComma[head.length + index.wire.lengths.find((length) => length > 0)] = 0x20;
  const cases = [
    [undefined, text],
    [{ ...index.wire, token: 'another' }, text],
    [{ ...index.wire, lengths: index.wire.lengths.slice(1) }, text],
    [index.wire, text.subarray(0, text.length - 1)],
    [index.wire, Buffer.concat([text, Buffer.from(' ')])],
    [index.wire, noComma],
    [older, text],
    [index.wire, unjoined],
  ];
  for (const [wire, kept] of cases) {
    fs.writeFileSync(seededWs.nodeIndexPath, JSON.stringify({ ...index, wire }));
    fs.writeFileSync(seededWs.nodeWirePath, kept);
    const other = load(dataDir);
    assert.equal(other.reads.length, 0);
    assert.equal(snapshotOf(other.ws), expected);
  }
  // Taken as it is, each layout with the index that names it.
  for (const [wire, kept] of [[index.wire, text], [older, unjoined]]) {
    fs.writeFileSync(seededWs.nodeIndexPath, JSON.stringify({ ...index, wire }));
    fs.writeFileSync(seededWs.nodeWirePath, kept);
    const ws = new Store(dataDir).registered()[0];
    assert.equal(ws.takeWire(wire), true);
    assert.equal(snapshotOf(ws), expected);
  }

  fs.rmSync(seededWs.nodeIndexPath);
  const whole = load(dataDir);
  assert.equal(whole.reads.length, 300);
  assert.equal(snapshotOf(whole.ws), expected);
  // After a change, the kept text of the changed node's bucket is made again.
  fromIndex.ws.commit([{ ...page('p9', 'Renamed', 'nine'), revision: 2 }]);
  assert.match(snapshotOf(fromIndex.ws), /"title":"Renamed"/);
  assert.equal(JSON.parse(`[${snapshotOf(fromIndex.ws)}]`).length, 300);
});

test('a changed node is logged beside the index before its file is written; a start reads only the logged files', () => {
  const { dataDir } = seeded(5);
  const first = load(dataDir);
  const ws = first.ws;
  // Built afresh, not copied: the old body is never read before its file is replaced.
  const changed = { ...page('p1', 'Page 1', 'a new text'), revision: 2 };
  ws.commit([changed]);
  ws.commit([{ ...changed, title: 'Page one', revision: 3 }]);
  ws.commitNew([page('p9', 'Made since', 'a made page')]);
  assert.equal(fs.existsSync(ws.nodeIndexPath), true);
  // Each node once, however often it changes.
  assert.equal(fs.readFileSync(ws.nodeIndexLogPath, 'utf8'), '"p1"\n"p9"\n');
  assert.equal(ws.nodes.get('p1').body, 'a new text');
  // The page replaced before its old body was ever read: the search index never reads the file
  // that already holds the new text as if it were the old one.
  assert.deepEqual(search(ws, 'new text').items.map((i) => i.id), ['p1']);

  const second = load(dataDir);
  assert.deepEqual(second.reads.map((file) => path.basename(file)).sort(), ['p1.json', 'p9.json']);
  assert.equal(second.ws.nodes.get('p1').body, 'a new text');
  assert.equal(second.ws.nodes.size, 6);
  const listed = Buffer.concat(second.ws.wireParts().parts).toString('utf8');
  assert.match(listed, /"title":"Page one"/);
  assert.match(listed, /"title":"Made since"/);
  assert.doesNotMatch(listed, /"title":"Page 1"/);
  assert.equal(second.ws.indexOnDisk, true);

  // A log entry whose file was never written (a crash between the two) leaves the node as indexed;
  // a last line cut short was never synced. A log that can't be read sends a start to every file.
  fs.appendFileSync(ws.nodeIndexLogPath, '"p2"\n"p3');
  const third = load(dataDir);
  assert.equal(third.ws.nodes.get('p2').title, 'Page 2');
  assert.equal(third.ws.nodes.size, 6);
  fs.appendFileSync(ws.nodeIndexLogPath, '\n{}\n');
  assert.equal(load(dataDir).reads.length, 6);
  // That start used no index, and left none behind to be trusted later.
  assert.equal(fs.existsSync(ws.nodeIndexPath), false);
  assert.equal(fs.existsSync(ws.nodeIndexLogPath), false);
});

test('an index that does not match the node files, or that a start must not trust, is not used', () => {
  const cases = [
    ['a node file written since', (ws) => fs.writeFileSync(ws.nodeFile('extra'), JSON.stringify(page('extra', 'Extra', 'x')))],
    ['an unreadable index', (ws) => fs.writeFileSync(ws.nodeIndexPath, '{"version":1,"nodes":[')],
    ['another version', (ws) => fs.writeFileSync(ws.nodeIndexPath, JSON.stringify({ version: 99, nodes: [] }))],
    ['an unfinished import', (ws) => fs.writeFileSync(ws.importMarkerPath, '')],
    ['a change of several nodes to finish', (ws) => fs.writeFileSync(path.join(ws.dir, 'commit.json'), JSON.stringify({ nodes: [] }))],
  ];
  for (const [name, spoil] of cases) {
    const { dataDir, ws } = seeded(3);
    // File times move in steps of a few milliseconds: let the nodes folder's time move on.
    Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 30);
    spoil(ws);
    const { reads } = load(dataDir);
    assert.ok(reads.length >= 3, `${name}: ${reads.length} node files read`);
  }
});

test('a damaged node file under a current index is a sentence for that page, and search still answers', () => {
  const { dataDir, ws: seededWs } = seeded(4);
  fs.writeFileSync(seededWs.nodeFile('p2'), '{ damaged');
  fs.writeFileSync(seededWs.nodeFile('p3'), JSON.stringify({ ...page('p3', 'Page 3', 'older'), revision: 7 }));
  // The search index made from the bodies, as without its description on disk.
  fs.rmSync(seededWs.searchSavedPath);
  const { ws } = load(dataDir);
  assert.throws(() => ws.nodes.get('p2').body, { message: 'Corvel couldn’t read the text of “Page 2”.' });
  assert.throws(() => ws.nodes.get('p3').body, { message: 'Corvel couldn’t read the text of “Page 3”.' });
  assert.equal(ws.searchIndex.catchUp(), false);
  assert.deepEqual(search(ws, 'the body').items.map((i) => i.id), ['p0', 'p1']);
  assert.deepEqual(search(ws, 'Page 2').items.map((i) => i.id), ['p2']);
});

test('the core writes the index when it ends; a killed core’s change is read back whole', async () => {
  const dataDir = tempDir();
  let core = startCore(dataDir);
  const { id: ws } = await core.call('hollet.open', { path: tempDir() });
  const { id } = await core.call('page.create', { holletId: ws, parentId: null, title: 'Kept', body: 'first words' });
  await core.stop();
  const indexFile = path.join(dataDir, 'core', 'workspaces', encodeURIComponent(ws), 'nodes-index.json');
  assert.equal(fs.existsSync(indexFile), true);

  core = startCore(dataDir);
  assert.equal((await core.call('page.read', { holletId: ws, id })).body, 'first words');
  await core.call('page.update', { holletId: ws, id, expectedRevision: 1, body: 'second words' });
  // The index stays, with the change logged beside it.
  assert.equal(fs.existsSync(indexFile), true);
  assert.equal(fs.readFileSync(indexFile.replace(/\.json$/, '.log'), 'utf8'), `${JSON.stringify(id)}\n`);
  core.child.kill('SIGKILL');
  await core.exited;

  core = startCore(dataDir);
  assert.equal((await core.call('page.read', { holletId: ws, id })).body, 'second words');
  assert.deepEqual((await core.call('search', { holletId: ws, query: 'second' })).items.map((i) => i.id), [id]);
  await core.stop();
  assert.equal(fs.existsSync(indexFile), true);

  // A node file damaged behind the core's back: that page's read is refused with a sentence.
  fs.writeFileSync(path.join(dataDir, 'core', 'workspaces', encodeURIComponent(ws), 'nodes', `${encodeURIComponent(id)}.json`), '{');
  core = startCore(dataDir);
  assert.equal((await core.call('snapshot')).hollets[0].nodes.length, 1);
  await assert.rejects(core.call('page.read', { holletId: ws, id }), new CoreError('Corvel couldn’t read the text of “Kept”.'));
  await core.stop();
});

// Imported and loaded nodes hold no body in memory (a large import or start would hold every
// text): the search index takes each once, and a body asked for later is read from its pack.
test('imported nodes keep no body in memory: they are read back from their packs, unless a node has its own file since', async () => {
  const dataDir = tempDir();
  const store = new Store(dataDir);
  const first = store.addWorkspace({ id: 'w', name: 'W', path: tempDir(), historyLimit: null });
  for (let pack = 0; pack < 3; pack++) {
    await first.commitNewAsync(Array.from({ length: 40 }, (_, i) => page(`p${pack * 40 + i}`, `Page ${pack * 40 + i}`, `imported text ${pack * 40 + i} wombat${pack * 40 + i}`)));
  }
  assert.equal(fs.readdirSync(path.join(first.dir, 'packs')).length, 3);
  const held = (ws) => [...ws.nodes.values()].filter((node) => 'value' in Object.getOwnPropertyDescriptor(node, 'body') || ws.loadedBodies.has(node));
  assert.deepEqual(held(first), [], 'after the import');
  assert.deepEqual(search(first, 'WOMBAT117').items.map((i) => [i.id, i.snippet]), [['p117', 'imported text 117 wombat117']]);
  assert.equal(first.nodes.get('p77').body, 'imported text 77 wombat77');
  // Changed after the import: its own file holds the newer state.
  first.commit([{ ...page('p45', 'Renamed', 'edited text'), revision: 2 }]);
  assert.equal(first.saveNodeIndex(), true);

  // [how the start finds the nodes, what is done to the folder first, pack reads at most: from
  // the files, each pack is read for its nodes, then again for their bodies]
  const cases = [
    ['from the index', () => {}, 3],
    ['from the files', () => fs.rmSync(first.nodeIndexPath), 6],
  ];
  for (const [name, before, packReadsAtMost] of cases) {
    before();
    const packReads = [];
    const original = fs.readFileSync;
    fs.readFileSync = function (file, ...rest) {
      if (String(file).includes(`${path.sep}packs${path.sep}`)) packReads.push(String(file));
      return original.call(this, file, ...rest);
    };
    let ws;
    try {
      const loaded = new Store(dataDir);
      loaded.load();
      ws = loaded.workspaces[0];
      assert.equal(ws.nodes.size, 120, name);
      // Only the node with a file of its own keeps the body read from it, for the search index.
      assert.deepEqual(held(ws).map((node) => node.id), name === 'from the files' ? ['p45'] : [], name);
      assert.equal(ws.nodes.get('p3').body, 'imported text 3 wombat3', name);
      assert.deepEqual([ws.nodes.get('p45').title, ws.nodes.get('p45').revision, ws.nodes.get('p45').body], ['Renamed', 2, 'edited text'], name);
      assert.equal(ws.searchIndex.catchUp(), false, name);
      // The search index keeps the bodies out of memory: only the two read above are kept on
      // their nodes, the others are read again when asked for (below, past the count).
      const kept = [...ws.nodes.values()].filter((node) => 'value' in Object.getOwnPropertyDescriptor(node, 'body'));
      assert.deepEqual(kept.map((node) => node.id).sort(), ['p3', 'p45'], name);
      assert.deepEqual(search(ws, 'WOMBAT117').items.map((i) => [i.id, i.snippet]), [['p117', 'imported text 117 wombat117']], name);
      assert.deepEqual(search(ws, 'wombat45').items, [], name);
    } finally {
      fs.readFileSync = original;
    }
    assert.ok(packReads.length <= packReadsAtMost, `${name}: ${packReads.length} pack reads`);
    assert.equal(ws.nodes.get('p118').body, 'imported text 118 wombat118', name);
  }

  // A damaged own file: the page is reported, and its older state in the pack does not come back.
  fs.writeFileSync(first.nodeFile('p45'), '{');
  const loaded = new Store(dataDir);
  loaded.load();
  assert.equal(loaded.workspaces[0].nodes.has('p45'), false);
  assert.equal(loaded.workspaces[0].nodes.size, 119);
  assert.deepEqual(loaded.errors, ['Corvel couldn’t read one item of “W”.']);
});

// Opening one page of an imported workspace parses its record alone, not its pack's few hundred;
// bodies whose text looks like the pack's own JSON are still read whole and as they were.
test('a page read alone from its pack takes only its own record, whatever its text holds', async () => {
  const bodies = [
    ['p0', 'plain text'],
    ['p1', 'a quote " and a brace } and {"id":"p2", written out'],
    ['p2', '"},{"id":"p3","title":"not a record"}]} and a backslash at the end \\'],
    ['p3', 'braces {{{ never closed, a line\nbreak and a tab\t'],
    ['p4', 'ends with a quote and a backslash \\"'],
    ['p5', 'long '.repeat(1000)],
  ];
  const dataDir = tempDir();
  const store = new Store(dataDir);
  const first = store.addWorkspace({ id: 'w', name: 'W', path: tempDir(), historyLimit: null });
  await first.commitNewAsync([
    ...bodies.map(([id, body]) => page(id, `Page ${id}`, body)),
    ...Array.from({ length: 100 }, (_, i) => page(`q${i}`, `Other ${i}`, `other text ${i}`)),
  ]);
  const [packName] = fs.readdirSync(path.join(first.dir, 'packs'));
  const packBytes = fs.statSync(path.join(first.dir, 'packs', packName)).size;
  assert.equal(first.saveNodeIndex(), true);

  for (const [id, body] of bodies) {
    const loaded = new Store(dataDir);
    loaded.load();
    const parsed = [];
    const original = JSON.parse;
    JSON.parse = (text, ...rest) => (parsed.push(String(text).length), original(text, ...rest));
    try {
      assert.equal(loaded.workspaces[0].nodes.get(id).body, body, id);
    } finally {
      JSON.parse = original;
    }
    assert.ok(parsed.every((length) => length < packBytes / 2), `${id}: parsed ${parsed.join(', ')} of ${packBytes}`);
    // A second page of the same pack: the pack is parsed whole, once.
    assert.equal(loaded.workspaces[0].nodes.get('q7').body, 'other text 7', id);
  }
});

test('the index written off the main thread is the nodes as it began, with what changed meanwhile logged beside it', async () => {
  // No index before: the nodes written meanwhile, an import's pack included, are logged beside the
  // new index before it is put in place.
  const { dataDir, ws } = seeded(20);
  ws.dropNodeIndex();
  const saving = ws.saveNodeIndexAsync();
  ws.commit([{ ...page('p1', 'Page 1', 'changed meanwhile'), revision: 2 }]);
  const importing = ws.commitNewAsync([page('n1', 'Imported meanwhile', 'a packed text')]);
  assert.equal(await saving, true);
  await importing;
  const pack = ws.nodes.get('n1').pack;
  assert.equal(fs.readFileSync(ws.nodeIndexLogPath, 'utf8'), `"p1"\n${JSON.stringify(['n1', pack])}\n`);
  assert.doesNotMatch(fs.readFileSync(ws.nodeIndexPath, 'utf8'), /"n1"|"revision":2/);
  const fromIndex = load(dataDir);
  assert.equal(fromIndex.ws.indexOnDisk, true);
  // Only the logged nodes' own files are looked for.
  assert.deepEqual(fromIndex.reads.map((file) => path.basename(file)).sort(), ['n1.json', 'p1.json']);
  assert.equal(fromIndex.ws.nodes.get('p1').body, 'changed meanwhile');
  assert.equal(fromIndex.ws.nodes.get('n1').body, 'a packed text');
  assert.equal(fromIndex.ws.nodes.size, 21);
  // Quiet: no log.
  ws.dropNodeIndex();
  assert.equal(await ws.saveNodeIndexAsync(), true);
  assert.equal(fs.existsSync(ws.nodeIndexLogPath), false);
  assert.equal(load(dataDir).reads.length, 0);

  // An index on disk, folded again while a change is logged beside it: the log stays, and a start
  // reads the change.
  ws.commit([{ ...page('p2', 'Page 2', 'logged'), revision: 2 }]);
  const folding = ws.saveNodeIndexAsync({ compact: 1 });
  ws.commit([{ ...page('p3', 'Page 3', 'logged meanwhile'), revision: 2 }]);
  assert.equal(await folding, true);
  assert.equal(fs.existsSync(ws.nodeIndexLogPath), true);
  const after = load(dataDir);
  assert.equal(after.ws.nodes.get('p3').body, 'logged meanwhile');
  assert.equal(after.ws.nodes.get('p2').body, 'logged');
  // Folded while quiet, the log goes.
  assert.equal(await ws.saveNodeIndexAsync({ compact: 1 }), true);
  assert.equal(fs.existsSync(ws.nodeIndexLogPath), false);
  assert.equal(load(dataDir).reads.length, 0);
});

test('a first import writes the node index as it goes: the nodes as imported, with what changed since logged beside it', async () => {
  const dataDir = tempDir();
  const ws = new Store(dataDir).addWorkspace({ id: 'w', name: 'W', path: tempDir(), historyLimit: null, importing: true });
  ws.beginImportIndex();
  await ws.commitNewAsync(Array.from({ length: 30 }, (_, i) => page(`p${i}`, `Page ${i}`, `imported ${i}`)));
  // Changed after its line was written; made by other means while the import goes on.
  ws.commit([{ ...page('p3', 'Page 3', 'changed during the import'), revision: 2 }]);
  ws.commit([page('m1', 'Made during the import', 'made')]);
  await ws.commitNewAsync(Array.from({ length: 30 }, (_, i) => page(`q${i}`, `Other ${i}`, `imported later ${i}`)));
  // Not while the import is unfinished.
  assert.equal(await ws.saveNodeIndexAsync(), false);
  assert.equal(fs.existsSync(ws.nodeIndexPath), false);
  ws.importFinished();
  const finishing = ws.saveNodeIndexAsync();
  ws.commit([{ ...page('q7', 'Other 7', 'changed while it ends'), revision: 2 }]);
  assert.equal(await finishing, true);
  assert.deepEqual(fs.readFileSync(ws.nodeIndexLogPath, 'utf8').split('\n').slice(0, -1).map((line) => JSON.parse(line)), ['p3', 'm1', 'q7']);
  // The head in the room left for it, read as any index's.
  assert.equal(JSON.parse(fs.readFileSync(ws.nodeIndexPath, 'utf8')).nodes.length, 60);
  const { ws: loaded, reads } = load(dataDir);
  assert.equal(loaded.indexOnDisk, true);
  assert.deepEqual(reads.map((file) => path.basename(file)).sort(), ['m1.json', 'p3.json', 'q7.json']);
  assert.deepEqual(told(loaded), told(ws));
  assert.deepEqual(told(loaded), fullRead(dataDir));
  assert.equal(loaded.nodes.get('p3').body, 'changed during the import');
});

test('a large index is written a slice at a time, as the nodes were when it began', async () => {
  const { dataDir, ws } = seeded(5000);
  // The same text as written at once, but for the token.
  const whole = ws.indexPayload();
  const inSteps = await ws.indexPayloadInSteps(700);
  const joined = (pieces) => Buffer.concat(pieces).toString('utf8');
  assert.equal(joined(inSteps.indexPieces).replaceAll(inSteps.token, 'T'), whole.indexText.replaceAll(whole.token, 'T'));
  assert.equal(joined(inSteps.wirePieces).replaceAll(inSteps.token, 'T'), whole.wireBytes.toString('utf8').replaceAll(whole.token, 'T'));

  // Requests are answered between the slices; a change made meanwhile is not in the index (its
  // log names it), and a start has every node as it is now.
  ws.commit([{ ...page('p2', 'Page 2', 'logged'), revision: 2 }]);
  let turns = 0;
  let done = false;
  const folding = ws.saveNodeIndexAsync({ compact: 1 }).finally(() => (done = true));
  await new Promise((resolve) => setImmediate(resolve));
  // (In the last slice.)
  ws.commit([{ ...page('p4900', 'Page 4900 renamed', 'changed meanwhile'), revision: 2 }]);
  while (!done) {
    await new Promise((resolve) => setImmediate(resolve));
    turns++;
  }
  assert.equal(await folding, true);
  assert.ok(turns > 1, `${turns} turns while the index was written`);
  assert.match(fs.readFileSync(ws.nodeIndexPath, 'utf8'), /"title":"Page 4900"/);
  assert.equal(fs.existsSync(ws.nodeIndexLogPath), true);
  const after = load(dataDir).ws;
  assert.equal(after.nodes.size, 5000);
  assert.equal(after.nodes.get('p4900').title, 'Page 4900 renamed');
  assert.equal(after.nodes.get('p4900').body, 'changed meanwhile');
  assert.equal(after.nodes.get('p2').body, 'logged');
  assert.equal(after.nodes.get('p4999').body, 'the body of page 4999, quokka4999');

  // Given up when the core ends while the lines are made: the index on disk and its log stand.
  ws.commit([{ ...page('p7', 'Page 7', 'logged before the end'), revision: 2 }]);
  const files = [ws.nodeIndexPath, ws.nodeWirePath].map((file) => fs.statSync(file, { bigint: true }).ino);
  const givingUp = ws.saveNodeIndexAsync({ compact: 1 });
  ws.ending = true;
  assert.equal(await givingUp, true);
  assert.deepEqual([ws.nodeIndexPath, ws.nodeWirePath].map((file) => fs.statSync(file, { bigint: true }).ino), files);
  assert.equal(load(dataDir).ws.nodes.get('p7').body, 'logged before the end');
});

test('a start with a current index answers its first snapshot from the kept text, then reads the index', () => {
  const { dataDir, ws: seededWs } = seeded(300);
  seededWs.commit([
    { ...page('a1', 'Papers', ''), kind: 'attachment', paused: 1, root: tempDir() },
    { ...page('a2', 'Reports', ''), kind: 'attachment', paused: 0, root: tempDir() },
  ]);
  assert.equal(seededWs.saveNodeIndex({ compact: 1 }), true);
  const snapshotOf = (ws) => Buffer.concat(ws.wireParts().parts).toString('utf8');
  const expected = snapshotOf(seededWs);
  const watch = [{ id: 'a1', paused: 1 }, { id: 'a2', paused: 0 }];
  // The first start puts the files in order once (nothing to move); only then is a start quick.
  assert.equal(load(dataDir).ws.indexOldLayout, false);

  const quickly = (dir) => {
    const reads = [];
    const original = fs.readFileSync;
    fs.readFileSync = function (file, ...rest) {
      if (String(file).endsWith('nodes-index.json') || String(file).includes(`${path.sep}nodes${path.sep}`)) reads.push(String(file));
      return original.call(this, file, ...rest);
    };
    try {
      const store = new Store(dir);
      store.load({ defer: true });
      return { store, ws: store.workspaces[0], reads };
    } finally {
      fs.readFileSync = original;
    }
  };
  const quick = quickly(dataDir);
  assert.deepEqual(quick.reads, []);
  assert.equal(quick.ws.nodes.size, 0);
  assert.deepEqual(quick.ws.deferred.watch, watch);
  assert.equal(snapshotOf(quick.ws), expected);
  assert.equal(quick.store.finishLoading(), false);
  assert.equal(quick.ws.deferred, null);
  assert.equal(quick.ws.nodes.size, 302);
  assert.equal(snapshotOf(quick.ws), expected);
  assert.equal(quick.ws.indexOnDisk, true);
  // A change after that is logged and encoded as after any start.
  quick.ws.commit([{ ...page('p9', 'Renamed', 'nine'), revision: 2 }]);
  assert.match(snapshotOf(quick.ws), /"title":"Renamed"/);

  // With the change logged beside the index, the first snapshot is still answered from the kept
  // text, the logged node's file laid over it.
  const logged = quickly(dataDir);
  assert.deepEqual(logged.reads.map((file) => path.basename(file)), ['p9.json']);
  assert.match(snapshotOf(logged.ws), /"title":"Renamed"/);
  assert.equal(logged.store.finishLoading(), false);
  assert.equal(logged.ws.nodes.get('p9').title, 'Renamed');
  assert.equal(logged.ws.saveNodeIndex({ compact: 1 }), true);

  // An index whose head is whole but whose nodes can't be read: the nodes come from their files,
  // and the caller is told that the first snapshot was not the workspace as it is.
  const index = fs.readFileSync(seededWs.nodeIndexPath, 'utf8');
  fs.writeFileSync(seededWs.nodeIndexPath, index.slice(0, index.indexOf('"nodes":[') + 200));
  const broken = quickly(dataDir);
  assert.notEqual(broken.ws.deferred, null);
  assert.equal(broken.store.finishLoading(), true);
  assert.equal(broken.ws.nodes.size, 302);
  assert.match(snapshotOf(broken.ws), /"title":"Renamed"/);

  // An index written before the head led it is used as before, and is to be written again.
  broken.ws.saveNodeIndex();
  const { wire, watch: _watch, ...rest } = JSON.parse(fs.readFileSync(seededWs.nodeIndexPath, 'utf8'));
  fs.writeFileSync(seededWs.nodeIndexPath, JSON.stringify({ ...rest, wire }));
  const older = quickly(dataDir);
  assert.equal(older.ws.deferred, null);
  assert.equal(older.ws.nodes.size, 302);
  assert.equal(older.ws.indexOldLayout, true);
  assert.equal(older.ws.saveNodeIndex({ compact: 0 }), true);
  assert.equal(quickly(dataDir).ws.deferred?.watch.length, 2);
});

test('a start that finds changes logged beside the index answers its first snapshot from the index and the log, as a full read', async () => {
  const attachment = (id, paused) => ({ ...page(id, `Folder ${id}`, ''), kind: 'attachment', paused, root: tempDir() });
  const changed = (ws, id, fields) => ({ ...ws.nodes.get(id), ...fields, revision: ws.nodes.get(id).revision + 1 });
  const nodesDir = (ws) => path.join(ws.dir, 'nodes');
  // New ids that share the kept text's bucket with `id`, so that they are laid in among its nodes.
  const besides = (id, count) => {
    const ids = [];
    for (let k = 0; ids.length < count; k++) if (bucketOf(`n${k}`) === bucketOf(id)) ids.push(`n${k}`);
    return ids;
  };
  // [what happened after the index was written, as a stop or a kill -9 leaves it]
  const cases = [
    ['renamed, moved, trashed and new pages', (ws) => {
      ws.commit([changed(ws, 'p3', { title: 'Renamed “3”' }), changed(ws, 'p4', { parent_id: 'p2' }), changed(ws, 'p5', { deleted: 1 })]);
      ws.syncCommit();
      const [before, after] = besides('p3', 2);
      ws.commit([page(after, 'Made since', 'new words')]);
      ws.commit([page(before, 'Made first', 'first words')]);
    }],
    ['an attached folder paused, one added, one no longer one', (ws) => {
      ws.commit([changed(ws, 'a1', { paused: 1 })]);
      ws.commit([attachment('a3', 0)]);
      ws.commit([changed(ws, 'a2', { kind: 'page' })]);
    }],
    ['killed between logging a change and writing its file, and while logging another', (ws) => {
      ws.commit([changed(ws, 'p6', { title: 'Six' })]);
      fs.appendFileSync(ws.nodeIndexLogPath, '"p7"\n"never-made"\n"p8');
    }],
    ['killed while writing a logged node’s file', (ws) => {
      ws.commit([changed(ws, 'p9', { title: 'Nine' })]);
      fs.appendFileSync(ws.nodeIndexLogPath, '"p10"\n');
      fs.writeFileSync(path.join(nodesDir(ws), '.p10.json.corvel-0123456789ab.tmp'), '{"id":"p10","ti');
    }],
    ['a logged node’s file damaged', (ws) => {
      ws.commit([changed(ws, 'p11', { title: 'Eleven' })]);
      fs.writeFileSync(ws.nodeFile('p11'), '{ damaged');
    }],
    ['pages an import made since, one of them saved since', async (ws) => {
      const [i1, i2] = besides('p7', 2);
      await ws.commitNewAsync([{ ...page(i1, 'Imported 1', 'imported one'), parent_id: 'p1' }, page(i2, 'Imported 2', 'imported two')]);
      await ws.commitNewAsync([page('i3', 'Imported 3', 'imported three')]);
      ws.commit([changed(ws, i2, { title: 'Imported, then renamed', body: 'saved two' })]);
    }],
    ['killed after logging an import’s pages, before their pack was written', async (ws) => {
      await ws.commitNewAsync([page('i1', 'Imported 1', 'imported one')]);
      fs.appendFileSync(ws.nodeIndexLogPath, '["i4","never-written.json"]\n');
    }],
  ];
  const snapshotOf = (ws) => Buffer.concat(ws.wireParts().parts).toString('utf8');
  for (const [name, happen] of cases) {
    const { dataDir, ws: seededWs } = seeded(300);
    seededWs.commit([attachment('a1', 0), attachment('a2', 1)]);
    assert.equal(seededWs.saveNodeIndex({ compact: 1 }), true);
    // The first start puts the files in order once; the changes come after the next.
    const { ws } = load(dataDir);
    await happen(ws);
    assert.ok(fs.statSync(ws.nodeIndexLogPath).size > 0, name);
    const logged = fs.readFileSync(ws.nodeIndexLogPath, 'utf8').split('\n').slice(0, -1).map((line) => [JSON.parse(line)].flat()[0]);

    const reads = [];
    const original = fs.readFileSync;
    fs.readFileSync = function (file, ...rest) {
      if (String(file).endsWith('nodes-index.json') || String(file).includes(`${path.sep}nodes${path.sep}`)) reads.push(String(file));
      return original.call(this, file, ...rest);
    };
    let quick;
    try {
      quick = new Store(dataDir);
      quick.load({ defer: true });
    } finally {
      fs.readFileSync = original;
    }
    const quickWs = quick.workspaces[0];
    assert.notEqual(quickWs.deferred, null, name);
    // Only the logged nodes' own files are read before the first snapshot.
    for (const file of reads) assert.ok(logged.includes(decodeURIComponent(path.basename(file, '.json'))), `${name}: ${file} read`);
    const first = { nodes: snapshotOf(quickWs), watch: quickWs.deferred.watch };
    assert.equal(quick.finishLoading(), false, name);
    assert.equal(snapshotOf(quickWs), first.nodes, name);
    assert.deepEqual(fs.readdirSync(nodesDir(quickWs)).filter((file) => file.endsWith('.tmp')), [], name);

    const whole = load(dataDir).ws;
    assert.equal(first.nodes, snapshotOf(whole), name);
    assert.equal(JSON.parse(`[${first.nodes}]`).length, whole.nodes.size, name);
    assert.deepEqual(first.watch, whole.attachmentNodes().map((att) => ({ id: att.id, paused: att.paused })), name);
    assert.deepEqual([...quickWs.nodes.keys()].sort(), [...whole.nodes.keys()].sort(), name);
    // A logged page reads as the full read has it (a damaged file: the same sentence).
    const told = (node) => {
      try {
        return wireNodeWithBody(node);
      } catch (error) {
        return error.message;
      }
    };
    for (const id of logged.filter((id) => whole.nodes.has(id))) {
      assert.deepEqual(told(nodeOf(quickWs, id)), told(whole.nodes.get(id)), `${name}: ${id}`);
    }
    // Further changes are logged beside the same index; a quiet spell folds them.
    assert.equal(quickWs.indexOnDisk, true, name);
    assert.deepEqual([...quickWs.indexLogged].sort(), [...whole.indexLogged].sort(), name);
  }
});

test('after a kill -9 right after changes, the core’s first snapshot comes before the node index is read, with the changes', async () => {
  const { dataDir } = seeded(200);
  // The first start puts the files in order once.
  load(dataDir);
  let core = startCore(dataDir);
  await core.call('page.update', { holletId: 'w', id: 'p5', expectedRevision: 1, title: 'Five, renamed' });
  const { id } = await core.call('page.create', { holletId: 'w', parentId: 'p5', title: 'Made last', body: 'made right before the kill' });
  core.child.kill('SIGKILL');
  await core.exited;

  const settingsPath = path.join(dataDir, 'core', 'standin-test.json');
  fs.writeFileSync(settingsPath, JSON.stringify({ loadingReadsHeld: true }));
  core = startCore(dataDir);
  const first = await Promise.race([
    core.call('snapshot'),
    new Promise((_, reject) => setTimeout(() => reject(new Error('the first snapshot waited for the node index')), 20000).unref()),
  ]);
  const nodes = first.hollets[0].nodes;
  assert.equal(nodes.length, 201);
  assert.equal(nodes.find((node) => node.id === 'p5').title, 'Five, renamed');
  assert.equal(nodes.find((node) => node.id === id).parent_id, 'p5');
  // The nodes are not read yet: a change waits for them.
  let saved = false;
  const save = core.call('page.update', { holletId: 'w', id: 'p6', expectedRevision: 1, title: 'Six' }).then((reply) => (saved = true) && reply);
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.equal(saved, false);
  fs.rmSync(settingsPath);
  assert.equal((await save).revision, 2);
  assert.equal((await core.call('page.read', { holletId: 'w', id })).body, 'made right before the kill');
  assert.deepEqual((await core.call('search', { holletId: 'w', query: 'right before the kill' })).items.map((item) => item.id), [id]);
  await core.stop();
});

test('requests sent right after a quick first snapshot are answered once the index is read, in order', async () => {
  const { dataDir } = seeded(200);
  load(dataDir);
  const core = startCore(dataDir);
  const first = core.send('snapshot');
  const read = core.send('page.read', { holletId: 'w', id: 'p5' });
  // What the application asks when it opens a page, answered as it would be after the load.
  const opened = [core.send('properties.details', { holletId: 'w', id: 'p5' }), core.send('comments.list', { holletId: 'w', id: 'p5' })];
  const saved = core.send('page.update', { holletId: 'w', id: 'p5', expectedRevision: 1, title: 'Five' });
  const after = core.send('snapshot');
  // A read behind a change that waits sees the change.
  const readAfter = core.send('page.read', { holletId: 'w', id: 'p5' });
  const replies = await Promise.all([first, read, saved, after, readAfter]);
  assert.equal(replies[0].result.hollets[0].nodes.length, 200);
  assert.equal(replies[1].result.body, 'the body of page 5, quokka5');
  assert.equal(replies[2].result.revision, 2);
  assert.equal(replies[3].result.hollets[0].nodes.find((n) => n.id === 'p5').title, 'Five');
  assert.deepEqual([replies[4].result.title, replies[4].result.revision], ['Five', 2]);
  assert.deepEqual((await Promise.all(opened)).map((reply) => reply.result), [{ error: null, other: [] }, { revision: 1, items: [] }]);
  // Replies in the order asked, the change's event before its reply.
  const ids = core.lines.map((line) => JSON.parse(line)).map((m) => ('event' in m ? 'event' : m.id));
  const asked = [replies[0], replies[1], ...(await Promise.all(opened)), ...replies.slice(2)].map((m) => m.id);
  assert.deepEqual(ids.filter((id) => id !== 'event'), asked);
  await core.stop();
});

test('an index written while the workspace has only its import packs is used by the next start', async () => {
  const dataDir = tempDir();
  const store = new Store(dataDir);
  const ws = store.addWorkspace({ id: 'w', name: 'W', path: tempDir(), historyLimit: null });
  await ws.commitNewAsync(Array.from({ length: 20 }, (_, i) => page(`p${i}`, `Page ${i}`, `imported ${i}`)));
  const nodesDir = path.join(ws.dir, 'nodes');
  fs.rmSync(nodesDir, { recursive: true, force: true });
  assert.equal(ws.saveNodeIndex(), true);
  // The index names the nodes folder's time as it is now, so a start can trust it.
  const head = JSON.parse(fs.readFileSync(ws.nodeIndexPath, 'utf8'));
  assert.equal(head.nodesStamp, String(fs.statSync(nodesDir, { bigint: true }).mtimeNs));
  const { ws: loaded, reads } = load(dataDir);
  assert.equal(loaded.indexOnDisk, true);
  assert.equal(loaded.nodes.size, 20);
  assert.deepEqual(reads, []);
});

test('changes logged beside the index are folded into a new one when quiet, and by a stop, so the next start is quick', async () => {
  const { dataDir } = seeded(40);
  const settingsPath = path.join(dataDir, 'core', 'standin-test.json');
  // Whether a start would answer its first snapshot from the index's kept text alone, nothing
  // logged beside it (and the store says so before any start).
  const quick = () => {
    const told = new Store(dataDir).startsQuickly();
    const store = new Store(dataDir);
    store.load({ defer: true });
    const deferred = store.workspaces[0].deferred;
    assert.equal(told, deferred !== null && deferred.logged.size === 0);
    return told;
  };
  const logPath = path.join(dataDir, 'core', 'workspaces', 'w', 'nodes-index.log');
  // The first start puts the files in order once; only a start after it is quick.
  load(dataDir);
  assert.equal(quick(), true);

  fs.writeFileSync(settingsPath, JSON.stringify({ nodeIndexQuietMs: 50, nodeIndexCompactQuietMs: 300 }));
  let core = startCore(dataDir);
  await core.call('page.update', { holletId: 'w', id: 'p5', expectedRevision: 1, body: 'changed while running' });
  assert.equal(fs.readFileSync(logPath, 'utf8'), '"p5"\n');
  assert.equal(quick(), false);
  // Left running, quiet: the log goes into a new index.
  for (let waited = 0; fs.existsSync(logPath); waited += 50) {
    assert.ok(waited < 10000, 'the log was not folded into a new index');
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.equal(quick(), true);
  core.child.kill('SIGKILL');
  await core.exited;
  // A change made after the fold is logged beside the new index again. (With the usual quiet
  // spells, so that a loaded machine can't fold it before it is looked at.)
  fs.rmSync(settingsPath);
  core = startCore(dataDir);
  await core.call('page.update', { holletId: 'w', id: 'p6', expectedRevision: 1, body: 'changed after the fold' });
  assert.equal(fs.readFileSync(logPath, 'utf8'), '"p6"\n');
  core.child.kill('SIGKILL');
  await core.exited;

  // Changed, then stopped at once: the stop folds the log.
  core = startCore(dataDir);
  assert.equal(fs.existsSync(logPath), true);
  await core.call('page.update', { holletId: 'w', id: 'p7', expectedRevision: 1, body: 'changed before the stop' });
  await core.stop();
  assert.equal(fs.existsSync(logPath), false);
  assert.equal(quick(), true);

  const { ws, reads } = load(dataDir);
  assert.deepEqual(reads, []);
  // An index of the older layout answers quickly too, but is not yet as a quiet spell leaves it.
  const index = JSON.parse(fs.readFileSync(ws.nodeIndexPath, 'utf8'));
  const { lines: _lines, ...older } = index;
  fs.writeFileSync(ws.nodeIndexPath, JSON.stringify(older));
  assert.equal(new Store(dataDir).startsQuickly(), false);
  assert.equal(load(dataDir).ws.indexOldLayout, true);
  fs.writeFileSync(ws.nodeIndexPath, JSON.stringify(index));
  assert.equal(ws.nodes.get('p5').body, 'changed while running');
  assert.equal(ws.nodes.get('p6').body, 'changed after the fold');
  assert.equal(ws.nodes.get('p7').body, 'changed before the stop');
});

// A start with changes logged reads its nodes in turns: the core may be told to end between two
// (corestop.cjs writes the node index then). An index of the nodes read so far, with the log gone,
// would leave the rest out of every later start.
test('a stop while a start still reads its nodes writes no index of the nodes read so far', () => {
  const { dataDir } = seeded(40);
  load(dataDir);
  const { ws: before } = load(dataDir);
  before.commit([{ ...before.nodes.get('p5'), title: 'Five', revision: 2 }]);
  const store = new Store(dataDir);
  store.load({ defer: true });
  const ws = store.workspaces[0];
  const steps = store.loadingSteps();
  // The index read and parsed, its log taken, no node installed yet.
  for (let step = steps.next(); ws.indexLogged.size === 0; step = steps.next(step.value.read ? fs.readFileSync(step.value.read) : undefined)) {
    assert.equal(step.done, false);
  }
  assert.equal(ws.nodes.size, 0);
  ws.saveNodeIndex({ compact: 1 });
  const after = load(dataDir).ws;
  assert.equal(after.nodes.size, 40);
  assert.equal(after.nodes.get('p5').title, 'Five');
});

test('while a quick start reads its nodes in turns, a page’s text is told early only when it is what the snapshot showed', async () => {
  // Imported pages in packs, one of them since saved to its own file, and the index over them.
  const dataDir = tempDir();
  const seededWs = new Store(dataDir).addWorkspace({ id: 'w', name: 'W', path: tempDir(), historyLimit: null });
  await seededWs.commitNewAsync(Array.from({ length: 30 }, (_, i) => page(`p${i}`, `Page ${i}`, `imported ${i}`)));
  seededWs.commit([{ ...page('p4', 'Page “four”', 'saved four'), revision: 2, properties: { title: 'Page “four”', tags: ['x'] } }]);
  assert.equal(seededWs.saveNodeIndex(), true);
  // The first start puts the files in order once; only a start after it is quick.
  load(dataDir);
  const expected = (id) => wireNodeWithBody(load(dataDir).ws.nodes.get(id));

  const store = new Store(dataDir);
  store.load({ defer: true });
  const ws = store.workspaces[0];
  // [id, told before the index is read]
  const cases = [['p4', true], ['p17', false], ['p29', false], ['nothing', false]];
  const told = (id) => {
    const record = ws.earlyRecord(id);
    return record === null ? null : wireNodeWithBody(record);
  };
  for (const [id, beforeRead] of cases) assert.deepEqual(told(id), beforeRead ? expected(id) : null, id);
  // A node whose own file no longer holds what the snapshot showed waits for the load.
  const p4 = fs.readFileSync(ws.nodeFile('p4'), 'utf8');
  fs.writeFileSync(ws.nodeFile('p4'), p4.replace('saved four', 'other four').replace('"revision":2', '"revision":3'));
  assert.equal(ws.earlyRecord('p4'), null);
  fs.writeFileSync(ws.nodeFile('p4'), p4);

  let turns = 0;
  const changed = await store.finishLoadingInTurns(async () => {
    turns++;
    // Each turn comes after the index is read: every page is told, each as the loaded store has it,
    // and the requests of one page find it.
    for (const [id] of cases) {
      assert.deepEqual(told(id), id === 'nothing' ? null : expected(id), `${id}, turn ${turns}`);
      assert.equal(ws.lookEarly(id), id !== 'nothing', `${id}, turn ${turns}`);
    }
    assert.deepEqual(wireNodeWithBody(nodeOf(ws, 'p29')), expected('p29'));
    assert.throws(() => nodeOf(ws, 'nothing'), /./);
  });
  assert.equal(ws.earlyNodes, null);
  assert.equal(changed, false);
  // Before the index is parsed, before its nodes are installed, before the files are tidied.
  assert.ok(turns >= 3, `${turns} turns`);
  assert.equal(ws.deferred, null);
  assert.equal(ws.nodes.size, 30);
  // Once loaded, nothing is told early: requests are answered as usual.
  assert.equal(ws.earlyRecord('p4'), null);
  assert.deepEqual(wireNodeWithBody(ws.nodes.get('p17')), expected('p17'));
});

test('an index of many nodes, kept one to a line, is read in slices as the same nodes', async () => {
  const dataDir = tempDir();
  const seededWs = new Store(dataDir).addWorkspace({ id: 'w', name: 'W', path: tempDir(), historyLimit: null });
  // Long titles, line breaks and quotes in them: an index of a few slices.
  const long = 'a title “with” \\ "quotes",\n{"id":"p1"} and a line break '.repeat(12);
  await seededWs.commitNewAsync(Array.from({ length: 6000 }, (_, i) => page(`p${i}`, `${i} ${long}`, `body ${i}`)));
  assert.equal(seededWs.saveNodeIndex(), true);
  const text = fs.readFileSync(seededWs.nodeIndexPath, 'utf8');
  assert.ok(text.length > 4 * 1024 * 1024);
  assert.equal(text.split('\n').length, 6002);
  const snapshotOf = (ws) => Buffer.concat(ws.wireParts().parts).toString('utf8');
  const fromIndex = load(dataDir);
  assert.equal(fromIndex.ws.indexOldLayout, false);
  assert.deepEqual(fromIndex.reads, []);
  assert.equal(fromIndex.ws.nodes.size, 6000);
  assert.equal(fromIndex.ws.nodes.get('p4321').title, `4321 ${long}`);
  // The same nodes as the index parsed whole gives (written on one line, as before) and as their
  // files give.
  const { lines: _lines, ...older } = JSON.parse(text);
  fs.writeFileSync(seededWs.nodeIndexPath, JSON.stringify(older));
  const whole = load(dataDir);
  assert.equal(whole.ws.indexOldLayout, true);
  fs.rmSync(seededWs.nodeIndexPath);
  const files = load(dataDir);
  const expected = snapshotOf(files.ws);
  for (const loaded of [fromIndex, whole]) {
    assert.equal(snapshotOf(loaded.ws), expected);
    assert.deepEqual([...loaded.ws.nodes.keys()], [...files.ws.nodes.keys()]);
  }
});

// A change of several nodes is durable in commit.json when it is answered; its node files are
// synced after that. A start replays a commit file it finds, so one left while another change
// of the same nodes is written would bring the older records back: every other write of a node
// file, and a node index written meanwhile, first make the pending files durable and drop it.
test('a change of several nodes left to sync never brings older records back at a start', () => {
  const cases = [
    // As a save off the main thread writes its record (commitWithFileAsync).
    ['a node file written on its own', (ws) => fs.writeFileSync(ws.nodePath('p5'), JSON.stringify({ ...ws.nodes.get('p5'), body: 'newer', revision: 3 }))],
    ['one node committed alone', (ws) => ws.commit([{ ...ws.nodes.get('p5'), body: 'newer', revision: 3 }])],
    ['the node index written', (ws) => assert.equal(ws.saveNodeIndex({ compact: 1 }), true)],
  ];
  for (const [name, after] of cases) {
    const { dataDir, ws } = seeded(100);
    ws.commit(Array.from({ length: 40 }, (_, i) => ({ ...ws.nodes.get(`p${i}`), parent_id: 'p99', revision: 2 })));
    const commitFile = path.join(ws.dir, 'commit.json');
    assert.equal(fs.existsSync(commitFile), true, `${name}: the move's files are still being synced`);
    after(ws);
    assert.equal(fs.existsSync(commitFile), false, name);
    const { ws: loaded } = load(dataDir);
    const p5 = loaded.nodes.get('p5');
    assert.equal(p5.parent_id, 'p99', name);
    if (name !== 'the node index written') assert.deepEqual([p5.body, p5.revision], ['newer', 3], name);
    assert.equal(loaded.nodes.get('p39').parent_id, 'p99', name);
  }
});

// What a core writes of its node index while it runs, and what is left for its stop.
const testSettings = (dataDir, settings) => {
  fs.mkdirSync(path.join(dataDir, 'core'), { recursive: true });
  fs.writeFileSync(path.join(dataDir, 'core', 'standin-test.json'), JSON.stringify(settings));
};
// Until `ready()`, for at most 20 s.
async function until(ready, what) {
  for (let waited = 0; !ready(); waited += 50) {
    assert.ok(waited < 20000, what);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
// The token of the node index's snapshot text on disk, and the one its search description names.
function tokens(wsDir) {
  const read = (file) => {
    try {
      return fs.readFileSync(path.join(wsDir, file), 'utf8');
    } catch {
      return null;
    }
  };
  const wire = read('nodes-wire');
  const described = read(path.join('search', 'index'));
  return { index: wire?.slice(0, wire.indexOf('\n')) ?? null, described: described === null ? null : JSON.parse(described.slice(0, described.indexOf('\n'))).token };
}
// Every node with its body, as a start that reads every node file finds them.
function fullRead(dataDir) {
  const copy = tempDir();
  fs.cpSync(dataDir, copy, { recursive: true, filter: (file) => !fs.lstatSync(file).isSocket() });
  for (const ws of fs.readdirSync(path.join(copy, 'core', 'workspaces'))) fs.rmSync(path.join(copy, 'core', 'workspaces', ws, 'nodes-index.json'));
  const store = new Store(copy);
  store.load();
  return told(store.workspaces[0]);
}
const told = (ws) => ws.orderedNodes().map((node) => JSON.stringify(wireNodeWithBody(node)));
const pageFiles = Object.fromEntries(Array.from({ length: 30 }, (_, i) => [`${['', 'sub/', 'sub/deep/'][i % 3]}Page ${i}.md`, `imported text ${i}`]));

// A start after a kill finds what the core wrote while it ran. The quiet spells are long: only
// what is written at once counts.
test('a first import and a start that read every node write the node index at once, with the changes made meanwhile logged: a kill soon after leaves the next start a quick one', async () => {
  const cases = [
    ['a first import', async () => {
      const { data, folder } = folderWith(pageFiles);
      testSettings(data, { nodeIndexQuietMs: 600000, nodeIndexCompactQuietMs: 600000 });
      const core = startCore(data);
      const { id } = await core.call('hollet.open', { path: folder });
      return { core, data, ws: id };
    }],
    ['a start that read every node file', async () => {
      const data = tempDir();
      seedWorkspace(data, { id: 'w', folder: tempDir(), nodes: Array.from({ length: 30 }, (_, i) => page(`p${i}`, `Page ${i}`, `seeded text ${i}`)) });
      testSettings(data, { nodeIndexQuietMs: 600000, nodeIndexCompactQuietMs: 600000 });
      const core = startCore(data);
      await core.call('snapshot');
      return { core, data, ws: 'w' };
    }],
  ];
  for (const [name, begin] of cases) {
    const { core, data, ws } = await begin();
    const wsDir = path.join(data, 'core', 'workspaces', encodeURIComponent(ws));
    // Changes right away, while the index may be being written.
    const first = (await nodesOf(core, ws)).find((node) => node.title === 'Page 1');
    await core.call('page.update', { holletId: ws, id: first.id, expectedRevision: first.revision, body: 'changed at once' });
    const { id: made } = await core.call('page.create', { holletId: ws, parentId: null, title: 'Made at once', body: 'made words' });
    await until(() => fs.existsSync(path.join(wsDir, 'nodes-index.json')), `${name}: no node index was written`);
    // And once it is there, logged beside it.
    const last = (await nodesOf(core, ws)).find((node) => node.title === 'Page 2');
    await core.call('page.update', { holletId: ws, id: last.id, expectedRevision: last.revision, body: 'changed later' });
    await until(() => tokens(wsDir).described !== null && tokens(wsDir).described === tokens(wsDir).index, `${name}: no search description of the index`);
    core.child.kill('SIGKILL');
    await core.exited;

    const store = new Store(data);
    store.load({ defer: true });
    assert.notEqual(store.workspaces[0].deferred, null, `${name}: a quick start`);
    store.finishLoading();
    const nodes = told(store.workspaces[0]);
    assert.deepEqual(nodes, fullRead(data), name);
    assert.equal(nodes.length, 31 + (name === 'a first import' ? 2 : 0), name);
    assert.ok(nodes.some((text) => text.includes(made)) && nodes.some((text) => text.includes('changed later')), name);
    assert.ok(nodes.some((text) => text.includes('changed at once')), name);
  }
});

// Whatever the core wrote while it ran, its stop leaves alone: after an import, once its
// indexes are written; after changes, in a workspace past the size a stop folds the log of, the
// log stands for them beside the index and the search index's description.
test('a stop writes no index that the core wrote while it ran', async () => {
  // The workspace is seeded before the core starts, or opened by it.
  const cases = [
    { name: 'after a first import', open: async (core) => (await core.call('hollet.open', { path: folderWith(pageFiles).folder })).id, change: () => {} },
    {
      name: 'after changes',
      seed: (data) => seedWorkspace(data, { id: 'w', folder: tempDir(), nodes: Array.from({ length: 30 }, (_, i) => page(`p${i}`, `Page ${i}`, `seeded text ${i}`)) }),
      change: async (core) => {
        for (const id of ['p3', 'p4']) await core.call('page.update', { holletId: 'w', id, expectedRevision: 1, body: `wombat ${id}` });
      },
    },
  ];
  for (const { name, seed, open, change } of cases) {
    const data = tempDir();
    testSettings(data, { nodeIndexQuietMs: 600000, nodeIndexCompactQuietMs: 600000, nodeIndexStopFoldNodes: 10 });
    const seeded = seed?.(data);
    let core = startCore(data);
    const ws = seeded ?? (await open(core));
    await core.call('snapshot');
    const wsDir = path.join(data, 'core', 'workspaces', encodeURIComponent(ws));
    await until(() => tokens(wsDir).index !== null && tokens(wsDir).described === tokens(wsDir).index, `${name}: no indexes were written`);
    await change(core);
    const files = ['nodes-index.json', 'nodes-wire', path.join('search', 'index')].map((file) => path.join(wsDir, file));
    const stamps = () => files.map((file) => {
      const stat = fs.statSync(file, { bigint: true });
      return `${stat.ino} ${stat.mtimeNs}`;
    });
    const before = stamps();
    await core.stop();
    assert.deepEqual(stamps(), before, name);

    core = startCore(data);
    if (name === 'after changes') {
      assert.deepEqual((await core.call('search', { holletId: ws, query: 'wombat' })).items.map((item) => item.id).sort(), ['p3', 'p4']);
    }
    assert.equal((await nodesOf(core, ws)).length, name === 'after changes' ? 30 : 32, name);
    await core.stop();
  }
});

// The buffers of an index written off the main thread are garbage once it is on disk; the core
// collects after each index written, and only then (a collection at 250,000 nodes
// stops the core for a few hundred milliseconds).
test('each node index written off the main thread is told once it has ended, and nothing else is', async () => {
  const { dataDir } = seeded(300);
  fs.rmSync(path.join(dataDir, 'core', 'workspaces', 'w', 'nodes-index.json'));
  const { store, ws } = load(dataDir);
  assert.equal(ws.indexOnDisk, false);
  let told = 0;
  const { keepNodeIndexes } = require('../lib/corestop.cjs');
  keepNodeIndexes(store, () => ({ nodeIndexQuietMs: 100, nodeIndexCompactQuietMs: 300 }), () => told++);
  const until = async (done) => {
    for (let waited = 0; !done(); waited += 20) {
      assert.ok(waited < 10000);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  };
  await until(() => told > 0);
  assert.equal(ws.indexOnDisk, true);
  // Quiet spells that write no index are not.
  await new Promise((resolve) => setTimeout(resolve, 1200));
  const quiet = told;
  assert.equal(quiet, 1);
  await new Promise((resolve) => setTimeout(resolve, 1200));
  assert.equal(told, quiet);
  // A change logged beside the index is folded in after the quiet spell: told again.
  ws.commit([{ ...ws.nodes.get('p3'), title: 'Three', revision: 2 }]);
  await until(() => told > quiet);
  assert.equal(ws.indexLogged.size, 0);
});
