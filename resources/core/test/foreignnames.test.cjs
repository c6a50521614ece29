'use strict';
// Names in the workspace folder that are not valid UTF-8: Markdown files and folders with such
// names are imported under readable names, and what cannot be renamed is reported by the scan.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startCore, tempDir, stopAll, refused } = require('./core-process.cjs');

test.after(stopAll);

// The path `folder`/`before` + the byte 0xFF + `after`, as raw bytes.
const raw = (folder, before, after = '') => Buffer.concat([Buffer.from(path.join(folder, before)), Buffer.from([0xff]), Buffer.from(after)]);
const names = (dir) => fs.readdirSync(dir, { encoding: 'buffer' }).map((name) => name.toString('utf8')).sort();

test('Markdown files and folders whose names are not UTF-8 are imported under readable names', async () => {
  const root = tempDir();
  const data = path.join(root, 'data');
  const folder = path.join(root, 'Notes');
  fs.mkdirSync(folder);
  fs.writeFileSync(path.join(folder, 'Keep.md'), 'kept');
  fs.writeFileSync(path.join(folder, 'Bad\ufffd.md'), 'taken name');
  fs.writeFileSync(raw(folder, 'Bad', '.md'), 'renamed file');
  fs.mkdirSync(raw(folder, 'Caf'));
  fs.writeFileSync(Buffer.concat([raw(folder, 'Caf'), Buffer.from('/Inner.md')]), 'inside');
  fs.writeFileSync(raw(folder, '.hidden', '.md'), 'hidden');
  fs.writeFileSync(raw(folder, 'List', '.txt'), 'not Markdown');

  const core = startCore(data);
  const { id: ws } = await core.call('hollet.open', { path: folder });
  assert.deepEqual(await core.call('hollet.scan', { holletId: ws }), { imported: 0 });
  const nodes = (await core.call('snapshot')).hollets.find((h) => h.id === ws).nodes.filter((n) => n.deleted === 0);
  const byTitle = new Map(nodes.map((n) => [n.title, n]));
  assert.deepEqual([...byTitle.keys()].sort(), ['Bad\ufffd', 'Bad\ufffd 2', 'Caf\ufffd', 'Inner', 'Keep']);
  assert.equal(byTitle.get('Inner').parent_id, byTitle.get('Caf\ufffd').id);
  const body = async (title) => (await core.call('page.read', { holletId: ws, id: byTitle.get(title).id })).body;
  assert.deepEqual(
    [await body('Bad\ufffd'), await body('Bad\ufffd 2'), await body('Inner')],
    ['taken name', 'renamed file', 'inside'],
  );
  // Renamed on disk; hidden names and other files are left as they are.
  assert.deepEqual(names(folder), ['.hidden\ufffd.md', 'Bad\ufffd 2.md', 'Bad\ufffd.md', 'Caf\ufffd', 'Keep.md', 'List\ufffd.txt']);
  assert.ok(fs.existsSync(raw(folder, '.hidden', '.md')) && fs.existsSync(raw(folder, 'List', '.txt')));

  // A name that cannot be given (every numbered form taken) is reported, and the rest imported.
  fs.mkdirSync(path.join(folder, 'Sub'));
  for (let n = 1; n <= 100; n++) fs.writeFileSync(path.join(folder, 'Sub', n === 1 ? 'X\ufffd.md' : `X\ufffd ${n}.md`), '');
  fs.writeFileSync(raw(folder, 'Sub/X', '.md'), 'stays');
  await refused(
    core.call('hollet.scan', { holletId: ws }),
    /^Corvel couldn’t import 1 Markdown file or folder whose name isn’t valid UTF-8 in “Sub”, and couldn’t rename it\. Rename it, then scan again\.$/,
  );
  const after = (await core.call('snapshot')).hollets.find((h) => h.id === ws).nodes.filter((n) => n.deleted === 0);
  assert.equal(after.length, nodes.length + 101);
  assert.ok(fs.existsSync(raw(folder, 'Sub/X', '.md')));
  await core.stop();
});
