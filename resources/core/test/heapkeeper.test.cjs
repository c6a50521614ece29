'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { HeapKeeper } = require('../lib/heapkeeper.cjs');

const MB = 1024 * 1024;

// Each case: looks at the heap once a second ({total, used, external} in MB; `at` ms for a look in between),
// with what each look asks for. A full collection is followed by the sizes it left (`after`);
// `request` says a request came in that many ms before the look, `ask` that the start's reading
// asked for a collection, `held` that a full collection held back by a request is to be looked
// for again that many ms after the look.
const cases = [
  {
    name: 'room that a collection can’t give back is not collected for again at every look',
    looks: [
      { total: 244, used: 120, due: null }, // the first look finds the core at work
      { total: 244, used: 120, due: 'full', after: { total: 244, used: 177 } },
      { total: 244, used: 177, due: null },
      { total: 244, used: 177, due: null },
      { total: 244, used: 177.1, due: null },
    ],
  },
  {
    name: 'garbage beyond that room is collected once the core is quiet',
    looks: [
      { total: 244, used: 120, due: null }, // the first look finds the core at work
      { total: 244, used: 120, due: 'full', after: { total: 244, used: 177 } },
      { total: 400, used: 200, due: null }, // work: the heap grew
      { total: 400, used: 220, due: null },
      { total: 400, used: 220, due: 'full', after: { total: 250, used: 180 } },
      { total: 250, used: 180, due: null },
    ],
  },
  {
    name: 'a spell of work followed by a quiet look collects the young generation only',
    looks: [
      { total: 100, used: 60, due: null },
      { total: 100, used: 60, due: 'minor' },
      { total: 100, used: 60, due: null },
      { total: 100, used: 70, due: null },
      { total: 100, used: 70, due: 'minor' },
      { total: 100, used: 70, due: null },
    ],
  },
  {
    name: 'room the heap gives back by itself lowers the bar for the next collection',
    looks: [
      { total: 244, used: 120, due: null }, // the first look finds the core at work
      { total: 244, used: 120, due: 'full', after: { total: 244, used: 177 } },
      { total: 190, used: 177, due: null },
      { total: 260, used: 190, due: null },
      { total: 260, used: 190, due: 'full', after: { total: 200, used: 180 } },
    ],
  },
  {
    name: 'no full collection while requests come in, however little they allocate',
    looks: [
      { total: 400, used: 300, due: null, ask: true },
      { total: 400, used: 300, due: null, request: 30, held: 470 },
      { total: 400, used: 300.1, due: null, request: 30, held: 470 },
      { total: 400, used: 300.1, due: 'full', after: { total: 300, used: 200 } },
      { total: 500, used: 300, due: null, request: 30 }, // work: the heap grew
      { total: 500, used: 300, due: null, request: 30, held: 470 },
      { total: 500, used: 300, due: 'full', after: { total: 300, used: 200 } },
    ],
  },
  {
    name: 'a full collection held back by a request comes once requests pause, though one comes every second',
    looks: [
      { total: 400, used: 300, due: null, ask: true },
      { total: 400, used: 300, due: null, request: 100, held: 400 },
      { at: 1400, total: 400, used: 300, due: 'full', after: { total: 300, used: 200 } },
      { at: 2000, total: 500, used: 300, due: null, request: 100 }, // work: the heap grew
      { at: 3000, total: 500, used: 300, due: null, request: 100, held: 400 },
      { at: 3300, total: 500, used: 300, due: null, request: 50, held: 450 }, // the next came first
      { at: 3750, total: 500, used: 300, due: 'full', after: { total: 300, used: 200 } },
    ],
  },
  {
    name: 'a request long enough before the look holds nothing back',
    looks: [
      { total: 400, used: 300, due: null, ask: true },
      { total: 400, used: 300, due: 'full', request: 600, after: { total: 300, used: 200 } },
    ],
  },
  {
    name: 'memory outside the heap that a job left is collected once the core is quiet, not again for what stays',
    looks: [
      { total: 220, used: 200, external: 10, due: null }, // the first look finds the core at work
      { total: 220, used: 200, external: 10, due: 'minor' },
      { total: 300, used: 280, external: 130, due: null }, // work: a node index written
      { total: 300, used: 280, external: 130, due: 'full', after: { total: 300, used: 280, external: 70 } },
      { total: 300, used: 280, external: 70, due: null },
      { total: 300, used: 280, external: 110, due: null },
      { total: 300, used: 280, external: 60, due: null }, // V8 let some go by itself
      { total: 300, used: 280, external: 115, due: 'full', after: { total: 300, used: 280, external: 60 } },
    ],
  },
  {
    name: 'a request alone leaves no young generation to collect, nor a look to come again',
    looks: [
      { total: 100, used: 60, due: null },
      { total: 100, used: 60, due: 'minor' },
      { total: 100, used: 60, due: null, request: 30 },
      { total: 100, used: 60, due: null },
    ],
  },
];

test('the core gives the heap’s free room back without collecting at every look', () => {
  for (const { name, looks } of cases) {
    const keeper = new HeapKeeper();
    looks.forEach((look, at) => {
      const now = 100000 + (look.at ?? at * 1000);
      if (look.ask) keeper.ask();
      if (look.request !== undefined) keeper.request(now - look.request);
      const due = keeper.look({ total: look.total * MB, used: look.used * MB, external: (look.external ?? 0) * MB }, now);
      assert.equal(due, look.due, `${name}: look ${at}`);
      assert.equal(keeper.heldUntil, look.held === undefined ? null : now + look.held, `${name}: look ${at} held`);
      if (look.after) keeper.collected({ total: look.after.total * MB, used: look.after.used * MB, external: (look.after.external ?? 0) * MB });
    });
  }
});

test('a collection asked for after a start waits for a quiet look, and comes once', () => {
  const keeper = new HeapKeeper();
  const look = (used) => keeper.look({ total: 300 * MB, used: used * MB });
  look(200);
  keeper.ask();
  assert.equal(look(230), null, 'while the core works');
  assert.equal(look(230), 'full');
  keeper.collected({ total: 300 * MB, used: 180 * MB });
  assert.equal(look(180), null);
  assert.equal(look(180), null);
});
