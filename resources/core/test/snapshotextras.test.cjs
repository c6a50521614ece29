'use strict';
// The test settings' "snapshotExtras" reach the snapshot entry of their workspace only, are read
// at every snapshot, and malformed values never break the snapshot.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startCore, tempDir, stopAll } = require('./core-process.cjs');

test.after(stopAll);

function writeSettings(data, settings) {
  fs.mkdirSync(path.join(data, 'core'), { recursive: true });
  fs.writeFileSync(path.join(data, 'core', 'standin-test.json'), JSON.stringify(settings));
}

test('snapshot extras merge into their workspace entry and follow the settings file', async () => {
  const root = tempDir();
  const data = path.join(root, 'data');
  const folders = ['One', 'Two'].map((name) => path.join(root, name));
  folders.forEach((f) => fs.mkdirSync(f));
  const core = startCore(data);
  const one = (await core.call('hollet.open', { path: folders[0] })).id;
  const two = (await core.call('hollet.open', { path: folders[1] })).id;
  const entry = async (id) => (await core.call('snapshot')).hollets.find((h) => h.id === id);

  assert.deepEqual((await entry(one)).conflicts, []);
  assert.equal((await entry(one)).pendingReviews, 0, 'no proposals: 0 pending');

  const conflict = { id: 'c1', node_id: 'n1', path: '/tmp/x.md' };
  writeSettings(data, {
    snapshotExtras: { [one]: { pendingReviews: 3, conflicts: [conflict], name: 'ignored' } },
  });
  const merged = await entry(one);
  assert.equal(merged.pendingReviews, 3);
  assert.deepEqual(merged.conflicts, [conflict]);
  assert.equal(merged.name, 'One', 'only the known keys are merged');
  const other = await entry(two);
  assert.equal(other.pendingReviews, 0);
  assert.deepEqual(other.conflicts, []);

  // Values the application could not decode are left out, not sent.
  for (const bad of [
    { pendingReviews: -1, conflicts: [{ id: 'c1' }] },
    { pendingReviews: 1.5, conflicts: 'x' },
    { pendingReviews: '2', conflicts: [null] },
  ]) {
    writeSettings(data, { snapshotExtras: { [one]: bad } });
    const shown = await entry(one);
    assert.equal(shown.pendingReviews, 0, JSON.stringify(bad));
    assert.deepEqual(shown.conflicts, [], JSON.stringify(bad));
  }

  fs.writeFileSync(path.join(data, 'core', 'standin-test.json'), 'not json');
  assert.deepEqual((await entry(one)).conflicts, []);
});
