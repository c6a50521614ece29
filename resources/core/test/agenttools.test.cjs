'use strict';
// The agents' tools driven by the official MCP client, over the launcher's stdio and over HTTP:
// which tools each permission lists, what each does or refuses, review on and off, the inbox rows
// and the audit records they leave.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startCore, tempDir, seedWorkspace, stopAll } = require('./core-process.cjs');
const { openEndpoint, connections, McpError, TRANSPORTS } = require('./mcp-client.cjs');

test.after(stopAll);

const node = (id, title, fields = {}) => ({ id, title, kind: 'page', parent_id: null, position: 1, revision: 1, deleted: 0, status: 'ready', error: '', body: '', ...fields });

// Plan and Ref at the top, Projects with its child Alpha; Claim cites Ref.
const NODES = [
  node('plan', 'Plan', { body: 'Budget for the year.\nThe budget grows.', position: 1 }),
  node('projects', 'Projects', { position: 2 }),
  node('alpha', 'Alpha', { parent_id: 'projects', body: 'Alpha budget notes', position: 1 }),
  node('ref', 'Ref', { body: 'The reference text.', position: 3 }),
  node('claim', 'Claim', { body: 'As Ref says.', position: 4, sources: [{ document_id: 'ref', title: 'Ref' }] }),
];

const BASE = { write: false, original: false, rights: [], reviewContent: false, reviewSources: false, process: false, reviewProcessing: false, branchRoots: {} };

// One core with the workspace above, HTTP on a free port; `grant(name, fields)` makes a
// connection and gives a client over `over`.
async function setup(over) {
  const root = tempDir('corvel-agenttools-');
  const data = path.join(root, 'data');
  fs.mkdirSync(path.join(root, 'W'));
  const ws = seedWorkspace(data, { folder: path.join(root, 'W'), nodes: NODES });
  const core = startCore(data);
  const port = await openEndpoint(core, data);
  const { grant, close } = connections(core, over, { data, port, ws, base: BASE });
  const audit = async () => (await core.call('activity.list', { holletId: ws, offset: 0 })).filter((r) => r.actor_name !== 'You');
  const pending = async (kind = 'all') => core.call('review.list', { holletId: ws, state: 'pending', kind, offset: 0 });
  const read = (id) => core.call('page.read', { holletId: ws, id });
  const nodes = async () => (await core.call('snapshot')).hollets.find((h) => h.id === ws).nodes;
  return { core, ws, data, grant, close, audit, pending, read, nodes };
}

// The tool's JSON answer; a refusal fails the test with its sentence.
async function ok(client, name, args) {
  const reply = await client.callTool({ name, arguments: args });
  assert.ok(!reply.isError, `${name}: ${reply.content[0].text}`);
  return JSON.parse(reply.content[0].text);
}

// The refusal's one sentence.
async function refusal(client, name, args) {
  const reply = await client.callTool({ name, arguments: args });
  assert.equal(reply.isError, true, `${name} should be refused`);
  const { text } = reply.content[0];
  assert.match(text, /^[A-Z].*[.]$/u);
  return text;
}

const names = async (client) => (await client.listTools()).tools.map((t) => t.name).sort();

const READING = ['list_pages', 'read_page', 'search_pages'];
const sorted = (list) => [...list].sort();

for (const over of TRANSPORTS) {
  test(`over ${over}: each permission lists its tools, and a tool without its permission is refused`, async () => {
    const t = await setup(over);
    const cases = [
      ['nothing but reading', {}, READING],
      ['write', { write: true }, [...READING, 'edit_page', 'create_page', 'move_page', 'submit_source_check']],
      ['comments.read', { rights: ['comments.read'] }, [...READING, 'list_comments']],
      ['comments.write without comments.read', { rights: ['comments.write'] }, READING],
      ['comments', { rights: ['comments.read', 'comments.write'] }, [...READING, 'list_comments', 'add_comment', 'resolve_comment']],
      ['original', { original: true }, [...READING, 'list_documents', 'read_original']],
      ['process without original', { process: true }, READING],
      ['process', { original: true, process: true }, [...READING, 'list_documents', 'read_original', 'list_processing_jobs', 'submit_document_text']],
      ['inbox.read without a category', { rights: ['inbox.read', 'inbox.decide'] }, READING],
      ['inbox.read with a category', { rights: ['inbox.content', 'inbox.read'] }, [...READING, 'list_proposals']],
      ['inbox.decide', { rights: ['inbox.decide', 'inbox.read', 'inbox.source_check'] }, [...READING, 'list_proposals', 'decide_proposal']],
      ['a category without inbox.read', { rights: ['inbox.content', 'inbox.decide'] }, READING],
    ];
    for (const [label, fields, expected] of cases) {
      assert.deepEqual(await names(await t.grant(label, fields)), sorted(expected), label);
    }

    // A reader calling every other tool by name is refused, with the permission named.
    const reader = await t.grant('Reader');
    const calls = [
      ['create_page', { workspace_id: t.ws, title: 'X' }, /Allow edits to authored pages/],
      ['move_page', { workspace_id: t.ws, page_id: 'plan', revision: 1 }, /Allow edits to authored pages/],
      ['submit_source_check', { workspace_id: t.ws, page_id: 'claim', revision: 1, verdict: 'supported', notes: '', references: [] }, /Allow edits/],
      ['list_comments', { workspace_id: t.ws, page_id: 'plan' }, /Read document comments/],
      ['add_comment', { workspace_id: t.ws, page_id: 'plan', revision: 1, quote: 'Budget', text: 'Hm' }, /Add and resolve comments/],
      ['resolve_comment', { workspace_id: t.ws, page_id: 'plan', comment_id: 'c' }, /Add and resolve comments/],
      ['list_documents', { workspace_id: t.ws }, /original document access/],
      ['read_original', { workspace_id: t.ws, document_id: 'ref' }, /original document access/],
      ['list_processing_jobs', { workspace_id: t.ws }, /document processing/],
      ['submit_document_text', { workspace_id: t.ws, job_id: 'j', text: 'x' }, /document processing/],
      ['list_proposals', { workspace_id: t.ws }, /Access Inbox/],
      ['decide_proposal', { workspace_id: t.ws, proposal_id: 'p', accept: true }, /Accept or reject proposals/],
    ];
    for (const [name, args, pattern] of calls) assert.match(await refusal(reader, name, args), pattern, name);
    const refused = (await t.audit()).filter((r) => r.actor_name === 'Reader');
    assert.equal(refused.length, calls.length);
    assert.ok(refused.every((r) => r.outcome === 'refused'));
    assert.deepEqual(new Set(refused.map((r) => r.action)), new Set(['Created page', 'Moved page', 'Checked sources', 'Read comments', 'Added comment', 'Resolved comment', 'Listed documents', 'Read original', 'Listed processing jobs', 'Submitted document text', 'Listed proposals', 'Decided proposal']));

    // An unknown tool and arguments that don't fit the schema are JSON-RPC errors, not results.
    const writer = await t.grant('Writer', { write: true });
    for (const [name, args] of [
      ['no_such_tool', {}],
      ['create_page', { workspace_id: t.ws }],
      ['create_page', { workspace_id: t.ws, title: 7 }],
      ['move_page', { workspace_id: t.ws, page_id: 'plan', revision: '1' }],
      ['edit_page', { workspace_id: t.ws, page_id: 'plan', revision: 1, body: 5 }],
      ['submit_source_check', { workspace_id: t.ws, page_id: 'claim', revision: 1, verdict: 'maybe', notes: '', references: [] }],
    ]) {
      await assert.rejects(writer.callTool({ name, arguments: args }), (error) => error instanceof McpError && error.code === -32602, `${name} ${JSON.stringify(args)}`);
    }
    await t.close();
  });

  test(`over ${over}: search, create and move pages, directly and through the inbox`, async () => {
    const t = await setup(over);
    // Search stays within the branch a connection reaches.
    const branch = await t.grant('Branch', { branchRoots: { [t.ws]: ['projects'] } });
    assert.deepEqual((await ok(branch, 'search_pages', { query: 'budget' })).map((h) => h.id), ['alpha']);
    const whole = await t.grant('Whole');
    const found = await ok(whole, 'search_pages', { query: 'budget', workspace_id: t.ws });
    assert.deepEqual(found.map((h) => h.id).sort(), ['alpha', 'plan']);
    assert.ok(found.every((h) => h.workspace_id === t.ws && typeof h.snippet === 'string' && h.title));

    // Review off: the page is made, after the sibling named; a move applies at once.
    const writer = await t.grant('Writer', { write: true });
    const made = await ok(writer, 'create_page', { workspace_id: t.ws, title: 'Beta', body: 'Beta text', parent_id: 'projects', after_id: 'alpha' });
    assert.equal(made.status, 'saved');
    assert.deepEqual([(await t.read(made.page_id)).body, (await t.read(made.page_id)).parent_id], ['Beta text', 'projects']);
    const moved = await ok(writer, 'move_page', { workspace_id: t.ws, page_id: 'plan', revision: 1, parent_id: 'projects', after_id: 'alpha' });
    assert.equal(moved.status, 'saved');
    const children = (await t.nodes()).filter((n) => n.parent_id === 'projects' && n.deleted === 0).sort((a, b) => a.position - b.position);
    assert.deepEqual(children.map((n) => n.id), ['alpha', 'plan', made.page_id]);
    const refusals = [
      ['move_page', { workspace_id: t.ws, page_id: 'plan', revision: 1 }, /changed since you read it/],
      ['move_page', { workspace_id: t.ws, page_id: 'projects', revision: 1, parent_id: 'alpha' }, /inside itself/],
      ['create_page', { workspace_id: t.ws, title: 'X', after_id: 'alpha' }, /isn’t a page at that place/],
      ['create_page', { workspace_id: 'elsewhere', title: 'X' }, /doesn’t reach that workspace/],
    ];
    for (const [name, args, pattern] of refusals) assert.match(await refusal(writer, name, args), pattern);
    // A branch connection can't add at the top level, outside its branch.
    const branchWriter = await t.grant('Branch writer', { write: true, branchRoots: { [t.ws]: ['projects'] } });
    assert.match(await refusal(branchWriter, 'create_page', { workspace_id: t.ws, title: 'Top' }), /no access to that place/);

    // Review on: a "create" and a "move" proposal, as the inbox reads them, with the page unchanged.
    const reviewed = await t.grant('Reviewed', { write: true, reviewContent: true });
    const created = await ok(reviewed, 'create_page', { workspace_id: t.ws, title: 'Gamma', body: 'G', parent_id: 'projects', reason: 'needed' });
    assert.equal(created.status, 'pending');
    const ref = (await t.nodes()).find((n) => n.id === 'ref');
    const move = await ok(reviewed, 'move_page', { workspace_id: t.ws, page_id: 'ref', revision: ref.revision, parent_id: 'projects' });
    const rows = await t.pending('content');
    assert.deepEqual(rows.map((r) => [r.kind, r.actor_name, r.display_title]).sort(), [['create', 'Reviewed', 'Gamma'], ['move', 'Reviewed', 'Ref']]);
    const createItem = await t.core.call('review.read', { holletId: t.ws, id: created.proposal_id, threeWay: true });
    assert.deepEqual(JSON.parse(createItem.after_json), { title: 'Gamma', body: 'G', sources: [], parent_id: 'projects' });
    assert.deepEqual(JSON.parse(createItem.payload), { reason: 'needed' });
    const moveItem = await t.core.call('review.read', { holletId: t.ws, id: move.proposal_id, threeWay: true });
    assert.equal(moveItem.target_id, 'ref');
    assert.deepEqual([JSON.parse(moveItem.before_json).parent_id, JSON.parse(moveItem.before_json).after_id], [null, 'projects']);
    assert.deepEqual([JSON.parse(moveItem.after_json).parent_id, JSON.parse(moveItem.after_json).after_id], ['projects', undefined]);
    assert.ok(!(await t.nodes()).some((n) => n.title === 'Gamma'));
    assert.equal((await t.nodes()).find((n) => n.id === 'ref').parent_id ?? null, null);

    // The owner's decisions apply them with the existing decision code.
    await t.core.call('review.decide', { holletId: t.ws, id: created.proposal_id, accept: true, note: '' });
    await t.core.call('review.decide', { holletId: t.ws, id: move.proposal_id, accept: true, note: '' });
    const after = await t.nodes();
    assert.equal(after.find((n) => n.title === 'Gamma').parent_id, 'projects');
    assert.equal(after.find((n) => n.id === 'ref').parent_id, 'projects');
    assert.equal(after.filter((n) => n.parent_id === 'projects' && n.deleted === 0).sort((a, b) => a.position - b.position)[0].id, 'ref', 'a move without after_id goes first');

    const records = (await t.audit()).reverse().map((r) => [r.actor_name, r.action, r.outcome, r.node_id ?? null, r.proposal_id ?? null]);
    assert.deepEqual(records.filter(([, , outcome]) => outcome !== 'refused'), [
      ['Branch', 'Searched pages', 'direct', null, null],
      ['Whole', 'Searched pages', 'direct', null, null],
      ['Writer', 'Created page', 'direct', made.page_id, null],
      ['Writer', 'Moved page', 'direct', 'plan', null],
      ['Reviewed', 'Proposed new page', 'proposed', null, created.proposal_id],
      ['Reviewed', 'Proposed move', 'proposed', 'ref', move.proposal_id],
    ]);
    await t.close();
  });

  test(`over ${over}: comments, source checks, and deciding proposals in the allowed categories`, async () => {
    const t = await setup(over);
    try {
      // Comments: anchored to the one place of the quote, by the agent, listed back.
      const commenter = await t.grant('Commenter', { rights: ['comments.read', 'comments.write'] });
      assert.match(await refusal(commenter, 'add_comment', { workspace_id: t.ws, page_id: 'plan', revision: 1, quote: 'udget', text: 'Which?' }), /more than once/);
      assert.match(await refusal(commenter, 'add_comment', { workspace_id: t.ws, page_id: 'plan', revision: 1, quote: 'nowhere', text: 'x' }), /isn’t on this page/);
      assert.match(await refusal(commenter, 'add_comment', { workspace_id: t.ws, page_id: 'plan', revision: 2, quote: 'grows', text: 'x' }), /changed since/);
      const { comment_id: commentId } = await ok(commenter, 'add_comment', { workspace_id: t.ws, page_id: 'plan', revision: 1, quote: 'grows', text: 'By how much?' });
      const owners = await t.core.call('comments.list', { holletId: t.ws, id: 'plan' });
      assert.deepEqual(owners.items.map((c) => [c.id, c.quote, c.message, c.actor_name, c.actor_kind, c.current_start]), [[commentId, 'grows', 'By how much?', 'Commenter', 'agent', 32]]);
      await ok(commenter, 'resolve_comment', { workspace_id: t.ws, page_id: 'plan', comment_id: commentId });
      const listed = await ok(commenter, 'list_comments', { workspace_id: t.ws, page_id: 'plan' });
      assert.deepEqual(listed.comments.map((c) => [c.text, c.author, c.author_kind, c.resolved, c.start]), [['By how much?', 'Commenter', 'agent', true, 32]]);

      // Source checks: the versions read_page gives; review off applies, review on proposes, and a
      // page its sources don't support is never recorded as checked.
      const page = await ok(await t.grant('Peek'), 'read_page', { workspace_id: t.ws, page_id: 'claim' });
      assert.deepEqual(page.sources.map((s) => [s.document_id, s.title]), [['ref', 'Ref']]);
      const references = page.sources.map(({ title, ...evidence }) => evidence);
      const direct = await t.grant('Checker', { write: true });
      const check = (client, fields) => client.callTool({ name: 'submit_source_check', arguments: { workspace_id: t.ws, page_id: 'claim', revision: page.revision, verdict: 'supported', notes: 'Matches.', references, ...fields } });
      assert.match((await check(direct, { references: [] })).content[0].text, /A source changed since you read the page/);
      assert.equal(JSON.parse((await check(direct, {})).content[0].text).status, 'saved');
      const status = await t.core.call('sources.status', { holletId: t.ws, id: 'claim' });
      assert.deepEqual([status.status, status.sources[0].checked_by], ['checked', 'Checker']);
      const unsupported = await check(direct, { verdict: 'unsupported', notes: 'Ref says otherwise.' });
      assert.equal(unsupported.isError, true);
      assert.match(unsupported.content[0].text, /propose an edit or comment/);
      const reviewedChecker = await t.grant('Reviewed checker', { write: true, reviewSources: true });
      assert.match((await check(reviewedChecker, { verdict: 'unsupported' })).content[0].text, /propose an edit or comment/);
      const proposedCheck = JSON.parse((await check(reviewedChecker, {})).content[0].text);
      assert.equal(proposedCheck.status, 'pending');
      const checkItem = await t.core.call('review.read', { holletId: t.ws, id: proposedCheck.proposal_id, threeWay: true });
      assert.deepEqual([checkItem.kind, checkItem.target_id, checkItem.actor_name, checkItem.display_title], ['source_check', 'claim', 'Reviewed checker', 'Claim']);
      assert.deepEqual(JSON.parse(checkItem.payload), { reason: 'Matches.', verdict: 'supported', references });
      assert.equal((await t.pending('source_check')).length, 1, 'only the supported check waits');

      // The inbox: each connection sees only its categories, never decides its own proposals, and its
      // decision goes through the decision code as the agent's.
      const editor = await t.grant('Editor', { write: true, reviewContent: true });
      const edit = await ok(editor, 'edit_page', { workspace_id: t.ws, page_id: 'plan', revision: 1, body: 'Budget for the year.\nThe budget shrinks.' });
      const contentOnly = await t.grant('Content reviewer', { rights: ['inbox.content', 'inbox.decide', 'inbox.read'] });
      assert.deepEqual((await ok(contentOnly, 'list_proposals', { workspace_id: t.ws })).map((p) => p.kind), ['edit']);
      const checksOnly = await t.grant('Check reviewer', { rights: ['inbox.read', 'inbox.source_check'] });
      const checks = await ok(checksOnly, 'list_proposals', { workspace_id: t.ws });
      assert.deepEqual(checks.map((p) => [p.kind, p.page_id, p.actor_name]), [['source_check', 'claim', 'Reviewed checker']]);
      assert.deepEqual(checks.find((p) => p.id === proposedCheck.proposal_id).references, references);
      assert.match(await refusal(contentOnly, 'decide_proposal', { workspace_id: t.ws, proposal_id: proposedCheck.proposal_id, accept: true }), /isn’t in the inbox categories/);
      const selfReview = await t.grant('Editor', { rights: ['inbox.content', 'inbox.decide', 'inbox.read'] });
      assert.match(await refusal(selfReview, 'decide_proposal', { workspace_id: t.ws, proposal_id: edit.proposal_id, accept: true }), /its own proposals/);
      assert.deepEqual(await ok(contentOnly, 'decide_proposal', { workspace_id: t.ws, proposal_id: edit.proposal_id, accept: true, note: 'fine' }), { status: 'applied', proposal_id: edit.proposal_id });
      assert.equal((await t.read('plan')).body, 'Budget for the year.\nThe budget shrinks.');
      const decided = await t.core.call('review.read', { holletId: t.ws, id: edit.proposal_id });
      assert.deepEqual([decided.state, decided.decision_kind, decided.decision_note], ['applied', 'agent', 'fine']);
      assert.match(await refusal(contentOnly, 'decide_proposal', { workspace_id: t.ws, proposal_id: edit.proposal_id, accept: false }), /already decided/);

      const records = (await t.audit()).reverse().filter((r) => r.outcome !== 'refused').map((r) => [r.actor_name, r.action, r.outcome, r.proposal_id ?? null]);
      assert.deepEqual(records, [
        ['Commenter', 'Added comment', 'direct', null],
        ['Commenter', 'Resolved comment', 'direct', null],
        ['Commenter', 'Read comments', 'direct', null],
        ['Peek', 'Read page', 'direct', null],
        ['Checker', 'Checked sources', 'direct', null],
        ['Reviewed checker', 'Proposed source check', 'proposed', proposedCheck.proposal_id],
        ['Editor', 'Proposed edit', 'proposed', edit.proposal_id],
        ['Content reviewer', 'Listed proposals', 'direct', null],
        ['Check reviewer', 'Listed proposals', 'direct', null],
        ['Content reviewer', 'Accepted proposal', 'accepted', edit.proposal_id],
      ]);
      // A decision refused names the proposal tried and its page, as a decision made does.
      const tried = (await t.audit()).reverse().filter((r) => r.action === 'Decided proposal').map((r) => [r.actor_name, r.outcome, r.proposal_id, r.node_id]);
      assert.deepEqual(tried, [
        ['Content reviewer', 'refused', proposedCheck.proposal_id, 'claim'],
        ['Editor', 'refused', edit.proposal_id, 'plan'],
        ['Content reviewer', 'refused', edit.proposal_id, 'plan'],
      ]);
    } finally {
      await t.close();
    }
  });

  test(`over ${over}: a branch connection lists and decides only proposals that stay within its branch`, async () => {
    const t = await setup(over);
    // Closed however it ends: a failed check must not leave the launchers running.
    try {
      const writer = await t.grant('Writer', { write: true });
      const beta = await ok(writer, 'create_page', { workspace_id: t.ws, title: 'Beta', parent_id: 'projects', after_id: 'alpha' });
      const zeta = await ok(writer, 'create_page', { workspace_id: t.ws, title: 'Zeta', parent_id: 'projects' });
      const proposer = await t.grant('Proposer', { write: true, reviewContent: true });
      const propose = async (name, args) => (await ok(proposer, name, { workspace_id: t.ws, ...args })).proposal_id;
      // [label, proposal, within the branch of Projects]
      const cases = [
        ['a move within the branch', await propose('move_page', { page_id: 'alpha', revision: 1, parent_id: beta.page_id }), true],
        ['a new page within the branch', await propose('create_page', { title: 'Gamma', parent_id: 'projects', after_id: 'alpha' }), true],
        ['a move to a parent outside', await propose('move_page', { page_id: 'alpha', revision: 1, parent_id: 'plan' }), false],
        ['a new page after a sibling that has left the branch since', await propose('create_page', { title: 'Epsilon', parent_id: 'projects', after_id: zeta.page_id }), false],
        ['a move to the top level', await propose('move_page', { page_id: 'alpha', revision: 1, after_id: 'projects' }), false],
        ['a move into the branch', await propose('move_page', { page_id: 'ref', revision: 1, parent_id: 'projects' }), false],
        ['a new page outside', await propose('create_page', { title: 'Delta', parent_id: 'plan' }), false],
      ];
      await t.core.call('page.moveMany', { holletId: t.ws, entries: [{ id: zeta.page_id, expectedRevision: zeta.revision }], parentId: null });
      const decider = await t.grant('Branch decider', { rights: ['inbox.content', 'inbox.decide', 'inbox.read'], branchRoots: { [t.ws]: ['projects'] } });
      const listed = new Set((await ok(decider, 'list_proposals', { workspace_id: t.ws })).map((p) => p.id));
      for (const [label, id, within] of cases) assert.equal(listed.has(id), within, `${label}: listed`);
      assert.equal(listed.size, cases.filter(([, , within]) => within).length);

      const outside = cases.filter(([, , within]) => !within);
      for (const [label, id] of outside) {
        assert.equal(await refusal(decider, 'decide_proposal', { workspace_id: t.ws, proposal_id: id, accept: true }), 'This proposal changes a page or place this connection has no access to.', label);
      }
      assert.deepEqual((await t.pending('content')).map((p) => p.id).sort(), cases.map(([, id]) => id).sort(), 'nothing was decided');
      assert.equal((await t.read('alpha')).parent_id, 'projects');
      // Each refusal names the proposal tried and, when it has one, its page.
      const refused = (await t.audit()).filter((r) => r.actor_name === 'Branch decider' && r.outcome === 'refused').reverse();
      const stored = await Promise.all(outside.map(([, id]) => t.core.call('review.read', { holletId: t.ws, id })));
      assert.deepEqual(
        refused.map((r) => [r.action, r.proposal_id, r.node_id ?? null, r.detail]),
        stored.map((p) => ['Decided proposal', p.id, p.target_id ?? null, 'This proposal changes a page or place this connection has no access to.']),
      );
      assert.deepEqual(stored.map((p) => p.target_id ?? null), ['alpha', null, 'alpha', 'ref', null]);

      // Within the branch the decider still decides, and the page stays in its reach.
      const [, within] = cases[0];
      assert.deepEqual(await ok(decider, 'decide_proposal', { workspace_id: t.ws, proposal_id: within, accept: true }), { status: 'applied', proposal_id: within });
      assert.equal((await t.read('alpha')).parent_id, beta.page_id);
      assert.equal((await ok(decider, 'read_page', { workspace_id: t.ws, page_id: 'alpha' })).title, 'Alpha');
    } finally {
      await t.close();
    }
  });
}
