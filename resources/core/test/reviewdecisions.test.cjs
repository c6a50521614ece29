'use strict';
// Marks and decisions on proposals: what a review applies to the page, what it refuses, and the
// test settings that make a request fail or wait.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startCore, tempDir, stopAll, refused, EXTRACTOR, skipWithoutHelpers } = require('./core-process.cjs');
const { pdfBytes } = require('./pdf-fixture.cjs');

test.after(stopAll);

const lines = (...list) => list.join('\n');

// A core with one workspace holding the page "Plan" with `body`; test methods on.
async function withPlan(body, settings = {}) {
  const root = tempDir();
  const data = path.join(root, 'data');
  const folder = path.join(root, 'Notes');
  fs.mkdirSync(folder);
  fs.mkdirSync(path.join(data, 'core'), { recursive: true });
  const settingsFile = path.join(data, 'core', 'standin-test.json');
  const setSettings = (more) => fs.writeFileSync(settingsFile, JSON.stringify({ testMethods: true, watchIntervalMs: 60000, ...more }));
  setSettings(settings);
  const core = startCore(data);
  const { id: ws } = await core.call('hollet.open', { path: folder });
  const { id: page } = await core.call('page.create', { holletId: ws, parentId: null, title: 'Plan', body });
  const read = () => core.call('page.read', { holletId: ws, id: page });
  const item = (id) => core.call('review.read', { holletId: ws, id, threeWay: true });
  const propose = async (submitted, more = {}) => (await core.call('standin.proposeEdit', { holletId: ws, pageId: page, body: submitted, actorName: 'Agent Ada', ...more })).id;
  const mark = (id, plan, index, choice, more = {}) =>
    core.call('review.markEdit', { holletId: ws, id, key: plan.key, index, previous: plan.choices[index], choice, ...(plan.stateKey ? { stateKey: plan.stateKey } : {}), ...more });
  const decide = (proposal, accept, note, choices, more = {}) => {
    const params = { holletId: ws, id: proposal.id, accept, note, reviewRevision: proposal.review_revision, ...more };
    if (choices) params.editReview = { key: proposal.edits.key, choices, ...(proposal.edits.stateKey ? { stateKey: proposal.edits.stateKey } : {}) };
    return core.call('review.decide', params);
  };
  const history = () => core.call('page.history', { holletId: ws, id: page, offset: 0 });
  const file = () => fs.readFileSync(path.join(folder, 'Plan.md'), 'utf8');
  return { core, ws, page, folder, read, item, propose, mark, decide, history, file, setSettings };
}

const PLAN = lines('Goals', 'Ship the beta', 'Budget: 10', 'Risks', 'Hiring is slow', 'Notes', 'Timeline: May');
const SUBMITTED = lines('Goals', 'Ship the beta in June', 'Budget: 10', 'Risks', 'Hiring is slow', 'Vendors may slip', 'Notes', 'Timeline: June');

test('the review road: three edits marked one by one, two accepted, the page saved with its reason', async () => {
  const t = await withPlan(PLAN);
  const before = await t.read();
  const id = await t.propose(SUBMITTED);
  let proposal = await t.item(id);
  assert.equal(proposal.state, 'pending');
  assert.equal(proposal.edits.stateKey, undefined);
  assert.deepEqual(
    proposal.edits.ranges,
    [
      { oldStart: 1, oldEnd: 2, newStart: 1, newEnd: 2 },
      { oldStart: 5, oldEnd: 5, newStart: 5, newEnd: 6 },
      { oldStart: 6, oldEnd: 7, newStart: 7, newEnd: 8 },
    ],
  );
  assert.deepEqual(proposal.edits.choices, [null, null, null]);

  let plan = proposal.edits;
  for (const [index, choice] of [[0, true], [1, false], [2, true]]) {
    const events = t.core.events;
    plan = await t.mark(id, plan, index, choice);
    assert.equal(t.core.events, events + 1, 'a mark is announced');
  }
  assert.deepEqual(plan.choices, [true, false, true]);
  proposal = await t.item(id);
  assert.deepEqual(proposal.edits, plan);
  assert.equal(proposal.review_revision, 1, 'marks keep the review revision');
  assert.equal((await t.read()).body, PLAN, 'marks leave the page');

  const events = t.core.events;
  await t.decide(proposal, true, 'two of three', [true, false, true]);
  assert.equal(t.core.events, events + 1, 'one event');
  const after = await t.read();
  const expected = lines('Goals', 'Ship the beta in June', 'Budget: 10', 'Risks', 'Hiring is slow', 'Notes', 'Timeline: June');
  assert.equal(after.body, expected);
  assert.equal(after.revision, before.revision + 1);
  assert.equal(t.file(), expected);
  const [newest] = await t.history();
  assert.deepEqual([newest.reason, newest.revision, newest.body], ['Accepted 2 of 3 edits from Agent Ada — two of three', after.revision, expected]);
  const decided = await t.item(id);
  assert.deepEqual([decided.state, decided.decision_kind, decided.decision_note], ['applied', 'partial', 'two of three']);
  await refused(t.decide(decided, true, '', [true, false, true]), /already decided/);
  await refused(t.mark(id, decided.edits, 0, false), /already decided/);
  await t.core.stop();
});

test('whole acceptance, header ranges, sources and rejection', async () => {
  const t = await withPlan('a\nb');
  const { id: source } = await t.core.call('page.create', { holletId: t.ws, parentId: null, title: 'Paper' });
  const side = (title, body, sources) => JSON.stringify({ title, body, sources });
  const put = async (id, after, edits) => {
    const page = await t.read();
    const proposal = {
      id, kind: 'content', state: 'pending', actor_name: 'Agent Bo', created_at: '2026-01-01T00:00:00.000Z', decision_note: '',
      target_id: t.page, before_json: side(page.title, page.body, []), after_json: after, review_revision: 1,
    };
    if (edits) proposal.edits = edits;
    await t.core.call('standin.putProposal', { holletId: t.ws, proposal });
    return t.item(id);
  };
  // Without an edit review everything is taken, the title and sources too.
  let proposal = await put('whole', side('Plan B', 'a\nB', [source]));
  await t.decide(proposal, true, '  ');
  let page = await t.read();
  assert.equal(page.body, 'a\nB');
  assert.equal(page.title, 'Plan B');
  assert.deepEqual((await t.core.call('sources.status', { holletId: t.ws, id: t.page })).sources.map((s) => s.document_id), [source]);
  assert.equal((await t.history())[0].reason, 'Accepted the changes from Agent Bo', 'a blank note is left out');
  assert.equal((await t.item('whole')).decision_kind, 'human');

  // An edit review that skips a range keeps the page's title and sources.
  const plan = { key: 'k2', ranges: [{ oldStart: 0, oldEnd: 0, newStart: 0, newEnd: 0, header: true }, { oldStart: 1, oldEnd: 2, newStart: 1, newEnd: 2 }], choices: [false, true] };
  await t.core.call('workflow.apply', { holletId: t.ws, change: { kind: 'sources', document_id: t.page, expected_revision: page.revision, source_ids: [], reason: 'Sources selected by owner' } });
  proposal = await put('partial', side('Plan C', 'a\nC', [source]), plan);
  await t.decide(proposal, true, 'no title', [false, true]);
  page = await t.read();
  assert.deepEqual([page.title, page.body], ['Plan B', 'a\nC']);
  assert.deepEqual((await t.core.call('sources.status', { holletId: t.ws, id: t.page })).sources, []);
  assert.equal((await t.history())[0].reason, 'Accepted 1 of 2 edits from Agent Bo — no title');

  // Every range accepted through the review: the title and the sources come along.
  proposal = await put('all', side('Plan D', 'a\nD', [source]), { ...plan, key: 'k3', choices: [true, true] });
  await t.decide(proposal, true, '', [true, true]);
  page = await t.read();
  assert.deepEqual([page.title, page.body], ['Plan D', 'a\nD']);
  assert.deepEqual((await t.core.call('sources.status', { holletId: t.ws, id: t.page })).sources.map((s) => s.document_id), [source]);
  assert.equal((await t.item('all')).decision_kind, 'human');

  // Rejecting leaves the page as it is.
  proposal = await put('rejected', side('Plan E', 'x', []));
  const revision = page.revision;
  await t.decide(proposal, false, 'not now');
  assert.equal((await t.read()).revision, revision);
  const rejected = await t.item('rejected');
  assert.deepEqual([rejected.state, rejected.decision_kind, rejected.decision_note], ['rejected', 'human', 'not now']);
  await t.core.stop();
});

test('every refused mark and decision leaves plan and page as they were', async () => {
  const t = await withPlan(PLAN);
  const id = await t.propose(SUBMITTED);
  let proposal = await t.item(id);
  const plan = proposal.edits;
  const page = await t.read();
  const marks = [
    [{ key: 'other' }, /This proposal changed\. Review it again\./],
    [{ stateKey: 'other' }, /This proposal changed\. Review it again\./],
    [{ index: 3 }, /isn’t part of the proposal/],
    [{ index: -1 }, /isn’t part of the proposal/],
    [{ previous: true }, /This edit changed\. Review it again\./],
    [{ placement: { start: 0, end: 8 } }, /isn’t on the current page/],
    [{ placement: { start: 2, end: 1 } }, /isn’t on the current page/],
    [{ id: 'nothing' }, /no longer in the inbox/],
  ];
  for (const [more, pattern] of marks) await refused(t.mark(id, plan, 0, true, more), pattern);

  const decisions = [
    [{ reviewRevision: 2 }, null, /This proposal changed\. Review it again\./],
    [{ editReview: { key: 'other', choices: [true, true, true] } }, null, /This proposal changed/],
    [{}, [true, true], /Every edit needs a decision before the review can finish\./],
    [{ editReview: { key: plan.key, choices: [true, null, true] } }, null, /Every edit needs a decision/],
    [{}, [true, true, true], /This edit changed\. Review it again\./],
    [{ accept: 'yes' }, null, /accept or reject/],
  ];
  for (const [more, choices, pattern] of decisions) await refused(t.decide(proposal, true, '', choices, more), pattern);

  proposal = await t.item(id);
  assert.deepEqual(proposal.edits, plan);
  assert.equal(proposal.state, 'pending');
  const now = await t.read();
  assert.deepEqual([now.body, now.revision], [page.body, page.revision]);

  // A trashed page can't take the change; restored, it can.
  await t.core.call('page.trash', { holletId: t.ws, id: t.page, expectedRevision: now.revision });
  await refused(t.decide(proposal, true, ''), /in the trash/);
  await t.core.call('page.restore', { holletId: t.ws, id: t.page, expectedRevision: now.revision + 1 });
  assert.equal((await t.item(id)).state, 'pending');
  await t.core.stop();
});

test('a page edited between marks and the decision: refused, then re-based on the next read', async () => {
  const t = await withPlan(PLAN);
  const id = await t.propose(SUBMITTED);
  let proposal = await t.item(id);
  const plan = await t.mark(id, proposal.edits, 0, true);
  const page = await t.read();
  const edited = PLAN.replace('Timeline: May', 'Timeline: July');
  await t.core.call('page.update', { holletId: t.ws, id: t.page, expectedRevision: page.revision, body: edited });

  const events = t.core.events;
  await refused(t.decide({ ...proposal, edits: plan }, true, '', [true, true, true]), /This proposal changed\. Review it again\./);
  assert.equal((await t.read()).body, edited);
  proposal = await t.item(id);
  assert.ok(t.core.events > events, 're-basing is announced');
  assert.equal(proposal.review_revision, 2);
  assert.notEqual(proposal.edits.key, plan.key);
  assert.deepEqual(proposal.edits.choices, [null, null, null]);
  assert.equal(JSON.parse(proposal.before_json).body, edited);
  assert.deepEqual(proposal.edits.ranges.map((r) => [r.oldStart, r.oldEnd]), [[1, 2], [5, 5], [6, 7]]);
  // Listed and read again, it stays as it is now.
  const listed = await t.core.call('review.list', { holletId: t.ws, state: 'pending', kind: 'all', offset: 0 });
  assert.equal(listed[0].review_revision, 2);
  assert.deepEqual((await t.item(id)).edits, proposal.edits);

  // The page made equal to the submitted text: nothing left to do.
  await t.core.call('page.update', { holletId: t.ws, id: t.page, expectedRevision: page.revision + 1, body: SUBMITTED });
  const listedAgain = await t.core.call('review.list', { holletId: t.ws, state: 'pending', kind: 'all', offset: 0 });
  assert.deepEqual([listedAgain[0].review_status, listedAgain[0].review_message, listedAgain[0].review_revision], ['already_applied', 'This change is already on the page.', 3]);
  assert.deepEqual((await t.item(id)).edits.ranges, []);
  await t.core.stop();
});

test('proposals given whole that no longer match their page are refused, never re-based', async () => {
  const t = await withPlan('a\nb');
  const proposal = {
    id: 'given', kind: 'content', state: 'pending', actor_name: 'Agent Bo', created_at: '2026-01-01T00:00:00.000Z', decision_note: '',
    target_id: t.page, before_json: JSON.stringify({ title: 'Plan', body: 'a\nold' }), after_json: JSON.stringify({ title: 'Plan', body: 'a\nnew' }),
    edits: { key: 'k', ranges: [{ oldStart: 1, oldEnd: 2, newStart: 1, newEnd: 2 }], choices: [true] }, review_revision: 4,
  };
  await t.core.call('standin.putProposal', { holletId: t.ws, proposal });
  const read = await t.item('given');
  assert.deepEqual([read.before_json, read.review_revision, read.edits], [proposal.before_json, 4, proposal.edits]);
  await refused(t.decide(read, true, '', [true]), /This proposal changed\. Review it again\./);
  assert.equal((await t.read()).body, 'a\nb');
  // It can still be turned down.
  await t.decide(read, false, '');
  assert.equal((await t.item('given')).state, 'rejected');
  await t.core.stop();
});

test('"fail" refuses a method before any change and "delayMs" holds it, both read again as they change', async () => {
  const t = await withPlan(PLAN);
  const id = await t.propose(SUBMITTED);
  const proposal = await t.item(id);
  t.setSettings({ fail: { 'review.decide': 'The core is resting. Try again later.' } });
  await refused(t.decide(proposal, true, ''), /^The core is resting\. Try again later\.$/);
  assert.equal((await t.item(id)).state, 'pending');
  assert.equal((await t.read()).body, PLAN);

  t.setSettings({ delayMs: { 'page.read': 400 } });
  const started = Date.now();
  await t.read();
  assert.ok(Date.now() - started >= 350, 'the read waited');
  t.setSettings({});
  await t.decide(proposal, true, '');
  assert.equal((await t.read()).body, SUBMITTED);
  await t.core.stop();
});

test('a three-way review: an edit made on an older revision lands around what changed since', async () => {
  const first = lines('Goals', 'Ship the beta', 'Scope', 'Budget: 10', 'Risks', 'Old plan', 'Timeline: May');
  const t = await withPlan(first);
  const base = await t.read();
  const now = lines('Goals', 'Ship the beta', 'Scope', 'Budget: 12', 'Risks', 'Timeline: May');
  await t.core.call('page.update', { holletId: t.ws, id: t.page, expectedRevision: base.revision, body: now });
  const submitted = lines('Goals', 'Ship the beta in June', 'Scope', 'Budget: 15', 'Risks', 'New plan', 'Timeline: May');
  const id = await t.propose(submitted, { baseRevision: base.revision });
  let proposal = await t.item(id);
  assert.equal(JSON.parse(proposal.original_json).body, first);
  assert.equal(JSON.parse(proposal.before_json).body, now);
  assert.equal(proposal.review_status, undefined);
  const plan = proposal.edits;
  assert.ok(plan.stateKey);
  assert.deepEqual(plan.ranges, [
    { oldStart: 1, oldEnd: 2, newStart: 1, newEnd: 2, originalStart: 1, originalEnd: 2 },
    { oldStart: 3, oldEnd: 4, newStart: 3, newEnd: 4, originalStart: 3, originalEnd: 4, conflict: true },
    { oldStart: 5, oldEnd: 5, newStart: 5, newEnd: 6, originalStart: 5, originalEnd: 6, needsPlacement: true },
  ]);
  // Without the state key, or accepting the unplaced edit without a location, nothing is marked.
  const { stateKey: _s, ...withoutState } = plan;
  await refused(t.mark(id, withoutState, 0, true), /This proposal changed/);
  await refused(t.mark(id, plan, 2, true), /^Choose where this edit belongs on the current page\.$/);

  let marked = await t.mark(id, plan, 0, true);
  marked = await t.mark(id, marked, 1, false);
  // A location over another accepted edit is refused when the review finishes.
  marked = await t.mark(id, marked, 2, true, { placement: { start: 1, end: 2 } });
  await refused(t.decide({ ...proposal, edits: marked }, true, '', [true, false, true]), /^Two accepted edits overlap on the page\. Choose another location for one of them\.$/);
  assert.equal((await t.read()).body, now);
  marked = await t.mark(id, marked, 2, true, { placement: { start: 5, end: 5 } });
  assert.deepEqual(marked.choices, [true, false, true]);
  assert.deepEqual(marked.ranges[2].placement, { start: 5, end: 5 });
  assert.equal(marked.stateKey, plan.stateKey);
  // A stored placement stands for a later accept without one.
  marked = await t.mark(id, marked, 2, true);
  assert.deepEqual(marked.ranges[2].placement, { start: 5, end: 5 });

  proposal = await t.item(id);
  await t.decide(proposal, true, '', [true, false, true]);
  assert.equal((await t.read()).body, lines('Goals', 'Ship the beta in June', 'Scope', 'Budget: 12', 'Risks', 'New plan', 'Timeline: May'));
  assert.equal((await t.history())[0].reason, 'Accepted 2 of 3 edits from Agent Ada');
  const decided = await t.item(id);
  assert.deepEqual([decided.state, decided.decision_kind], ['applied', 'partial']);
  await t.core.stop();
});

test('created pages, moves, and kinds the core can’t apply', async () => {
  const t = await withPlan('text');
  const { id: folder } = await t.core.call('page.create', { holletId: t.ws, parentId: null, title: 'Projects' });
  const { id: first } = await t.core.call('page.create', { holletId: t.ws, parentId: folder, title: 'First' });
  const base = { state: 'pending', actor_name: 'Agent Bo', created_at: '2026-01-01T00:00:00.000Z', decision_note: '', review_revision: 1 };
  const put = async (proposal) => {
    await t.core.call('standin.putProposal', { holletId: t.ws, proposal: { ...base, ...proposal } });
    return t.item(proposal.id);
  };
  const nodes = async () => (await t.core.call('snapshot')).hollets.find((h) => h.id === t.ws).nodes;

  const create = await put({ id: 'create', kind: 'create', display_title: 'Meeting notes', after_json: JSON.stringify({ title: 'Meeting notes', parent_id: folder, body: 'Agenda\n- Budget' }) });
  await t.decide(create, true, 'ok');
  const made = (await nodes()).find((n) => n.title === 'Meeting notes');
  assert.equal(made.parent_id, folder);
  assert.equal((await t.core.call('page.read', { holletId: t.ws, id: made.id })).body, 'Agenda\n- Budget');
  const created = await t.item('create');
  assert.deepEqual([created.state, created.decision_kind, created.target_id], ['applied', 'human', made.id]);

  // A move from where the page no longer is is refused; from where it is, it lands after the sibling.
  const side = (parent) => JSON.stringify({ title: 'Plan', body: 'text', parent_id: parent });
  const stale = await put({ id: 'stale-move', kind: 'move', target_id: t.page, before_json: side(folder), after_json: JSON.stringify({ title: 'Plan', body: 'text', parent_id: folder, after_id: first }) });
  await refused(t.decide(stale, true, ''), /This proposal changed/);
  const move = await put({ id: 'move', kind: 'move', target_id: t.page, before_json: side(null), after_json: JSON.stringify({ title: 'Plan', body: 'text', parent_id: folder, after_id: first }) });
  const revision = (await t.read()).revision;
  await t.decide(move, true, '');
  const children = (await nodes()).filter((n) => n.parent_id === folder && n.deleted === 0).sort((a, b) => a.position - b.position);
  assert.deepEqual(children.map((n) => n.title), ['First', 'Plan', 'Meeting notes']);
  assert.equal((await t.read()).revision, revision + 1);
  assert.equal((await t.item('move')).state, 'applied');

  // Kinds this core can't apply change nothing when accepted, and can still be turned down.
  // (Source checks are applied: test/sourcecheck.test.cjs.)
  for (const kind of ['reorganize']) {
    const proposal = await put({ id: kind, kind, target_id: t.page, payload: JSON.stringify({ reason: 'r', references: [] }) });
    const events = t.core.events;
    await refused(t.decide(proposal, true, ''), /^Corvel’s core can’t apply this kind of change yet\.$/);
    assert.equal(t.core.events, events);
    assert.equal((await t.item(kind)).state, 'pending');
    await t.decide(proposal, false, 'no');
    assert.equal((await t.item(kind)).state, 'rejected');
  }
  await t.core.stop();
});

test('a document text in review: accepted it becomes the text, rejected it is discarded', { skip: skipWithoutHelpers }, async () => {
  const root = tempDir();
  const data = path.join(root, 'data');
  const workspace = path.join(root, 'Workspace');
  const papers = path.join(root, 'Papers');
  for (const dir of [workspace, papers, path.join(data, 'core')]) fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(papers, 'kept.pdf'), pdfBytes([['Kept text']]));
  fs.writeFileSync(path.join(papers, 'dropped.pdf'), pdfBytes([['Dropped text']]));
  fs.writeFileSync(path.join(data, 'core', 'standin-test.json'), JSON.stringify({ watchIntervalMs: 60000 }));
  const core = startCore(data, { extractor: EXTRACTOR });
  const { id: ws } = await core.call('hollet.open', { path: workspace });
  await core.call('processing.settings', { holletId: ws, settings: { mode: 'manual', processor: 'apple-basic', review: false } });
  await core.call('source.attach', { holletId: ws, parentId: null, path: papers, title: 'Papers' });
  const nodes = (await core.call('snapshot')).hollets.find((h) => h.id === ws).nodes;
  const ids = Object.fromEntries(nodes.filter((n) => n.relative_path).map((n) => [n.relative_path, n.id]));
  await core.call('processing.start', { holletId: ws, ids: Object.values(ids), processor: 'apple-basic', review: true });
  const rowOf = async (id) => (await core.call('processing.list', { holletId: ws, state: 'all' })).items.find((r) => r.id === id);
  const deadline = Date.now() + 30000;
  while (!(await Promise.all(Object.values(ids).map(rowOf))).every((r) => r.state === 'review')) {
    assert.ok(Date.now() < deadline, 'both texts reach review');
    await new Promise((resolve) => setTimeout(resolve, 30));
  }
  const body = async (id) => (await core.call('page.read', { holletId: ws, id })).body;
  for (const [file, accept, state, text] of [['kept.pdf', true, 'applied', /Kept text/], ['dropped.pdf', false, 'discarded', /^$/]]) {
    const row = await rowOf(ids[file]);
    const proposal = await core.call('review.read', { holletId: ws, id: row.proposal_id, threeWay: true });
    await core.call('review.decide', { holletId: ws, id: proposal.id, accept, note: 'n', reviewRevision: proposal.review_revision });
    assert.equal((await rowOf(ids[file])).state, state, file);
    assert.match(await body(ids[file]), text, file);
    const decided = await core.call('review.read', { holletId: ws, id: proposal.id });
    assert.deepEqual([decided.state, decided.decision_note], [accept ? 'applied' : 'rejected', 'n'], file);
  }
  await core.stop();
});
