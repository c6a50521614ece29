'use strict';
// Corvel's local core: newline-delimited JSON requests on stdin, one reply line per request on
// stdout. Nothing but protocol lines may reach stdout.
const { serve } = require('./lib/protocol.cjs');
const { createHandlers } = require('./lib/handlers.cjs');

console.log = console.info = console.debug = (...args) => console.error(...args);

serve(process.stdin, process.stdout, createHandlers());
