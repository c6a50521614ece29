'use strict';
// A snapshot whose nodes pass one reply's budget comes in slices: the first with "snapshot", the
// rest with "snapshot.nodes". Joined, they are exactly the tree one reply would carry, and a
// workspace too large for one reply never pushes another out of the snapshot.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { tempDir, startCore, stopAll, seedWorkspace, refused } = require('./core-process.cjs');

test.after(stopAll);

const page = (title, fields = {}) => ({
  id: crypto.randomUUID(), parent_id: null, title, kind: 'page', position: 1, revision: 1, deleted: 0,
  status: 'ready', error: '', body: `Text of ${title}`, ...fields,
});

function setSliceBytes(data, bytes) {
  const file = path.join(data, 'core', 'standin-test.json');
  if (bytes === null) fs.rmSync(file, { force: true });
  else fs.writeFileSync(file, JSON.stringify({ snapshotSliceBytes: bytes }));
}

// The snapshot with every workspace's slices joined in, as the application joins them; and how
// many replies that took.
async function wholeSnapshot(core) {
  const snapshot = await core.call('snapshot');
  let replies = 1;
  for (const hollet of snapshot.hollets) {
    let token = hollet.nodesNext;
    delete hollet.nodesNext;
    while (token !== undefined) {
      const slice = await core.call('snapshot.nodes', { token });
      replies++;
      assert.ok(slice.nodes.length > 0, 'every further slice carries nodes');
      hollet.nodes.push(...slice.nodes);
      token = slice.next;
    }
  }
  return { snapshot, replies };
}

function seed() {
  const data = tempDir();
  const large = Array.from({ length: 60 }, (_, i) => page(`Page ${i}`, { properties: { title: `Page ${i}`, tags: ['t'] } }));
  const largeId = seedWorkspace(data, { name: 'Large', folder: tempDir(), nodes: large });
  const smallId = seedWorkspace(data, { name: 'Small', folder: tempDir(), nodes: [page('Only page')] });
  return { data, largeId, smallId, large };
}

test('slices join to the snapshot one reply carries, and a large workspace leaves the others whole', async () => {
  const { data, largeId, smallId } = seed();
  const core = startCore(data);
  const whole = await core.call('snapshot');
  assert.ok(whole.hollets.every((h) => h.nodesNext === undefined));

  // A budget smaller than the large workspace's nodes, and than both workspaces' together.
  setSliceBytes(data, 2000);
  const first = await core.call('snapshot');
  assert.deepEqual(first.hollets.map((h) => h.id), [largeId, smallId]);
  assert.ok(first.hollets[0].nodesNext, 'the large workspace continues');
  const firstBytes = Buffer.byteLength(JSON.stringify(first.hollets.map((h) => h.nodes)));
  assert.ok(firstBytes < 2100, `${firstBytes} bytes of nodes in the first reply`);

  const { snapshot, replies } = await wholeSnapshot(core);
  assert.ok(replies > 3, `${replies} replies`);
  assert.deepEqual(snapshot, whole);

  // A slice budget smaller than a single bucket still moves on.
  setSliceBytes(data, 1);
  assert.deepEqual((await wholeSnapshot(core)).snapshot, whole);
  await core.stop();
});

test('the slices keep the tree the snapshot saw while it changes; a used or unknown token is refused', async () => {
  const { data, largeId } = seed();
  setSliceBytes(data, 2000);
  const core = startCore(data);
  setSliceBytes(data, null);
  const before = await core.call('snapshot');
  setSliceBytes(data, 2000);

  const first = await core.call('snapshot');
  const token = first.hollets[0].nodesNext;
  const created = await core.call('page.create', { holletId: largeId, parentId: null, title: 'Made meanwhile' });
  const nodes = [...first.hollets[0].nodes];
  for (let next = token; next !== undefined;) {
    const slice = await core.call('snapshot.nodes', { token: next });
    nodes.push(...slice.nodes);
    next = slice.next;
  }
  assert.deepEqual(nodes, before.hollets[0].nodes);
  await refused(core.call('snapshot.nodes', { token }), /changed while Corvel was reading it/);
  await refused(core.call('snapshot.nodes', { token: 'nothing' }));
  await refused(core.call('snapshot.nodes', {}));

  // The next snapshot has the new page.
  const after = (await wholeSnapshot(core)).snapshot;
  assert.equal(after.hollets[0].nodes.length, before.hollets[0].nodes.length + 1);
  assert.ok(after.hollets[0].nodes.some((n) => n.id === created.id));
  await core.stop();
});

// A node index written joins a workspace's texts anew. A first slice remembered, and a token a
// reader has yet to use, would otherwise hold a second copy of the whole list: they take the
// current texts where the bytes are the same, and the token still answers the same slices.
test('slices kept take the texts joined anew, and answer the same bytes', () => {
  const { NodeSlices } = require('../lib/snapshotslices.cjs');
  const slices = new NodeSlices(() => ({ snapshotSliceBytes: 64 }));
  const record = (i) => JSON.stringify({ id: `n${i}`, title: `Page ${i}` });
  const before = Array.from({ length: 12 }, (_, i) => Buffer.from(`${record(i)},${record(i + 100)}`));
  const { token, keep } = slices.first(before, 64, 'w');
  keep();
  const joined = Buffer.concat(before);
  let at = 0;
  const now = before.map((chunk) => joined.subarray(at, (at += chunk.length)));
  const other = [Buffer.from(record(500))];
  slices.share([{ id: 'w', chunks: now }, { id: 'v', chunks: other }]);
  assert.equal(slices.firsts.has('w'), false);
  const entry = slices.kept.get(token);
  assert.equal(entry.chunks, now);
  // The rest read through its tokens is the list after the first slice, byte for byte.
  const read = [];
  for (let next = token; next !== undefined;) {
    const reply = JSON.parse(Buffer.concat(slices.next(next).parts.map((part) => Buffer.from(part))).toString());
    read.push(...reply.nodes.map((node) => node.id));
    next = reply.next;
  }
  const all = before.flatMap((chunk) => JSON.parse(`[${chunk}]`).map((node) => node.id));
  assert.deepEqual(read, all.slice(all.length - read.length));
  assert.ok(read.length > 0 && read.length < all.length);
  // Texts that differ are kept as they were.
  const { token: second, keep: keepSecond } = slices.first(now, 64, 'w');
  keepSecond();
  slices.share([{ id: 'w', chunks: now.map((chunk, i) => (i === 5 ? Buffer.from(record(900)) : chunk)) }]);
  assert.equal(slices.kept.get(second).chunks, now);
});
