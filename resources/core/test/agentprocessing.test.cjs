'use strict';
// A connected agent and attached documents, through the official MCP client over both transports:
// listing documents, reading an original, taking the "Connected agent" queue and returning a
// document's text, with review on and off. Needs the built HolletSources and HolletExtract.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startCore, tempDir, stopAll, EXTRACTOR, skipWithoutHelpers, nodesOf } = require('./core-process.cjs');
const { pdfBytes } = require('./pdf-fixture.cjs');
const { openEndpoint, connections, TRANSPORTS } = require('./mcp-client.cjs');

test.after(stopAll);

const BASE = { write: false, original: true, rights: [], reviewContent: false, reviewSources: false, process: true, reviewProcessing: false, branchRoots: {} };

// A workspace with the folder Papers attached (a.pdf, b.pdf, c.pdf, notes.md), in manual mode.
async function setup(over) {
  const root = tempDir('corvel-agentprocessing-');
  const data = path.join(root, 'data');
  const workspace = path.join(root, 'Workspace');
  const folder = path.join(root, 'Papers');
  for (const dir of [workspace, folder, path.join(data, 'core')]) fs.mkdirSync(dir, { recursive: true });
  const files = { 'a.pdf': pdfBytes([['Alpha']]), 'b.pdf': pdfBytes([['Beta']]), 'c.pdf': pdfBytes([['Gamma']]), 'notes.md': '# Notes\n' };
  for (const [rel, content] of Object.entries(files)) fs.writeFileSync(path.join(folder, rel), content);
  fs.writeFileSync(path.join(data, 'core', 'standin-test.json'), JSON.stringify({ watchIntervalMs: 60000, testMethods: true }));
  const core = startCore(data, { extractor: EXTRACTOR });
  const { id: ws } = await core.call('hollet.open', { path: workspace });
  await core.call('processing.settings', { holletId: ws, settings: { mode: 'manual', processor: 'apple-basic', review: false } });
  await core.call('source.attach', { holletId: ws, parentId: null, path: folder, title: 'Papers' });
  const ids = Object.fromEntries((await nodesOf(core, ws)).filter((n) => n.relative_path).map((n) => [n.relative_path, n.id]));
  const port = await openEndpoint(core, data);
  const { grant, close } = connections(core, over, { data, port, ws, base: BASE });
  const row = async (id) => (await core.call('processing.list', { holletId: ws, state: 'all' })).items.find((r) => r.id === id);
  return { core, ws, ids, files, grant, close, row };
}

async function ok(client, name, args) {
  const reply = await client.callTool({ name, arguments: args });
  assert.ok(!reply.isError, `${name}: ${reply.content[0].text}`);
  return JSON.parse(reply.content[0].text);
}

for (const over of TRANSPORTS) {
  test(`over ${over}: originals and the agent's processing queue, review on and off`, { skip: skipWithoutHelpers }, async () => {
    const t = await setup(over);
    const agent = await t.grant('Reader agent');

    const documents = await ok(agent, 'list_documents', { workspace_id: t.ws });
    assert.deepEqual(documents.map((d) => [d.path, d.mime_type]).sort(), [['a.pdf', 'application/pdf'], ['b.pdf', 'application/pdf'], ['c.pdf', 'application/pdf'], ['notes.md', 'text/markdown']]);
    const original = await ok(agent, 'read_original', { workspace_id: t.ws, document_id: t.ids['a.pdf'] });
    assert.deepEqual(Buffer.from(original.data, 'base64'), t.files['a.pdf']);
    assert.deepEqual([original.mime_type, original.size], ['application/pdf', t.files['a.pdf'].length]);

    // Only documents queued for the agent are its jobs.
    assert.deepEqual(await ok(agent, 'list_processing_jobs', { workspace_id: t.ws }), []);
    await t.core.call('processing.start', { holletId: t.ws, ids: [t.ids['a.pdf'], t.ids['b.pdf']], processor: 'agent', review: false });
    await t.core.call('processing.start', { holletId: t.ws, ids: [t.ids['c.pdf']], processor: 'agent', review: true });
    const jobs = await ok(agent, 'list_processing_jobs', { workspace_id: t.ws });
    assert.deepEqual(jobs.map((j) => j.path).sort(), ['a.pdf', 'b.pdf', 'c.pdf']);
    const jobOf = (rel) => jobs.find((j) => j.document_id === t.ids[rel]).job_id;

    // Review off: the text applies and the row is done, as for a local processor.
    assert.equal((await ok(agent, 'submit_document_text', { workspace_id: t.ws, job_id: jobOf('a.pdf'), pages: ['Alpha one', 'Alpha two'] })).status, 'saved');
    const applied = await t.row(t.ids['a.pdf']);
    assert.deepEqual([applied.state, applied.processor, applied.actor, applied.job_id], ['applied', 'agent', 'Reader agent', undefined]);
    assert.equal((await t.core.call('page.read', { holletId: t.ws, id: t.ids['a.pdf'] })).body, 'Alpha one\n\nAlpha two');
    const [result] = await t.core.call('processing.history', { holletId: t.ws, id: t.ids['a.pdf'] });
    const full = await t.core.call('processing.result', { holletId: t.ws, id: result.id });
    assert.deepEqual([full.processor, full.actor_name], ['agent', 'Reader agent']);
    assert.deepEqual(JSON.parse(full.result).pages, [{ number: 1, text: 'Alpha one' }, { number: 2, text: 'Alpha two' }]);
    const again = await agent.callTool({ name: 'submit_document_text', arguments: { workspace_id: t.ws, job_id: jobOf('a.pdf'), text: 'x' } });
    assert.match(again.content[0].text, /isn’t waiting for an agent/);

    // A batch queued for review goes to the inbox even with the connection's review off.
    const c = await ok(agent, 'submit_document_text', { workspace_id: t.ws, job_id: jobOf('c.pdf'), text: 'Gamma text' });
    assert.equal(c.status, 'pending');

    // Review on: a "document_text" proposal by the connection; accepting it applies the text.
    const reviewed = await t.grant('Reviewed agent', { reviewProcessing: true });
    const b = await ok(reviewed, 'submit_document_text', { workspace_id: t.ws, job_id: jobOf('b.pdf'), text: 'Beta text' });
    assert.equal(b.status, 'pending');
    const waiting = await t.row(t.ids['b.pdf']);
    assert.deepEqual([waiting.state, waiting.proposal_id], ['review', b.proposal_id]);
    const item = await t.core.call('review.read', { holletId: t.ws, id: b.proposal_id, threeWay: true });
    assert.deepEqual([item.kind, item.actor_name, item.target_id, item.display_title, JSON.parse(item.after_json).body], ['document_text', 'Reviewed agent', t.ids['b.pdf'], 'b.pdf', 'Beta text']);
    assert.equal(JSON.parse(item.payload).candidate_id, waiting.candidate_id);
    await t.core.call('review.decide', { holletId: t.ws, id: b.proposal_id, accept: true, note: '' });
    assert.equal((await t.row(t.ids['b.pdf'])).state, 'applied');
    assert.equal((await t.core.call('page.read', { holletId: t.ws, id: t.ids['b.pdf'] })).body, 'Beta text');

    // Another connection reviewing document texts turns the queued-for-review one down, as the
    // agent's decision: the row is discarded, the document's text unchanged.
    const reviewer = await t.grant('Text reviewer', { original: false, process: false, rights: ['inbox.decide', 'inbox.document_text', 'inbox.read'] });
    assert.deepEqual((await ok(reviewer, 'list_proposals', { workspace_id: t.ws })).map((p) => [p.kind, p.id]), [['document_text', c.proposal_id]]);
    assert.equal((await ok(reviewer, 'decide_proposal', { workspace_id: t.ws, proposal_id: c.proposal_id, accept: false, note: 'Too short' })).status, 'rejected');
    assert.equal((await t.row(t.ids['c.pdf'])).state, 'discarded');
    const turnedDown = await t.core.call('review.read', { holletId: t.ws, id: c.proposal_id });
    assert.deepEqual([turnedDown.state, turnedDown.decision_kind, turnedDown.decision_note], ['rejected', 'agent', 'Too short']);

    // Without processing, or without originals, none of it.
    const plain = await t.grant('No originals', { original: false, process: true });
    for (const name of ['list_documents', 'read_original', 'list_processing_jobs', 'submit_document_text']) {
      assert.ok(!(await plain.listTools()).tools.some((tool) => tool.name === name), name);
    }

    const records = (await t.core.call('activity.list', { holletId: t.ws, offset: 0 })).filter((r) => r.actor_name !== 'You').reverse();
    assert.deepEqual(records.map((r) => [r.actor_name, r.action, r.outcome]), [
      ['Reader agent', 'Listed documents', 'direct'],
      ['Reader agent', 'Read original', 'direct'],
      ['Reader agent', 'Listed processing jobs', 'direct'],
      ['Reader agent', 'Listed processing jobs', 'direct'],
      ['Reader agent', 'Submitted document text', 'direct'],
      ['Reader agent', 'Submitted document text', 'refused'],
      ['Reader agent', 'Proposed document text', 'proposed'],
      ['Reviewed agent', 'Proposed document text', 'proposed'],
      ['Text reviewer', 'Listed proposals', 'direct'],
      ['Text reviewer', 'Rejected proposal', 'rejected'],
    ]);
    assert.equal(records.at(-3).proposal_id, b.proposal_id);
    assert.deepEqual([records.at(-1).proposal_id, records.at(-1).detail], [c.proposal_id, 'Too short']);
    await t.close();
  });

  test(`over ${over}: any newer result, reviewed or not, rejects an agent's text in review as replaced, and a replaced text is never applied`, { skip: skipWithoutHelpers }, async () => {
    const t = await setup(over);
    try {
      const reviewed = await t.grant('Reviewed agent', { reviewProcessing: true });
      const direct = await t.grant('Direct agent');
      const reviewer = await t.grant('Text reviewer', { original: false, process: false, rights: ['inbox.decide', 'inbox.document_text', 'inbox.read'] });
      const bodyOf = async (rel) => (await t.core.call('page.read', { holletId: t.ws, id: t.ids[rel] })).body;
      const submit = async (client, rel, text) => {
        await t.core.call('processing.start', { holletId: t.ws, ids: [t.ids[rel]], processor: 'agent', review: false });
        const [job] = (await ok(client, 'list_processing_jobs', { workspace_id: t.ws })).filter((j) => j.document_id === t.ids[rel]);
        return ok(client, 'submit_document_text', { workspace_id: t.ws, job_id: job.job_id, text });
      };
      const tried = async (rel) => (await t.core.call('processing.preview', { holletId: t.ws, id: t.ids[rel], processor: 'apple-basic' })).id;
      // [the newer result, its document, who brought it, how it comes, whether it waits for review]
      const roads = [
        ['the agent’s next text', 'a.pdf', 'Reviewed agent', () => submit(reviewed, 'a.pdf', 'a.pdf again'), true],
        ['the owner using a tried result for review', 'b.pdf', 'You', async () => {
          await t.core.call('processing.use', { holletId: t.ws, id: await tried('b.pdf'), review: true });
        }, true],
        ['another agent without review', 'a.pdf', 'Direct agent', () => submit(direct, 'a.pdf', 'a.pdf by the direct agent'), false],
        ['the owner using an earlier tried result without review', 'b.pdf', 'You', (earlier) => t.core.call('processing.use', { holletId: t.ws, id: earlier, review: false }), false],
        ['a local job without review', 'c.pdf', 'You', async () => {
          await t.core.call('processing.start', { holletId: t.ws, ids: [t.ids['c.pdf']], processor: 'apple-basic', review: false });
          for (let i = 0; i < 600 && (await t.row(t.ids['c.pdf'])).state !== 'applied'; i++) await new Promise((r) => setTimeout(r, 50));
        }, false],
      ];
      for (const [label, rel, actor, replace, inReview] of roads) {
        const earlier = await tried(rel);
        const older = (await submit(reviewed, rel, `${rel} as read`)).proposal_id;
        await replace(earlier);
        const row = await t.row(t.ids[rel]);
        assert.equal(row.state, inReview ? 'review' : 'applied', label);
        const newerBody = await bodyOf(rel);
        assert.notEqual(newerBody, `${rel} as read`, label);
        const stored = await t.core.call('review.read', { holletId: t.ws, id: older });
        assert.deepEqual([stored.state, stored.decision_note], ['rejected', 'Replaced by a newer result.'], label);
        const records = (await t.core.call('activity.list', { holletId: t.ws, offset: 0 })).filter((r) => r.proposal_id === older && r.outcome !== 'proposed');
        assert.deepEqual(
          records.map((r) => [r.actor_name, r.action, r.outcome, r.node_id, r.detail]),
          [[actor, 'Rejected proposal', 'rejected', t.ids[rel], 'Replaced by a newer result.']],
          label,
        );
        // Neither the owner nor a deciding agent can put the older text back.
        await assert.rejects(t.core.call('review.decide', { holletId: t.ws, id: older, accept: true, note: '' }), /already decided/, label);
        const agentTry = await reviewer.callTool({ name: 'decide_proposal', arguments: { workspace_id: t.ws, proposal_id: older, accept: true } });
        assert.match(agentTry.content[0].text, /already decided/, label);
        assert.equal(await bodyOf(rel), newerBody, label);
        assert.deepEqual([(await t.row(t.ids[rel])).state, (await t.row(t.ids[rel])).candidate_id], [row.state, row.candidate_id], label);
      }

      // A text proposal still waiting after a newer result, as a crash between the two or an older
      // data folder leaves it: accepting it rejects it as replaced and leaves the newer text.
      const [oldest] = (await t.core.call('processing.history', { holletId: t.ws, id: t.ids['a.pdf'] })).slice(-1);
      const left = { id: 'left-behind', kind: 'document_text', state: 'pending', actor_name: 'Reviewed agent', created_at: '2026-01-01T00:00:00.000Z', decision_note: '', target_id: t.ids['a.pdf'], display_title: 'a.pdf', payload: JSON.stringify({ candidate_id: oldest.id }) };
      for (const decide of [
        () => t.core.call('review.decide', { holletId: t.ws, id: left.id, accept: true, note: '' }),
        async () => {
          const reply = await reviewer.callTool({ name: 'decide_proposal', arguments: { workspace_id: t.ws, proposal_id: left.id, accept: true } });
          if (reply.isError) throw new Error(reply.content[0].text);
        },
      ]) {
        const body = await bodyOf('a.pdf');
        await t.core.call('standin.putProposal', { holletId: t.ws, proposal: left });
        await assert.rejects(decide(), /A newer result replaced this text, so it can’t be applied\./);
        assert.equal(await bodyOf('a.pdf'), body);
        const stored = await t.core.call('review.read', { holletId: t.ws, id: left.id });
        assert.deepEqual([stored.state, stored.decision_note], ['rejected', 'Replaced by a newer result.']);
      }
    } finally {
      await t.close();
    }
  });
}
