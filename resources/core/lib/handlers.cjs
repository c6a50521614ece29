'use strict';
// The methods this core answers. Anything else gets an error reply with a sentence.

const VERSION = '0.1.0';

function createHandlers() {
  const handlers = new Map();
  handlers.set('snapshot', async () => ({
    version: VERSION,
    port: 0,
    errors: [],
    hollets: [],
    grants: [],
  }));
  return handlers;
}

module.exports = { createHandlers, VERSION };
