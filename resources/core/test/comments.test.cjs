'use strict';
// Comments on passages: what "comments.add" accepts and refuses, where "current_start" finds a
// passage after edits, paging with and without "openOnly", resolving and reopening, the comment
// generation in the snapshot, and all of it again after a restart.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { startCore, tempDir, seedWorkspace, stopAll, refused } = require('./core-process.cjs');
const { currentStart } = require('../lib/comments.cjs');

test.after(stopAll);

const node = (id, kind, body, revision = 1) => ({
  id, title: `T ${id.slice(0, 4)}`, kind, position: 1, revision, deleted: 0, status: 'ready', error: '', body,
});

function setup(settings = { commentsPageSize: 2 }) {
  const root = tempDir();
  const data = path.join(root, 'data');
  const folder = path.join(root, 'Notes');
  fs.mkdirSync(folder);
  const page = crypto.randomUUID();
  const folderNode = crypto.randomUUID();
  const source = crypto.randomUUID();
  const ws = seedWorkspace(data, {
    folder,
    nodes: [node(page, 'page', 'a😀b', 4), node(folderNode, 'folder', ''), node(source, 'source', 'one two one')],
  });
  fs.writeFileSync(path.join(data, 'core', 'standin-test.json'), JSON.stringify(settings));
  return { data, ws, page, folderNode, source };
}

const generation = async (core, ws) => (await core.call('snapshot')).hollets.find((h) => h.id === ws).commentGeneration;

test('comments.add takes a passage in UTF-16 units and refuses what does not match', async () => {
  const { data, ws, page, folderNode, source } = setup();
  const core = startCore(data);
  const add = (fields) => core.call('comments.add', {
    holletId: ws, id: page, start: 3, quote: 'b', revision: 4, message: 'x y', ...fields,
  });

  assert.equal(await generation(core, ws), 0);
  const { id } = await add({});
  assert.ok(id);
  assert.equal(await generation(core, ws), 1);
  const events = core.events;

  const cases = [
    ['start inside the emoji', { start: 2 }, /passage/],
    ['a stale revision', { revision: 3 }, /changed/],
    ['an empty quote', { start: 0, quote: '' }, /4,000/],
    ['a quote over 4,000 units', { start: 0, quote: 'a'.repeat(4001) }, /4,000/],
    ['a blank message', { message: ' \n\t' }, /Write a comment/],
    ['no message', { message: null }, /Write a comment/],
    ['a folder', { id: folderNode, start: 0, quote: 'x', revision: 1 }, /pages, notes and sources/],
    ['an unknown node', { id: crypto.randomUUID() }, /no longer/],
  ];
  for (const [name, fields, pattern] of cases) {
    await refused(add(fields), pattern).catch((e) => assert.fail(`${name}: ${e.message}`));
  }
  assert.equal(core.events, events, 'a refused add announces nothing');
  assert.equal(await generation(core, ws), 1);

  // A source takes comments; the message is kept with its spaces.
  await core.call('comments.add', { holletId: ws, id: source, start: 8, quote: 'one', revision: 1, message: ' kept ' });
  const list = await core.call('comments.list', { holletId: ws, id: source, offset: 0 });
  assert.deepEqual(list, {
    revision: 1,
    items: [{ id: list.items[0].id, quote: 'one', message: ' kept ', actor_name: 'You', actor_kind: 'human', revision: 1, resolved: 0, current_start: 8 }],
  });
  await core.stop();
});

test('current_start follows the passage through edits and is null once it is gone', async () => {
  const { data, ws, page } = setup();
  const core = startCore(data);
  await core.call('comments.add', { holletId: ws, id: page, start: 3, quote: 'b', revision: 4, message: 'm' });
  const start = async () => (await core.call('comments.list', { holletId: ws, id: page, offset: 0 })).items[0].current_start;
  assert.equal(await start(), 3);

  let revision = 4;
  for (const [body, expected] of [
    ['XYa😀b', 5],
    ['b XYa😀', 0],
    ['XYa😀', null],
  ]) {
    revision = (await core.call('page.update', { holletId: ws, id: page, expectedRevision: revision, body })).revision;
    assert.equal(await start(), expected, body);
  }
  const listed = await core.call('comments.list', { holletId: ws, id: page, offset: 0 });
  assert.equal(listed.revision, revision);
  await core.stop();

  // The rule itself, over a table.
  for (const [body, at, quote, expected] of [
    ['abcabc', 3, 'abc', 3],
    ['abcabc', 1, 'abc', 0],
    ['abcabc', 5, 'abc', 3],
    ['xabcxxabc', 4, 'abc', 6],
    ['aaa', 1, 'aa', 1],
    ['abc', 0, 'z', null],
    ['abc', 9, 'c', 2],
  ]) {
    assert.equal(currentStart(body, at, quote), expected, `${body} ${at} ${quote}`);
  }
});

test('lists page by the configured size, resolve and reopen raise the generation, and all survives a restart', async () => {
  const { data, ws, page, source } = setup();
  let core = startCore(data);
  const ids = [];
  for (const n of [1, 2, 3, 4, 5]) {
    ids.push((await core.call('comments.add', { holletId: ws, id: page, start: 0, quote: 'a', revision: 4, message: `c${n}` })).id);
  }
  await core.call('comments.add', { holletId: ws, id: source, start: 0, quote: 'one', revision: 1, message: 'other page' });
  assert.deepEqual(await core.call('comments.resolve', { holletId: ws, id: page, commentId: ids[1], resolved: true }), { id: ids[1] });
  assert.equal(await generation(core, ws), 7);

  const pages = async (openOnly) => {
    const seen = [];
    let offset = 0;
    for (;;) {
      const params = { holletId: ws, id: page, offset };
      if (openOnly) params.openOnly = true;
      const reply = await core.call('comments.list', params);
      seen.push(reply.items.map((c) => c.message));
      if (reply.next_offset === undefined) return seen;
      assert.equal(reply.next_offset, offset + 2);
      offset = reply.next_offset;
    }
  };
  assert.deepEqual(await pages(true), [['c1', 'c3'], ['c4', 'c5']]);
  assert.deepEqual(await pages(false), [['c1', 'c2'], ['c3', 'c4'], ['c5']]);

  await refused(core.call('comments.resolve', { holletId: ws, id: source, commentId: ids[0], resolved: true }), /no longer/);
  await refused(core.call('comments.resolve', { holletId: ws, id: page, commentId: ids[0], resolved: 1 }), /whether/);
  await refused(core.call('comments.list', { holletId: ws, id: page, offset: -2 }), /position/);
  await core.stop();

  core = startCore(data);
  assert.equal(await generation(core, ws), 7);
  assert.deepEqual(await pages(false), [['c1', 'c2'], ['c3', 'c4'], ['c5']]);
  assert.deepEqual(await core.call('comments.resolve', { holletId: ws, id: page, commentId: ids[1], resolved: false }), { id: ids[1] });
  assert.equal(await generation(core, ws), 8);
  assert.deepEqual(await pages(true), [['c1', 'c2'], ['c3', 'c4'], ['c5']]);
  const all = await core.call('comments.list', { holletId: ws, id: page, offset: 0 });
  assert.deepEqual(all.items.map((c) => c.resolved), [0, 0]);
  await core.stop();

  // Without the test setting a page holds 50.
  fs.rmSync(path.join(data, 'core', 'standin-test.json'));
  core = startCore(data);
  const whole = await core.call('comments.list', { holletId: ws, id: page, offset: 0 });
  assert.equal(whole.items.length, 5);
  assert.equal(whole.next_offset, undefined);
  await core.stop();
});
