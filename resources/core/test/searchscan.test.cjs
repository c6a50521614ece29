'use strict';
// Looking through the lower-case texts for a query, on the core's thread and shared with helper
// threads: both mark exactly the texts that hold the query, wherever it lies in them.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { scanRange, readAt, ScanPool } = require('../lib/searchscan.cjs');

// Texts one after another in a file, with a few not asked about between them; answers the file,
// and the place of each text asked about.
function layout(dir, texts) {
  const places = [];
  const parts = [];
  let end = 0;
  texts.forEach((text, i) => {
    // Every third text is not a candidate, and holds every query: a mark for it, or for a
    // candidate next to it, is a fault.
    if (i % 3 === 1) {
      const other = 'the of xq zz ';
      parts.push(other);
      end += other.length;
    }
    places.push({ at: end, length: text.length });
    parts.push(text);
    end += text.length;
  });
  const file = path.join(dir, 'texts');
  fs.writeFileSync(file, parts.join(''), 'latin1');
  return { file, places };
}

test('a query is marked in exactly the texts that hold it, on one thread and shared among threads', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'searchscan-'));
  const pool = new ScanPool(2, 0);
  try {
    const filler = (n) => 'abcdefgh '.repeat(Math.ceil(n / 9)).slice(0, n);
    const texts = [
      'the start',
      'ends with th',
      'e begins the next one but the one before must not count it',
      `${filler(300)} the word far in`,
      `${filler(70000)}the, past a gap between reads`,
      'xq',
      '',
      `${filler(1100 * 1024)} the, in a text longer than one read`,
      'no such word here',
      'of',
      `t${filler(40)}h${filler(40)}e`,
      'the',
      ...Array.from({ length: 300 }, (_, i) => (i % 7 === 0 ? `${filler(i)}the${filler(5)}` : filler(i + 1))),
    ];
    const { file, places } = layout(dir, texts);
    const fd = fs.openSync(file, 'r');
    try {
      for (const query of ['the', 'th', 'xq', 'of', 'e', 'then', 'abcdefgh abcdefgh', 'zz']) {
        const needle = Buffer.from(query, 'latin1');
        const wanted = texts.map((text) => (text.includes(query) ? 1 : 0));
        const count = places.length;
        const at = Float64Array.from(places, (p) => p.at);
        const length = Float64Array.from(places, (p) => p.length);

        const alone = new Uint8Array(count);
        scanRange(at, length, 0, count, needle, alone, (chunk, from) => readAt(fd, chunk, from), Buffer.alloc(0));
        assert.deepEqual([...alone], wanted, `one thread, "${query}"`);

        const space = pool.space(count, 1);
        assert.notEqual(space, null);
        space.at.set(at);
        space.length.set(length);
        pool.scan(fd, count, needle);
        assert.deepEqual([...space.marks], wanted, `shared, "${query}"`);
        assert.equal(pool.broken, false);
      }
    } finally {
      fs.closeSync(fd);
    }
  } finally {
    for (const worker of pool.helpers ?? []) await worker.terminate();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a text cut short fails the query whichever thread reads it, and the helpers are not used again', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'searchscan-'));
  const pool = new ScanPool(1, 0);
  try {
    const file = path.join(dir, 'texts');
    fs.writeFileSync(file, `the ${'x'.repeat(200)}`);
    const fd = fs.openSync(file, 'r');
    try {
      // The second text lies past the file's end.
      const space = pool.space(2, 1);
      space.at.set([0, 10000]);
      space.length.set([200, 10]);
      assert.throws(() => pool.scan(fd, 2, Buffer.from('the')), /cut short/);
      // A helper may still be at its piece: its arrays are not handed out again.
      assert.equal(pool.space(2, 1), null);
    } finally {
      fs.closeSync(fd);
    }
  } finally {
    for (const worker of pool.helpers ?? []) await worker.terminate();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
