'use strict';
// Titles become file names in the user's folder: names are sanitised, paths stay inside the
// folder, and no file the core did not write is ever replaced.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { fileBaseFor, nameFitsBase, WorkspaceFolder, hashText } = require('../lib/files.cjs');
const { positionsFor } = require('../lib/tree.cjs');
const { tempDir } = require('./core-process.cjs');

test('file names for titles', () => {
  const cases = [
    ['Plans', 'Plans'],
    ['  spaced   out  ', 'spaced out'],
    ['a/b\\c', 'a-b-c'],
    ['../../etc/passwd', '-..-etc-passwd'],
    ['.hidden', 'hidden'],
    ['ends with dots...', 'ends with dots'],
    ['tab\there\nnew\u0000line', 'tab here new line'],
    ['', 'Untitled'],
    ['   ', 'Untitled'],
    ['.', 'Untitled'],
    ['..', 'Untitled'],
    ['e\u0301t\u00e9', '\u00e9t\u00e9'],
    ['x'.repeat(300), 'x'.repeat(200)],
    ['\u00e9'.repeat(150), '\u00e9'.repeat(100)],
    ['\u{1F600}'.repeat(60), '\u{1F600}'.repeat(50)],
  ];
  for (const [title, expected] of cases) {
    const base = fileBaseFor(title);
    assert.equal(base, expected, JSON.stringify(title));
    assert.ok(Buffer.byteLength(`${base} 10000.md`) < 255);
    assert.ok(!base.includes('/') && !base.startsWith('.'));
  }
});

test('a file keeps its name while its title still gives that name', () => {
  const cases = [
    ['Plans.md', 'Plans', true],
    ['Plans 2.md', 'Plans', true],
    ['Plans.MD', 'Plans', true],
    ['Plans 1.md', 'Plans', false],
    ['Plans 2.md', 'Plans 2', true],
    ['Plansx.md', 'Plans', false],
    ['Plans.txt', 'Plans', false],
  ];
  for (const [name, base, fits] of cases) assert.equal(nameFitsBase(name, base), fits, `${name} for ${base}`);
});

test('relative paths never leave the folder', () => {
  const folder = new WorkspaceFolder('/w');
  for (const bad of ['', '/etc/passwd', '../x.md', 'a/../../x.md', 'a//b.md', './x.md']) {
    assert.throws(() => folder.resolve(bad), undefined, bad);
  }
  assert.equal(folder.resolve('a/b.md'), '/w/a/b.md');
});

test('placing a page file never replaces a file the core did not write', () => {
  const root = tempDir();
  const outside = path.join(root, 'outside');
  const ws = path.join(root, 'ws');
  fs.mkdirSync(outside);
  fs.mkdirSync(path.join(ws, 'sub'), { recursive: true });
  fs.writeFileSync(path.join(ws, 'sub', 'Page.md'), 'v1');
  fs.writeFileSync(path.join(ws, 'Taken.md'), 'user');
  const folder = new WorkspaceFolder(ws);

  // Our own file is replaced in place.
  let placed = folder.place({ current: 'sub/Page.md', knownHash: hashText('v1'), title: 'Page', body: 'v2', taken: new Set() });
  assert.deepEqual(placed, { file: 'sub/Page.md', fileHash: hashText('v2') });
  assert.equal(fs.readFileSync(path.join(ws, 'sub', 'Page.md'), 'utf8'), 'v2');

  // A directory that now leads out of the folder is not written through.
  fs.renameSync(path.join(ws, 'sub'), path.join(root, 'moved-away'));
  fs.symlinkSync(outside, path.join(ws, 'sub'));
  fs.writeFileSync(path.join(outside, 'Page.md'), 'v2');
  placed = folder.place({ current: 'sub/Page.md', knownHash: hashText('v2'), title: 'Page', body: 'v3', taken: new Set() });
  assert.equal(placed.file, 'Page.md');
  assert.equal(fs.readFileSync(path.join(outside, 'Page.md'), 'utf8'), 'v2');

  // A rename onto a name the user uses, or another page uses, takes the next free name.
  // The file the page leaves goes only once the caller says so, and only while it holds what the
  // core wrote.
  const left = placed.fileHash;
  placed = folder.place({ current: 'Page.md', knownHash: left, title: 'Taken', body: 'v3', taken: new Set(['Taken 2.md']), retitled: true });
  assert.equal(placed.file, 'Taken 3.md');
  assert.equal(fs.readFileSync(path.join(ws, 'Taken.md'), 'utf8'), 'user');
  assert.ok(fs.existsSync(path.join(ws, 'Page.md')));
  assert.equal(folder.removeIfHolds('Taken.md', hashText('v3')), false, 'a file holding something else stays');
  assert.equal(folder.removeIfHolds('Page.md', left), true);
  assert.ok(!fs.existsSync(path.join(ws, 'Page.md')), 'the old file of the page goes');

  // A file replaced by a link is not ours any more.
  fs.rmSync(path.join(ws, 'Taken 3.md'));
  fs.symlinkSync(path.join(outside, 'Page.md'), path.join(ws, 'Taken 3.md'));
  placed = folder.place({ current: 'Taken 3.md', knownHash: placed.fileHash, title: 'Taken', body: 'v4', taken: new Set() });
  assert.equal(placed.file, 'Taken 2.md');
  assert.equal(fs.readFileSync(path.join(outside, 'Page.md'), 'utf8'), 'v2');
  assert.equal(fs.readdirSync(ws).filter((n) => n.startsWith('.')).length, 0, 'no temporary file is left behind');
});

test('positions between neighbours', () => {
  const s = (...positions) => positions.map((position, i) => ({ id: `n${i}`, position }));
  const cases = [
    ['empty, last', s(), undefined, 1, [1]],
    ['empty, first', s(), null, 2, [1, 2]],
    ['first', s(5, 6), null, 1, [4]],
    ['last', s(1, 2), undefined, 1, [3]],
    ['between', s(1, 2), 'n0', 1, [1.5]],
    ['several between', s(1, 2), 'n0', 3, [1.25, 1.5, 1.75]],
  ];
  for (const [name, siblings, after, count, expected] of cases) {
    const { positions, renumbered } = positionsFor(siblings, after, count);
    assert.deepEqual(positions, expected, name);
    assert.deepEqual(renumbered, [], name);
  }
  const tight = s(1, 1 + Number.EPSILON, 7);
  const { positions, renumbered } = positionsFor(tight, 'n0', 2);
  assert.deepEqual(renumbered.map((r) => [r.id, r.position]), [['n0', 1], ['n1', 2], ['n2', 3]]);
  assert.ok(positions[0] > 1 && positions[1] > positions[0] && positions[1] < 2);
  const tie = positionsFor(s(3, 3), 'n0', 1);
  assert.equal(tie.renumbered.length, 2, 'equal neighbours leave no room between them');
});
