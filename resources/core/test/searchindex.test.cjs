'use strict';
// The search index's description on disk: a start that finds it, beside the node index it was
// written for, searches at once, reading no body; a node changed since (the node index's log names
// it), a damaged description, or one of another node index, is signed again from its body. A core
// killed in the middle of a page change finds what the page holds after the restart, and nothing
// of what it held before. A quick start searches from the description alone before it reads the
// nodes, with the replies it gives once they are read, the pages changed since the node index
// taken from their files; with a description that can't stand for them, a search waits for them.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Store } = require('../lib/store.cjs');
const { search } = require('../lib/search.cjs');
const { tempDir, startCore, stopAll, seedWorkspace, CoreError } = require('./core-process.cjs');

test.after(stopAll);

const page = (id, title, body, fields = {}) => ({
  id, parent_id: null, title, kind: 'page', position: 1, revision: 1, deleted: 0, status: 'ready', error: '', body, ...fields,
});

const bodyOf = (i) => (i === 7 ? `Größe des Gartens, quokka${i}x` : `the body of page ${i}, quokka${i}x`);

function seeded(count) {
  const dataDir = tempDir();
  const store = new Store(dataDir);
  const records = Array.from({ length: count }, (_, i) => page(`p${i}`, `Page ${i}`, bodyOf(i)));
  const ws = store.addWorkspace({ id: 'w', name: 'W', path: tempDir(), historyLimit: null, records });
  assert.equal(ws.saveNodeIndex(), true);
  return { dataDir, ws };
}

// Loads a store, counting the node files read while loading and while `then` runs.
function load(dataDir, then = () => {}) {
  const reads = [];
  const original = fs.readFileSync;
  fs.readFileSync = function (file, ...rest) {
    if (String(file).includes(`${path.sep}nodes${path.sep}`)) reads.push(String(file));
    return original.call(this, file, ...rest);
  };
  try {
    const store = new Store(dataDir);
    store.load();
    const ws = store.workspaces[0];
    return { ws, reads, value: then(ws) };
  } finally {
    fs.readFileSync = original;
  }
}

const found = (ws, query) => search(ws, query).items.map((item) => item.id);

test('a start takes the search index from disk and searches without reading a body', () => {
  const { dataDir } = seeded(300);
  const { ws, reads, value } = load(dataDir, (loaded) => ({
    later: loaded.searchIndex.later.size,
    quokka: found(loaded, 'QUOKKA42'),
    none: found(loaded, 'quokka4200'),
    page: found(loaded, 'of page 29,'),
  }));
  assert.equal(value.later, 0, 'nothing left to sign');
  assert.deepEqual(value.quokka, ['p42']);
  assert.deepEqual(value.none, []);
  assert.deepEqual(value.page, ['p29']);
  assert.deepEqual(reads, [], 'no body was read');
  // A body outside ASCII is read from its node when a query first looks at it.
  assert.deepEqual(found(ws, 'GRÖSSE'), []);
  assert.deepEqual(found(ws, 'größe'), ['p7']);
  assert.deepEqual(found(ws, 'GARTENS'), ['p7']);
});

test('a node changed since the description, and a description that is damaged or of another index, are signed again', () => {
  const { dataDir, ws: first } = seeded(120);
  // Changed after the index and its description were written: the index's log names it.
  first.commit([page('p5', 'Page 5', 'now it speaks of narwhals', { revision: 2 })]);
  first.searchIndex.stopBuilding();
  const changed = load(dataDir, (ws) => ({ later: ws.searchIndex.later.size, narwhal: found(ws, 'narwhal'), old: found(ws, 'quokka5x') }));
  assert.equal(changed.value.later, 1);
  assert.deepEqual(changed.value.narwhal, ['p5']);
  assert.deepEqual(changed.value.old, []);

  const saved = path.join(dataDir, 'core', 'workspaces', 'w', 'search', 'index');
  const intact = fs.readFileSync(saved);
  const cases = [
    ['a flipped byte', (bytes) => { bytes[bytes.length - 3] ^= 1; return bytes; }],
    ['cut short', (bytes) => bytes.subarray(0, bytes.length - 10)],
    ['of another node index', (bytes) => Buffer.from(bytes.toString('latin1').replace(/"token":"[^"]*"/, '"token":"other"'), 'latin1')],
    // Signatures of 64 words, without the exact bits: read as they are now, they would be misread.
    ['of the layout before exact bits', (bytes) => Buffer.from(bytes.toString('latin1').replace(/"version":\d+/, '"version":1'), 'latin1')],
    ['not JSON', () => Buffer.from('nothing\n')],
  ];
  for (const [label, damage] of cases) {
    fs.writeFileSync(saved, damage(Buffer.from(intact)));
    const { value } = load(dataDir, (ws) => ({ later: ws.searchIndex.later.size, q: found(ws, 'quokka77'), n: found(ws, 'narwhal') }));
    assert.equal(value.later, 120, label);
    assert.deepEqual([value.q, value.n], [['p77'], ['p5']], label);
  }
  // A text file of the description gone: signed again too.
  fs.writeFileSync(saved, intact);
  const searchDir = path.dirname(saved);
  fs.rmSync(path.join(searchDir, fs.readdirSync(searchDir).find((name) => name.startsWith('texts-'))));
  const { value } = load(dataDir, (ws) => ({ later: ws.searchIndex.later.size, q: found(ws, 'quokka77') }));
  assert.equal(value.later, 120);
  assert.deepEqual(value.q, ['p77']);
});

function setTestSettings(dataDir, settings) {
  fs.writeFileSync(path.join(dataDir, 'core', 'standin-test.json'), JSON.stringify(settings));
}

async function until(what, check) {
  for (let waited = 0; !check(); waited += 20) {
    if (waited > 20000) assert.fail(`waited in vain for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

test('killed in the middle of a page change, the core finds the page by what it holds after the restart', async () => {
  const pages = Array.from({ length: 200 }, (_, i) => page(`n${i}`, `Note ${i}`, `walrus${i}x in the body of note ${i}`));
  for (const point of ['tempWritten', 'pageFileWritten', 'recordCommitted']) {
    const data = tempDir();
    const folder = tempDir();
    const ws = seedWorkspace(data, { folder, nodes: pages });
    const searchDir = path.join(data, 'core', 'workspaces', ws, 'search');
    setTestSettings(data, { nodeIndexQuietMs: 50 });
    let core = startCore(data);
    await core.call('snapshot');
    // A page of its own file first, so that the change below writes the workspace folder too.
    await core.call('page.update', { holletId: ws, id: 'n3', expectedRevision: 1, body: 'walrus3x with a file' });
    await until('the search index on disk', () => fs.existsSync(path.join(searchDir, 'index')));
    await core.stop();
    // A stop leaves the description of the node index it leaves.
    const wsDir = path.join(data, 'core', 'workspaces', ws);
    const token = fs.readFileSync(path.join(wsDir, 'nodes-wire'), 'utf8').split('\n')[0];
    assert.equal(JSON.parse(fs.readFileSync(path.join(searchDir, 'index'), 'utf8').split('\n')[0]).token, token, point);
    const files = fs.readdirSync(searchDir).sort();

    setTestSettings(data, { nodeIndexQuietMs: 50, crashAt: { point, count: 1 } });
    core = startCore(data);
    await assert.rejects(
      Promise.race([core.call('page.update', { holletId: ws, id: 'n3', expectedRevision: 2, body: 'a narwhal now' }), core.exited.then(() => { throw new CoreError('gone'); })]),
      CoreError,
    );
    assert.equal((await core.exited).signal, 'SIGKILL', point);

    setTestSettings(data, {});
    core = startCore(data);
    const held = (await core.call('page.read', { holletId: ws, id: 'n3' })).body;
    const changed = held === 'a narwhal now';
    assert.ok(changed || held === 'walrus3x with a file', `${point}: ${held}`);
    const ids = async (query) => (await core.call('search', { holletId: ws, query })).items.map((item) => item.id);
    assert.deepEqual(await ids('narwhal'), changed ? ['n3'] : [], point);
    assert.deepEqual(await ids('walrus3x'), changed ? [] : ['n3'], point);
    assert.deepEqual(await ids('walrus150x'), ['n150'], point);
    assert.equal((await core.call('search', { holletId: ws, query: 'walrus' })).total, changed ? 199 : 200, point);
    // Queries the signatures' exact bits answer.
    assert.deepEqual(await ids('now'), changed ? ['n3'] : [], point);
    assert.deepEqual(await ids('wit'), changed ? [] : ['n3'], point);
    assert.equal((await core.call('search', { holletId: ws, query: 'the' })).total, 199, point);
    // The index was taken from disk, not made again: the same files.
    assert.deepEqual(fs.readdirSync(searchDir).filter((name) => !name.startsWith('.')).sort(), files, point);
    await core.stop();

    // The stop leaves a current node index and its description: the next start searches before
    // it reads the nodes (a request that waits for them is still waiting), with the same hits.
    setTestSettings(data, { loadingHeld: true });
    core = startCore(data);
    await core.call('snapshot');
    const early = Promise.all([ids('narwhal'), ids('walrus3x'), ids('walrus150x'), ids('now')]);
    const waits = core.send('properties.read', { holletId: ws, id: 'n5' });
    assert.deepEqual(await early, [changed ? ['n3'] : [], changed ? [] : ['n3'], ['n150'], changed ? ['n3'] : []], point);
    await new Promise((resolve) => setTimeout(resolve, 100));
    assert.equal(core.lines.some((line) => line.includes('"title":"Note 5"}')), false, `${point}: the nodes were read first`);
    setTestSettings(data, {});
    assert.equal((await waits).result.title, 'Note 5');
    await core.stop();
  }
});

// With no description on disk (a first start after an upgrade, or a damaged one), the index is
// made from every body; the first searches answer from the texts as they are meanwhile, the same
// hits as the index gives once it is made, and a page changed meanwhile is found as it is now.
test('without a description, a search answers from the texts while the index is made', async () => {
  const { searchWhenIndexed, holdBuildsWhile } = require('../lib/search.cjs');
  const { dataDir } = seeded(2500);
  // The build makes no progress until the searches are answered: none waits for it.
  let held = true;
  holdBuildsWhile(() => held);
  fs.rmSync(path.join(dataDir, 'core', 'workspaces', 'w', 'search'), { recursive: true });
  const { ws } = load(dataDir);
  assert.equal(ws.searchIndex.later.size, 2500);
  const reply = async (query) => {
    const answer = await searchWhenIndexed(ws, query);
    return JSON.parse(answer.parts ? Buffer.concat(answer.parts).toString('utf8') : JSON.stringify(answer));
  };
  const queries = ['QUOKKA42x', 'größe', 'page 2499,', 'Page 13', 'nothing like it', '  '];
  const before = [];
  for (const query of queries) before.push(await reply(query));
  assert.equal(ws.searchIndex.later.size, 2500, 'answered before the index was made');
  assert.deepEqual(before[0].items.map((i) => i.id), ['p42']);
  assert.deepEqual(before[1].items.map((i) => i.id), ['p7']);
  assert.match(before[1].items[0].snippet, /Größe des Gartens/);
  assert.equal(before[3].total, 111);

  // A page changed meanwhile is found by its new text only.
  ws.commit([page('p2000', 'Page 2000', 'now it speaks of narwhals', { revision: 2 })]);
  assert.ok(ws.searchIndex.later.size > 2000);
  assert.deepEqual((await reply('narwhal')).items.map((i) => i.id), ['p2000']);
  assert.deepEqual((await reply('quokka2000x')).items, []);

  held = false;
  await ws.searchIndex.build();
  holdBuildsWhile(() => false);
  assert.equal(ws.searchIndex.later.size, 0);
  for (const [i, query] of queries.entries()) assert.deepEqual(await reply(query), before[i], query);
});

// A workspace for a quick start (the node index current, the files put in order once) with the
// search index described beside it: pages with their own files, one outside ASCII, pages an import
// left in its pack (one outside ASCII), a trashed page, a note and a folder.
async function quickStartWorkspace() {
  const dataDir = tempDir();
  const store = new Store(dataDir);
  const records = Array.from({ length: 300 }, (_, i) => page(`p${i}`, `Page ${i}`, bodyOf(i)));
  records.push(page('trashed', 'Page trashed', 'quokka42x, trashed', { deleted: 1 }));
  records.push(page('note', 'Notes on quokkas', 'a note', { kind: 'note' }));
  records.push(page('folder', 'Page folder quokka', '', { kind: 'folder' }));
  const ws = store.addWorkspace({ id: 'w', name: 'W', path: tempDir(), historyLimit: null, records });
  await ws.commitNewAsync([page('i1', 'Imported one', 'Ärger im quokka-Gehege'), page('i2', 'Imported two', 'quokka2x imported')]);
  assert.equal(ws.saveNodeIndex(), true);
  load(dataDir);
  assert.equal(new Store(dataDir).startsQuickly(), true);
  return dataDir;
}

// Title hits, body hits, one outside ASCII (its body read from its node file, or from the pack),
// many hits in their order, none, a blank query.
const EARLY_QUERIES = ['quokka42x', 'QUOKKA', 'größe', 'ärger', 'Page 1', 'the body', 'nothing like it', '  '];

async function searches(core, queries = EARLY_QUERIES) {
  return Promise.all(queries.map((query) => core.send('search', { holletId: 'w', query })));
}

const withoutIds = (replies) => replies.map(({ result, error }) => ({ result, error }));

test('a start searches from the description on disk before the nodes are read, with the replies it gives once they are', async () => {
  const dataDir = await quickStartWorkspace();
  setTestSettings(dataDir, { loadingHeld: true });
  const core = startCore(dataDir);
  await core.call('snapshot');
  const early = await Promise.race([
    searches(core, [...EARLY_QUERIES, 'x'.repeat(32768)]),
    new Promise((_, reject) => setTimeout(() => reject(new Error('the searches waited for the nodes')), 20000).unref()),
  ]);
  // A request that waits for the nodes is still waiting: the searches were answered before.
  const held = core.send('properties.read', { holletId: 'w', id: 'p5' });
  const tooLong = early.pop();
  assert.equal(tooLong.error.message, 'This search is too long. Search for at most 32,767 characters.');
  assert.deepEqual(early[0].result.items.map((item) => item.id), ['p42']);
  assert.equal(early[1].result.total, 303);
  assert.deepEqual(early[1].result.items.slice(0, 2).map((item) => item.id), ['note', 'i1']);
  assert.deepEqual(early[2].result.items.map((item) => item.id), ['p7']);
  assert.match(early[2].result.items[0].snippet, /Größe des Gartens/);
  assert.deepEqual(early[3].result.items.map((item) => item.id), ['i1']);
  assert.equal(early[4].result.total, 111);
  assert.equal(early[5].result.total, 299);
  assert.deepEqual(early[6].result.items, []);
  assert.deepEqual(early[7].result, { items: [], total: 0 });
  assert.equal(core.lines.some((line) => line.includes('"title":"Page 5"}')), false, 'properties.read answered before the nodes were read');

  setTestSettings(dataDir, {});
  assert.deepEqual(await held, { id: (await held).id, result: { title: 'Page 5' } });
  assert.deepEqual(withoutIds(await searches(core)), withoutIds(early));
  // A page changed once the nodes are read is found by its new text.
  await core.call('page.update', { holletId: 'w', id: 'p42', expectedRevision: 1, body: 'narwhals now' });
  assert.deepEqual((await core.call('search', { holletId: 'w', query: 'quokka42x' })).items.map((item) => item.id), []);
  assert.deepEqual((await core.call('search', { holletId: 'w', query: 'narwhal' })).items.map((item) => item.id), ['p42']);
  await core.stop();
});

// What a search must answer, found by looking through every live page of the data folder as a
// start that reads every node file has them (on a copy: a start tidies what it finds): the ids of
// the first hits in the reply's order (title hits first, then by title and id), and how many.
function scanOfPages(dataDir, queries) {
  const copy = tempDir();
  // The agents' socket of the core killed is left behind.
  fs.cpSync(dataDir, copy, { recursive: true, filter: (file) => !file.endsWith('.sock') });
  const store = new Store(copy);
  store.load();
  const pages = [...store.workspaces[0].nodes.values()].filter((node) => node.deleted === 0 && ['page', 'note', 'source'].includes(node.kind));
  const textOf = (node) => {
    try {
      return node.body;
    } catch {
      return '';
    }
  };
  const fold = (text) => text.normalize('NFC').toLowerCase();
  return queries.map((query) => {
    const wanted = fold(query.trim());
    const found = [];
    for (const node of pages) {
      const inTitle = fold(node.title).includes(wanted);
      if (inTitle || fold(textOf(node)).includes(wanted)) found.push({ id: node.id, title: node.title, inTitle });
    }
    found.sort((a, b) => (a.inTitle !== b.inTitle ? (a.inTitle ? -1 : 1) : a.title < b.title ? -1 : a.title > b.title ? 1 : a.id < b.id ? -1 : 1));
    return { ids: found.slice(0, 200).map((hit) => hit.id), total: found.length };
  });
}

// After changes logged beside the node index, a start searches before it reads the nodes: the
// search index's description stands for every page but the logged ones, which are taken from their
// files. [what happened, the core ended by a kill -9, so that a small workspace keeps its log]
test('after changes logged beside the node index, a start searches before reading the nodes, as a scan of the pages finds', async () => {
  const changes = async (core) => {
    await core.call('page.update', { holletId: 'w', id: 'p42', expectedRevision: 1, title: 'Narwhal page' });
    await core.call('page.moveMany', { holletId: 'w', entries: [{ id: 'p43', expectedRevision: 1 }], parentId: 'p1', afterId: null });
    await core.call('page.trash', { holletId: 'w', id: 'p44', expectedRevision: 1 });
    await core.call('page.create', { holletId: 'w', title: 'Made since', body: 'a narwhal made since, quokka' });
    await core.call('page.update', { holletId: 'w', id: 'p45', expectedRevision: 1, body: 'narwhals now, the rest gone' });
    // A page an import made, with no file of its own until now.
    await core.call('page.update', { holletId: 'w', id: 'i1', expectedRevision: 1, body: 'Narwhal im Gehege' });
    // Back to its first title: its entry in the description may be right, yet it is not trusted.
    const renamed = await core.call('page.update', { holletId: 'w', id: 'p46', expectedRevision: 1, title: 'Page 46 for a while' });
    await core.call('page.update', { holletId: 'w', id: 'p46', expectedRevision: renamed.revision, title: 'Page 46' });
  };
  const saved = (dataDir) => path.join(dataDir, 'core', 'workspaces', 'w', 'search', 'index');
  const cases = [
    ['renamed, moved, trashed, new and edited pages; the description written after them', changes, async (core, dataDir, before) => {
      await until('the description of the changed index', () => !fs.readFileSync(saved(dataDir)).equals(before));
    }],
    ['the same, the description older than the log', changes, async () => {}],
    // A page with no file of its own (its import's pack holds it) is moved: the move is logged,
    // and the core is killed before its file is in place. Its entry in the node index stands.
    ['killed between logging a change and writing its file', async (core, dataDir) => {
      await core.call('page.update', { holletId: 'w', id: 'p42', expectedRevision: 1, title: 'Narwhal page' });
      core.child.kill('SIGKILL');
      await core.exited;
      setTestSettings(dataDir, { crashAt: { point: 'tempWritten', count: 1 } });
      core = startCore(dataDir);
      const moved = core.send('page.moveMany', { holletId: 'w', entries: [{ id: 'i2', expectedRevision: 1 }], parentId: 'p1', afterId: null });
      assert.equal((await Promise.race([moved, core.exited])).signal, 'SIGKILL');
      setTestSettings(dataDir, {});
      return core;
    }, async () => {}],
  ];
  const queries = ['narwhal', 'quokka42x', 'QUOKKA44X', 'quokka45x', 'quokka2x', 'Page 4', 'page 46', 'the', 'quokka', 'ärger', 'gehege'];
  for (const [label, happen, settle] of cases) {
    const dataDir = await quickStartWorkspace();
    const before = fs.readFileSync(saved(dataDir));
    setTestSettings(dataDir, label.includes('written after') ? { nodeIndexQuietMs: 50, nodeIndexCompactQuietMs: 600000 } : {});
    let core = startCore(dataDir);
    await core.call('properties.read', { holletId: 'w', id: 'p1' });
    core = (await happen(core, dataDir)) ?? core;
    await settle(core, dataDir, before);
    core.child.kill('SIGKILL');
    await core.exited;
    const wsDir = path.join(dataDir, 'core', 'workspaces', 'w');
    assert.ok(fs.readFileSync(path.join(wsDir, 'nodes-index.log'), 'utf8').length > 0, `${label}: changes logged`);
    if (label.startsWith('killed')) {
      assert.match(fs.readFileSync(path.join(wsDir, 'nodes-index.log'), 'utf8'), /"i2"/, label);
      assert.equal(fs.existsSync(path.join(wsDir, 'nodes', 'i2.json')), false, label);
    }
    const expected = scanOfPages(dataDir, queries);

    setTestSettings(dataDir, { loadingHeld: true });
    core = startCore(dataDir);
    await core.call('snapshot');
    const early = await Promise.race([
      searches(core, queries),
      new Promise((_, reject) => setTimeout(() => reject(new Error(`${label}: the searches waited for the nodes`)), 10000).unref()),
    ]);
    const held = core.send('properties.read', { holletId: 'w', id: 'p5' });
    await new Promise((resolve) => setTimeout(resolve, 100));
    assert.equal(core.lines.some((line) => line.includes('"title":"Page 5"}')), false, `${label}: the nodes were read first`);
    early.forEach((reply, i) => {
      assert.deepEqual({ ids: reply.result.items.map((item) => item.id), total: reply.result.total }, expected[i], `${label}: ${queries[i]}`);
    });
    setTestSettings(dataDir, {});
    assert.equal((await held).result.title, 'Page 5');
    assert.deepEqual(withoutIds(await searches(core, queries)), withoutIds(early), label);
    await core.stop();
  }
});

// Kills at moments drawn from a fixed seed, while a stream of changes is under way: a start that
// has nothing to settle searches before it reads the nodes, and every start finds what a scan of
// the pages finds, early or not.
test('after a kill at any moment of a stream of changes, the first search finds what a scan of the pages finds', async () => {
  const dataDir = await quickStartWorkspace();
  const wsDir = path.join(dataDir, 'core', 'workspaces', 'w');
  let seed = 7;
  const random = () => ((seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 2 ** 32);
  const queries = ['narwhal', 'quokka1', 'Page 1', 'the', 'quokka'];
  for (let round = 0; round < 5; round++) {
    // Quiet spells write the description now and then between the changes.
    setTestSettings(dataDir, { nodeIndexQuietMs: 20, nodeIndexCompactQuietMs: 600000 });
    let core = startCore(dataDir);
    await core.call('properties.read', { holletId: 'w', id: 'p1' });
    const at = 10 + round * 5;
    const stream = [
      ['page.update', { id: `p${at}`, expectedRevision: 1, title: `Narwhal ${round}` }],
      ['page.update', { id: `p${at + 1}`, expectedRevision: 1, body: `narwhal${round}x` }],
      ['page.trash', { id: `p${at + 2}`, expectedRevision: 1 }],
      ['page.create', { title: `Made in round ${round}`, body: `a narwhal${round}y` }],
      ['page.moveMany', { entries: [{ id: `p${at + 3}`, expectedRevision: 1 }], parentId: 'p1', afterId: null }],
      ['page.update', { id: `p${at + 4}`, expectedRevision: 1, title: `Page ${at + 4} once more` }],
    ];
    const killAfter = random() * 600;
    let killed = false;
    const gone = core.exited.then(() => true);
    // A request on its way as the core is killed meets a closed pipe.
    core.child.stdin.on('error', () => {});
    const sending = (async () => {
      for (const [method, params] of stream) {
        if (killed || (await Promise.race([core.send(method, { holletId: 'w', ...params }).then(() => false), gone]))) return;
        await new Promise((resolve) => setTimeout(resolve, random() * 40));
      }
    })();
    await new Promise((resolve) => setTimeout(resolve, killAfter));
    killed = true;
    core.child.kill('SIGKILL');
    await sending;
    const expected = scanOfPages(dataDir, queries);
    const settles = ['commit.json', 'pagefile.json', 'layout.json'].some((name) => fs.existsSync(path.join(wsDir, name)));

    setTestSettings(dataDir, { loadingHeld: true });
    core = startCore(dataDir);
    await core.call('snapshot');
    const replies = searches(core, queries);
    if (!settles) {
      await Promise.race([
        replies,
        new Promise((_, reject) => setTimeout(() => reject(new Error(`round ${round}: the searches waited for the nodes`)), 10000).unref()),
      ]);
    }
    setTestSettings(dataDir, {});
    (await replies).forEach((reply, i) => {
      assert.deepEqual({ ids: reply.result.items.map((item) => item.id), total: reply.result.total }, expected[i], `round ${round} (${killAfter.toFixed(0)} ms): ${queries[i]}`);
    });
    await core.stop();
  }
});

// Opening a page sends the checkpoint of the page left and then the new page's reads: while a
// start still reads its nodes, the checkpoint waits for them, and holds back only its own page.
test('while a start reads its nodes, a page opened after a checkpoint of another is read at once; the page left waits', async () => {
  const dataDir = await quickStartWorkspace();
  setTestSettings(dataDir, { loadingHeld: true });
  const core = startCore(dataDir);
  await core.call('snapshot');
  const answered = new Set();
  const sent = (name, method, params) => {
    const reply = core.send(method, { holletId: 'w', ...params });
    reply.then(() => answered.add(name));
    return reply;
  };
  const left = sent('checkpoint', 'page.checkpoint', { id: 'p5' });
  const opened = await Promise.race([
    Promise.all([
      sent('details', 'properties.details', { id: 'p7' }),
      sent('read', 'page.read', { id: 'p7' }),
      sent('comments', 'comments.list', { id: 'p7', offset: 0 }),
    ]),
    new Promise((_, reject) => setTimeout(() => reject(new Error('the new page waited for the nodes')), 20000).unref()),
  ]);
  assert.deepEqual(opened.map((reply) => reply.error), [undefined, undefined, undefined]);
  assert.equal(opened[1].result.id, 'p7');
  assert.match(opened[1].result.body, /Größe des Gartens/);
  // The page left, and anything behind a request that is neither, wait for the nodes.
  const leftRead = sent('left read', 'page.read', { id: 'p5' });
  const other = sent('properties', 'properties.read', { id: 'p9' });
  const behind = sent('behind', 'page.read', { id: 'p42' });
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.deepEqual([...answered].sort(), ['comments', 'details', 'read']);

  setTestSettings(dataDir, {});
  assert.equal((await left).result, null);
  assert.equal((await leftRead).result.id, 'p5');
  assert.equal((await other).result.title, 'Page 9');
  assert.equal((await behind).result.id, 'p42');
  await core.stop();
});

// A page an import made has no file of its own: before the node index is read, nothing says what
// it holds. Its read waits for the index, not for every node, and keeps its place before the
// requests that wait for them.
test('while a start reads its nodes, a read of an imported page sent before the node index is read is answered once that is', async () => {
  const dataDir = await quickStartWorkspace();
  setTestSettings(dataDir, { loadingHeld: true, loadingReadsHeld: true });
  const core = startCore(dataDir);
  await core.call('snapshot');
  const answered = [];
  const sent = (name, method, params) => {
    const reply = core.send(method, { holletId: 'w', ...params });
    reply.then(() => answered.push(name));
    return reply;
  };
  const read = sent('read', 'page.read', { id: 'i1' });
  const write = sent('write', 'page.update', { holletId: 'w', id: 'i1', expectedRevision: 1, body: 'changed' });
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.deepEqual(answered, [], 'nothing is answered before the index is read');

  // The index read, the nodes still held: the read is answered, the write still waits.
  setTestSettings(dataDir, { loadingHeld: true });
  const early = await Promise.race([
    read,
    new Promise((_, reject) => setTimeout(() => reject(new Error('the read waited for the nodes')), 20000).unref()),
  ]);
  assert.equal(early.result.id, 'i1');
  assert.equal(early.result.body, 'Ärger im quokka-Gehege');
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.deepEqual(answered, ['read']);

  setTestSettings(dataDir, {});
  assert.equal((await write).result.revision, 2);
  assert.equal((await core.call('page.read', { holletId: 'w', id: 'i1' })).body, 'changed');
  await core.stop();
});

// The description as a core before this one wrote it: without the nodes' texts.
function olderDescription(bytes) {
  const headEnd = bytes.indexOf(10);
  const { complete: _complete, nodes, ...head } = JSON.parse(bytes.subarray(0, headEnd).toString('utf8'));
  const payload = bytes.subarray(headEnd + 1, bytes.length - nodes);
  head.digest = require('node:crypto').createHash('sha256').update(payload).digest('hex');
  return Buffer.concat([Buffer.from(`${JSON.stringify(head)}\n`), payload]);
}

test('a description that is damaged, of another node index, or without the nodes, has a search wait for the nodes, with the same replies', async () => {
  const dataDir = await quickStartWorkspace();
  const searchDir = path.join(dataDir, 'core', 'workspaces', 'w', 'search');
  const saved = path.join(searchDir, 'index');
  const intact = fs.readFileSync(saved);
  // A description not taken has its files go: each case starts from the folder as it was.
  const kept = tempDir();
  fs.cpSync(searchDir, kept, { recursive: true });
  const restore = (bytes) => {
    fs.rmSync(searchDir, { recursive: true });
    fs.cpSync(kept, searchDir, { recursive: true });
    fs.writeFileSync(saved, bytes);
  };
  let expected = null;
  const cases = [
    ['intact', (bytes) => bytes],
    ['a flipped byte in the nodes', (bytes) => { bytes[bytes.length - 3] ^= 1; return bytes; }],
    ['of another node index', (bytes) => Buffer.from(bytes.toString('latin1').replace(/"token":"[^"]*"/, '"token":"other"'), 'latin1')],
    // Signatures of 64 words, without the exact bits: read as they are now, they would be misread.
    ['of the layout before exact bits', (bytes) => Buffer.from(bytes.toString('latin1').replace(/"version":\d+/, '"version":1'), 'latin1')],
    ['written with nodes left to sign', (bytes) => Buffer.from(bytes.toString('latin1').replace('"complete":true', '"complete":false'), 'latin1')],
    ['without the nodes', olderDescription],
  ];
  for (const [label, damage] of cases) {
    restore(damage(Buffer.from(intact)));
    setTestSettings(dataDir, { loadingHeld: true });
    const core = startCore(dataDir);
    await core.call('snapshot');
    const replies = searches(core);
    if (label !== 'intact') {
      // Answered only once the nodes are read.
      await new Promise((resolve) => setTimeout(resolve, 300));
      assert.equal(core.lines.length, 1, label);
    }
    setTestSettings(dataDir, {});
    expected ??= withoutIds(await replies);
    assert.deepEqual(withoutIds(await replies), expected, label);
    await core.stop();
  }
  // A description without the nodes is written again with them when quiet, so the next start
  // searches early.
  restore(olderDescription(Buffer.from(intact)));
  setTestSettings(dataDir, { nodeIndexQuietMs: 50 });
  let core = startCore(dataDir);
  assert.deepEqual(withoutIds(await searches(core)), expected);
  await until('the description with its nodes', () => fs.readFileSync(saved).subarray(0, 1000).includes('"complete":true'));
  await core.stop();
  setTestSettings(dataDir, { loadingHeld: true });
  core = startCore(dataDir);
  await core.call('snapshot');
  assert.deepEqual(withoutIds(await searches(core)), expected);
  setTestSettings(dataDir, {});
  await core.stop();
});

test('the description written off the main thread is the one written at once, or none when the index changed meanwhile', async () => {
  const { dataDir, ws } = seeded(300);
  const index = ws.searchIndex;
  const inSlices = (slice) => {
    const steps = index.savedStateInSteps(ws.indexToken, slice);
    let yields = 0;
    let step = steps.next();
    for (; !step.done; step = steps.next()) yields++;
    return { state: step.value, yields };
  };
  const whole = index.savedState(ws.indexToken);
  for (const slice of [7, 100, 300, 1000]) {
    const { state, yields } = inSlices(slice);
    assert.deepEqual(Buffer.concat(state.bytes), Buffer.concat(whole.bytes), `slices of ${slice}`);
    assert.ok(yields >= Math.ceil(300 / slice), `${yields} yields in slices of ${slice}`);
  }

  // A change between two slices: no description this time.
  const steps = index.savedStateInSteps(ws.indexToken, 50);
  steps.next();
  ws.commit([{ ...page('p250', 'Page 250', 'changed meanwhile'), revision: 2 }]);
  let step = steps.next();
  while (!step.done) step = steps.next();
  assert.equal(step.value, null);

  // Written off the main thread when quiet, a start takes it and reads no body.
  assert.equal(await ws.saveNodeIndexAsync({ compact: 1 }), true);
  await ws.saveSearchIndexAsync();
  assert.equal(index.unsaved(ws.indexToken), false);
  const { reads, value } = load(dataDir, (loaded) => ({ later: loaded.searchIndex.later.size, hits: found(loaded, 'changed meanwhile') }));
  assert.deepEqual(value, { later: 0, hits: ['p250'] });
  assert.equal(reads.length, 0);
});
