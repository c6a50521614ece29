'use strict';
// A large page save writes its files off the main thread: requests that only read are answered
// while it is under way, every other request waits for it, and the save is as durable as any.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { tempDir, startCore, stopAll } = require('./core-process.cjs');
const { LARGE_TEXT } = require('../lib/largesave.cjs');

test.after(stopAll);

// Writes the requests in one go and answers their replies, in the order the core wrote them.
async function batch(core, requests) {
  const from = core.lines.length;
  const ids = requests.map((_, i) => `batch-${from}-${i}`);
  core.child.stdin.write(requests.map(([method, params], i) => JSON.stringify({ id: ids[i], method, params }) + '\n').join(''));
  const replies = () => core.lines.slice(from).map((line) => JSON.parse(line)).filter((m) => ids.includes(m.id));
  while (replies().length < ids.length) await new Promise((resolve) => setTimeout(resolve, 10));
  return replies().map((m) => ({ request: ids.indexOf(m.id), ...m }));
}

test('a large save lets reads through, keeps other changes waiting behind it, and is durable', async () => {
  const data = tempDir();
  const folder = tempDir();
  let core = startCore(data);
  const { id: ws } = await core.call('hollet.open', { path: folder });
  const { id: big } = await core.call('page.create', { holletId: ws, parentId: null, title: 'Big', body: 'small at first' });
  const { id: other } = await core.call('page.create', { holletId: ws, parentId: null, title: 'Other', body: 'other text' });
  const text = `Start. ${'A long line of the large page.\n'.repeat(Math.ceil(LARGE_TEXT / 31))}End.`;

  const replies = await batch(core, [
    ['page.update', { holletId: ws, id: big, expectedRevision: 1, body: text }],
    ['page.read', { holletId: ws, id: other }],
    ['page.read', { holletId: ws, id: big }],
    // Based on the revision the large save makes: accepted only after it.
    ['page.update', { holletId: ws, id: big, expectedRevision: 2, title: 'Big, renamed' }],
    ['page.update', { holletId: ws, id: other, expectedRevision: 1, body: 'other text, changed' }],
  ]);
  assert.deepEqual(replies.map((r) => r.error?.message ?? null), [null, null, null, null, null]);
  const order = replies.map((r) => r.request);
  // The reads are answered before the save is done. The rename, based on the save's revision,
  // was accepted: it waited for the save (had it run first, it would have been refused).
  assert.ok(order.indexOf(1) < order.indexOf(0) && order.indexOf(2) < order.indexOf(0), `replies in the order ${order}`);
  assert.equal(replies.find((r) => r.request === 3).result.revision, 3);
  // A read under way sees the page as it was.
  assert.equal(replies.find((r) => r.request === 2).result.body, 'small at first');
  assert.equal(replies.find((r) => r.request === 0).result.revision, 2);

  const snapshot = await core.call('snapshot');
  assert.deepEqual(snapshot.hollets[0].conflicts, [], 'the save’s own file is no disk edit');
  await core.stop();
  core = startCore(data);
  const read = await core.call('page.read', { holletId: ws, id: big });
  assert.deepEqual([read.body === text, read.revision, read.title], [true, 3, 'Big, renamed']);
  const history = await core.call('page.history', { holletId: ws, id: big, offset: 0 });
  assert.ok(history.some((entry) => entry.body === text && entry.revision === 2));
  const files = fs.readdirSync(folder).filter((name) => name.endsWith('.md'));
  assert.ok(files.some((name) => fs.readFileSync(path.join(folder, name), 'utf8') === text), `${files}`);
  await core.stop();
});

test('a large save killed at any step comes back done or undone whole, its file agreeing', async () => {
  for (const point of ['tempWritten', 'pageFileWritten', 'recordCommitted']) {
    for (const count of [1, 2, 3]) {
      const data = tempDir();
      const folder = tempDir();
      let core = startCore(data);
      const { id: ws } = await core.call('hollet.open', { path: folder });
      const { id } = await core.call('page.create', { holletId: ws, parentId: null, title: 'Big', body: 'before' });
      await core.stop();
      fs.writeFileSync(path.join(data, 'core', 'standin-test.json'), JSON.stringify({ crashAt: { point, count } }));
      core = startCore(data);
      const text = `After. ${'x'.repeat(LARGE_TEXT)}`;
      core.child.stdin.on('error', () => {});
      const saving = core.send('page.update', { holletId: ws, id, expectedRevision: 1, body: text });
      const ended = await Promise.race([core.exited.then(() => 'killed'), saving.then(() => 'saved')]);
      if (ended === 'saved') await core.stop();
      else await core.exited;
      fs.rmSync(path.join(data, 'core', 'standin-test.json'));
      core = startCore(data);
      const read = await core.call('page.read', { holletId: ws, id });
      const where = `${point} #${count} (${ended})`;
      assert.ok((read.body === 'before' && read.revision === 1) || (read.body === text && read.revision === 2), where);
      const files = fs.readdirSync(folder).filter((name) => name.endsWith('.md'));
      assert.deepEqual(files.map((name) => fs.readFileSync(path.join(folder, name), 'utf8') === read.body), [true], where);
      await core.stop();
    }
  }
});
