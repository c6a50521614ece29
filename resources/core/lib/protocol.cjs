'use strict';
// The line protocol: split stdin on "\n" ourselves (no length cap), answer each request with one
// line, in any order, and end when stdin ends.

class ProtocolError extends Error {}

function serve(input, output, handlers, { onEnd } = {}) {
  let pending = [];
  let pendingLength = 0;
  let inFlight = 0;
  let ended = false;

  const write = (object) => {
    output.write(JSON.stringify(object) + '\n');
  };

  const finishIfDone = () => {
    if (ended && inFlight === 0 && onEnd) onEnd();
  };

  const handleLine = async (text) => {
    if (text.trim() === '') return;
    let request;
    try {
      request = JSON.parse(text);
    } catch {
      return;
    }
    if (!request || typeof request !== 'object' || typeof request.id !== 'string') return;
    const { id, method } = request;
    const params = request.params && typeof request.params === 'object' ? request.params : {};
    inFlight++;
    try {
      const handler = typeof method === 'string' ? handlers.get(method) : undefined;
      if (!handler) {
        write({ id, error: { message: `Corvel’s core doesn’t know the request “${String(method)}”.` } });
      } else {
        const result = await handler(params, { notifyChanged: () => write({ event: 'changed' }) });
        write({ id, result: result === undefined ? null : result });
      }
    } catch (error) {
      const message = error instanceof ProtocolError || error?.userFacing
        ? error.message
        : 'The core couldn’t complete the request.';
      write({ id, error: { message } });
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
}

module.exports = { serve, ProtocolError };
