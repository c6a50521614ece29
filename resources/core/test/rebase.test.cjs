'use strict';
// An agent's proposal whose page moved on before the owner decided: it is re-based three ways, so
// that deciding it never undoes what the owner or another writer saved meanwhile. The agents
// talk to the core through its socket, as they do in use.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const http = require('node:http');
const { startCore, tempDir, stopAll } = require('./core-process.cjs');

test.after(stopAll);

const lines = (...list) => list.join('\n');

// One JSON-RPC call to the agents' socket; resolves to the tool's reply.
function tool(data, token, name, args) {
  const body = JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name, arguments: args } });
  return new Promise((resolve, reject) => {
    const req = http.request(
      { socketPath: path.join(data, 'core', 'agent.sock'), method: 'POST', path: '/mcp', headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' } },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => {
          const reply = JSON.parse(Buffer.concat(chunks).toString('utf8'));
          if (reply.result?.isError) reject(new Error(reply.result.content[0].text));
          else resolve(JSON.parse(reply.result.content[0].text));
        });
      },
    );
    req.on('error', reject);
    req.end(body);
  });
}

async function waitFor(check) {
  for (let i = 0; i < 200; i++) {
    if (check()) return;
    await new Promise((r) => setTimeout(r, 25));
  }
  throw new Error('never happened');
}

const PLAN = lines('Goals', 'Ship the beta', 'Budget: 10', 'Risks', 'Hiring is slow', 'Notes', 'Timeline: May');
// Agent One's two edits: paragraph 2 and the timeline.
const PROPOSED = lines('Goals', 'Ship the beta in June', 'Budget: 10', 'Risks', 'Hiring is slow', 'Notes', 'Timeline: June');

// A workspace with "Plan" at revision 1, Agent One (content review on) and Agent Two (no review).
async function withAgents() {
  const root = tempDir();
  const data = path.join(root, 'data');
  const folder = path.join(root, 'Notes');
  fs.mkdirSync(folder);
  const core = startCore(data);
  const { id: ws } = await core.call('hollet.open', { path: folder });
  const grant = (name, reviewContent) =>
    core.call('grant.create', {
      name, holletIds: [ws], write: true, original: false, rights: [], reviewContent, reviewSources: true,
      process: false, reviewProcessing: true, branchRoots: {},
    });
  const one = (await grant('Agent One', true)).token;
  const two = (await grant('Agent Two', false)).token;
  await waitFor(() => fs.existsSync(path.join(data, 'core', 'agent.sock')));
  const t = { core, data, ws, one: undefined, two: undefined };
  // A fresh page "Plan" at revision 1: each case has its own.
  t.newPage = async () => (t.page = (await core.call('page.create', { holletId: ws, parentId: null, title: 'Plan', body: PLAN })).id);
  await t.newPage();
  const read = () => core.call('page.read', { holletId: ws, id: t.page });
  const save = async (body) => core.call('page.update', { holletId: ws, id: t.page, expectedRevision: (await read()).revision, body });
  const agentEdit = async (token, body) => {
    const { revision } = await tool(data, token, 'read_page', { workspace_id: ws, page_id: t.page });
    return tool(data, token, 'edit_page', { workspace_id: ws, page_id: t.page, revision, body });
  };
  const item = (id) => core.call('review.read', { holletId: ws, id, threeWay: true });
  const decide = (proposal, accept, choices) => {
    const params = { holletId: ws, id: proposal.id, accept, note: '', reviewRevision: proposal.review_revision };
    if (choices) params.editReview = { key: proposal.edits.key, stateKey: proposal.edits.stateKey, choices };
    return core.call('review.decide', params);
  };
  const history = () => core.call('page.history', { holletId: ws, id: t.page, offset: 0 });
  return Object.assign(t, { one, two, read, save, agentEdit, item, decide, history });
}

// What the other writer does while Agent One's proposal waits, and the page it leaves.
const ROADS = [
  ['the owner adds a sentence to paragraph 5', (t) => t.save(PLAN.replace('Hiring is slow', 'Hiring is slow. We add a contractor.')),
    lines('Goals', '*', 'Budget: 10', 'Risks', 'Hiring is slow. We add a contractor.', 'Notes', '+')],
  ['another agent saves an edit', (t) => t.agentEdit(t.two, PLAN.replace('Budget: 10', 'Budget: 12')),
    lines('Goals', '*', 'Budget: 12', 'Risks', 'Hiring is slow', 'Notes', '+')],
  ['the owner inserts a paragraph', (t) => t.save(PLAN.replace('Risks', 'Risks\nVendors may slip')),
    lines('Goals', '*', 'Budget: 10', 'Risks', 'Vendors may slip', 'Hiring is slow', 'Notes', '+')],
];
// "*" and "+" stand for the lines of the agent's two edits, as accepted or not.
const expected = (page, [first, second]) =>
  page.replace('*', first ? 'Ship the beta in June' : 'Ship the beta').replace('+', second ? 'Timeline: June' : 'Timeline: May');

const DECISIONS = [
  ['Accept all edits', (t, p) => t.decide(p, true, null), [true, true], 'Accepted 2 of 2 edits from Agent One'],
  ['Finish review with one edit rejected', (t, p) => t.decide(p, true, [false, true]), [false, true], 'Accepted 1 of 2 edits from Agent One'],
  ['Reject proposal', (t, p) => t.decide(p, false, null), [false, false], null],
];

for (const [road, change, page] of ROADS) {
  test(`${road} while the proposal waits: no decision undoes it`, async () => {
    const t = await withAgents();
    for (const [label, decide, taken, reason] of DECISIONS) {
      await t.newPage();
      const { proposal_id: id } = await t.agentEdit(t.one, PROPOSED);
      const first = await t.item(id);
      assert.equal(first.edits.stateKey, undefined, 'a page that did not move on is compared two ways');
      await change(t);

      const proposal = await t.item(id);
      assert.ok(proposal.edits.stateKey, `${label}: re-based three ways`);
      assert.equal(JSON.parse(proposal.original_json).body, PLAN, label);
      assert.equal(proposal.review_revision, 2, label);
      assert.equal(proposal.edits.ranges.length, 2, `${label}: only the agent’s edits`);
      assert.ok(proposal.edits.ranges.every((r) => !r.conflict && !r.needsPlacement), label);
      // Listed, it is the same proposal: the list re-bases once.
      const listed = await t.core.call('review.list', { holletId: t.ws, state: 'pending', kind: 'all', offset: 0 });
      assert.equal(listed.find((p) => p.id === id).review_revision, 2, label);

      let current = proposal;
      if (label.startsWith('Finish')) {
        let plan = proposal.edits;
        for (const [index, choice] of taken.entries()) {
          plan = await t.core.call('review.markEdit', { holletId: t.ws, id, key: plan.key, stateKey: plan.stateKey, index, previous: plan.choices[index], choice });
        }
        current = { ...proposal, edits: plan };
      }
      await decide(t, current);
      assert.equal((await t.read()).body, expected(page, taken), label);
      if (reason) assert.equal((await t.history())[0].reason, reason, label);
    }
    await t.core.stop();
  });
}

test('both changed the same passage: a three-way conflict; the page back as the agent read it: two ways again', async () => {
  const t = await withAgents();
  const { proposal_id: id } = await t.agentEdit(t.one, PROPOSED);
  await t.save(PLAN.replace('Ship the beta', 'Ship the alpha'));
  let proposal = await t.item(id);
  assert.ok(proposal.edits.stateKey);
  assert.deepEqual(proposal.edits.ranges.map((r) => [r.oldStart, r.oldEnd, r.conflict === true]), [[1, 2, true], [6, 7, false]]);
  assert.equal(JSON.parse(proposal.before_json).body, PLAN.replace('Ship the beta', 'Ship the alpha'));

  // Keeping the owner's passage and taking the other edit.
  let plan = proposal.edits;
  plan = await t.core.call('review.markEdit', { holletId: t.ws, id, key: plan.key, stateKey: plan.stateKey, index: 0, previous: null, choice: false });
  plan = await t.core.call('review.markEdit', { holletId: t.ws, id, key: plan.key, stateKey: plan.stateKey, index: 1, previous: null, choice: true });

  // The owner undoes the change: the plan is two-way once more, its marks gone.
  await t.save(PLAN);
  proposal = await t.item(id);
  assert.equal(proposal.edits.stateKey, undefined);
  assert.deepEqual(proposal.edits.choices, [null, null]);
  await t.decide(proposal, true, null);
  assert.equal((await t.read()).body, PROPOSED);
  assert.equal((await t.history())[0].reason, 'Accepted the changes from Agent One');
  await t.core.stop();
});
