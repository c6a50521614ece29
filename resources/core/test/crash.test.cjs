'use strict';
// The core killed as a power cut would, over and over: bursts of saves, renames, two-page moves
// (subtrees included), trash and restore of subtrees and new pages, a kill at a random moment or
// at a chosen point of a write, a restart, and then a look at everything. Acknowledged changes are
// all there; a change that was under way is there whole or not at all; every live page has one
// file holding its text, in the folder of its parent page, and every trashed page one in the
// trash; nothing stray is left in the workspace folder or the data folder; and a scan finds
// nothing to import.
//
// ./test runs a few rounds. For a longer run by hand:
//   CORVEL_CRASH_ROUNDS=350 CORVEL_CRASH_BODY_KB=512 node --test resources/core/test/crash.test.cjs
// and CORVEL_CRASH_SEED=<seed> replays the run a failure names.
// (the variables are read by this test only; the core takes its kill points from its test
// settings file in the data folder).

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { startCore, tempDir, stopAll } = require('./core-process.cjs');

test.after(stopAll);

const RANDOM_ROUNDS = Number(process.env.CORVEL_CRASH_ROUNDS) || 6;
const BODY_BYTES = (Number(process.env.CORVEL_CRASH_BODY_KB) || 4) * 1024;
const CRASH_POINTS = ['tempWritten', 'pageFileWritten', 'recordCommitted', 'nodesWritten', 'layoutNoted', 'fileMoved', 'filesPlaced'];
const TITLES = ['Alpha', 'Beta', 'Alpha 2', 'Notes', 'Notes/2026', 'Gamma'];

// A generator of choices that can be replayed from its seed.
function randomness(seed) {
  let state = seed >>> 0 || 1;
  const next = () => {
    state ^= state << 13;
    state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5;
    state >>>= 0;
    return state / 2 ** 32;
  };
  return {
    next,
    int: (n) => Math.floor(next() * n),
    pick: (list) => list[Math.floor(next() * list.length)],
  };
}

function bodyText(rand) {
  const size = 1 + rand.int(BODY_BYTES);
  const line = `${crypto.randomBytes(8).toString('hex')} é ✓ `;
  return line.repeat(Math.ceil(size / line.length)).slice(0, size);
}

// Every name below `dir` (links are not followed), relative to it.
function walk(dir, rel = '') {
  const out = [];
  for (const entry of fs.readdirSync(path.join(dir, rel), { withFileTypes: true })) {
    const name = rel === '' ? entry.name : `${rel}/${entry.name}`;
    out.push(name);
    if (entry.isDirectory()) out.push(...walk(dir, name));
  }
  return out;
}

// The page records as the core keeps them, for the file each page has: a node's own file, else
// its entry in the pack an import wrote.
function storedRecords(data, ws) {
  const jsonIn = (dir) => (fs.existsSync(dir) ? fs.readdirSync(dir).filter((n) => n.endsWith('.json')) : [])
    .map((n) => JSON.parse(fs.readFileSync(path.join(dir, n), 'utf8')));
  const records = new Map();
  for (const pack of jsonIn(path.join(data, 'core', 'workspaces', ws, 'packs'))) {
    for (const record of pack.nodes) records.set(record.id, record);
  }
  for (const record of jsonIn(path.join(data, 'core', 'workspaces', ws, 'nodes'))) records.set(record.id, record);
  return [...records.values()];
}

// What the test knows of each page: the state acknowledged last, and the one a request under way
// at the kill would give it. A new page not yet acknowledged is known only by its request.
class Model {
  constructor() {
    this.pages = new Map();
    this.pending = [];
    // A trashed page -> the pages trashed with it (itself included), which come back with it.
    this.trashed = new Map();
  }

  live() {
    return [...this.pages.keys()].filter((id) => !this.pages.get(id).deleted);
  }

  descendantsOf(id) {
    const out = new Set();
    let grew = true;
    while (grew) {
      grew = false;
      for (const [other, page] of this.pages) {
        if (!out.has(other) && (page.parent === id || out.has(page.parent))) {
          out.add(other);
          grew = true;
        }
      }
    }
    return out;
  }
}

const comparable = (page) => ({ title: page.title, body: page.body, parent: page.parent, revision: page.revision, deleted: page.deleted });

// Looks at the restarted core and brings the model to what it finds, failing on anything that
// neither an acknowledged nor an interrupted change explains.
async function verify(core, { data, folder, ws, model, round }) {
  const where = `round ${round}`;
  const snapshot = await core.call('snapshot');
  const nodes = snapshot.hollets.find((h) => h.id === ws).nodes;
  const actual = new Map();
  for (const node of nodes) {
    const { body } = await core.call('page.read', { holletId: ws, id: node.id });
    actual.set(node.id, { title: node.title, body, parent: node.parent_id ?? null, revision: node.revision, deleted: node.deleted });
  }
  // The snapshot and the reads may be answered while the start still reads the nodes, before it
  // has swept what interrupted writes left; the scan is answered after that.
  assert.deepEqual(await core.call('hollet.scan', { holletId: ws }), { imported: 0 }, `${where}: the scan`);

  // Each interrupted change happened whole or not at all.
  const adopted = new Set();
  for (const op of model.pending) {
    if (op.kind === 'create') {
      const found = [...actual].find(([id, page]) => !model.pages.has(id) && !adopted.has(id)
        && page.title === op.title && page.body === op.body && page.parent === op.parent && page.revision === 1 && !page.deleted);
      if (found) {
        adopted.add(found[0]);
        model.pages.set(found[0], found[1]);
      }
      continue;
    }
    const done = op.after.every(([id, state]) => actual.has(id) && JSON.stringify(comparable(actual.get(id))) === JSON.stringify(comparable(state)));
    if (done) applied(model, op);
  }
  model.pending = [];
  for (const [id, page] of model.pages) {
    assert.ok(actual.has(id), `${where}: page ${page.title} is gone`);
    const differs = Object.entries(comparable(page)).filter(([key, value]) => actual.get(id)[key] !== value).map(([key]) => key);
    assert.deepEqual(differs, [], `${where}: page ${page.title} as acknowledged`);
  }
  assert.deepEqual([...actual.keys()].filter((id) => !model.pages.has(id)), [], `${where}: pages nobody made`);

  // Each live page has one file, holding its text, in the folder named after its parent's file
  // (or the subfolder its parent was imported from); each trashed page one in the trash; and every
  // Markdown file belongs to a page.
  const files = new Map();
  const trashFiles = new Set();
  const records = new Map(storedRecords(data, ws).map((record) => [record.id, record]));
  const folderOf = (parentId) => {
    if (parentId === null || parentId === undefined) return '.';
    const parent = records.get(parentId);
    return typeof parent.file === 'string' ? parent.file.slice(0, -3) : parent.importedDir;
  };
  const trash = path.join(data, 'core', 'workspaces', ws, 'trash');
  for (const record of records.values()) {
    if (actual.get(record.id).deleted) {
      assert.equal(record.file, undefined, `${where}: the trashed ${record.title} has no file in the folder`);
      if (typeof record.importedDir === 'string' && record.trashFile === undefined) continue;
      assert.equal(fs.readFileSync(path.join(trash, record.trashFile), 'utf8'), actual.get(record.id).body, `${where}: the trashed ${record.title}`);
      trashFiles.add(record.trashFile);
      continue;
    }
    // A page an import made for a subfolder has no file until something is written to it.
    if (typeof record.importedDir === 'string' && record.file === undefined) {
      assert.equal(actual.get(record.id).body, '', `${where}: the folder page ${record.title} is empty`);
      assert.equal(path.posix.dirname(record.importedDir), folderOf(record.parent_id), `${where}: the folder of ${record.title}`);
      continue;
    }
    assert.ok(typeof record.file === 'string', `${where}: ${record.title} has a file`);
    assert.ok(!files.has(record.file), `${where}: two pages share ${record.file}`);
    assert.equal(path.posix.dirname(record.file), folderOf(record.parent_id), `${where}: the file of ${record.title} is in its parent's folder`);
    files.set(record.file, record.id);
    const text = fs.readFileSync(path.join(folder, record.file), 'utf8');
    assert.ok(text === actual.get(record.id).body, `${where}: the file of ${record.title} holds its text`);
  }
  const markdown = walk(folder).filter((n) => n.endsWith('.md') && !path.posix.basename(n).startsWith('.'));
  assert.deepEqual(markdown.filter((n) => !files.has(n)), [], `${where}: files no page has`);
  const inTrash = fs.existsSync(trash) ? walk(trash).filter((n) => fs.statSync(path.join(trash, n)).isFile()) : [];
  assert.deepEqual(inTrash.filter((n) => !trashFiles.has(n)), [], `${where}: files in the trash no trashed page has`);

  // Nothing an interrupted write left behind. The running core may be writing its node index
  // right now: a temporary file of a write under way is gone a moment later.
  const temporary = () => [...walk(folder).map((n) => path.join(folder, n)), ...walk(data).map((n) => path.join(data, n))].filter((n) => n.endsWith('.tmp'));
  let left = temporary();
  for (let waited = 0; left.length > 0 && waited < 5000; waited += 50) {
    await new Promise((resolve) => setTimeout(resolve, 50));
    left = left.filter((file) => fs.existsSync(file));
  }
  assert.deepEqual(left.map((file) => path.relative(path.dirname(data), file)), [], `${where}: temporary files`);
  assert.ok(!fs.existsSync(path.join(data, 'core', 'workspaces', ws, 'pagefile.json')), `${where}: an unsettled change`);
}

// One request on the pages of `model`, or null when there is nothing it could do.
function nextOperation(rand, model, busy) {
  const free = model.live().filter((id) => !busy.has(id));
  const choice = rand.int(10);
  if (choice < 2 || free.length === 0) {
    const parent = free.length > 0 && rand.int(3) === 0 ? rand.pick(free) : null;
    return { kind: 'create', title: rand.pick(TITLES), body: rand.int(4) === 0 ? '' : bodyText(rand), parent, touches: parent ? [parent] : [] };
  }
  const id = rand.pick(free);
  const page = model.pages.get(id);
  if (choice < 6) {
    return { kind: 'update', id, touches: [id], after: [[id, { ...page, body: bodyText(rand), revision: page.revision + 1 }]] };
  }
  if (choice < 8) {
    const title = rand.pick(TITLES.filter((t) => t !== page.title));
    return { kind: 'rename', id, touches: [id], after: [[id, { ...page, title, revision: page.revision + 1 }]] };
  }
  if (choice === 8) {
    // Trash a page with its live subtree, or restore a page trashed before with what went with it.
    const roots = [...model.trashed.keys()].filter((root) => !busy.has(root) && model.pages.get(root).deleted);
    if (roots.length > 0 && rand.int(2) === 0) {
      const root = rand.pick(roots);
      const back = [...model.trashed.get(root)];
      const parent = model.pages.get(root).parent;
      const stays = parent !== null && !model.pages.get(parent).deleted;
      if (back.some((m) => busy.has(m)) || (stays && busy.has(parent))) return null;
      const after = back.map((m) => [m, { ...model.pages.get(m), deleted: 0, revision: model.pages.get(m).revision + 1, ...(m === root && !stays ? { parent: null } : {}) }]);
      return { kind: 'restore', id: root, touches: [...back, ...(stays ? [parent] : [])], after };
    }
    const going = [id, ...model.descendantsOf(id)].filter((m) => !model.pages.get(m).deleted);
    if (going.some((m) => busy.has(m))) return null;
    const after = going.map((m) => [m, { ...model.pages.get(m), deleted: 1, revision: model.pages.get(m).revision + 1 }]);
    return { kind: 'trash', id, touches: going, after, trashedWith: going };
  }
  const others = free.filter((other) => other !== id);
  if (others.length === 0) return null;
  const second = rand.pick(others);
  const inside = new Set([id, second, ...model.descendantsOf(id), ...model.descendantsOf(second)]);
  const targets = free.filter((other) => !inside.has(other));
  const parent = targets.length > 0 && rand.int(2) === 0 ? rand.pick(targets) : null;
  const moved = [id, second].map((m) => [m, { ...model.pages.get(m), parent, revision: model.pages.get(m).revision + 1 }]);
  return { kind: 'move', ids: [id, second], parent, touches: [id, second, ...(parent ? [parent] : [])], after: moved };
}

// The model after an acknowledged (or found done) change.
function applied(model, op) {
  for (const [id, state] of op.after) model.pages.set(id, { ...state });
  if (op.kind === 'trash') model.trashed.set(op.id, op.trashedWith);
  if (op.kind === 'restore') model.trashed.delete(op.id);
}

function send(core, ws, op, model) {
  switch (op.kind) {
    case 'create':
      return core.call('page.create', { holletId: ws, parentId: op.parent, title: op.title, ...(op.body !== '' ? { body: op.body } : {}) });
    case 'update':
      return core.call('page.update', { holletId: ws, id: op.id, expectedRevision: model.pages.get(op.id).revision, body: op.after[0][1].body });
    case 'rename':
      return core.call('page.update', { holletId: ws, id: op.id, expectedRevision: model.pages.get(op.id).revision, title: op.after[0][1].title });
    case 'trash':
      return core.call('page.trash', { holletId: ws, id: op.id, expectedRevision: model.pages.get(op.id).revision });
    case 'restore':
      return core.call('page.restore', { holletId: ws, id: op.id, expectedRevision: model.pages.get(op.id).revision });
    default:
      return core.call('page.moveMany', {
        holletId: ws,
        entries: op.ids.map((id) => ({ id, expectedRevision: model.pages.get(id).revision })),
        parentId: op.parent,
        afterId: null,
      });
  }
}

// Bursts of up to three requests on different pages until the core is gone. With `kill`, the
// core is killed during burst `kill.burst`, after `kill.fraction` of the time a burst has taken so
// far: a moment inside the writes whatever the speed of the machine.
async function bursts(core, { ws, model, rand, limit, figures, kill }) {
  let gone = false;
  core.exited.then(() => (gone = true));
  let spent = 0;
  let timer;
  for (let burst = 0; burst < limit && !gone; burst++) {
    if (kill && burst === kill.burst) {
      timer = setTimeout(() => core.child.kill('SIGKILL'), (kill.fraction * spent) / Math.max(1, burst));
    }
    const started = Date.now();
    const busy = new Set();
    const ops = [];
    for (let i = 0, n = 1 + rand.int(3); i < n; i++) {
      const op = nextOperation(rand, model, busy);
      if (!op) continue;
      for (const id of op.touches) busy.add(id);
      ops.push(op);
    }
    model.pending.push(...ops);
    const replies = ops.map((op) => send(core, ws, op, model).then((result) => ({ op, result }), (error) => ({ op, error })));
    const settled = await Promise.race([Promise.all(replies), core.exited.then(() => null)]);
    if (settled === null) break;
    spent += Date.now() - started;
    for (const { op, result, error } of settled) {
      model.pending.splice(model.pending.indexOf(op), 1);
      if (error) continue;
      figures.acknowledged++;
      figures.kinds[op.kind] = (figures.kinds[op.kind] ?? 0) + 1;
      if (op.kind === 'create') {
        model.pages.set(result.id, { title: op.title, body: op.body, parent: op.parent, revision: 1, deleted: 0 });
      } else {
        applied(model, op);
      }
    }
  }
  clearTimeout(timer);
  return gone;
}

function setTestSettings(data, settings) {
  const file = path.join(data, 'core', 'standin-test.json');
  if (settings) fs.writeFileSync(file, JSON.stringify(settings));
  else fs.rmSync(file, { force: true });
}

test('killed at any moment, the core restarts with the folder and the store in agreement', async (t) => {
  const seed = Number(process.env.CORVEL_CRASH_SEED) || crypto.randomInt(1, 2 ** 31);
  const rand = randomness(seed);
  const root = tempDir();
  const data = path.join(root, 'data');
  const folder = path.join(root, 'Folder');
  fs.mkdirSync(path.join(folder, 'sub'), { recursive: true });
  fs.writeFileSync(path.join(folder, 'Alpha.md'), 'first');
  fs.writeFileSync(path.join(folder, 'sub', 'Beta.md'), 'second');

  let core = startCore(data);
  const { id: ws } = await core.call('hollet.open', { path: folder });
  const model = new Model();
  for (const node of (await core.call('snapshot')).hollets[0].nodes) {
    const { body } = await core.call('page.read', { holletId: ws, id: node.id });
    model.pages.set(node.id, { title: node.title, body, parent: node.parent_id ?? null, revision: node.revision, deleted: 0 });
  }
  // The subfolder came in as a page holding its file's page.
  const imported = [...model.pages.values()].map((p) => [p.title, p.parent === null ? null : model.pages.get(p.parent).title]);
  assert.deepEqual(imported.sort(), [['Alpha', null], ['Beta', 'sub'], ['sub', null]]);
  await core.stop();

  // Each kill point once, then kills at random moments.
  const rounds = CRASH_POINTS.map((point) => ({ point }));
  for (let i = 0; i < RANDOM_ROUNDS; i++) rounds.push({ kill: { burst: 1 + rand.int(4), fraction: rand.next() } });
  const figures = { rounds: 0, acknowledged: 0, interrupted: 0, kinds: {} };
  for (const [round, plan] of rounds.entries()) {
    core = startCore(data);
    // A request still being written when the kill comes fails to arrive; that is the point.
    core.child.stdin.on('error', () => {});
    await verify(core, { data, folder, ws, model, round: `${round} (seed ${seed})` });
    if (plan.point) {
      // The kill point is armed after the look: the start completes what the last kill cut short,
      // which may pass the same point.
      await core.stop();
      setTestSettings(data, { crashAt: { point: plan.point, count: 1 + rand.int(4) } });
      core = startCore(data);
      core.child.stdin.on('error', () => {});
    }
    const gone = await bursts(core, { ws, model, rand, limit: 200, figures, kill: plan.kill });
    if (plan.point) assert.ok(gone, `round ${round}: the core stopped at ${plan.point}`);
    if (!gone) core.child.kill('SIGKILL');
    const { signal } = await core.exited;
    assert.equal(signal, 'SIGKILL', `round ${round}: the core ended only by the kill`);
    figures.rounds++;
    figures.interrupted += model.pending.length;
    setTestSettings(data, null);
  }
  setTestSettings(data, null);
  core = startCore(data);
  await verify(core, { data, folder, ws, model, round: `last (seed ${seed})` });
  await core.stop();
  t.diagnostic(JSON.stringify({ seed, ...figures, pages: model.pages.size }));
});

// The note of a page's change is removed without waiting for the disk: a crash can bring back
// the note of a change that was answered, after later changes too. The start then settles it by
// what the store holds, undoing none of them.
test('a change’s note a crash brings back after its removal undoes nothing', async (t) => {
  const cases = [
    { name: 'alone', then: async () => ({ title: 'Page', body: 'first', file: 'Page.md' }) },
    {
      name: 'after a new text',
      then: async (core, ws, id) => {
        await core.call('page.update', { holletId: ws, id, expectedRevision: 1, body: 'second' });
        return { title: 'Page', body: 'second', file: 'Page.md' };
      },
    },
    {
      name: 'after a new title',
      then: async (core, ws, id) => {
        await core.call('page.update', { holletId: ws, id, expectedRevision: 1, title: 'Renamed' });
        return { title: 'Renamed', body: 'first', file: 'Renamed.md' };
      },
    },
  ];
  for (const { name, then } of cases) {
    await t.test(name, async () => {
      const root = tempDir();
      const data = path.join(root, 'data');
      const folder = path.join(root, 'Folder');
      fs.mkdirSync(folder);
      let core = startCore(data);
      const { id: ws } = await core.call('hollet.open', { path: folder });
      await core.stop();
      // The core stops where the note is still there, and the note is kept aside.
      setTestSettings(data, { crashAt: { point: 'recordCommitted', count: 1 } });
      core = startCore(data);
      core.child.stdin.on('error', () => {});
      core.send('page.create', { holletId: ws, parentId: null, title: 'Page', body: 'first' });
      assert.equal((await core.exited).signal, 'SIGKILL');
      setTestSettings(data, null);
      const note = path.join(data, 'core', 'workspaces', ws, 'pagefile.json');
      const kept = fs.readFileSync(note);

      core = startCore(data);
      const [page] = (await core.call('snapshot')).hollets[0].nodes;
      const expected = await then(core, ws, page.id);
      await core.stop();
      assert.ok(!fs.existsSync(note));
      fs.writeFileSync(note, kept);

      core = startCore(data);
      const nodes = (await core.call('snapshot')).hollets[0].nodes;
      assert.deepEqual(nodes.map((n) => [n.id, n.title]), [[page.id, expected.title]]);
      assert.equal((await core.call('page.read', { holletId: ws, id: page.id })).body, expected.body);
      assert.deepEqual(walk(folder).filter((n) => !n.startsWith('.')), [expected.file]);
      assert.equal(fs.readFileSync(path.join(folder, expected.file), 'utf8'), expected.body);
      assert.ok(!fs.existsSync(note));
      await core.stop();
    });
  }
});
