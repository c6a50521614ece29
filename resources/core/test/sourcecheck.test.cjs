'use strict';
// A page's tracked sources between checks: their comparison ("sources.compare"), the owner's
// check ("workflow.apply" of kind "source_check") and an agent's check decided in the inbox.

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { startCore, tempDir, seedWorkspace, stopAll, refused } = require('./core-process.cjs');

test.after(stopAll);

const hash = (text) => crypto.createHash('sha256').update(text).digest('hex');
const node = (id, title, fields = {}) => ({ id, title, kind: 'page', position: 1, revision: 1, deleted: 0, status: 'ready', error: '', body: '', ...fields });
const version = (id, revision, body, extra = {}) => ({ document_id: id, revision, ...extra, content_hash: hash(body) });

// Page A (tracking nothing yet), page B and source C; `proposals` as proposal files.
function setup({ historyLimit = null, nodes, proposals = [] } = {}) {
  const root = tempDir();
  const data = path.join(root, 'data');
  const folder = path.join(root, 'Notes');
  fs.mkdirSync(folder);
  const ws = seedWorkspace(data, {
    folder,
    historyLimit,
    nodes: nodes ?? [
      node('a', 'A', { body: 'Alpha' }),
      node('b', 'B', { body: 'B one', position: 2 }),
      node('c', 'C', { kind: 'source', body: 'C text', position: 3, source_revision: 'sr-c' }),
    ],
  });
  const dir = path.join(data, 'core', 'workspaces', ws, 'proposals');
  fs.mkdirSync(dir, { recursive: true });
  for (const p of proposals) fs.writeFileSync(path.join(dir, `${p.id}.json`), JSON.stringify(p));
  return { data, ws };
}

// A core where A tracks B and C, and B was then saved as "B two" and "B three".
async function trackedAndEdited(options) {
  const { data, ws } = setup(options);
  const core = startCore(data);
  await core.call('workflow.apply', { holletId: ws, change: { kind: 'sources', document_id: 'a', expected_revision: 1, source_ids: ['b', 'c'] } });
  assert.deepEqual(await core.call('sources.changes', { holletId: ws }), [], 'chosen sources start checked');
  await core.call('page.update', { holletId: ws, id: 'b', expectedRevision: 1, body: 'B two' });
  await core.call('page.update', { holletId: ws, id: 'b', expectedRevision: 2, body: 'B three' });
  return { core, ws };
}

const checkProposal = (id, references, fields = {}) => ({
  id,
  kind: 'source_check',
  state: 'pending',
  actor_name: 'Agent Ada',
  created_at: '2025-01-01T00:00:00.000Z',
  decision_note: '',
  target_id: 'a',
  payload: JSON.stringify({ reason: 'Checked.', references }),
  ...fields,
});

test('compare: the kept text of the last check against the current or the assessed version', async () => {
  const { core, ws } = await trackedAndEdited({
    proposals: [checkProposal('p-older', [version('b', 2, 'B two')]), checkProposal('p-none', [])],
  });
  const compare = (params) => core.call('sources.compare', { holletId: ws, id: 'a', ...params });

  assert.deepEqual(await compare({ sourceId: 'b' }), {
    document_id: 'b',
    title: 'B',
    kind: 'page',
    baseline_known: true,
    before: version('b', 1, 'B one'),
    before_body: 'B one',
    after: version('b', 3, 'B three'),
    after_body: 'B three',
  });
  const source = await compare({ sourceId: 'c' });
  assert.equal(source.kind, 'source');
  assert.deepEqual(source.after, version('c', 1, 'C text', { source_revision: 'sr-c' }));
  assert.equal(source.before_body, source.after_body);

  // An older assessed version comes from history; a proposal without it gives no after side.
  const older = await compare({ sourceId: 'b', proposalId: 'p-older' });
  assert.deepEqual([older.after, older.after_body], [version('b', 2, 'B two'), 'B two']);
  const none = await compare({ sourceId: 'b', proposalId: 'p-none' });
  assert.deepEqual([none.after, none.after_body, none.before_body], [undefined, undefined, 'B one']);

  for (const [params, pattern] of [
    [{ sourceId: 'a' }, /doesn’t track that source/],
    [{ sourceId: 'nothing' }, /doesn’t track that source/],
    [{ id: 'nothing', sourceId: 'b' }, /no longer in the workspace/],
    [{ sourceId: 'b', proposalId: 'p-unknown' }, /no longer in the inbox/],
  ]) {
    await refused(compare(params), pattern);
  }
  await core.stop();
});

test('compare: a version that history no longer holds has no text; the baseline keeps its own', async () => {
  const { core, ws } = await trackedAndEdited({ historyLimit: 1, proposals: [checkProposal('p-older', [version('b', 2, 'B two')])] });
  const older = await core.call('sources.compare', { holletId: ws, id: 'a', sourceId: 'b', proposalId: 'p-older' });
  assert.deepEqual(older.after, version('b', 2, 'B two'));
  assert.equal('after_body' in older, false);
  assert.equal(older.before_body, 'B one');

  // A page tracking a source from before versions were kept knows no baseline.
  const legacy = setup({ nodes: [node('a', 'A', { sources: [{ document_id: 'b', title: 'B' }] }), node('b', 'B', { body: 'x' })] });
  const second = startCore(legacy.data);
  const reply = await second.call('sources.compare', { holletId: legacy.ws, id: 'a', sourceId: 'b' });
  assert.deepEqual([reply.baseline_known, reply.before, reply.after_body], [false, undefined, 'x']);
  await Promise.all([core.stop(), second.stop()]);
});

test('the owner’s check: refusals change nothing; a check records every current version', async () => {
  const { core, ws } = await trackedAndEdited();
  const status = () => core.call('sources.status', { holletId: ws, id: 'a' });
  const before = await status();
  assert.equal(before.status, 'changed');
  assert.deepEqual(before.sources.map((s) => s.status), ['changed', 'checked']);
  const current = before.sources.map((s) => s.current);
  const apply = (change) =>
    core.call('workflow.apply', { holletId: ws, change: { kind: 'source_check', document_id: 'a', expected_revision: before.revision, references: current, reason: ' fine ', ...change } });

  for (const [change, pattern] of [
    [{ expected_revision: before.revision - 1 }, /^This page changed\. Refresh and try again\.$/],
    [{ references: [] }, /^A source changed again\. Refresh the assessment and try again\.$/],
    [{ references: [current[1], current[0]] }, /A source changed again/],
    [{ references: [before.sources[0].baseline, current[1]] }, /A source changed again/],
    [{ references: 'all' }, /aren’t a list of source versions/],
    [{ references: [{ document_id: 'b' }, current[1]] }, /aren’t a list of source versions/],
    [{ reason: 7 }, /isn’t text/],
    [{ document_id: 'nothing' }, null],
  ]) {
    await refused(apply(change), pattern);
  }
  assert.deepEqual(await status(), before, 'a refused check changes nothing');

  const events = core.events;
  // Extra keys of a version are not part of it.
  assert.deepEqual(await apply({ references: current.map((e) => ({ ...e, note: 'x' })) }), {});
  assert.ok(core.events > events);
  const after = await status();
  assert.deepEqual([after.revision, after.status], [before.revision, 'checked']);
  for (const [i, s] of after.sources.entries()) {
    assert.deepEqual([s.status, s.baseline, s.checked_by], ['checked', current[i], 'owner']);
    assert.match(s.checked_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  }
  assert.deepEqual(await core.call('sources.changes', { holletId: ws }), []);
  const page = (await core.call('page.read', { holletId: ws, id: 'a' }));
  assert.equal(page.body ?? page.document?.body, 'Alpha');
  // The next comparison starts from the text just checked.
  const compared = await core.call('sources.compare', { holletId: ws, id: 'a', sourceId: 'b' });
  assert.deepEqual([compared.before_body, compared.after_body], ['B three', 'B three']);
  await core.stop();
});

test('a decided source check: accepted records its references by its actor; rejected changes no baseline', async () => {
  const checkedAtOne = { document_id: 'b', title: 'B', baseline: version('b', 1, 'B one'), baseline_body: 'B one' };
  const nodes = [node('a', 'A', { body: 'Alpha', sources: [checkedAtOne] }), node('b', 'B', { revision: 2, body: 'B two' })];
  const assessed = [version('b', 2, 'B two')];
  const { data, ws } = setup({
    nodes,
    proposals: [
      checkProposal('p-reject', assessed),
      checkProposal('p-stale', [version('b', 1, 'B one')]),
      checkProposal('p-accept', assessed, { actor_name: 'Agent Bo' }),
    ],
  });
  const core = startCore(data);
  const status = async () => (await core.call('sources.status', { holletId: ws, id: 'a' })).sources[0];
  const decide = (id, accept) => core.call('review.decide', { holletId: ws, id, accept, note: '' });

  await decide('p-reject', false);
  assert.deepEqual([(await status()).status, (await status()).baseline], ['changed', checkedAtOne.baseline]);
  await refused(decide('p-stale', true), /A source changed again/);
  assert.equal((await core.call('review.read', { holletId: ws, id: 'p-stale', threeWay: true })).state, 'pending');

  await decide('p-accept', true);
  const s = await status();
  assert.deepEqual([s.status, s.baseline, s.checked_by], ['checked', assessed[0], 'Agent Bo']);
  assert.equal((await core.call('review.read', { holletId: ws, id: 'p-accept', threeWay: true })).state, 'applied');
  assert.deepEqual(await core.call('sources.changes', { holletId: ws }), []);
  await core.stop();
});
