'use strict';
// A "snapshot" whose "seen" names one of the last snapshots sent is answered with what changed
// since: laid over the one seen, it is the whole snapshot, and its digest is the whole line's, so
// "unchanged" and the next delta follow from it.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { tempDir, startCore, stopAll, seedWorkspace, joinSlices } = require('./core-process.cjs');
const { nodeChanges, SentSnapshots } = require('../lib/snapshotdelta.cjs');
const { bucketOf } = require('../lib/noderecord.cjs');

test.after(stopAll);

const page = (title, fields = {}) => ({
  id: crypto.randomUUID(), parent_id: null, title, kind: 'page', position: 1, revision: 1, deleted: 0,
  status: 'ready', error: '', body: `Text of ${title}`, ...fields,
});

function digestOf(line) {
  const id = JSON.parse(line).id;
  return crypto.createHash('sha256').update(line.slice(`{"id":${JSON.stringify(id)}`.length - 1)).digest('hex');
}

function writeSettings(data, settings) {
  fs.writeFileSync(path.join(data, 'core', 'standin-test.json'), JSON.stringify(settings));
}

// The whole snapshot, its slices joined in, and its first line's digest, asked without "seen".
async function whole(core) {
  const result = await core.call('snapshot');
  const digest = digestOf(core.lines.at(-1));
  await joinSlices(core, result);
  return { result, digest };
}

// The delta laid over the snapshot it names, as the application lays it.
function applied(base, reply) {
  const { delta, ...rest } = reply;
  assert.equal(base.hollets.length, reply.hollets.length);
  return {
    ...rest,
    hollets: reply.hollets.map((hollet, i) => {
      assert.equal(hollet.id, base.hollets[i].id);
      const changed = new Map(hollet.nodes.map((node) => [node.id, node]));
      const { removed, added } = delta.hollets[i];
      const following = new Map();
      for (const [id, before] of added) following.set(before, [...(following.get(before) ?? []), id]);
      const nodes = [];
      const place = (before) => {
        for (const id of following.get(before) ?? []) {
          nodes.push(changed.get(id));
          place(id);
        }
      };
      place(null);
      for (const node of base.hollets[i].nodes) {
        if (removed.includes(node.id)) continue;
        nodes.push(changed.get(node.id) ?? node);
        place(node.id);
      }
      assert.equal(nodes.filter((node) => node === undefined).length, 0, 'every added node is placed');
      return { ...hollet, nodes };
    }),
  };
}

// Asks with the digest of `seen` after a change: a delta, which laid over it is the whole snapshot
// asked for next, with that snapshot's digest. The new state, to go on from.
async function expectDelta(core, seen, what, { nodes } = {}) {
  const reply = await core.call('snapshot', { seen: seen.digest, delta: true });
  assert.ok(reply.delta, `${what}: a delta`);
  assert.equal(reply.delta.base, seen.digest);
  const line = core.lines.at(-1);
  const from = core.lines.length;
  const full = await whole(core);
  assert.deepEqual(applied(seen.result, reply), full.result, what);
  assert.equal(reply.delta.digest, full.digest, `${what}: the whole line's digest`);
  if (nodes !== undefined) assert.equal(reply.hollets.reduce((sum, h) => sum + h.nodes.length, 0), nodes, `${what}: nodes sent`);
  // Each record is the text the whole snapshot carries for it (in one of its slices).
  const fullLine = core.lines.slice(from).join('\n');
  for (const node of reply.hollets.flatMap((h) => h.nodes)) {
    const text = JSON.stringify(node);
    assert.ok(line.includes(text) && fullLine.includes(text), `${what}: ${text}`);
  }
  assert.deepEqual(await core.call('snapshot', { seen: reply.delta.digest }), { unchanged: true }, `${what}: then unchanged`);
  return { result: full.result, digest: reply.delta.digest };
}

function seed() {
  const data = tempDir();
  const parent = page('Parent', { position: 1 });
  const children = Array.from({ length: 12 }, (_, i) => page(`Child ${i}`, { parent_id: parent.id, position: i + 1, properties: { title: `Child ${i}`, tags: ['t'] } }));
  const others = Array.from({ length: 20 }, (_, i) => page(`Other ${i}`, { position: i + 2 }));
  const ws = seedWorkspace(data, { name: 'Delta', folder: tempDir(), nodes: [parent, ...children, ...others] });
  const second = seedWorkspace(data, { name: 'Second', folder: tempDir(), nodes: [page('Alone')] });
  return { data, ws, second, parent, children, others };
}

for (const sliced of [false, true]) {
  test(`moves, new pages, titles, trash, restore and conflicts come as deltas${sliced ? ', the whole in slices' : ''}`, async () => {
    const { data, ws, second, parent, children, others } = seed();
    if (sliced) writeSettings(data, { snapshotSliceBytes: 1500 });
    const core = startCore(data);
    let state = await whole(core);
    if (sliced) assert.ok(core.lines.some((line) => line.includes('"nodesNext":')), 'the snapshot came in slices');

    await core.call('page.moveMany', {
      holletId: ws, parentId: others[0].id, afterId: null,
      entries: children.slice(0, 3).map((c) => ({ id: c.id, expectedRevision: 1 })),
    });
    state = await expectDelta(core, state, 'a move');

    const { id: made } = await core.call('page.create', { holletId: ws, parentId: parent.id, title: 'Made' });
    const { id: top } = await core.call('page.create', { holletId: second, parentId: null, title: 'Top' });
    state = await expectDelta(core, state, 'new pages');
    assert.ok(state.result.hollets[0].nodes.some((n) => n.id === made) && state.result.hollets[1].nodes.some((n) => n.id === top));

    await core.call('page.update', { holletId: ws, id: others[5].id, expectedRevision: 1, title: 'Renamed' });
    state = await expectDelta(core, state, 'a title', { nodes: 1 });

    await core.call('page.trash', { holletId: ws, id: parent.id, expectedRevision: 1 });
    state = await expectDelta(core, state, 'the trash');
    const trashed = state.result.hollets[0].nodes.find((n) => n.id === parent.id);
    await core.call('page.restore', { holletId: ws, id: parent.id, expectedRevision: trashed.revision });
    state = await expectDelta(core, state, 'a restore');

    // A change outside the nodes (conflicts, reviews) comes with no node.
    const conflict = { id: 'c1', node_id: others[1].id, path: 'Other 1.md' };
    writeSettings(data, { ...(sliced ? { snapshotSliceBytes: 1500 } : {}), snapshotExtras: { [ws]: { conflicts: [conflict], pendingReviews: 2 } } });
    state = await expectDelta(core, state, 'a conflict', { nodes: 0 });
    assert.deepEqual(state.result.hollets[0].conflicts, [conflict]);

    // The snapshot before the last one is still known; an unknown digest gets the whole.
    const older = state;
    await core.call('page.update', { holletId: ws, id: others[6].id, expectedRevision: 1, title: 'Again' });
    state = await expectDelta(core, older, 'against the last');
    const reply = await core.call('snapshot', { seen: 'f'.repeat(64), delta: true });
    assert.equal(reply.delta, undefined);
    // An asker that doesn't say it reads deltas gets the whole.
    await core.call('page.update', { holletId: ws, id: others[7].id, expectedRevision: 1, title: 'Whole' });
    const plain = await core.call('snapshot', { seen: state.digest });
    assert.equal(plain.delta, undefined);
    assert.equal(plain.hollets[0].nodes.length > 1, true);
    await core.stop();
  });
}

test('a workspace opened since the snapshot seen gets the whole snapshot', async () => {
  const { data } = seed();
  const core = startCore(data);
  const first = await whole(core);
  await core.call('hollet.open', { path: tempDir(), name: 'Third' });
  const reply = await core.call('snapshot', { seen: first.digest, delta: true });
  assert.equal(reply.delta, undefined);
  assert.equal(reply.hollets.length, 3);
  await core.stop();
});

// Bucket texts as Workspace.wireParts keeps them: records with commas between.
const bucket = (...nodes) => Buffer.from(nodes.map((n) => JSON.stringify(n)).join(','));
const n = (id, title = id) => ({ id, title, kind: 'page', note: 'a "quoted", {braced} text' });

test('the changes of a node list, found bucket by bucket', () => {
  const before = [bucket(n('a'), n('c')), bucket(), bucket(n('x'), n('y'))];
  const cases = [
    ['nothing changed', [bucket(n('a'), n('c')), bucket(), bucket(n('x'), n('y'))], { nodes: [], removed: [], added: [] }],
    ['a title', [bucket(n('a'), n('c', 'C')), bucket(), before[2]], { nodes: [n('c', 'C')], removed: [], added: [] }],
    ['one added between', [bucket(n('a'), n('b'), n('c')), bucket(), before[2]], { nodes: [n('b')], removed: [], added: [['b', 'a']] }],
    ['one added first in a later bucket', [before[0], bucket(n('m')), before[2]], { nodes: [n('m')], removed: [], added: [['m', 'c']] }],
    ['one added first of all', [bucket(n('0'), n('a'), n('c')), bucket(), before[2]], { nodes: [n('0')], removed: [], added: [['0', null]] }],
    ['one removed', [before[0], bucket(), bucket(n('y'))], { nodes: [], removed: ['x'], added: [] }],
  ];
  for (const [what, after, expected] of cases) {
    const changes = nodeChanges(before, { buckets: after, count: 4 });
    assert.deepEqual({ ...changes, nodes: changes.nodes.map((b) => JSON.parse(b)) }, expected, what);
  }
  // Too many changes, or a text that isn't a node list: none.
  const many = Array.from({ length: 3 }, () => bucket(...Array.from({ length: 40 }, (_, i) => n(`new${i}`))));
  assert.equal(nodeChanges(before, { buckets: many, count: 4 }), null);
  assert.equal(nodeChanges(before, { buckets: [Buffer.from('{"id":"a"'), bucket(), before[2]], count: 4 }), null);
  assert.equal(nodeChanges(before, { buckets: [before[0]], count: 4 }), null);
});

test('a snapshot kept for deltas holds the current bucket texts where equal and its own copy where not', () => {
  // Buckets as views of one joined group, as the workspace keeps them; the next snapshot's group
  // was joined anew with one bucket changed.
  const group = (...buckets) => {
    const joined = Buffer.concat(buckets.flatMap((b, i) => (i > 0 ? [Buffer.from(','), b] : [b])));
    let at = 0;
    return buckets.map((b) => joined.subarray(at, (at += b.length + 1) - 1));
  };
  const filler = (i) => n(`n${i}`, 'x'.repeat(100 * 1024));
  const first = group(bucket(n('a'), n('c')), bucket(filler(1)), bucket(n('x'), n('y')));
  const second = group(bucket(n('a'), n('c', 'C')), bucket(filler(1)), bucket(n('x'), n('y')));
  const sent = new SentSnapshots();
  sent.remember('one', null, [{ id: 'w', buckets: first }]);
  sent.remember('two', null, [{ id: 'w', buckets: second }]);
  const kept = sent.kept[0].hollets[0].buckets;
  assert.equal(kept[1], second[1]);
  assert.equal(kept[2], second[2]);
  assert.notEqual(kept[0].buffer, first[0].buffer);
  assert.equal(kept[0].buffer.byteLength < first[0].buffer.byteLength, true);
  // The delta from the first is what it was.
  const changes = sent.changesSince('one', [{ id: 'w', wire: { buckets: second, count: 5 } }], () => null);
  assert.deepEqual(changes[0].nodes.map((b) => JSON.parse(b)), [n('c', 'C')]);
  assert.deepEqual([changes[0].removed, changes[0].added], [[], []]);
});

// Once the application names the newest snapshot and nothing changed since, the ones before it
// (each with its own copy of every bucket changed since, after a large import the whole list) go.
test('the snapshots sent before the one the application holds are let go', () => {
  const first = [bucket(n('a')), bucket(n('x'))];
  const second = [bucket(n('a', 'A')), bucket(n('x', 'X'))];
  const sent = new SentSnapshots();
  sent.remember('one', null, [{ id: 'w', buckets: first }]);
  sent.remember('two', null, [{ id: 'w', buckets: second }]);
  const now = [{ id: 'w', wire: { buckets: second, count: 2 } }];
  assert.notEqual(sent.changesSince('one', now, () => null), null);
  sent.held('one');
  assert.deepEqual(sent.kept.map((entry) => entry.digest), ['one', 'two'], 'an older one named keeps the newer');
  // The same texts joined anew since: the snapshot held takes them in place of its own.
  const joined = second.map((b) => Buffer.from(b));
  sent.held('two', [{ id: 'w', buckets: joined }]);
  assert.deepEqual(sent.kept.map((entry) => entry.digest), ['two']);
  assert.equal(sent.kept[0].hollets[0].buckets, joined);
  assert.equal(sent.changesSince('one', now, () => null), null);
  assert.deepEqual(sent.changesSince('two', now, () => null)[0].nodes, []);
});

// An import changes every bucket, each encoded on its own; a node index written then joins them
// into groups. Neither the workspace's wire nor a snapshot kept from before the join may go on
// holding the separate texts: that was a second copy of the whole node list in a quiet core.
test('a node list joined anew is held once, by the wire and by a snapshot kept from before', () => {
  const { Store } = require('../lib/store.cjs');
  const store = new Store(tempDir());
  const records = Array.from({ length: 3000 }, (_, i) => ({ ...page(`Page ${i}`), id: `p${String(i).padStart(5, '0')}` }));
  const ws = store.addWorkspace({ id: 'w', name: 'W', path: tempDir(), historyLimit: null, records });
  assert.ok(ws.wireParts().parts.length > 0);
  ws.install(records.map((record) => ({ ...record, title: `${record.title}, renamed` })));
  const sent = new SentSnapshots();
  sent.remember('one', null, [{ id: 'w', buckets: ws.wireParts().buckets }]);
  const separate = new Set(ws.wireParts().chunks.map((chunk) => chunk.buffer));
  // A few more changes after that snapshot was sent, then the join.
  const later = records.slice(0, 10).map((record, i) => ({ ...record, title: `Later ${i}` }));
  ws.install(later);
  const wire = ws.wireParts();
  const text = Buffer.concat(wire.chunks.flatMap((chunk, at) => (at > 0 ? [Buffer.from(','), chunk] : [chunk]))).toString();

  const joined = new Set(wire.parts.map((part) => part.buffer));
  assert.ok(wire.chunks.length > 100);
  assert.ok(wire.chunks.every((chunk) => joined.has(chunk.buffer)), 'the chunks are views of the joined groups');
  const after = Buffer.concat(wire.chunks.flatMap((chunk, at) => (at > 0 ? [Buffer.from(','), chunk] : [chunk]))).toString();
  assert.equal(after, text);
  assert.match(after, /Page 2999, renamed/);

  assert.ok(sent.kept[0].hollets[0].buckets.some((bytes) => separate.has(bytes.buffer)));
  sent.share([{ id: 'w', buckets: ws.wireParts().buckets }]);
  const kept = sent.kept[0].hollets[0].buckets;
  const own = kept.filter((bytes, index) => bytes !== wire.buckets[index]);
  const changedBuckets = new Set(later.map((record) => bucketOf(record.id))).size;
  assert.ok(changedBuckets > 1);
  assert.equal(own.length, changedBuckets, 'the kept snapshot takes the joined texts');
  assert.ok(!kept.some((bytes) => separate.has(bytes.buffer)));
  // Its own copies are made together, in one buffer of their size.
  assert.equal(new Set(own.map((bytes) => bytes.buffer)).size, 1);
  assert.equal(own[0].buffer.byteLength, own.reduce((sum, bytes) => sum + bytes.length, 0));
  const titles = sent.changesSince('one', [{ id: 'w', wire }], () => null)[0].nodes.map((bytes) => JSON.parse(bytes).title);
  assert.deepEqual(titles.sort(), later.map((record) => record.title).sort());
});

// A first import adds nodes to most buckets between two snapshots, but not to all: the buffers
// the buckets' texts lie in hold little more than the current texts, however many snapshots.
test('the buffers of buckets encoded again hold little more than the current texts', () => {
  const { Store } = require('../lib/store.cjs');
  const store = new Store(tempDir());
  const ws = store.addWorkspace({ id: 'w', name: 'W', path: tempDir(), historyLimit: null, records: [] });
  for (let batch = 0; batch < 16; batch++) {
    ws.install(Array.from({ length: 2500 }, (_, i) => ({ ...page(`Page ${batch} ${i}`), id: `p${batch}-${i}` })));
    const wire = ws.wireParts();
    const held = [...new Set(wire.chunks.map((chunk) => chunk.buffer))].reduce((sum, buffer) => sum + buffer.byteLength, 0);
    assert.ok(held <= (wire.bytes * 4) / 3, `after batch ${batch}: ${held} bytes held for ${wire.bytes}`);
  }
  assert.equal(ws.wireParts().count, 16 * 2500);
  assert.equal(JSON.parse(`[${Buffer.concat(ws.wireParts().parts)}]`).length, 16 * 2500);
});

// A large change (an import) encodes nearly every bucket again: their texts are made together in
// one buffer, as thousands of small ones would spread the C library's heap for good. The wire
// lets that buffer go once its groups are joined (a node index written), though the wire stays.
test('buckets encoded again lie in one buffer, let go once the groups are joined', async () => {
  const v8 = require('node:v8');
  const vm = require('node:vm');
  v8.setFlagsFromString('--expose-gc');
  const gc = vm.runInNewContext('gc');
  const { Store } = require('../lib/store.cjs');
  const store = new Store(tempDir());
  const records = Array.from({ length: 3000 }, (_, i) => ({ ...page(`Page ${i}`), id: `p${String(i).padStart(5, '0')}` }));
  const ws = store.addWorkspace({ id: 'w', name: 'W', path: tempDir(), historyLimit: null, records });
  assert.ok(ws.wireParts().parts.length > 0);
  ws.install(records.map((record) => ({ ...record, title: `${record.title}, renamed` })));
  const wire = ws.wireParts();
  const encoded = [...new Set(wire.chunks.map((chunk) => chunk.buffer))];
  assert.equal(encoded.length, 1);
  const held = new WeakRef(encoded.pop());
  const text = Buffer.concat(wire.parts).toString();
  assert.match(text, /"Page 2999, renamed"/);
  await new Promise((resolve) => setImmediate(resolve));
  gc();
  assert.equal(held.deref(), undefined, 'the wire holds the joined groups alone');
  assert.equal(Buffer.concat(ws.wireParts().parts).toString(), text);
});
