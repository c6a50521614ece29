'use strict';
// Text with a lone UTF-16 surrogate is refused at the core's intake, whichever method carries it
// and wherever in the request it lies: stored, it would be one text in its record and another
// (U+FFFD in its place) in its page file, which the next scan imports as a second page.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { startCore, folderWith, nodesOf, seedWorkspace, stopAll } = require('./core-process.cjs');
const { BROKEN_TEXT, wellFormed } = require('../lib/wire.cjs');

test.after(stopAll);

test('every method refuses text with a lone surrogate, and nothing is stored', async () => {
  const { data, folder } = folderWith({ 'Kept.md': 'Kept text' });
  const core = startCore(data);
  const { id: holletId } = await core.call('hollet.open', { path: folder });
  const page = (await nodesOf(core, holletId)).find((n) => n.title === 'Kept');
  const revision = page.revision;
  const cases = [
    ['page.create', { holletId, title: 'a\ud800b' }],
    ['page.create', { holletId, title: 'Fine', body: 'low \udc00 alone' }],
    ['page.create', { holletId, title: 'Fine', parentId: `${page.id}\ud800` }],
    ['page.update', { holletId, id: page.id, expectedRevision: revision, body: 'x\ud83d' }],
    ['page.update', { holletId, id: page.id, expectedRevision: revision, title: '\udfffTitle' }],
    ['page.read', { holletId, id: `${page.id}\udc00` }],
    ['comments.add', { holletId, id: page.id, revision, start: 0, quote: 'Kept', message: 'a\ud800' }],
    ['workflow.apply', { holletId, change: { kind: 'properties', document_id: page.id, expected_revision: revision, properties: { tags: ['ok', 'b\ud800'] } } }],
    ['workflow.apply', { holletId, change: { kind: 'properties', document_id: page.id, expected_revision: revision, properties: { ['key\ud800']: 'v' } } }],
    ['page.moveMany', { holletId, entries: [{ id: page.id, parentId: null, afterId: [[['deep\udc00']]] }] }],
    ['search', { holletId, query: 'q\ud800' }],
    ['hollet.open', { path: folder, name: 'Name\ud800' }],
    ['grant.create', { name: 'Agent\ud800', holletIds: [holletId] }],
    ['page.cre\ud800ate', { holletId, title: 'Fine' }],
  ];
  for (const [method, params] of cases) {
    const reply = await core.send(method, params);
    assert.deepEqual(reply.error, { message: BROKEN_TEXT }, `${method} ${JSON.stringify(params)}`);
  }

  // A whole surrogate pair is text like any other.
  await core.call('page.create', { holletId, title: 'Smile \u{1F600}' });
  assert.deepEqual(fs.readdirSync(folder).sort(), ['Kept.md', 'Smile \u{1F600}.md']);
  await core.call('hollet.scan', { holletId });
  const nodes = await nodesOf(core, holletId);
  assert.deepEqual(nodes.map((n) => n.title).sort(), ['Kept', 'Smile \u{1F600}']);
  assert.equal(nodes.find((n) => n.id === page.id).revision, revision);
  assert.equal(fs.readFileSync(`${folder}/Kept.md`, 'utf8'), 'Kept text');
  assert.deepEqual((await core.call('comments.list', { holletId, id: page.id })).items, []);
  assert.deepEqual((await core.call('snapshot')).grants, []);
  await core.stop();
});

test('a lone surrogate stored before it was refused goes out as U+FFFD, as its page file has it', async () => {
  const { root, data } = folderWith({});
  const folder = path.join(root, 'Old');
  fs.mkdirSync(folder);
  const id = crypto.randomUUID();
  const holletId = seedWorkspace(data, {
    folder,
    nodes: [{ id, title: 'Half \ud800 pair', kind: 'page', position: 1, revision: 1, deleted: 0, status: 'ready', error: '', body: 'Body \udc00 half', properties: { title: 'Half \ud800 pair', tags: ['t\ud83d'] } }],
  });
  const core = startCore(data);
  const node = (await nodesOf(core, holletId)).find((n) => n.id === id);
  assert.equal(node.title, 'Half \ufffd pair');
  assert.deepEqual(node.properties, { title: 'Half \ufffd pair', tags: ['t\ufffd'] });
  assert.equal((await core.call('page.read', { holletId, id })).body, 'Body \ufffd half');
  // No line the core wrote holds half a pair, escaped or not.
  for (const line of core.lines) assert.ok(wellFormed(JSON.parse(line)), line);
  await core.stop();
});
