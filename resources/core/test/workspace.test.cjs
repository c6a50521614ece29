'use strict';
// The core driven over stdin/stdout as the application drives it: open a folder, write, move,
// trash, keep history and properties, search, and find everything again after a restart.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { startCore, tempDir, seedWorkspace, stopAll, refused, folderWith, nodesOf } = require('./core-process.cjs');

test.after(stopAll);

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

const setup = ({ files = {} } = {}) => folderWith(files, { name: 'My Notes' });

async function nodeOf(core, wsId, id) {
  return (await nodesOf(core, wsId)).find((n) => n.id === id);
}

const read = (folder, rel) => fs.readFileSync(path.join(folder, rel), 'utf8');
const mdFiles = (folder) => fs.readdirSync(folder).filter((n) => n.endsWith('.md')).sort();

test('opening a folder registers it once and imports its Markdown files', async () => {
  const { root, data, folder } = setup({
    files: { 'Alpha.md': '# Alpha\n', 'sub/Beta.md': 'beta text', '.hidden.md': 'no', 'notes.txt': 'no' },
  });
  fs.writeFileSync(path.join(root, 'outside.md'), 'outside');
  fs.symlinkSync(path.join(root, 'outside.md'), path.join(folder, 'Link.md'));
  const core = startCore(data);

  const { id } = await core.call('hollet.open', { path: folder });
  assert.match(id, UUID);
  assert.equal(core.events, 1);
  for (const again of [folder + '/', path.join(root, '.', 'My Notes')]) {
    assert.deepEqual(await core.call('hollet.open', { path: again, name: 'Other' }), { id });
  }
  fs.symlinkSync(folder, path.join(root, 'alias'));
  assert.deepEqual(await core.call('hollet.open', { path: path.join(root, 'alias') }), { id });

  const snapshot = await core.call('snapshot');
  assert.equal(snapshot.hollets.length, 1);
  const [ws] = snapshot.hollets;
  assert.equal(ws.name, 'My Notes');
  assert.equal(ws.path, fs.realpathSync(folder));
  assert.deepEqual(ws.nodes.map((n) => n.title).sort(), ['Alpha', 'Beta', 'sub']);
  const sub = ws.nodes.find((n) => n.title === 'sub');
  for (const node of ws.nodes) {
    assert.match(node.id, UUID);
    assert.equal(node.parent_id, node.title === 'Beta' ? sub.id : undefined);
    assert.deepEqual([node.kind, node.revision, node.deleted, node.status, node.error], ['page', 1, 0, 'ready', '']);
    // Properties of the title alone are left out; the application reads them from the title.
    assert.equal(node.properties, undefined);
  }
  const beta = ws.nodes.find((n) => n.title === 'Beta');
  const page = await core.call('page.read', { holletId: id, id: beta.id });
  assert.deepEqual(page, { ...beta, body: 'beta text' });

  const named = setup();
  const second = await core.call('hollet.open', { path: named.folder, name: '  Work  ' });
  assert.equal((await core.call('snapshot')).hollets.find((h) => h.id === second.id).name, 'Work');

  const cases = [
    [{}, /Choose a folder/],
    [{ path: 'relative/folder' }, /Choose a folder/],
    [{ path: path.join(root, 'missing') }, /doesn’t exist/],
    [{ path: path.join(root, 'outside.md') }, /isn’t a folder/],
    [{ path: data }, /Corvel’s own data/],
    [{ path: folder, name: 7 }, /name/],
  ];
  for (const [params, pattern] of cases) await refused(core.call('hollet.open', params), pattern);
  assert.equal((await core.call('snapshot')).hollets.length, 2);
  await core.stop();
});

test('scanning imports only the Markdown files no page refers to yet', async () => {
  const { data, folder } = setup({ files: { 'One.md': '1' } });
  const core = startCore(data);
  const { id } = await core.call('hollet.open', { path: folder });
  const created = await core.call('page.create', { holletId: id, parentId: null, title: 'Made here' });
  fs.writeFileSync(path.join(folder, 'Two.md'), '2');
  fs.mkdirSync(path.join(folder, 'deep'));
  fs.writeFileSync(path.join(folder, 'deep', 'Three.md'), '3');

  const before = core.events;
  await core.call('hollet.scan', { holletId: id });
  assert.equal(core.events, before + 1);
  await core.call('hollet.scan', { holletId: id });
  assert.equal(core.events, before + 1, 'a scan that finds nothing new changes nothing');
  const nodes = await nodesOf(core, id);
  assert.deepEqual(nodes.map((n) => n.title).sort(), ['Made here', 'One', 'Three', 'Two', 'deep']);
  assert.equal(nodes.find((n) => n.title === 'Three').parent_id, nodes.find((n) => n.title === 'deep').id);
  assert.ok(nodes.find((n) => n.title === 'Two').position > nodes.find((n) => n.id === created.id).position);
  await refused(core.call('hollet.scan', { holletId: crypto.randomUUID() }), /workspace/);
  await core.stop();
});

test('creating, editing and renaming pages keeps their files in the folder', async () => {
  const { data, folder } = setup({ files: { 'Plans.md': 'the user’s own plans' } });
  const core = startCore(data);
  const { id: ws } = await core.call('hollet.open', { path: folder });

  const first = await core.call('page.create', { holletId: ws, parentId: null, title: 'Untitled' });
  const third = await core.call('page.create', { holletId: ws, parentId: null, title: 'Untitled' });
  const second = await core.call('page.create', { holletId: ws, parentId: null, title: 'Untitled', afterId: first.id });
  const child = await core.call('page.create', { holletId: ws, parentId: first.id, title: 'Child' });
  const nodes = await nodesOf(core, ws);
  const pos = (pageId) => nodes.find((n) => n.id === pageId).position;
  assert.ok(pos(first.id) < pos(second.id) && pos(second.id) < pos(third.id), 'afterId places between neighbours');
  assert.equal(nodes.find((n) => n.id === child.id).parent_id, first.id);
  assert.deepEqual(mdFiles(folder), ['Plans.md', 'Untitled 2.md', 'Untitled 3.md', 'Untitled.md']);
  assert.equal(read(folder, 'Untitled/Child.md'), '', 'a child’s file is in the folder of its parent');

  // Edit: revision +1, the file follows, a stale revision is refused and changes nothing.
  const saved = await core.call('page.update', { holletId: ws, id: first.id, expectedRevision: 1, body: '# Draft\n' });
  assert.deepEqual(saved, { id: first.id, body: '# Draft\n', revision: 2 });
  assert.equal(read(folder, 'Untitled.md'), '# Draft\n');
  await refused(core.call('page.update', { holletId: ws, id: first.id, expectedRevision: 1, body: 'lost?' }), /changed elsewhere/);
  assert.equal((await core.call('page.read', { holletId: ws, id: first.id })).body, '# Draft\n');

  // Rename: the title, properties.title and the file name change together; the user's own
  // "Plans.md" is never replaced.
  const renamed = await core.call('page.update', { holletId: ws, id: first.id, expectedRevision: 2, title: '  Plans ' });
  assert.deepEqual(renamed, { id: first.id, body: '# Draft\n', revision: 3 });
  const node = await nodeOf(core, ws, first.id);
  assert.equal(node.title, 'Plans');
  assert.deepEqual(await core.call('properties.read', { holletId: ws, id: first.id }), { title: 'Plans' });
  assert.equal(read(folder, 'Plans.md'), 'the user’s own plans');
  assert.equal(read(folder, 'Plans 2.md'), '# Draft\n');
  assert.ok(!fs.existsSync(path.join(folder, 'Untitled.md')));
  assert.equal(read(folder, 'Plans 2/Child.md'), '', 'the child’s file follows its parent’s');

  // Titles that try to leave the folder or hide the file still make a plain file inside it.
  const odd = await core.call('page.update', { holletId: ws, id: second.id, expectedRevision: 1, title: '../../etc/passwd' });
  assert.equal(odd.revision, 2);
  const hidden = await core.call('page.update', { holletId: ws, id: third.id, expectedRevision: 1, title: '..' });
  assert.equal(hidden.revision, 2);
  // The page at "Untitled 2.md" keeps that file: its new title makes the same name.
  assert.deepEqual(mdFiles(folder), ['Plans 2.md', 'Plans.md', 'Untitled 2.md', '-..-etc-passwd.md'].sort());

  for (const title of ['', '   ', '\n\t', 42]) {
    await refused(core.call('page.update', { holletId: ws, id: first.id, expectedRevision: 3, title }), /title/);
  }
  await refused(core.call('page.create', { holletId: ws, parentId: null, title: ' ' }), /title/);
  await refused(core.call('page.create', { holletId: ws, parentId: crypto.randomUUID(), title: 'x' }), /no longer/);
  await refused(core.call('page.update', { holletId: ws, id: first.id, body: 'x' }), /revision/);
  await refused(core.call('page.update', { holletId: ws, id: crypto.randomUUID(), expectedRevision: 1, body: 'x' }), /no longer/);
  assert.equal((await nodeOf(core, ws, first.id)).revision, 3);
  await core.stop();
});

test('titles are bounded: longer ones are refused with a sentence and change nothing', async () => {
  const { data, folder } = setup();
  const core = startCore(data);
  const { id: ws } = await core.call('hollet.open', { path: folder });
  const { id } = await core.call('page.create', { holletId: ws, parentId: null, title: 'Short' });
  const rename = (title) => ({ method: 'page.update', params: { holletId: ws, id, expectedRevision: 1, title } });
  const create = (title) => ({ method: 'page.create', params: { holletId: ws, parentId: null, title } });
  const properties = (title) => ({
    method: 'workflow.apply',
    params: { holletId: ws, change: { kind: 'properties', document_id: id, expected_revision: 1, properties: { title }, reason: 'r' } },
  });
  const cases = [
    [create('x'.repeat(1001)), false],
    [create('x'.repeat(100000)), false],
    [create(`a${' '.repeat(100000)}b`), false],
    [rename('y'.repeat(1001)), false],
    [properties('z'.repeat(100000)), false],
    // Characters are counted, not UTF-16 units, and surrounding spaces are not part of a title.
    [create('\u{1F600}'.repeat(1000)), true],
    [create(`${' '.repeat(50000)}${'w'.repeat(1000)}\n`), true],
  ];
  for (const [{ method, params }, accepted] of cases) {
    const label = `${method} with ${params.title ?? params.change.properties.title}`.slice(0, 60);
    if (accepted) await core.call(method, params);
    else await refused(core.call(method, params), /^A title can have at most 1,000 characters\./);
    assert.ok(mdFiles(folder).every((name) => Buffer.byteLength(name) < 255), label);
  }
  const nodes = await nodesOf(core, ws);
  assert.deepEqual(nodes.map((n) => [...n.title].length).sort((a, b) => a - b), [5, 1000, 1000]);
  assert.equal(nodes.find((n) => n.id === id).revision, 1);
  assert.equal(mdFiles(folder).length, 3);
  await core.stop();
});

test('a whole disk or the home folder is refused as a workspace', async () => {
  const { root, data } = setup();
  const home = path.join(root, 'home');
  fs.mkdirSync(path.join(home, 'Notes'), { recursive: true });
  fs.symlinkSync(home, path.join(root, 'home-link'));
  const core = startCore(data, { home });
  for (const [folder, pattern] of [['/', /whole disk/], [home, /home folder/], [path.join(root, 'home-link'), /home folder/]]) {
    await refused(core.call('hollet.open', { path: folder }), pattern);
  }
  assert.equal((await core.call('snapshot')).hollets.length, 0);
  await core.call('hollet.open', { path: path.join(home, 'Notes') });
  await core.stop();
});

test('a large folder is imported in turns: other requests are answered and the workspace fills', async () => {
  const count = 1500;
  const files = {};
  for (let i = 0; i < count; i++) files[`d${i % 7}/Page ${i}.md`] = `text ${i}`;
  const { data, folder } = setup({ files });
  const core = startCore(data);
  let opened = false;
  const opening = core.call('hollet.open', { path: folder }).then((reply) => {
    opened = true;
    return reply;
  });
  // Snapshots sent one after another while the import runs are answered before it ends.
  const seen = [];
  while (!opened) {
    const snapshot = await core.call('snapshot');
    if (!opened) seen.push(snapshot.hollets.length === 0 ? -1 : snapshot.hollets[0].nodes.length);
  }
  const { id: ws } = await opening;
  assert.ok(seen.length > 1, 'snapshots were answered during the import');
  assert.ok(seen.some((n) => n >= 0 && n < count), `the workspace was listed before it was full: ${seen}`);
  // The pages and one page for each of the seven folders.
  assert.equal((await nodesOf(core, ws)).length, count + 7);
  assert.deepEqual(await core.call('hollet.scan', { holletId: ws }), { imported: 0 });
  await core.stop();
});

test('an import cut short by a crash goes on at the next start; nothing is imported twice', async () => {
  const files = {};
  for (let i = 0; i < 400; i++) files[`Page ${i}.md`] = `text ${i}`;
  const { data, folder } = setup({ files });
  let core = startCore(data);
  core.send('hollet.open', { path: folder });
  // Killed as soon as the workspace is on disk, before its import can end.
  const registry = path.join(data, 'core', 'hollets.json');
  while (!fs.existsSync(registry)) await new Promise((resolve) => setTimeout(resolve, 1));
  core.child.kill('SIGKILL');
  await core.exited;
  core = startCore(data);
  let nodes = [];
  for (let tries = 0; tries < 2000 && nodes.length < 400; tries++) {
    const [ws] = (await core.call('snapshot')).hollets;
    nodes = ws.nodes;
    if (nodes.length < 400) await new Promise((resolve) => setTimeout(resolve, 10));
  }
  assert.equal(nodes.length, 400);
  assert.equal(new Set(nodes.map((n) => n.title)).size, 400);
  const [ws] = (await core.call('snapshot')).hollets;
  assert.deepEqual(await core.call('hollet.scan', { holletId: ws.id }), { imported: 0 });
  assert.ok(!fs.existsSync(path.join(data, 'core', 'workspaces', ws.id, 'importing')));
  await core.stop();
});

test('opening a folder larger than the wait answers at once; the import goes on, and a kill in it loses nothing', async () => {
  const count = 600;
  const files = {};
  for (let i = 0; i < count; i++) files[`d${i % 5}/Page ${i}.md`] = `text ${i}`;
  const answerAtOnce = (data) => {
    fs.mkdirSync(path.join(data, 'core'), { recursive: true });
    fs.writeFileSync(path.join(data, 'core', 'standin-test.json'), JSON.stringify({ openAnswerMs: 0 }));
  };
  const { data, folder } = setup({ files });
  answerAtOnce(data);
  let core = startCore(data);
  const { id: ws } = await core.call('hollet.open', { path: folder });
  const atAnswer = (await core.call('snapshot')).hollets[0].nodes.length;
  assert.ok(atAnswer < count, `answered before the import ended: ${atAnswer} nodes`);
  // Left to go on, the import fills the workspace and says so.
  const events = core.events;
  let nodes = [];
  for (let tries = 0; tries < 3000 && nodes.length < count + 5; tries++) {
    nodes = await nodesOf(core, ws);
    if (nodes.length < count + 5) await new Promise((resolve) => setTimeout(resolve, 10));
  }
  assert.equal(nodes.length, count + 5);
  assert.ok(core.events > events, 'the pages arriving were announced');
  await core.stop();

  // Opened again elsewhere and killed while the import goes on after the answer.
  const second = setup({ files });
  answerAtOnce(second.data);
  core = startCore(second.data);
  const { id } = await core.call('hollet.open', { path: second.folder });
  assert.ok((await nodesOf(core, id)).length < count + 5);
  core.child.kill('SIGKILL');
  await core.exited;
  core = startCore(second.data);
  nodes = await nodesOf(core, id);
  for (let tries = 0; tries < 3000 && nodes.length < count + 5; tries++) {
    await new Promise((resolve) => setTimeout(resolve, 10));
    nodes = await nodesOf(core, id);
  }
  assert.equal(nodes.length, count + 5);
  assert.equal(new Set(nodes.filter((n) => n.title.startsWith('Page')).map((n) => n.title)).size, count);
  assert.deepEqual(await core.call('hollet.scan', { holletId: id }), { imported: 0 });
  assert.ok(!fs.existsSync(path.join(second.data, 'core', 'workspaces', id, 'importing')));
  await core.stop();
});

test('temporary files of interrupted writes go at start: only the core’s, only where it writes', async () => {
  const { root, data, folder } = setup({ files: { 'sub/Page.md': 'page', 'other/Mine.md': 'mine' } });
  let core = startCore(data);
  const { id: ws } = await core.call('hollet.open', { path: folder });
  const page = (await nodesOf(core, ws)).find((n) => n.title === 'Page');
  await core.call('page.update', { holletId: ws, id: page.id, expectedRevision: 1, body: 'edited' });
  await core.stop();

  const stray = '.Page.md.corvel-0123456789ab.tmp';
  const outside = path.join(root, 'outside');
  fs.mkdirSync(outside);
  fs.writeFileSync(path.join(outside, stray), 'outside');
  fs.symlinkSync(outside, path.join(folder, 'linked'));
  const nodesDir = path.join(data, 'core', 'workspaces', ws, 'nodes');
  const historyDir = path.join(data, 'core', 'history', ws, page.id);
  const cases = [
    // [where, name, removed]
    [folder, stray, true],
    [path.join(folder, 'sub'), stray, true],
    [nodesDir, `.${page.id}.json.corvel-00000000abcd.tmp`, true],
    [historyDir, '.000000000002.json.corvel-fedcba987654.tmp', true],
    [path.join(data, 'core'), '.hollets.json.corvel-aaaaaaaaaaaa.tmp', true],
    // Not the core's pattern, or a link, or a folder it does not write to.
    [folder, '.Page.md.1234.tmp', false],
    [path.join(folder, 'sub'), '.Page.md.corvel-0123456789AB.tmp', false],
    [path.join(folder, 'other', 'deeper'), stray, false],
    // The history folder of no node of the workspace.
    [path.join(data, 'core', 'history', ws, 'no-such-page'), '.000000000001.json.corvel-fedcba987654.tmp', false],
  ];
  for (const [dir, name] of cases) {
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, name), 'left behind');
  }
  fs.symlinkSync(path.join(outside, stray), path.join(folder, '.Link.md.corvel-111111111111.tmp'));

  core = startCore(data);
  await core.call('snapshot');
  // A quick start answers its first snapshot before it looks through the pages' folders; a scan
  // is answered after that.
  await core.call('hollet.scan', { holletId: ws });
  for (const [dir, name, removed] of cases) assert.equal(!fs.existsSync(path.join(dir, name)), removed, path.join(dir, name));
  assert.ok(fs.lstatSync(path.join(folder, '.Link.md.corvel-111111111111.tmp')).isSymbolicLink());
  assert.equal(fs.readFileSync(path.join(outside, stray), 'utf8'), 'outside');
  assert.equal(read(folder, 'sub/Page.md'), 'edited');
  await core.stop();
});

test('a page file changed outside Corvel is left alone as a disk edit; the page gets a file of its own', async () => {
  const { data, folder } = setup();
  const core = startCore(data);
  const { id: ws } = await core.call('hollet.open', { path: folder });
  const { id } = await core.call('page.create', { holletId: ws, parentId: null, title: 'Diary' });
  fs.writeFileSync(path.join(folder, 'Diary.md'), 'written in another editor');
  await core.call('page.update', { holletId: ws, id, expectedRevision: 1, body: 'written in Corvel' });
  assert.equal(read(folder, 'Diary.md'), 'written in another editor');
  assert.equal(read(folder, 'Diary 2.md'), 'written in Corvel');
  await core.call('page.update', { holletId: ws, id, expectedRevision: 2, body: 'again' });
  assert.equal(read(folder, 'Diary 2.md'), 'again');
  // The other editor's file is a disk edit: a scan leaves it to the user, and recovering it
  // makes it a page of its own.
  await core.call('hollet.scan', { holletId: ws });
  assert.equal((await nodesOf(core, ws)).filter((n) => n.title === 'Diary').length, 1);
  const { conflicts } = (await core.call('snapshot')).hollets.find((h) => h.id === ws);
  assert.deepEqual(conflicts.map((c) => [c.node_id, c.path]), [[id, path.join(folder, 'Diary.md')]]);
  const { id: copy } = await core.call('conflict.keepAsPage', { holletId: ws, id: conflicts[0].id });
  assert.equal((await core.call('page.read', { holletId: ws, id: copy })).body, 'written in another editor');
  assert.equal(read(folder, 'Diary.md'), 'written in another editor');
  assert.equal(read(folder, 'Diary 2.md'), 'again');
  await core.stop();
});

test('moves are all-or-nothing, refuse cycles and place nodes after afterId', async () => {
  const { data, folder } = setup();
  const core = startCore(data);
  const { id: ws } = await core.call('hollet.open', { path: folder });
  const make = async (title, parentId = null) => (await core.call('page.create', { holletId: ws, parentId, title })).id;
  const a = await make('A');
  const b = await make('B');
  const c = await make('C');
  const a1 = await make('A1', a);
  const order = async (parentId) =>
    (await nodesOf(core, ws))
      .filter((n) => (n.parent_id ?? null) === parentId && n.deleted === 0)
      .sort((x, y) => x.position - y.position || (x.id < y.id ? -1 : 1))
      .map((n) => n.title);

  // afterId null puts the moved nodes first, in entry order; each moved node gets revision + 1.
  const moved = await core.call('page.moveMany', {
    holletId: ws, entries: [{ id: c, expectedRevision: 1 }, { id: b, expectedRevision: 1 }], parentId: a, afterId: null,
  });
  assert.deepEqual(moved.map((d) => [d.id, d.revision, d.body]), [[c, 2, ''], [b, 2, '']]);
  assert.deepEqual(await order(a), ['C', 'B', 'A1']);
  assert.equal(core.events > 0, true);

  await core.call('page.moveMany', { holletId: ws, entries: [{ id: a1, expectedRevision: 1 }], parentId: a, afterId: c });
  assert.deepEqual(await order(a), ['C', 'A1', 'B']);

  const before = await nodesOf(core, ws);
  const refusals = [
    [{ entries: [{ id: a, expectedRevision: 1 }], parentId: c, afterId: null }, /inside itself/],
    [{ entries: [{ id: a, expectedRevision: 1 }], parentId: a, afterId: null }, /inside itself/],
    [{ entries: [{ id: b, expectedRevision: 2 }, { id: c, expectedRevision: 1 }], parentId: null, afterId: a }, /changed elsewhere/],
    [{ entries: [{ id: b, expectedRevision: 2 }], parentId: null, afterId: c }, /place to move to/],
    [{ entries: [{ id: b, expectedRevision: 2 }, { id: b, expectedRevision: 2 }], parentId: null, afterId: null }, /twice/],
    [{ entries: [{ id: crypto.randomUUID(), expectedRevision: 1 }], parentId: null, afterId: null }, /no longer/],
    [{ entries: [], parentId: null, afterId: null }, /Choose the pages/],
  ];
  for (const [params, pattern] of refusals) await refused(core.call('page.moveMany', { holletId: ws, ...params }), pattern);
  assert.deepEqual(await nodesOf(core, ws), before, 'a refused move changes nothing');

  // A node of another workspace cannot be moved through this one.
  const other = setup();
  const { id: ws2 } = await core.call('hollet.open', { path: other.folder });
  const foreign = (await core.call('page.create', { holletId: ws2, parentId: null, title: 'Elsewhere' })).id;
  await refused(core.call('page.moveMany', { holletId: ws, entries: [{ id: foreign, expectedRevision: 1 }], parentId: a, afterId: null }));
  await refused(core.call('page.moveMany', { holletId: ws2, entries: [{ id: foreign, expectedRevision: 1 }], parentId: a, afterId: null }));

  // Inserting again and again at one place halves the same gap each time; positions stay
  // distinct and in order even after the gap runs out.
  const first = await make('First', b);
  await make('Last', b);
  for (let i = 0; i < 80; i++) {
    await core.call('page.create', { holletId: ws, parentId: b, title: `N${i}`, afterId: first });
  }
  const expected = ['First', ...Array.from({ length: 80 }, (_, i) => `N${79 - i}`), 'Last'];
  assert.deepEqual(await order(b), expected);
  const positions = (await nodesOf(core, ws)).filter((n) => n.parent_id === b).map((n) => n.position);
  assert.equal(new Set(positions).size, positions.length);
  await core.stop();
});

test('trash and restore take the subtree along and respect separate trashing', async () => {
  const { data, folder } = setup();
  const core = startCore(data);
  const { id: ws } = await core.call('hollet.open', { path: folder });
  const make = async (title, parentId = null) => (await core.call('page.create', { holletId: ws, parentId, title })).id;
  const top = await make('Top');
  const mid = await make('Mid', top);
  const leaf = await make('Leaf', mid);
  const loner = await make('Loner', top);
  const state = async () => Object.fromEntries((await nodesOf(core, ws)).map((n) => [n.title, [n.deleted, n.revision, n.parent_id ?? null]]));

  await core.call('page.trash', { holletId: ws, id: loner, expectedRevision: 1 });
  await refused(core.call('page.trash', { holletId: ws, id: top, expectedRevision: 7 }), /changed elsewhere/);
  await core.call('page.trash', { holletId: ws, id: top, expectedRevision: 1 });
  assert.deepEqual(await state(), { Top: [1, 2, null], Mid: [1, 2, top], Leaf: [1, 2, mid], Loner: [1, 2, top] });
  assert.deepEqual(fs.readdirSync(folder), [], 'trashed pages’ files leave the workspace folder');

  // Restoring a node whose parent is still in the trash brings it to the top level.
  await core.call('page.restore', { holletId: ws, id: leaf, expectedRevision: 2 });
  assert.deepEqual((await state()).Leaf, [0, 3, null]);

  await core.call('page.restore', { holletId: ws, id: top, expectedRevision: 2 });
  assert.deepEqual(await state(), { Top: [0, 3, null], Mid: [0, 3, top], Leaf: [0, 3, null], Loner: [1, 2, top] });
  await refused(core.call('page.restore', { holletId: ws, id: loner, expectedRevision: 1 }), /changed elsewhere/);
  await core.stop();
});

test('history folds one autosave session, pages by 100 and keeps the configured limit', async () => {
  const { data, folder } = setup();
  const core = startCore(data);
  const { id: ws } = await core.call('hollet.open', { path: folder });
  const { id } = await core.call('page.create', { holletId: ws, parentId: null, title: 'Log' });
  const history = (offset = 0) => core.call('page.history', { holletId: ws, id, offset });
  let revision = 1;
  const save = async (body, autosaveSession) => {
    const params = { holletId: ws, id, expectedRevision: revision, body };
    if (autosaveSession) params.autosaveSession = autosaveSession;
    revision = (await core.call('page.update', params)).revision;
  };

  // A page created empty has that first revision in its history too.
  assert.deepEqual((await history()).map((e) => [e.body, e.revision, e.reason]), [['', 1, 'Created']]);
  await save('a', 'S1');
  await save('ab', 'S1');
  await save('abc', 'S1');
  let entries = await history();
  assert.equal(entries.length, 2);
  assert.deepEqual([entries[0].body, entries[0].revision], ['abc', 4]);
  assert.match(entries[0].created_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);

  assert.equal(await core.call('page.checkpoint', { holletId: ws, id }), null);
  assert.equal(revision, (await nodeOf(core, ws, id)).revision, 'a checkpoint keeps the revision');
  await save('abcd', 'S1');
  await save('abcde', 'S2');
  await save('final');
  entries = await history();
  assert.deepEqual(entries.map((e) => [e.body, e.revision, e.reason]), [
    ['final', 7, 'Saved'], ['abcde', 6, 'Autosaved'], ['abcd', 5, 'Autosaved'], ['abc', 4, 'Autosaved'], ['', 1, 'Created'],
  ]);
  assert.equal(new Set(entries.map((e) => e.id)).size, 5);
  await save('final');
  assert.equal(revision, 7, 'saving an unchanged body is no new revision');

  assert.deepEqual(await core.call('history.retention', { holletId: ws }), { limit: 100 });
  assert.deepEqual(await core.call('history.configure', { holletId: ws, confirmPruning: false, limit: null }), { limit: null });
  for (let i = 0; i < 200; i++) await save(`v${i}`);
  const first = await history(0);
  const second = await history(100);
  const rest = await history(200);
  assert.deepEqual([first.length, second.length, rest.length], [100, 100, 5]);
  const all = [...first, ...second, ...rest].map((e) => e.revision);
  assert.deepEqual(all, [...all].sort((x, y) => y - x), 'newest first');
  assert.equal(all[0], revision);
  assert.deepEqual(await history(500), []);

  for (const limit of [0, 10001, 2.5, '10']) {
    await refused(core.call('history.configure', { holletId: ws, confirmPruning: true, limit }), /1 to 10,000/);
  }
  await refused(core.call('history.configure', { holletId: ws, confirmPruning: false, limit: 5 }), /Confirm/);
  assert.deepEqual(await core.call('history.configure', { holletId: ws, confirmPruning: true, limit: 5 }), { limit: 5 });
  assert.deepEqual(await core.call('history.configure', { holletId: ws, confirmPruning: false, limit: 8 }), { limit: 8 });
  assert.equal((await history()).length, 100, 'pruning waits for the next checkpoint');
  await save('open', 'S3');
  await core.call('page.checkpoint', { holletId: ws, id });
  entries = await history();
  assert.deepEqual(entries.map((e) => e.body), ['open', 'v199', 'v198', 'v197', 'v196', 'v195', 'v194', 'v193']);
  await refused(core.call('page.history', { holletId: ws, id, offset: -1 }), /offset/);
  await core.stop();
});

test('properties read back as saved and stay in step with the title', async () => {
  const { data, folder } = setup();
  const core = startCore(data);
  const { id: ws } = await core.call('hollet.open', { path: folder });
  const { id } = await core.call('page.create', { holletId: ws, parentId: null, title: 'Recipe' });
  // The node's properties as the application reads them: absent ones are the title alone.
  const nodeProperties = (node) => node.properties ?? { title: node.title };
  const readBoth = async () => [await core.call('properties.read', { holletId: ws, id }), nodeProperties(await nodeOf(core, ws, id))];
  const apply = (properties, expected) =>
    core.call('workflow.apply', {
      holletId: ws,
      change: { kind: 'properties', document_id: id, expected_revision: expected, properties, reason: 'Properties edited by owner' },
    });

  assert.deepEqual(await readBoth(), [{ title: 'Recipe' }, { title: 'Recipe' }]);
  const saved = await apply({ title: 'Soup', description: 'Warm', tags: ['b', 'a'], aliases: [] }, 1);
  assert.deepEqual(saved, { properties: { title: 'Soup', description: 'Warm', tags: ['b', 'a'], aliases: [] } });
  assert.deepEqual(await readBoth(), [saved.properties, saved.properties]);
  const node = await nodeOf(core, ws, id);
  assert.deepEqual([node.title, node.revision], ['Soup', 2]);
  assert.ok(fs.existsSync(path.join(folder, 'Soup.md')));
  assert.equal((await core.call('page.history', { holletId: ws, id, offset: 0 }))[0].reason, 'Properties edited by owner');

  // Absent keys are removed; an absent title keeps the page's title.
  assert.deepEqual(await apply({ tags: ['x'] }, 2), { properties: { title: 'Soup', tags: ['x'] } });
  const renamed = await core.call('page.update', { holletId: ws, id, expectedRevision: 3, title: 'Broth' });
  assert.equal(renamed.revision, 4);
  assert.deepEqual(await readBoth(), [{ title: 'Broth', tags: ['x'] }, { title: 'Broth', tags: ['x'] }]);

  const refusals = [
    [{ title: 'x' }, 3, /changed/],
    [{ title: '  ' }, 4, /Enter a title/],
    [{ tags: ['a', 1] }, 4, /aren’t valid/],
    [{ description: 5 }, 4, /aren’t valid/],
    [[], 4, /missing/],
    [{ description: 'd'.repeat(10001) }, 4, /^A description can have at most 10,000 characters\. Shorten it and try again\.$/],
    [{ tags: ['x', 't'.repeat(1001)] }, 4, /^A tag can have at most 1,000 characters\./],
    [{ aliases: ['😀'.repeat(1001)] }, 4, /^An alias can have at most 1,000 characters\./],
    [{ tags: Array(101).fill('t') }, 4, /^A page can have at most 100 tags\. Remove some and try again\.$/],
    [{ aliases: Array(101).fill('a') }, 4, /^A page can have at most 100 aliases\./],
  ];
  for (const [properties, expected, pattern] of refusals) await refused(apply(properties, expected), pattern);
  await refused(core.call('workflow.apply', { holletId: ws, change: { kind: 'unknown', document_id: id } }), /kind of change/);
  assert.deepEqual(await readBoth(), [{ title: 'Broth', tags: ['x'] }, { title: 'Broth', tags: ['x'] }]);
  // At the bounds, counted in characters rather than code units.
  const longest = { description: '😀'.repeat(10000), tags: Array(100).fill('t'.repeat(1000)), aliases: ['😀'.repeat(1000)] };
  assert.deepEqual(await apply(longest, 4), { properties: { title: 'Broth', ...longest } });
  await core.stop();
});

test('notes of a source and search over pages, notes and sources', async () => {
  const { data, folder } = setup();
  const sourceId = crypto.randomUUID();
  const trashedId = crypto.randomUUID();
  const ws = seedWorkspace(data, {
    folder,
    nodes: [
      { id: sourceId, title: 'paper.pdf', kind: 'source', position: 1, revision: 1, deleted: 0, status: 'ready', error: '',
        body: 'Abstract. The Quick brown fox studies jumping over dogs.', source_revision: 'sha256:abc' },
      { id: trashedId, title: 'Old fox', kind: 'page', position: 2, revision: 3, deleted: 1, status: 'ready', error: '', body: 'fox' },
    ],
  });
  const core = startCore(data);

  const notes = await core.call('notes.ensure', { holletId: ws, id: sourceId });
  assert.match(notes.id, UUID);
  assert.deepEqual(await core.call('notes.ensure', { holletId: ws, id: sourceId }), notes);
  const nodes = await nodesOf(core, ws);
  const source = nodes.find((n) => n.id === sourceId);
  const note = nodes.find((n) => n.id === notes.id);
  assert.deepEqual([source.notes_id, source.revision, source.source_revision], [notes.id, 2, 'sha256:abc']);
  assert.deepEqual([note.kind, note.source_id, note.revision, note.deleted], ['note', sourceId, 1, 0]);
  await core.call('page.update', { holletId: ws, id: notes.id, expectedRevision: 1, body: 'My thoughts on the FOX.' });
  await refused(core.call('notes.ensure', { holletId: ws, id: notes.id }), /source/);

  const { id: pageId } = await core.call('page.create', { holletId: ws, parentId: null, title: 'Fox facts' });
  const long = `${'lorem ipsum '.repeat(40)}the fox hides here${' dolor sit'.repeat(40)}`;
  await core.call('page.update', { holletId: ws, id: pageId, expectedRevision: 1, body: long });

  const result = await core.call('search', { holletId: ws, query: '  fOx ' });
  assert.deepEqual(result.items.map((i) => i.id), [pageId, notes.id, sourceId], 'title hits first, then by title');
  assert.equal(result.total, 3);
  const [titleHit, noteHit, sourceHit] = result.items;
  assert.match(titleHit.snippet, /^….*the fox hides here.*…$/);
  assert.ok(titleHit.snippet.length <= 200);
  assert.equal(noteHit.snippet, 'My thoughts on the FOX.');
  assert.match(sourceHit.snippet, /Quick brown fox/);
  assert.deepEqual(await core.call('search', { holletId: ws, query: '   ' }), { items: [], total: 0 });
  assert.deepEqual(await core.call('search', { holletId: ws, query: 'no such words' }), { items: [], total: 0 });
  assert.deepEqual((await core.call('search', { holletId: ws, query: '(fox' })).items, []);
  await core.stop();
});

test('everything is found again after a restart, and after a kill right after a reply', async () => {
  const { data, folder } = setup({ files: { 'Kept.md': 'kept' } });
  let core = startCore(data);
  const { id: ws } = await core.call('hollet.open', { path: folder });
  const parent = (await core.call('page.create', { holletId: ws, parentId: null, title: 'Parent' })).id;
  const child = (await core.call('page.create', { holletId: ws, parentId: parent, title: 'Child', body: 'recovered draft' })).id;
  await core.call('page.update', { holletId: ws, id: child, expectedRevision: 1, body: 'edited', autosaveSession: 'S' });
  await core.call('workflow.apply', {
    holletId: ws,
    change: { kind: 'properties', document_id: parent, expected_revision: 1, properties: { title: 'Parent', tags: ['t'] }, reason: 'r' },
  });
  await core.call('page.trash', { holletId: ws, id: parent, expectedRevision: 2 });
  await core.call('history.configure', { holletId: ws, confirmPruning: false, limit: null });
  const snapshot = await core.call('snapshot');
  const childHistory = await core.call('page.history', { holletId: ws, id: child, offset: 0 });
  assert.deepEqual(await core.stop(), { code: 0, signal: null });

  core = startCore(data);
  assert.deepEqual(await core.call('snapshot'), snapshot);
  assert.deepEqual(await core.call('page.history', { holletId: ws, id: child, offset: 0 }), childHistory);
  assert.deepEqual(await core.call('history.retention', { holletId: ws }), { limit: null });
  assert.equal((await core.call('page.read', { holletId: ws, id: child })).body, 'edited');
  // The autosave session survives too: the next autosave of it folds into the same entry.
  await core.call('page.update', { holletId: ws, id: child, expectedRevision: 3, body: 'edited more', autosaveSession: 'S' });
  assert.equal((await core.call('page.history', { holletId: ws, id: child, offset: 0 })).length, childHistory.length);

  // Acknowledged means on disk: a core killed right after its reply loses nothing.
  await core.call('page.restore', { holletId: ws, id: parent, expectedRevision: 3 });
  const moved = await core.call('page.moveMany', { holletId: ws, entries: [{ id: child, expectedRevision: 5 }], parentId: null, afterId: null });
  core.child.kill('SIGKILL');
  await core.exited;
  core = startCore(data);
  const nodes = await nodesOf(core, ws);
  const after = nodes.find((n) => n.id === child);
  assert.deepEqual([after.parent_id, after.revision, after.deleted], [undefined, moved[0].revision, 0]);
  assert.equal(nodes.find((n) => n.id === parent).deleted, 0);
  assert.equal(read(folder, 'Child.md'), 'edited more');
  await core.stop();
});

test('a page change cut by a crash between its file and its record is completed or undone whole', async () => {
  // [change, kill point, whether the change is there after the restart]
  const cases = [
    ['save', 'tempWritten', false],
    ['save', 'pageFileWritten', true],
    ['save', 'recordCommitted', true],
    ['rename', 'layoutNoted', true],
    ['rename', 'fileMoved', true],
    ['rename', 'filesPlaced', true],
    ['create', 'pageFileWritten', true],
    ['note', 'pageFileWritten', true],
  ];
  for (const [change, point, kept] of cases) {
    const label = `${change} killed at ${point}`;
    const { data, folder } = setup({ files: { 'Alpha.md': 'old text' } });
    const sourceId = crypto.randomUUID();
    let core = startCore(data);
    const { id: ws } = await core.call('hollet.open', { path: folder });
    await core.stop();
    const nodesDir = path.join(data, 'core', 'workspaces', ws, 'nodes');
    fs.writeFileSync(path.join(nodesDir, `${sourceId}.json`), JSON.stringify({ id: sourceId, title: 'Paper', kind: 'source', body: 'extracted', revision: 4 }));
    fs.writeFileSync(path.join(data, 'core', 'standin-test.json'), JSON.stringify({ crashAt: { point } }));

    core = startCore(data);
    const alpha = (await nodesOf(core, ws)).find((n) => n.title === 'Alpha');
    const requests = {
      save: ['page.update', { holletId: ws, id: alpha.id, expectedRevision: 1, body: 'new text' }],
      rename: ['page.update', { holletId: ws, id: alpha.id, expectedRevision: 1, title: 'Beta' }],
      create: ['page.create', { holletId: ws, parentId: null, title: 'Gamma', body: 'made' }],
      note: ['notes.ensure', { holletId: ws, id: sourceId }],
    };
    const reply = core.send(...requests[change]);
    assert.equal((await core.exited).signal, 'SIGKILL', label);
    assert.ok(!(await Promise.race([reply, Promise.resolve(null)])), `${label}: no reply`);
    fs.rmSync(path.join(data, 'core', 'standin-test.json'));

    core = startCore(data);
    const nodes = await nodesOf(core, ws);
    const page = nodes.find((n) => n.id === alpha.id);
    const body = (await core.call('page.read', { holletId: ws, id: alpha.id })).body;
    const expected = {
      save: kept ? ['Alpha', 'new text', 2, ['Alpha.md']] : ['Alpha', 'old text', 1, ['Alpha.md']],
      rename: ['Beta', 'old text', 2, ['Beta.md']],
      create: ['Alpha', 'old text', 1, ['Alpha.md', 'Gamma.md']],
      note: ['Alpha', 'old text', 1, ['Alpha.md', 'Notes on Paper.md']],
    }[change];
    assert.deepEqual([page.title, body, page.revision, mdFiles(folder)], expected, label);
    if (change === 'create') assert.equal(nodes.find((n) => n.title === 'Gamma').revision, 1, label);
    if (change === 'note') {
      const source = nodes.find((n) => n.id === sourceId);
      assert.equal(source.revision, 5, label);
      assert.equal(nodes.find((n) => n.id === source.notes_id).kind, 'note', label);
      assert.equal((await core.call('page.read', { holletId: ws, id: sourceId })).body, 'extracted', label);
    }
    assert.equal(read(folder, expected[3][0]), body, label);
    assert.deepEqual(await core.call('hollet.scan', { holletId: ws }), { imported: 0 }, label);
    // The page goes on with its one file.
    await core.call('page.update', { holletId: ws, id: alpha.id, expectedRevision: page.revision, body: 'later' });
    assert.equal(read(folder, expected[3][0]), 'later', label);
    assert.deepEqual(mdFiles(folder), expected[3], label);
    assert.deepEqual(fs.readdirSync(folder).filter((n) => n.startsWith('.')), [], label);
    await core.stop();
  }
});

test('a change of several nodes interrupted by a crash is completed at the next start', async () => {
  const { data, folder } = setup();
  let core = startCore(data);
  const { id: ws } = await core.call('hollet.open', { path: folder });
  const a = (await core.call('page.create', { holletId: ws, parentId: null, title: 'A' })).id;
  const b = (await core.call('page.create', { holletId: ws, parentId: a, title: 'B' })).id;
  await core.stop();

  // As if the core died after writing the change record but before the node files.
  const nodesDir = path.join(data, 'core', 'workspaces', ws, 'nodes');
  const records = [a, b].map((id) => ({ ...JSON.parse(fs.readFileSync(path.join(nodesDir, `${id}.json`), 'utf8')) }));
  for (const record of records) Object.assign(record, { deleted: 1, trashedWith: a, revision: record.revision + 1 });
  fs.writeFileSync(path.join(data, 'core', 'workspaces', ws, 'commit.json'), JSON.stringify({ nodes: records }));

  core = startCore(data);
  const nodes = await nodesOf(core, ws);
  assert.deepEqual(nodes.map((n) => [n.deleted, n.revision]), [[1, 2], [1, 2]]);
  assert.ok(!fs.existsSync(path.join(data, 'core', 'workspaces', ws, 'commit.json')));
  await core.stop();
});

test('stdout carries only protocol lines: one reply per request, an event after each change', async () => {
  const { data, folder } = setup();
  const core = startCore(data);
  const { id: ws } = await core.call('hollet.open', { path: folder });
  const { id } = await core.call('page.create', { holletId: ws, parentId: null, title: 'P' });
  const events = core.events;
  await core.call('snapshot');
  await core.call('page.read', { holletId: ws, id });
  await core.call('search', { holletId: ws, query: 'p' });
  await core.call('page.checkpoint', { holletId: ws, id });
  assert.equal(core.events, events, 'reading changes nothing');
  await refused(core.call('page.update', { holletId: ws, id, expectedRevision: 9, body: 'x' }));
  assert.equal(core.events, events, 'a refused change is no change');
  await core.call('page.update', { holletId: ws, id, expectedRevision: 1, body: 'x' });
  assert.equal(core.events, events + 1);
  await refused(core.call('no.such.method'), /doesn’t know/);
  await refused(core.call('page.read', { holletId: 'nope', id }), /workspace/);
  await core.stop();
  for (const line of core.lines) {
    const message = JSON.parse(line);
    assert.ok(typeof message.id === 'string' || 'event' in message, line);
  }
  const replies = core.lines.map((l) => JSON.parse(l)).filter((m) => m.id);
  assert.equal(new Set(replies.map((r) => r.id)).size, replies.length);
  assert.equal(core.stderr, '');
});

test('saved revisions already on disk are kept when a record does not know of them', async () => {
  const { data, folder } = setup();
  const pageId = crypto.randomUUID();
  const ws = seedWorkspace(data, {
    folder,
    nodes: [{ id: pageId, title: 'Seeded', kind: 'page', position: 1, revision: 3, deleted: 0, status: 'ready', error: '', body: 'three' }],
  });
  const dir = path.join(data, 'core', 'history', ws, pageId);
  fs.mkdirSync(dir, { recursive: true });
  for (const n of [1, 2, 3]) {
    const entry = { id: `old-${n}`, revision: n, reason: 'Saved', created_at: `2024-01-0${n}T00:00:00.000Z`, body: `v${n}` };
    fs.writeFileSync(path.join(dir, `${String(n).padStart(12, '0')}.json`), JSON.stringify(entry));
  }
  const core = startCore(data);
  await core.call('page.update', { holletId: ws, id: pageId, expectedRevision: 3, body: 'four' });
  const history = await core.call('page.history', { holletId: ws, id: pageId, offset: 0 });
  // The page's own text, which no entry held, is recorded before the save; nothing is renumbered.
  assert.deepEqual(history.map((e) => [e.revision, e.body]), [[4, 'four'], [3, 'three'], [3, 'v3'], [2, 'v2'], [1, 'v1']]);
  await core.stop();
});
