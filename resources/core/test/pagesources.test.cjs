'use strict';
// A page's further properties, its chosen sources and the documents offered for them.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startCore, tempDir, CoreError, seedWorkspace, stopAll } = require('./core-process.cjs');

test.after(stopAll);

const EMPTY_HASH = require('node:crypto').createHash('sha256').update('').digest('hex');

const node = (id, title, fields = {}) => ({
  id,
  title,
  kind: 'page',
  position: 1,
  revision: 1,
  deleted: 0,
  status: 'ready',
  error: '',
  body: '',
  ...fields,
});

// Plan/{Beta, Gamma (trashed)/{Beta gone}}, Folder/{Beta source (missing)/{its notes},
// Docs}, Trashed, Zeta.
function setup({ pageSize } = {}) {
  const root = tempDir();
  const data = path.join(root, 'data');
  const folder = path.join(root, 'Notes');
  fs.mkdirSync(folder);
  const ws = seedWorkspace(data, {
    folder,
    nodes: [
      node('plan', 'Plan', {
        revision: 3,
        properties_error: 'The front matter of this page can’t be read.',
        other_properties: [{ key: 'status', value: 'draft' }, { key: 'owner', value: 'Ann' }, { key: 7 }],
      }),
      node('beta', 'Beta', { parent_id: 'plan' }),
      node('gamma', 'Gamma', { parent_id: 'plan', position: 2, deleted: 1 }),
      node('gone', 'Beta gone', { parent_id: 'gamma', deleted: 1 }),
      node('folder', 'Folder', { kind: 'folder', position: 2 }),
      node('src', 'Beta source', { kind: 'source', parent_id: 'folder', status: 'missing' }),
      node('notes', 'Notes on Beta source', { kind: 'note', parent_id: 'src', source_id: 'src' }),
      node('docs', 'Docs', { kind: 'folder', parent_id: 'folder', position: 2 }),
      node('trashed', 'Trashed', { position: 3, deleted: 1 }),
      node('zeta', 'Zeta', { position: 4 }),
    ],
  });
  if (pageSize) {
    fs.writeFileSync(path.join(data, 'core', 'standin-test.json'), JSON.stringify({ candidatesPageSize: pageSize }));
  }
  return { data, ws };
}

async function refused(promise, pattern) {
  await assert.rejects(promise, (error) => {
    assert.ok(error instanceof CoreError, `expected an error reply, got ${error}`);
    assert.match(error.message, pattern);
    return true;
  });
}

const brief = (reply) => reply.items.map((i) => [i.title, i.kind, i.status, i.hasChildren]);

test('candidates: the live children of a folder, searches of its live subtree, pages of them', async () => {
  const { data, ws } = setup();
  const core = startCore(data);
  const ask = (parentId, query, offset = 0) => core.call('sources.candidates', { holletId: ws, id: 'plan', query, parentId, offset });
  const cases = [
    ['root listing', null, '', [['Plan', 'page', 'ready', true], ['Folder', 'folder', 'ready', true], ['Zeta', 'page', 'ready', false]]],
    ['a page', 'plan', '', [['Beta', 'page', 'ready', false]]],
    ['a folder, its source with its notes', 'folder', '', [['Beta source', 'source', 'missing', true], ['Docs', 'folder', 'ready', false]]],
    ['under a source, its notes', 'src', '', [['Notes on Beta source', 'note', 'ready', false]]],
    ['a query, trimmed and in any case, over the whole workspace', null, ' BET ', [['Beta', 'page', 'ready', false], ['Beta source', 'source', 'missing', true], ['Notes on Beta source', 'note', 'ready', false]]],
    ['a query below a page', 'plan', ' BET ', [['Beta', 'page', 'ready', false]]],
    ['a blank query lists', 'plan', '  ', [['Beta', 'page', 'ready', false]]],
    ['nothing found', null, 'trashed', []],
  ];
  for (const [name, parentId, query, expected] of cases) {
    const reply = await ask(parentId, query);
    assert.deepEqual(brief(reply), expected, name);
    assert.equal(reply.next_offset, undefined, name);
  }
  await refused(ask('gamma', ''), /no longer in the workspace/);
  await refused(ask('nowhere', ''), /no longer in the workspace/);
  await refused(core.call('sources.candidates', { holletId: '', id: 'plan', query: '', parentId: null, offset: 0 }), /isn’t open/);
  await refused(ask(null, '', -1), /isn’t valid/);
  await core.stop();
});

test('candidates come in pages of the configured size', async () => {
  const { data, ws } = setup({ pageSize: 2 });
  const core = startCore(data);
  const ask = (query, offset) => core.call('sources.candidates', { holletId: ws, id: 'plan', query, parentId: null, offset });
  const first = await ask('', 0);
  assert.deepEqual(first.items.map((i) => i.title), ['Plan', 'Folder']);
  assert.equal(first.next_offset, 2);
  const second = await ask('', 2);
  assert.deepEqual(second.items.map((i) => i.title), ['Zeta']);
  assert.equal(second.next_offset, undefined);
  const search = await ask('e', 0);
  assert.deepEqual(search.items.map((i) => i.title), ['Beta', 'Beta source']);
  assert.equal(search.next_offset, 2);
  await core.stop();
});

test('details: the page’s properties error and its further properties in stored order', async () => {
  const { data, ws } = setup();
  const core = startCore(data);
  assert.deepEqual(await core.call('properties.details', { holletId: ws, id: 'plan' }), {
    error: 'The front matter of this page can’t be read.',
    other: [{ key: 'status', value: 'draft' }, { key: 'owner', value: 'Ann' }],
  });
  assert.deepEqual(await core.call('properties.details', { holletId: ws, id: 'beta' }), { error: null, other: [] });
  await refused(core.call('properties.details', { holletId: '', id: 'plan' }), /isn’t open/);
  await refused(core.call('properties.details', { holletId: ws, id: 'nothing' }), /no longer in the workspace/);
  await core.stop();
});

test('saving sources: checked, stored with a new revision and history, and read back', async () => {
  const { data, ws } = setup();
  let core = startCore(data);
  const status = () => core.call('sources.status', { holletId: ws, id: 'plan' });
  const apply = (change) =>
    core.call('workflow.apply', {
      holletId: ws,
      change: { kind: 'sources', document_id: 'plan', expected_revision: 3, reason: 'Sources selected by owner', ...change },
    });
  assert.equal(await core.call('sources.status', { holletId: ws, id: 'nothing' }), null);
  assert.deepEqual(await status(), { document_id: 'plan', revision: 3, title: 'Plan', status: 'checked', sources: [] });

  const refusals = [
    [{ expected_revision: 2, source_ids: ['beta'] }, /^The page changed\. Reopen Sources and try again\.$/],
    [{ source_ids: ['nothing'] }, /no longer in this workspace/],
    [{ source_ids: ['plan'] }, /its own source/],
    [{ source_ids: ['docs'] }, /Only pages, notes and source documents/],
    [{ source_ids: 'beta' }, /aren’t a list/],
    [{ document_id: 'src', expected_revision: 1, source_ids: [] }, /Only pages and notes/],
  ];
  for (const [change, pattern] of refusals) await refused(apply(change), pattern);
  assert.equal((await status()).revision, 3, 'a refused change changes nothing');

  const events = core.events;
  assert.deepEqual(await apply({ source_ids: ['src', 'beta', 'gamma', 'notes', 'beta'] }), {});
  assert.ok(core.events > events);
  // A chosen source starts checked at the version it has when it is chosen.
  const version = (id, revision = 1) => ({ document_id: id, revision, content_hash: EMPTY_HASH });
  const checked = (id, title) => ({ document_id: id, title, status: 'checked', current: version(id), baseline: version(id) });
  const expected = {
    document_id: 'plan',
    revision: 4,
    title: 'Plan',
    status: 'changed',
    sources: [
      checked('src', 'Beta source'),
      checked('beta', 'Beta'),
      // A trashed source needs attention.
      { document_id: 'gamma', title: 'Gamma', status: 'missing' },
      checked('notes', 'Notes on Beta source'),
    ],
  };
  assert.deepEqual(await status(), expected);
  const snapshot = await core.call('snapshot');
  assert.equal(snapshot.hollets[0].nodes.find((n) => n.id === 'plan').revision, 4);
  const [latest] = await core.call('page.history', { holletId: ws, id: 'plan', offset: 0 });
  assert.deepEqual([latest.revision, latest.reason], [4, 'Sources selected by owner']);
  await refused(apply({ source_ids: [] }), /The page changed/);

  // A renamed source shows its new title and version; the set and its checks survive a restart.
  await core.call('page.update', { holletId: ws, id: 'beta', expectedRevision: 1, title: 'Beta two' });
  await core.stop();
  core = startCore(data);
  const renamed = (await core.call('snapshot')).hollets[0].nodes.find((n) => n.id === 'beta').revision;
  expected.sources[1] = { ...expected.sources[1], title: 'Beta two', status: 'changed', current: version('beta', renamed) };
  assert.deepEqual(await status(), expected);
  // Choosing the set again keeps each source's last check.
  await apply({ expected_revision: 4, source_ids: ['beta'] });
  assert.deepEqual((await status()).sources, [expected.sources[1]]);
  await core.stop();
});
