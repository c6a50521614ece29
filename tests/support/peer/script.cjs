'use strict';
// A scripted core for the model's tests. Every request re-reads "peer.json" in HOLLET_DATA_DIR:
//   snapshot        the reply of "snapshot" (any JSON value)
//   snapshotDelta   the reply of a "snapshot" asked with "seen" and "delta": true, when set; its
//                   "delta.base" "SEEN" stands for the digest asked with
//   snapshotError   when set, "snapshot" fails with this sentence
//   exitOnSnapshot  when true, the process ends instead of answering "snapshot"
//   pages           page id -> the reply of "page.read" (an unknown id fails)
//   replies         method -> the reply of that method
//   byId            method -> id (params.id) -> the reply for that id
//   byParam         method -> {param, replies: value (as text) -> the reply for that value}
//   errors          method -> a sentence: the method fails with it ("failures" is the same)
//   searches        query -> { result, delayMs }: the reply of "search" for that exact query
//   delays          method -> milliseconds to wait before replying
//   lines           method -> the reply's whole line, written exactly as given (without its line
//                   end), "{id}" replaced by the request's id: for replies no JSON writer makes
// While a file "hold-<method>" exists in HOLLET_DATA_DIR, replies to that method wait.
//   defaults        when true, methods without a scripted reply answer as below
// Default replies: "page.update" answers {id, body, revision: expectedRevision + 1};
// "page.checkpoint" and "hollet.scan" answer null; "search" answers no items. Anything else
// without a scripted reply fails with a sentence. "peer.event" writes one change event before its reply; "peer.exit" ends
// the process. "peer.barrier" answers null at once and is not logged: a test's proof that
// every request before it has arrived.
// Each start is appended to "starts.log"; each request to "requests.jsonl" as
// {"method", "params"} and to "requests.log" as its method and id.
const fs = require('node:fs');
const path = require('node:path');

const dataDir = process.env.HOLLET_DATA_DIR;
fs.appendFileSync(path.join(dataDir, 'starts.log'), `${process.pid}\n`);

function script() {
  try {
    return JSON.parse(fs.readFileSync(path.join(dataDir, 'peer.json'), 'utf8'));
  } catch {
    return {};
  }
}

const send = (line) => process.stdout.write(JSON.stringify(line) + '\n');

function answer(method, params, s) {
  const failure = (s.errors || {})[method] ?? (s.failures || {})[method];
  if (failure !== undefined) return { error: { message: failure } };
  if (method === 'snapshot') {
    if (s.exitOnSnapshot) process.exit(0);
    if (s.snapshotError) return { error: { message: s.snapshotError } };
    if (s.snapshotDelta && typeof params.seen === 'string' && params.delta === true) {
      const reply = structuredClone(s.snapshotDelta);
      if (reply.delta?.base === 'SEEN') reply.delta.base = params.seen;
      return { result: reply };
    }
    return { result: s.snapshot ?? null };
  }
  if (method === 'search') {
    const entry = (s.searches || {})[params.query];
    if (entry) return { result: entry.result, delayMs: entry.delayMs };
  }
  const byParam = (s.byParam || {})[method];
  if (byParam && String(params[byParam.param]) in (byParam.replies || {})) {
    return { result: byParam.replies[String(params[byParam.param])] };
  }
  const byId = (s.byId || {})[method];
  if (byId && params.id in byId) return { result: byId[params.id] };
  if (method === 'page.read' && s.pages) {
    const page = s.pages[params.id];
    return page ? { result: page } : { error: { message: 'This page doesn’t exist.' } };
  }
  if (s.replies && method in s.replies) return { result: s.replies[method] };
  if (s.defaults) {
    switch (method) {
      case 'page.update':
        return { result: { id: params.id, body: params.body, revision: params.expectedRevision + 1 } };
      case 'page.checkpoint':
      case 'hollet.scan':
        return { result: null };
      case 'search':
        return { result: { items: [] } };
    }
  }
  switch (method) {
    case 'peer.event':
      send({ event: 'changed' });
      return { result: null };
    case 'peer.exit':
      process.exit(0);
      break;
    default:
      return { error: { message: `The scripted core has no reply for ${method}.` } };
  }
}

function handle(line) {
  const request = JSON.parse(line);
  const { id, method } = request;
  const params = request.params || {};
  if (method === 'peer.barrier') return send({ id, result: null });
  const hold = path.join(dataDir, `hold-${method}`);
  // The answer is read before the request is logged: a test that scripts the next answer once it
  // sees this request logged must not change this one's. A held request reads it when let go.
  let s = fs.existsSync(hold) ? null : script();
  fs.appendFileSync(path.join(dataDir, 'requests.jsonl'), JSON.stringify({ method, params }) + '\n');
  fs.appendFileSync(path.join(dataDir, 'requests.log'), `${method}${params.id ? ' ' + params.id : ''}\n`);
  const reply = () => {
    if (fs.existsSync(hold)) {
      s = null;
      return setTimeout(reply, 10);
    }
    s ??= script();
    const outcome = answer(method, params, s);
    const delay = outcome.delayMs ?? (s.delays || {})[method] ?? 0;
    const line = (s.lines || {})[method];
    const write = () =>
      typeof line === 'string'
        ? process.stdout.write(line.replaceAll('{id}', id) + '\n')
        : send(outcome.error ? { id, error: outcome.error } : { id, result: outcome.result });
    if (delay > 0) setTimeout(write, delay);
    else write();
  };
  reply();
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
