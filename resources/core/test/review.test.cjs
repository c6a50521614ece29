'use strict';
// The review inbox's requests: proposals listed by filter and read whole, the pending count of
// the snapshot, the test-only put, agents' edit proposals, and the pages whose sources need a check.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startCore, tempDir, seedWorkspace, stopAll, refused } = require('./core-process.cjs');
const { Store } = require('../lib/store.cjs');
const { createHandlers } = require('../lib/handlers.cjs');
const proposals = require('../lib/proposals.cjs');
const records = require('./records.cjs');

test.after(stopAll);

const EMPTY_HASH = require('node:crypto').createHash('sha256').update('').digest('hex');

const FIXTURE = path.join(__dirname, '..', '..', '..', 'tests', 'fixtures', 'review', 'proposals.json');
const fixture = () => JSON.parse(fs.readFileSync(FIXTURE, 'utf8'));

// A workspace seeded with the fixture's nodes and `items` (the fixture's proposals by default) as
// proposal files; `settings` go to the test settings file.
function setup({ items = fixture().proposals, settings, extraFiles = {}, nodes = fixture().nodes } = {}) {
  const root = tempDir();
  const data = path.join(root, 'data');
  const folder = path.join(root, 'Notes');
  fs.mkdirSync(folder);
  const ws = seedWorkspace(data, { folder, nodes: nodes.map((n) => ({ body: '', ...n })) });
  const dir = path.join(data, 'core', 'workspaces', ws, 'proposals');
  fs.mkdirSync(dir, { recursive: true });
  for (const item of items) fs.writeFileSync(path.join(dir, `${encodeURIComponent(item.id)}.json`), JSON.stringify(item));
  for (const [name, text] of Object.entries(extraFiles)) fs.writeFileSync(path.join(dir, name), text);
  if (settings) fs.writeFileSync(path.join(data, 'core', 'standin-test.json'), JSON.stringify(settings));
  return { data, ws, folder };
}

const ids = (items) => items.map((i) => i.id);
const pendingOf = async (core, ws) => (await core.call('snapshot')).hollets.find((h) => h.id === ws).pendingReviews;

test('lists filter by kind and state, newest first, without the sides; reads give the whole item', async () => {
  const { data, ws } = setup({ extraFiles: { 'broken.json': '{"id": "broken"', 'nameless.json': '{"kind": "edit"}' } });
  const core = startCore(data);
  const list = (kind, state, offset = 0) => core.call('review.list', { holletId: ws, state, kind, offset });
  const cases = [
    ['all', 'pending', ['p-edit-threeway', 'p-edit-plain', 'p-edit-conflict', 'p-create', 'p-move', 'p-document-text', 'p-source-check', 'p-unknown-kind']],
    ['content', 'pending', ['p-edit-threeway', 'p-edit-plain', 'p-edit-conflict', 'p-create', 'p-move', 'p-unknown-kind']],
    ['source_check', 'pending', ['p-source-check']],
    ['document_text', 'pending', ['p-document-text']],
    ['all', 'applied', ['p-applied-agent', 'p-applied-partial', 'p-applied-human', 'p-applied-owner', 'p-applied-policy']],
    ['all', 'rejected', ['p-rejected-agent', 'p-rejected']],
    ['source_check', 'rejected', ['p-rejected']],
    ['document_text', 'applied', []],
    ['all', 'elsewhere', []],
  ];
  for (const [kind, state, expected] of cases) {
    const items = await list(kind, state);
    assert.deepEqual(ids(items), expected, `${kind} ${state}`);
    for (const item of items) {
      for (const key of ['before_json', 'after_json', 'original_json', 'payload', 'edits']) assert.equal(item[key], undefined, `${item.id} ${key}`);
    }
  }
  const [threeway] = await list('all', 'pending');
  assert.equal(threeway.review_revision, 3);
  assert.equal(threeway.display_title, 'Plan');

  const stored = fixture().proposals.find((p) => p.id === 'p-edit-threeway');
  const whole = await core.call('review.read', { holletId: ws, id: 'p-edit-threeway', threeWay: true });
  assert.deepEqual(whole, stored);
  const twoWay = await core.call('review.read', { holletId: ws, id: 'p-edit-threeway' });
  const { original_json: _original, ...withoutOriginal } = stored;
  assert.deepEqual(twoWay, withoutOriginal);

  for (const offset of [-1, 1.5, '0', null]) await refused(list('all', 'pending', offset), /position in the list/);
  await refused(core.call('review.list', { holletId: ws, state: 'pending', kind: 7, offset: 0 }), /kind/);
  await refused(core.call('review.list', { holletId: '', state: 'pending', kind: 'all', offset: 0 }), /isn’t open/);
  await refused(core.call('review.read', { holletId: ws, id: 'p-nothing', threeWay: true }), /no longer in the inbox/);
  await refused(core.call('review.read', { holletId: 'elsewhere', id: 'p-edit-plain' }), /isn’t open/);

  assert.equal(await pendingOf(core, ws), 8);
  await core.stop();
  assert.match(core.stderr, /Skipped the proposal file broken\.json/);
  assert.match(core.stderr, /Skipped the proposal file nameless\.json.*“id” is missing/);
});

test('pages of 100 from the offset; equal times are ordered by id', async () => {
  const at = (i) => `2025-01-01T00:00:${String(Math.floor(i / 2)).padStart(2, '0')}.000Z`;
  const make = (count) =>
    Array.from({ length: count }, (_, i) => ({
      id: `q-${String(i).padStart(3, '0')}`,
      kind: 'edit',
      state: 'pending',
      actor_name: 'Agent',
      created_at: i < 100 ? `2025-01-01T00:${String(Math.floor(i / 2)).padStart(2, '0')}:00.000Z` : at(i),
      decision_note: '',
    }));
  for (const [count, pages] of [
    [100, [100, 0]],
    [101, [100, 1]],
  ]) {
    const { data, ws } = setup({ items: make(count) });
    const core = startCore(data);
    const first = await core.call('review.list', { holletId: ws, state: 'pending', kind: 'all', offset: 0 });
    const second = await core.call('review.list', { holletId: ws, state: 'pending', kind: 'all', offset: 100 });
    assert.deepEqual([first.length, second.length], pages, `${count} pending`);
    const all = [...first, ...second];
    const expected = [...all].sort((a, b) => (a.created_at !== b.created_at ? (a.created_at < b.created_at ? 1 : -1) : a.id < b.id ? -1 : 1));
    assert.deepEqual(ids(all), ids(expected));
    // Two by two the times are equal: the lower id comes first.
    assert.deepEqual(ids(first.slice(0, 2)), ['q-098', 'q-099']);
    assert.equal(await pendingOf(core, ws), count);
    await core.stop();
  }
});

test('the test-only put adds or replaces a proposal, counted and announced', async () => {
  const item = { id: 'p-new', kind: 'edit', state: 'pending', actor_name: 'Agent', created_at: '2026-01-01T00:00:00.000Z', decision_note: '', review_revision: 1 };
  {
    const { data, ws } = setup();
    const core = startCore(data);
    await refused(core.call('standin.putProposal', { holletId: ws, proposal: item }), /doesn’t know the request/);
    await core.stop();
  }
  const { data, ws } = setup({ settings: { testMethods: true } });
  const core = startCore(data);
  assert.equal(await pendingOf(core, ws), 8);
  let events = core.events;
  await core.call('standin.putProposal', { holletId: ws, proposal: item });
  assert.equal(core.events, events + 1);
  assert.equal(await pendingOf(core, ws), 9);
  assert.equal(ids(await core.call('review.list', { holletId: ws, state: 'pending', kind: 'all', offset: 0 }))[0], 'p-new');

  events = core.events;
  await core.call('standin.putProposal', { holletId: ws, proposal: { ...item, state: 'applied', review_revision: 3 } });
  assert.equal(core.events, events + 1);
  assert.equal(await pendingOf(core, ws), 8);
  assert.equal((await core.call('review.read', { holletId: ws, id: 'p-new' })).review_revision, 3);

  for (const [bad, pattern] of [
    [{ ...item, actor_name: undefined }, /“actor_name” is missing/],
    [{ ...item, review_revision: '3' }, /“review_revision” isn’t valid/],
    [{ ...item, edits: { key: 'k', ranges: [{}], choices: [] } }, /“edits” isn’t valid/],
    ['text', /isn’t an object/],
  ]) {
    await refused(core.call('standin.putProposal', { holletId: ws, proposal: bad }), pattern);
  }
  await core.stop();
  // It survives a restart.
  const again = startCore(data);
  assert.equal((await again.call('review.read', { holletId: ws, id: 'p-new' })).state, 'applied');
  await again.stop();
});

// The handlers in this process, for what no request reaches: `create` and `proposeEdit`.
function inProcess(data) {
  const store = new Store(data);
  store.load();
  let events = 0;
  const handlers = createHandlers(store, { notify: () => events++ });
  const call = async (name, params) => {
    let changed = false;
    const result = await handlers.get(name)(params, { changed: () => (changed = true) });
    if (changed) events++;
    return result;
  };
  const snapshot = async () => {
    const raw = await call('snapshot', {});
    return JSON.parse(Buffer.concat(raw.parts.map((p) => (typeof p === 'string' ? Buffer.from(p) : p))).toString('utf8'));
  };
  return { store, call, snapshot, events: () => events };
}

test('create and proposeEdit: a new pending edit with the page’s sides, announced once', async () => {
  const nodes = [
    { id: 'src-a', title: 'Source A', kind: 'source', position: 1, revision: 1, deleted: 0, status: 'ready', error: '' },
    { id: 'page', title: 'Page', kind: 'page', position: 2, revision: 1, deleted: 0, status: 'ready', error: '', body: 'one', sources: [{ document_id: 'src-a', title: 'Source A' }] },
    { id: 'gone', title: 'Gone', kind: 'page', position: 3, revision: 1, deleted: 1, status: 'ready', error: '' },
  ];
  const { data, ws: wsId } = setup({ items: [], nodes });
  const core = inProcess(data);
  const ws = core.store.workspace(wsId);
  const pending = async () => (await core.snapshot()).hollets[0].pendingReviews;
  assert.equal(await pending(), 0);

  const made = proposals.create(ws, { kind: 'create', actor_name: 'Agent', display_title: 'New' });
  assert.equal(core.events(), 1);
  assert.deepEqual([made.state, made.decision_note, made.review_revision], ['pending', '', 1]);
  assert.match(made.created_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.equal(await pending(), 1);

  // Saves that make revisions 2 and 3; history holds them.
  for (const [revision, body] of [[1, 'two'], [2, 'three']]) {
    await core.call('page.update', { holletId: wsId, id: 'page', expectedRevision: revision, body });
  }
  const side = (body) => JSON.stringify({ title: 'Page', body, sources: ['src-a'] });
  const cases = [
    ['a base revision history holds', 2, side('two')],
    ['the current revision', 3, side('three')],
    ['the first revision, recorded before the first save', 1, side('one')],
    ['a base revision history no longer holds', 1, undefined],
  ];
  for (const [name, baseRevision, original] of cases) {
    if (original === undefined) core.store.history.prune(wsId, 'page', 1);
    const before = core.events();
    const edit = proposals.proposeEdit(ws, { pageId: 'page', baseRevision, body: 'four', reason: 'Because.', actorName: 'Writer' });
    assert.equal(core.events(), before + 1, name);
    const read = await core.call('review.read', { holletId: wsId, id: edit.id, threeWay: true });
    records.reviewItem(read);
    assert.equal(read.kind, 'edit', name);
    assert.equal(read.target_id, 'page', name);
    assert.equal(read.actor_name, 'Writer', name);
    assert.equal(read.after_json, side('four'), name);
    assert.equal(read.original_json, original, name);
    assert.deepEqual(JSON.parse(read.payload), { reason: 'Because.' }, name);
    assert.equal(read.before_json, side('three'), name);
    // Its plan is derived at once: three-way only when the edit started from an older revision.
    assert.deepEqual(read.edits.ranges.map((r) => [r.oldStart, r.oldEnd, r.newStart, r.newEnd]), [[0, 1, 0, 1]], name);
    assert.deepEqual(read.edits.choices, [null], name);
    assert.equal(read.edits.stateKey !== undefined, original !== undefined && baseRevision !== 3, name);
  }
  assert.equal(await pending(), 5);

  // "before_json" is the page as it is at each read.
  const edit = proposals.proposeEdit(ws, { pageId: 'page', baseRevision: 3, body: 'x', actorName: 'Writer' });
  await core.call('page.update', { holletId: wsId, id: 'page', expectedRevision: 3, body: 'five' });
  assert.equal((await core.call('review.read', { holletId: wsId, id: edit.id })).before_json, side('five'));
  proposals.update(ws, edit.id, { state: 'rejected' });
  await core.call('page.update', { holletId: wsId, id: 'page', expectedRevision: 4, body: 'six' });
  assert.equal((await core.call('review.read', { holletId: wsId, id: edit.id })).before_json, side('five'), 'only a pending one is compared with its page');

  const refusals = [
    [{ pageId: 'gone', baseRevision: 1 }, /no longer in the workspace/],
    [{ pageId: 'src-a', baseRevision: 1 }, /no longer in the workspace/],
    [{ baseRevision: 9 }, /isn’t one of this page’s revisions/],
    [{ baseRevision: 0 }, /isn’t one of this page’s revisions/],
    [{ body: 7 }, /isn’t text/],
    [{ actorName: ' ' }, /who proposes it/],
  ];
  const count = proposals.list(ws).length;
  for (const [given, pattern] of refusals) {
    assert.throws(() => proposals.proposeEdit(ws, { pageId: 'page', baseRevision: 4, body: 'b', actorName: 'Writer', ...given }), pattern);
  }
  assert.equal(proposals.list(ws).length, count, 'a refused edit stores nothing');
});

test('changed sources: a page with a trashed source is listed as sources.status says, until it is restored', async () => {
  const node = (id, title, fields) => ({ id, title, kind: 'page', position: 1, revision: 1, deleted: 0, status: 'ready', error: '', ...fields });
  const nodes = [
    node('zeta', 'Zeta', { sources: [{ document_id: 'a', title: 'A' }] }),
    node('plan', 'Plan', { sources: [{ document_id: 'a', title: 'A' }, { document_id: 'b', title: 'B old' }] }),
    node('a', 'A', { kind: 'source' }),
    node('b', 'B', { kind: 'source' }),
    node('alone', 'Alone'),
  ];
  const { data, ws } = setup({ items: [], nodes });
  const core = startCore(data);
  const changes = () => core.call('sources.changes', { holletId: ws });
  assert.deepEqual(await changes(), []);

  await core.call('page.trash', { holletId: ws, id: 'b', expectedRevision: 1 });
  const status = await core.call('sources.status', { holletId: ws, id: 'plan' });
  assert.deepEqual(status, {
    document_id: 'plan',
    revision: 1,
    title: 'Plan',
    status: 'changed',
    sources: [
      // Stored before versions were kept: checked until a check records one.
      { document_id: 'a', title: 'A', status: 'checked', current: { document_id: 'a', revision: 1, content_hash: EMPTY_HASH } },
      { document_id: 'b', title: 'B old', status: 'missing' },
    ],
  });
  assert.deepEqual(await changes(), [status]);

  // Two pages come by title; a trashed page is never listed.
  await core.call('page.trash', { holletId: ws, id: 'a', expectedRevision: 1 });
  assert.deepEqual((await changes()).map((s) => s.document_id), ['plan', 'zeta']);
  await core.call('page.trash', { holletId: ws, id: 'zeta', expectedRevision: 1 });
  assert.deepEqual((await changes()).map((s) => s.document_id), ['plan']);
  await core.call('page.restore', { holletId: ws, id: 'a', expectedRevision: 2 });
  await core.call('page.restore', { holletId: ws, id: 'b', expectedRevision: 2 });
  assert.deepEqual(await changes(), []);
  await refused(core.call('sources.changes', { holletId: '' }), /isn’t open/);
  await core.stop();
});
