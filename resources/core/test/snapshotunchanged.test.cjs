'use strict';
// A "snapshot" that names, in "seen", the digest of the reply the application read last is
// answered {"unchanged": true} only while the reply would be the very same bytes; any change, or
// a digest of other bytes, gets the whole snapshot. A snapshot cut into slices is known by its
// first reply, whose token follows from the rest.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { tempDir, startCore, stopAll, seedWorkspace, joinSlices } = require('./core-process.cjs');

test.after(stopAll);

const page = (title) => ({
  id: crypto.randomUUID(), parent_id: null, title, kind: 'page', position: 1, revision: 1, deleted: 0,
  status: 'ready', error: '', body: `Text of ${title}`,
});

// The digest the application keeps of a reply line: SHA-256 of the bytes after the id's text.
function digestOf(line) {
  const id = JSON.parse(line).id;
  const head = `{"id":${JSON.stringify(id)}`;
  assert.ok(line.startsWith(head));
  return crypto.createHash('sha256').update(line.slice(head.length - 1)).digest('hex');
}

// The snapshot's result and the digest of its line.
async function snapshot(core, params = {}) {
  const result = await core.call('snapshot', params);
  return { result, digest: digestOf(core.lines.at(-1)) };
}

test('a snapshot the application has already read is answered as unchanged, until it changes', async () => {
  const data = tempDir();
  const pages = [page('First'), page('Second')];
  const ws = seedWorkspace(data, { name: 'Seen', folder: tempDir(), nodes: pages });
  const core = startCore(data);
  const first = await snapshot(core);
  assert.equal(first.result.hollets[0].nodes.length, 2);

  assert.deepEqual(await core.call('snapshot', { seen: first.digest }), { unchanged: true });
  // Asked without a digest, or with one of other bytes, the whole snapshot comes.
  const cases = [{}, { seen: 'f'.repeat(64) }, { seen: first.digest.toUpperCase() }, { seen: 7 }];
  for (const params of cases) {
    const again = await snapshot(core, params);
    assert.deepEqual(again.result, first.result, JSON.stringify(params));
    assert.equal(again.digest, first.digest);
  }

  // A change to a node, and one outside the nodes (a comment's generation), each make it differ.
  await core.call('page.update', { holletId: ws, id: pages[0].id, expectedRevision: 1, body: 'New text' });
  const renamed = await snapshot(core, { seen: first.digest });
  assert.notEqual(renamed.digest, first.digest);
  assert.equal(renamed.result.hollets[0].nodes.find((n) => n.id === pages[0].id).revision, 2);
  assert.deepEqual(await core.call('snapshot', { seen: renamed.digest }), { unchanged: true });

  await core.call('comments.add', { holletId: ws, id: pages[1].id, revision: 1, quote: 'Second', start: 8, message: 'A note' });
  const commented = await snapshot(core, { seen: renamed.digest });
  assert.notEqual(commented.result.hollets[0].commentGeneration, renamed.result.hollets[0].commentGeneration);
  assert.deepEqual(await core.call('snapshot', { seen: commented.digest }), { unchanged: true });
  await core.stop();
});

// The whole snapshot as the application reads it: the first reply's digest, and the nodes of the
// slices joined in.
async function joined(core, params = {}) {
  const first = await snapshot(core, params);
  if (first.result.unchanged) return first;
  await joinSlices(core, first.result);
  return first;
}

test('a snapshot cut into slices is answered as unchanged until its nodes change', async () => {
  const data = tempDir();
  const pages = Array.from({ length: 20 }, (_, i) => page(`Page ${i}`));
  const ws = seedWorkspace(data, { name: 'Sliced', folder: tempDir(), nodes: pages });
  seedWorkspace(data, { name: 'Other', folder: tempDir(), nodes: Array.from({ length: 20 }, (_, i) => page(`Other ${i}`)) });
  fs.writeFileSync(path.join(data, 'core', 'standin-test.json'), JSON.stringify({ snapshotSliceBytes: 1000 }));
  const core = startCore(data);
  const first = await joined(core);
  assert.equal(first.result.hollets[0].nodes.length, 20);
  assert.deepEqual(await core.call('snapshot', { seen: first.digest }), { unchanged: true });
  // Asked again without the digest, it is the same text: same tokens, same digest.
  const again = await joined(core);
  assert.equal(again.digest, first.digest);
  assert.deepEqual(again.result, first.result);

  // A change to a node in any slice, the last one's included, makes it differ.
  const last = pages.find((p) => p.id === first.result.hollets[0].nodes.at(-1).id);
  await core.call('page.update', { holletId: ws, id: last.id, expectedRevision: 1, body: 'New text' });
  const changed = await joined(core, { seen: first.digest });
  assert.notEqual(changed.digest, first.digest);
  assert.equal(changed.result.hollets[0].nodes.find((n) => n.id === last.id).revision, 2);
  assert.deepEqual(await core.call('snapshot', { seen: changed.digest }), { unchanged: true });
  await core.stop();
});

test('at the size where the node list is cut into slices, an idle refresh is answered unchanged', async () => {
  const data = tempDir();
  // Nodes of about 4 kB on the wire: a few thousand pass one reply's budget of node text.
  const note = 'x'.repeat(4000);
  const pages = Array.from({ length: 3300 }, (_, i) => ({ ...page(`Page ${i}`), properties: { title: `Page ${i}`, description: note } }));
  seedWorkspace(data, { name: 'Large', folder: tempDir(), nodes: pages });
  const core = startCore(data);
  const first = await joined(core);
  assert.equal(typeof first.result.hollets[0].nodesNext, 'undefined');
  assert.equal(first.result.hollets[0].nodes.length, 3300);
  assert.ok(core.lines.some((line) => line.includes('"nodesNext":')), 'the node list came in slices');
  const lines = core.lines.length;
  assert.deepEqual(await core.call('snapshot', { seen: first.digest }), { unchanged: true });
  assert.ok(core.lines.at(-1).length < 100);
  assert.equal(core.lines.length, lines + 1);
  await core.stop();
});
