'use strict';
// One core per data folder: a second core waits for the first to end, whichever way the folder is
// spelled, and meanwhile neither answers as the folder's owner nor writes anything there.

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startCore, tempDir, stopAll, folderWith, nodesOf } = require('./core-process.cjs');

after(stopAll);

const IN_USE = 'Another Corvel is using this data folder: quit it, then try again.';

// Every file and folder below dir with its size and modification time.
function listing(dir) {
  const found = {};
  const walk = (at) => {
    for (const entry of fs.readdirSync(at, { withFileTypes: true })) {
      const full = path.join(at, entry.name);
      const stat = fs.lstatSync(full);
      found[path.relative(dir, full)] = `${stat.size} ${stat.mtimeMs}`;
      if (entry.isDirectory()) walk(full);
    }
  };
  walk(dir);
  return found;
}

// The listings once the first core has written what a fresh workspace gets at once (its node
// index and search files), so that only what the second core might write can differ.
async function settledListings(dirs) {
  let last = JSON.stringify(dirs.map(listing));
  for (let tries = 0; tries < 100; tries += 1) {
    await new Promise((resolve) => setTimeout(resolve, 300));
    const now = JSON.stringify(dirs.map(listing));
    if (now === last) return JSON.parse(now);
    last = now;
  }
  throw new Error('The first core kept writing its data folder.');
}

function settings(data, values) {
  fs.mkdirSync(path.join(data, 'core'), { recursive: true });
  fs.writeFileSync(path.join(data, 'core', 'standin-test.json'), JSON.stringify(values));
}

// A core over a workspace made from one page, "Plans".
async function firstCore(values = {}) {
  const { data, folder } = folderWith({ 'Plans.md': '# Plans\n' });
  // Nothing the first core does on its own in the background while the second is looked at.
  settings(data, { nodeIndexQuietMs: 600000, ...values });
  const core = startCore(data);
  const { id: ws } = await core.call('hollet.open', { path: folder });
  const page = (await nodesOf(core, ws)).find((n) => n.title === 'Plans');
  return { data, folder, core, ws, page };
}

const spellings = [
  ['the same path', (data) => data, []],
  ['a symbolic link to it, started as the application starts it', (data) => {
    const link = path.join(tempDir(), 'link');
    fs.symlinkSync(data, link);
    return link;
  }, ['--wait-for-input']],
];

for (const [name, spell, args] of spellings) {
  test(`a second core on ${name} waits, refuses every request, writes nothing, and takes over once the first ended`, async () => {
    const { data, folder, core: first, ws, page } = await firstCore({ lockWaitMs: 400 });
    const before = await settledListings([data, folder]);

    const second = startCore(spell(data), { args });
    const started = Date.now();
    const replies = await Promise.all([
      second.send('snapshot'),
      second.send('page.update', { holletId: ws, id: page.id, expectedRevision: page.revision, title: 'Moved' }),
    ]);
    assert.ok(Date.now() - started >= 400, 'it waited for the lock first');
    for (const reply of replies) assert.deepEqual(reply.error, { message: IN_USE });
    assert.deepEqual([listing(data), listing(folder)], before);
    assert.equal((await first.call('page.read', { holletId: ws, id: page.id })).body, '# Plans\n');

    // Once the first has ended, the next request finds the folder free.
    await first.stop();
    assert.deepEqual((await nodesOf(second, ws)).map((n) => n.title), ['Plans']);
    await second.stop();
  });
}

// A core started while another is stopping (its input ended, a change still being made) answers
// only once the other has ended, and so sees what it wrote.
test('a core started during another’s stop starts once that one ended', async () => {
  const { data, core: first, ws, page } = await firstCore({ delayMs: { 'page.update': 3000 } });
  const renaming = first.send('page.update', { holletId: ws, id: page.id, expectedRevision: page.revision, title: 'Renamed' });
  await new Promise((resolve) => setTimeout(resolve, 200));
  const firstEnded = first.stop().then(() => Date.now());

  const second = startCore(data);
  const titles = (await nodesOf(second, ws)).map((n) => n.title);
  const answered = Date.now();
  assert.ok((await firstEnded) <= answered, 'the second answered only after the first ended');
  assert.deepEqual(titles, ['Renamed']);
  assert.equal((await renaming).result.revision, page.revision + 1);
  await second.stop();
});

// The kernel drops the lock of a killed core; a core whose input ends while it waits ends at once.
test('a killed core leaves no lock behind, and a waiting core ends with its input', async () => {
  const { data, core: first, ws } = await firstCore();
  await settledListings([data]);
  const waiting = startCore(data);
  const refused = waiting.send('snapshot');
  await new Promise((resolve) => setTimeout(resolve, 300));
  const before = listing(data);
  const started = Date.now();
  assert.equal((await waiting.stop()).code, 0);
  assert.ok(Date.now() - started < 10000, 'it did not wait out the lock');
  assert.deepEqual(listing(data), before);
  let answered = false;
  refused.then(() => (answered = true));
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(answered, false, 'nothing was answered as the folder’s owner');

  first.child.kill('SIGKILL');
  await first.exited;
  const next = startCore(data);
  const at = Date.now();
  assert.deepEqual((await nodesOf(next, ws)).map((n) => n.title), ['Plans']);
  assert.ok(Date.now() - at < 10000, 'the lock was free at once');
  await next.stop();
});
