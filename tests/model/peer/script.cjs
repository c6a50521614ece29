'use strict';
// A scripted core for the model's workspace, search and property tests. Every request re-reads
// "peer.json" in HOLLET_DATA_DIR:
//   snapshot   the reply of "snapshot"
//   replies    method -> the reply of that method
//   byId       method -> id (params.id) -> the reply for that id
//   errors     method -> a sentence: the method fails with it
//   searches   query -> { result, delayMs }: the reply of "search" for that exact query
//   delays     method -> milliseconds to wait before replying
// Without a scripted reply: "page.update" answers {id, body, revision: expectedRevision + 1};
// "page.checkpoint" and "hollet.scan" answer null; anything else fails with a sentence.
// Each request is appended to "requests.jsonl" as {"method", "params"}.
const fs = require('node:fs');
const path = require('node:path');

const dataDir = process.env.HOLLET_DATA_DIR;

function script() {
  try {
    return JSON.parse(fs.readFileSync(path.join(dataDir, 'peer.json'), 'utf8'));
  } catch {
    return {};
  }
}

const send = (line) => process.stdout.write(JSON.stringify(line) + '\n');

function answer(method, params, s) {
  if ((s.errors || {})[method] !== undefined) return { error: { message: s.errors[method] } };
  if (method === 'snapshot') return { result: s.snapshot ?? null };
  if (method === 'search') {
    const entry = (s.searches || {})[params.query];
    if (entry) return { result: entry.result, delayMs: entry.delayMs };
    return { result: { items: [] } };
  }
  const byId = (s.byId || {})[method];
  if (byId && params.id in byId) return { result: byId[params.id] };
  if (s.replies && method in s.replies) return { result: s.replies[method] };
  switch (method) {
    case 'page.update':
      return { result: { id: params.id, body: params.body, revision: params.expectedRevision + 1 } };
    case 'page.checkpoint':
    case 'hollet.scan':
      return { result: null };
    default:
      return { error: { message: `The scripted core has no reply for ${method}.` } };
  }
}

function handle(line) {
  const request = JSON.parse(line);
  const { id, method } = request;
  const params = request.params || {};
  fs.appendFileSync(path.join(dataDir, 'requests.jsonl'), JSON.stringify({ method, params }) + '\n');
  const s = script();
  const outcome = answer(method, params, s);
  const delay = outcome.delayMs ?? (s.delays || {})[method] ?? 0;
  const reply = () => send(outcome.error ? { id, error: outcome.error } : { id, result: outcome.result });
  if (delay > 0) setTimeout(reply, delay);
  else reply();
}

let buffer = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (chunk) => {
  buffer += chunk;
  let end;
  while ((end = buffer.indexOf('\n')) >= 0) {
    const line = buffer.slice(0, end);
    buffer = buffer.slice(end + 1);
    handle(line);
  }
});
process.stdin.on('end', () => process.exit(0));
