'use strict';
// The line protocol: split stdin on "\n" ourselves (no length cap), answer each request with one
// line, and end when stdin ends. The reply to a request that changed something is preceded by an
// event line, so a client has seen the event by the time it reads the reply.

const { RawJSON, BROKEN_TEXT, wellFormed } = require('./wire.cjs');

// The application drops a line longer than this and stops the core.
const MAX_LINE_BYTES = 20971520;
const GENERIC_FAILURE = 'The core couldn’t complete the request.';

function serve(input, output, handlers, { onEnd } = {}) {
  let pending = [];
  let pendingLength = 0;
  let inFlight = 0;
  let ended = false;

  const tooLarge = (id) => JSON.stringify({ id, error: { message: 'The reply was too large to send.' } }) + '\n';
  // Every reply repeats its id; one whose refusal alone would not fit in a line cannot be repeated.
  const TOO_LARGE_FRAME = Buffer.byteLength(tooLarge(''), 'utf8') - 2;
  const canRepeat = (id) => Buffer.byteLength(JSON.stringify(id), 'utf8') + TOO_LARGE_FRAME < MAX_LINE_BYTES;

  const writeLine = (object) => {
    if (object.result instanceof RawJSON) {
      const head = `{"id":${JSON.stringify(object.id)},"result":`;
      if (Buffer.byteLength(head, 'utf8') + object.result.bytes + 2 >= MAX_LINE_BYTES) {
        output.write(tooLarge(object.id));
        return;
      }
      output.cork();
      output.write(head);
      for (const part of object.result.parts) if (part.length > 0) output.write(part);
      output.write('}\n');
      output.uncork();
      return;
    }
    let line = JSON.stringify(object);
    if (Buffer.byteLength(line, 'utf8') >= MAX_LINE_BYTES && object.id !== undefined) line = tooLarge(object.id);
    else line += '\n';
    output.write(line);
  };

  const finishIfDone = () => {
    if (ended && inFlight === 0 && onEnd) onEnd();
  };

  const handleLine = async (text) => {
    // Some writers start their output with a byte-order mark; it is not part of the JSON.
    if (text.charCodeAt(0) === 0xfeff) text = text.slice(1);
    if (text.trim() === '') return;
    let request;
    try {
      request = JSON.parse(text);
    } catch {
      return;
    }
    if (!request || typeof request !== 'object' || Array.isArray(request)) return;
    const { id, method } = request;
    if (typeof id !== 'string' && !(typeof id === 'number' && Number.isFinite(id))) return;
    if (!canRepeat(id)) {
      // Nothing is done for a request whose answer could not name it.
      writeLine({ id: null, error: { message: 'The request’s id is too long to answer.' } });
      return;
    }
    const params = request.params && typeof request.params === 'object' && !Array.isArray(request.params) ? request.params : {};
    // Text with a lone surrogate would be stored as one text and written to a file as another
    // (U+FFFD in its place), and no reply may carry it: no method takes it.
    if (!wellFormed(params) || (typeof method === 'string' && !method.isWellFormed())) {
      writeLine({ id, error: { message: BROKEN_TEXT } });
      return;
    }
    let changed = false;
    inFlight++;
    try {
      const handler = typeof method === 'string' ? handlers.get(method) : undefined;
      if (!handler) {
        writeLine({ id, error: { message: unknownRequest(method) } });
      } else {
        const result = await handler(params, { changed: () => (changed = true) });
        if (changed) writeLine({ event: 'changed' });
        writeLine({ id, result: result === undefined ? null : result });
      }
    } catch (error) {
      if (changed) writeLine({ event: 'changed' });
      writeLine({ id, error: { message: error?.userFacing ? error.message : GENERIC_FAILURE } });
    } finally {
      inFlight--;
      finishIfDone();
    }
  };

  input.on('data', (chunk) => {
    let start = 0;
    for (;;) {
      const end = chunk.indexOf(10, start);
      if (end < 0) break;
      pending.push(chunk.subarray(start, end));
      const line = Buffer.concat(pending, pendingLength + end - start).toString('utf8');
      pending = [];
      pendingLength = 0;
      handleLine(line);
      start = end + 1;
    }
    if (start < chunk.length) {
      pending.push(chunk.subarray(start));
      pendingLength += chunk.length - start;
    }
  });
  input.on('end', () => {
    ended = true;
    finishIfDone();
  });

  // A change made outside any request (background work) is announced on its own line.
  return {
    notify: () => {
      if (!ended || inFlight > 0) writeLine({ event: 'changed' });
    },
  };
}

function unknownRequest(method) {
  return `Corvel’s core doesn’t know the request “${String(method)}”.`;
}

module.exports = { serve, unknownRequest, MAX_LINE_BYTES };
