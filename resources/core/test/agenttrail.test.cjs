'use strict';
// What the audit trail says about the agents' endpoint and about agents' edits: the HTTP port's
// changes, an edit that changes nothing, text that cannot be written as it was sent, and the
// trail's own bound.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { startCore, tempDir, seedWorkspace, stopAll } = require('./core-process.cjs');

const mcp = require('./mcp-client.cjs');

test.after(stopAll);

const node = (id, title, body) => ({ id, title, kind: 'page', position: 1, revision: 1, deleted: 0, status: 'ready', error: '', body });
const grantParams = (name, ws, reviewContent) => ({
  name, holletIds: [ws], write: true, original: false, rights: [], reviewContent,
  reviewSources: true, process: false, reviewProcessing: true, branchRoots: {},
});

const connect = (kind, { data, port }, token) => mcp.connect(kind === 'the launcher' ? 'stdio' : 'http', { data, port, token });

const toolJson = (result) => {
  assert.ok(!result.isError, JSON.stringify(result));
  return JSON.parse(result.content[0].text);
};

test('turning HTTP on and changing its port are recorded; the same port again and a refused port are not', async () => {
  const root = tempDir();
  const data = path.join(root, 'data');
  const core = startCore(data);
  const [first, second] = [await mcp.freePort(), await mcp.freePort()];
  await core.call('mcp.configure', { port: first });
  await core.call('mcp.configure', { port: first });
  await core.call('mcp.configure', { port: second });
  await assert.rejects(core.call('mcp.configure', { port: 80 }));
  const records = await core.call('connection.activity', {});
  assert.deepEqual(records.map((r) => [r.connection_name, r.action, r.outcome]).reverse(), [
    ['Local HTTP endpoint', `Turned on HTTP on port ${first}`, 'applied'],
    ['Local HTTP endpoint', `Changed HTTP port from ${first} to ${second}`, 'applied'],
  ]);
  await core.stop();
});

test('an agent’s edit that changes nothing is answered and recorded as unchanged; text with a lone surrogate is refused, never stored', async () => {
  const root = tempDir();
  const data = path.join(root, 'data');
  const folder = path.join(root, 'W');
  fs.mkdirSync(folder);
  const page = crypto.randomUUID();
  const ws = seedWorkspace(data, { folder, nodes: [node(page, 'Plan', 'same text')] });
  const core = startCore(data);
  const port = await mcp.openEndpoint(core, data);
  const direct = await core.call('grant.create', grantParams('Direct', ws, false));
  const reviewed = await core.call('grant.create', grantParams('Reviewed', ws, true));
  const setup = { data, root, port };

  for (const kind of ['the launcher', 'HTTP']) {
    for (const grant of [direct, reviewed]) {
      const client = await connect(kind, setup, grant.token);
      const { revision, body } = toolJson(await client.callTool({ name: 'read_page', arguments: { workspace_id: ws, page_id: page } }));
      const edit = (text) => client.callTool({ name: 'edit_page', arguments: { workspace_id: ws, page_id: page, revision, body: text } });

      assert.deepEqual(toolJson(await edit(body)), { status: 'unchanged', revision }, kind);
      const [unchanged] = await core.call('activity.list', { holletId: ws, offset: 0 });
      assert.deepEqual([unchanged.actor_name, unchanged.action, unchanged.outcome, unchanged.node_id], [grant.id === direct.id ? 'Direct' : 'Reviewed', 'Left page unchanged', 'unchanged', page]);

      for (const broken of ['half \ud800 a pair', 'trailing \udc00', 'end \ud83d']) {
        const refused = await edit(broken);
        assert.equal(refused.isError, true, kind);
        assert.equal(refused.content[0].text, 'The text has a broken character (an unpaired UTF-16 surrogate). Send it as valid Unicode and try again.');
      }
      const after = await core.call('page.read', { holletId: ws, id: page });
      assert.deepEqual([after.revision, after.body], [revision, 'same text'], `${kind}: the record keeps its text`);
      await client.close();
    }
  }
  // Nothing went to the inbox.
  assert.deepEqual(await core.call('review.list', { holletId: ws, state: 'pending', kind: 'all', offset: 0 }), []);

  // A well-formed edit still saves; a pair made of two halves is whole text.
  const client = await connect('HTTP', setup, direct.token);
  // No other tool takes such text either.
  for (const args of [{ title: 'New \ud800', body: 'fine' }, { title: 'New', body: 'half \udc00' }]) {
    const refused = await client.callTool({ name: 'create_page', arguments: { workspace_id: ws, ...args } });
    assert.equal(refused.isError, true);
    assert.match(refused.content[0].text, /unpaired UTF-16 surrogate/);
  }
  assert.equal((await core.call('snapshot')).hollets.find((h) => h.id === ws).nodes.length, 1);
  const saved = toolJson(await client.callTool({ name: 'edit_page', arguments: { workspace_id: ws, page_id: page, revision: 1, body: 'a pair \ud83d\ude00' } }));
  assert.equal(saved.status, 'saved');
  assert.equal((await core.call('page.read', { holletId: ws, id: page })).body, 'a pair 😀');
  await client.close();
  await core.stop();
});

test('the audit trail is bounded per actor: an agent in a loop pushes out only its own oldest records, in memory and in the file', async () => {
  const root = tempDir();
  const data = path.join(root, 'data');
  const folder = path.join(root, 'W');
  fs.mkdirSync(folder);
  const page = crypto.randomUUID();
  const ws = seedWorkspace(data, { folder, nodes: [node(page, 'Plan', 'text')] });
  // A small bound, and a trail written before there was one: the owner's three records first,
  // then far more than the bound of one agent's reads.
  fs.writeFileSync(path.join(data, 'core', 'standin-test.json'), JSON.stringify({ activityKeep: { keep: 50, slack: 10 } }));
  const record = (i, actor, action) => JSON.stringify({ id: `old${i}`, created_at: `2025-01-01T00:00:${String(i % 60).padStart(2, '0')}.000Z`, actor_name: actor, action, outcome: 'direct', detail: '', node_id: page });
  const legacy = [record(0, 'You', 'Saved page'), record(1, 'You', 'Renamed page'), record(2, 'Reader', 'Read page')];
  for (let i = 3; i < 3000; i++) legacy.push(record(i, 'Looping', 'Read page'));
  const trail = path.join(data, 'core', 'activity', `${encodeURIComponent(ws)}.jsonl`);
  fs.mkdirSync(path.dirname(trail), { recursive: true });
  fs.writeFileSync(trail, `${legacy.join('\n')}\n`);

  const core = startCore(data);
  const port = await mcp.freePort();
  await core.call('mcp.configure', { port });
  const looping = await core.call('grant.create', { ...grantParams('Looping', ws, true), write: false });
  const client = await connect('HTTP', { data, root, port }, looping.token);
  for (let i = 0; i < 130; i++) await client.callTool({ name: 'read_page', arguments: { workspace_id: ws, page_id: page } });
  await client.close();

  const all = async (running) => {
    const rows = [];
    for (let offset = 0; ; offset += 100) {
      const got = await running.call('activity.list', { holletId: ws, offset });
      rows.push(...got);
      if (got.length < 100) return rows;
    }
  };
  const check = async (running, label) => {
    const rows = await all(running);
    const of = (actor) => rows.filter((r) => r.actor_name === actor);
    assert.deepEqual(of('You').map((r) => r.id).reverse(), ['old0', 'old1'], `${label}: the owner’s records stay`);
    assert.deepEqual(of('Reader').map((r) => r.id), ['old2'], `${label}: another connection’s record stays`);
    const agent = of('Looping');
    assert.ok(agent.length >= 50 && agent.length <= 60, `${label}: ${agent.length} of the looping agent’s records kept`);
    assert.ok(agent.slice(0, 50).every((r) => !r.id.startsWith('old')), `${label}: the newest are kept`);
    // The file holds what is kept, one valid record a line.
    const lines = fs.readFileSync(trail, 'utf8').split('\n').filter((l) => l !== '');
    assert.ok(lines.length <= 3 + 60, `${label}: ${lines.length} lines in the file`);
    assert.deepEqual(lines.map((l) => JSON.parse(l).id), [...rows].reverse().map((r) => r.id), `${label}: the file and the list agree`);
  };
  await check(core, 'running');
  await core.stop();
  const again = startCore(data);
  await check(again, 'after a restart');
  await again.stop();
});
