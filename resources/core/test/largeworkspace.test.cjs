'use strict';
// What keeps a large workspace fast: the search index and the snapshot's node list kept in
// buckets. Both are kept up to date on every change, so each must always answer exactly what a
// full reading of every node would.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { Workspace } = require('../lib/store.cjs');
const { search, SearchIndex } = require('../lib/search.cjs');
const { wireNode } = require('../lib/wire.cjs');
const { tempDir, startCore, stopAll } = require('./core-process.cjs');
const records = require('./records.cjs');

test.after(stopAll);

// A workspace whose search index keeps ASCII bodies and the signatures in its files, or
// (`inMemory`, no folder to make them in) everything in memory; `blockSlots`: a few signatures
// to a block, so that a handful of pages spans several.
function workspace({ inMemory = false, blockSlots } = {}) {
  const ws = new Workspace({ coreDir: tempDir() }, { id: 'w', name: 'W', path: tempDir(), historyLimit: null });
  if (!inMemory) fs.mkdirSync(ws.dir, { recursive: true });
  if (blockSlots !== undefined) ws.searchIndex = new SearchIndex({ dir: () => ws.dir, blockSlots });
  return ws;
}

const page = (id, title, body, fields = {}) => ({
  id, parent_id: null, title, kind: 'page', position: 1, revision: 1, deleted: 0, status: 'ready', error: '', body, ...fields,
});

// The same search without the index: every searched node is read.
const fullReading = (ws, query) => search({ nodes: ws.nodes }, query);

const QUERIES = [
  'fox', 'FOX', 'quick brown', 'brown  fox', 'ox j', 'story', 'STORY', 'kelvin', 'Kelvin scale',
  'café', 'cafe\u0301', 'CAFÉ', 'naïve', '(fox', 'a', 'ab', 'the', '日本語', '🦊 den', 'den', 'zz', 'x', 'line\nbreak',
  'tab\there', 'Plans', 'lans', 'nothing at all', 'ſtory',
];

const INDEX_KINDS = [
  { inMemory: false },
  { inMemory: true },
  { inMemory: false, blockSlots: 3 },
  { inMemory: true, blockSlots: 3 },
];

for (const kind of INDEX_KINDS) test(`search through the index answers exactly what a reading of every node answers, after every change (${JSON.stringify(kind)})`, () => {
  const { inMemory } = kind;
  const ws = workspace(kind);
  ws.install([
    page('a', 'Plans', 'The quick brown fox jumps over the lazy dog.'),
    page('b', 'Notes', 'A ſtory told in \u212Aelvin degrees: the Kelvin scale.'),
    page('c', 'Café', 'Un cafe\u0301 naïve au lait, 日本語 too.'),
    page('d', 'Foxes', 'The 🦊 den and a line\nbreak, a tab\there.'),
    page('e', 'Trashed fox', 'fox', { deleted: 1 }),
    page('f', 'A folder', 'fox', { kind: 'folder' }),
    page('g', 'Source', 'brown  fox in a source', { kind: 'source' }),
    page('h', 'Empty', ''),
  ]);
  const compare = (stage) => {
    for (const query of QUERIES) assert.deepEqual(search(ws, query), fullReading(ws, query), `${stage}: “${query}”`);
  };
  compare('as imported');
  assert.ok(search(ws, 'fox').items.length >= 3);

  // Saves, renames, a kind that is not searched any more and one that is again, a trashing.
  ws.install([
    { ...ws.nodes.get('a'), body: 'Nothing at all about animals.', revision: 2 },
    { ...ws.nodes.get('h'), title: 'Fox den plans', revision: 2 },
    { ...ws.nodes.get('d'), kind: 'folder', revision: 2 },
    { ...ws.nodes.get('f'), kind: 'page', revision: 2 },
    { ...ws.nodes.get('b'), deleted: 1, revision: 2 },
  ]);
  compare('after changes');
  assert.deepEqual(search(ws, 'quick').items, []);
  assert.deepEqual(search(ws, 'animals').items.map((i) => i.id), ['a']);
  ws.install([{ ...ws.nodes.get('d'), kind: 'page', revision: 3 }, page('i', 'New', 'A quick fox again')]);
  compare('after a new page');
  assert.deepEqual(search(ws, 'quick').items.map((i) => i.id), ['i']);

  assert.equal(ws.searchIndex.texts.fds === null, inMemory);
  assert.equal(ws.searchIndex.signatures.fd === null, inMemory);

  // Loaded at start, the index is made later: searches before, between and after its turns.
  const loaded = workspace(kind);
  loaded.install([...ws.nodes.values()], { loading: true });
  for (const query of QUERIES) assert.deepEqual(fullReading(loaded, query), fullReading(ws, query), `loaded: “${query}”`);
  loaded.install([{ ...loaded.nodes.get('i'), body: 'slow tortoise', revision: 2 }]);
  assert.ok(loaded.searchIndex.later.size > 0);
  assert.deepEqual(search(loaded, 'tortoise').items.map((i) => i.id), ['i']);
  assert.equal(loaded.searchIndex.later.size, 0);
  for (const query of QUERIES) assert.deepEqual(search(loaded, query), fullReading(loaded, query), `caught up: “${query}”`);
  // The texts written again without those replaced answer the same.
  loaded.searchIndex.compact();
  for (const query of QUERIES) assert.deepEqual(search(loaded, query), fullReading(loaded, query), `compacted: “${query}”`);
});

test('bodies kept in files are matched each on its own, wherever they lie in what is read at once', () => {
  const ws = workspace();
  // Written one after another, so read together: a query across two of them is in neither (the
  // first holds each of its triples, so that only the match can tell).
  const bodies = ['abc, bcd; ends with ab', 'cd starts this one', 'abcd', 'ABCD at the start', '', 'x', 'the end: abcd'];
  ws.install(bodies.map((body, i) => page(`p${i}`, `Page ${i}`, body)));
  // A long page between others, and one replaced twice (its older texts stay behind in the files).
  ws.install([page('long', 'Long', `${'filler '.repeat(200000)}abcd`), page('q', 'Q', 'one')]);
  ws.install([{ ...ws.nodes.get('q'), body: 'two abcd', revision: 2 }]);
  ws.install([{ ...ws.nodes.get('q'), body: 'three', revision: 3 }]);
  // [query, ids found]
  const cases = [
    ['abcd', ['long', 'p2', 'p3', 'p6']],
    ['bcd', ['long', 'p0', 'p2', 'p3', 'p6']],
    ['abc', ['long', 'p0', 'p2', 'p3', 'p6']],
    ['b cd', []],
    ['x', ['p5']],
    ['two', []],
    ['three', ['q']],
    ['filler abcd', ['long']],
  ];
  for (const [query, ids] of cases) {
    const found = search(ws, query);
    assert.deepEqual(found.items.map((item) => item.id).sort(), ids, query);
    assert.deepEqual(found, fullReading(ws, query), query);
  }
});

// A query of one frequent triple ("the") is answered from the signatures' exact bits, reading no
// body but the few shown: it must count and order exactly the nodes a reading of every node finds,
// whichever way a title or body holds the triple, or only seems to.
for (const kind of INDEX_KINDS) test(`a query of a frequent triple answers from the signatures what a reading of every node answers (${JSON.stringify(kind)})`, () => {
  const { hits, EXACT_TRIPLES } = require('../lib/search.cjs');
  // The characters besides an ASCII letter's two cases that the case-insensitive match takes for
  // it: the ones the signatures fold to it.
  const others = [];
  for (let code = 128; code < 0x10000; code++) {
    if (code >= 0xd800 && code <= 0xdfff) continue;
    const character = String.fromCharCode(code);
    for (let letter = 97; letter <= 122; letter++) if (new RegExp(String.fromCharCode(letter), 'iu').test(character)) others.push(`${character}=${String.fromCharCode(letter)}`);
  }
  assert.deepEqual(others, ['\u017f=s', '\u212a=k']);

  const ws = workspace(kind);
  // [id, title, body, fields]
  const table = [
    ['title', 'The plan', 'nothing here'],
    ['body', 'Plan', 'in THE body'],
    ['both', 'Both the', 'and the body'],
    ['cases', 'Tithe', 'tHe'],
    // Marks after a letter make another letter (NFC) or stand between two: no match.
    ['marks', 'Near', 'th e, t-he, the\u0301, th\u00e9, T\u0301he'],
    ['decomposed', 'Decomposed the\u0301', 'a\u0300nd'],
    ['kelvin', 'Ask', 'as\u212a and a\u017fk'],
    ['longs', '\u017fee', 'nothing'],
    ['memory', 'Café', 'un café, the end, 日本語'],
    ['trashed', 'Trashed the', 'the', { deleted: 1 }],
    ['folder', 'Folder the', 'the', { kind: 'folder' }],
    ['source', 'Source', 'the source', { kind: 'source' }],
    ['empty', 'Empty', ''],
    ['apart', 'Apart th', 'e start'],
    ['long', 'Long', `${'filler '.repeat(50000)}the end`],
    ...Array.from({ length: 30 }, (_, i) => [`p${i}`, `Page ${i % 7}`, `page ${i} of the set, and ${i % 2 ? 'one' : 'two'} more`]),
  ];
  ws.install(table.map(([id, title, body, fields]) => page(id, title, body, fields)));
  const exact = [...EXACT_TRIPLES, 'THE', 'The', ' the ', '\u017fEE', 'AS\u212a', 'a\u017fk'];
  const queries = [...exact, 'thy', 'e s'];
  const compare = (stage, index = ws) => {
    const scan = index.searchIndex.texts.scan;
    let read = 0;
    index.searchIndex.texts.scan = (...args) => {
      read++;
      return scan.apply(index.searchIndex.texts, args);
    };
    try {
      for (const query of queries) {
        read = 0;
        for (const limit of [3, 200]) assert.deepEqual(hits(index, query, limit), hits({ nodes: index.nodes }, query, limit), `${stage}: “${query}” (${limit})`);
        // No body is read for a frequent triple, but the snippets'.
        if (exact.includes(query)) assert.equal(read, 0, `${stage}: “${query}” read the bodies`);
      }
    } finally {
      index.searchIndex.texts.scan = scan;
    }
  };
  compare('as made');
  assert.equal(search(ws, 'the').total, 7 + 30);

  ws.install([
    { ...ws.nodes.get('title'), title: 'A plan', revision: 2 },
    { ...ws.nodes.get('body'), body: 'in a body', revision: 2 },
    { ...ws.nodes.get('empty'), body: 'now the', revision: 2 },
    { ...ws.nodes.get('trashed'), deleted: 0, revision: 2 },
    { ...ws.nodes.get('source'), deleted: 1, revision: 2 },
    { ...ws.nodes.get('folder'), kind: 'page', revision: 2 },
  ]);
  compare('after changes');
  ws.searchIndex.compact();
  compare('compacted');

  const loaded = workspace(kind);
  loaded.install([...ws.nodes.values()], { loading: true });
  for (const query of queries) assert.deepEqual(search(loaded, query), fullReading(ws, query), `loaded: “${query}”`);
  compare('caught up', loaded);
});

test('a disk that stops taking the search texts and signatures stops neither a save nor a search', () => {
  const ws = workspace({ blockSlots: 2 });
  ws.install([page('a', 'Kept', 'written before the disk filled: abcd'), page('a2', 'Also kept', 'efgh in a block of its own')]);
  assert.equal(search(ws, 'efgh').total, 1);
  // Bodies past the batch size together make a batch go to the disk at once.
  const long = (word) => `${'filler '.repeat(35000)}${word}`;
  const realWrite = fs.writeSync;
  let refused = 0;
  fs.writeSync = (fd, ...rest) => {
    if (ws.searchIndex.texts.fds?.includes(fd) || fd === ws.searchIndex.signatures.fd) {
      refused++;
      throw Object.assign(new Error('no space left on device'), { code: 'ENOSPC' });
    }
    return realWrite(fd, ...rest);
  };
  try {
    ws.install([1, 2, 3, 4, 5].map((n) => page(`b${n}`, `Refused ${n}`, long(n === 5 ? 'efgh' : 'mnop'))));
    ws.install([page('c', 'After', 'written after: abcd efgh')]);
    ws.install([{ ...ws.nodes.get('a'), body: 'replaced: ijkl', revision: 2 }]);
    // A query writes the signatures made since the last one first.
    assert.deepEqual(search(ws, 'ijkl').items.map((i) => i.id), ['a']);
  } finally {
    fs.writeSync = realWrite;
  }
  assert.ok(refused > 0);
  assert.equal(ws.searchIndex.signatures.fd, null);
  assert.equal(ws.nodes.get('c').body, 'written after: abcd efgh');
  for (const query of ['abcd', 'efgh', 'ijkl', 'mnop', 'filler efgh', 'written', 'nothing']) {
    assert.deepEqual(search(ws, query), fullReading(ws, query), query);
  }
  assert.deepEqual(search(ws, 'efgh').items.map((i) => i.id).sort(), ['a2', 'b5', 'c']);
  // Written again whole, the texts answer the same.
  ws.searchIndex.compact();
  for (const query of ['abcd', 'efgh', 'ijkl', 'mnop']) assert.deepEqual(search(ws, query), fullReading(ws, query), `compacted: ${query}`);
});

test('the search reply as sent is the hits’ JSON in UTF-8, and follows a body written in place', () => {
  const { searchReply } = require('../lib/search.cjs');
  const ws = workspace();
  ws.install([
    page('a', 'Café “1”', 'Un café naïve, 日本語 and a 🦊 in the text.'),
    page('b', 'Plain', 'the plain text \\ with "quotes" and a\ttab'),
    page('c', 'Lone \ud800 half', 'A lone \udc00 half in the body.'),
  ]);
  const sent = (query) => {
    const { parts } = searchReply(ws, query);
    return JSON.parse(Buffer.concat(parts.map((part) => (typeof part === 'string' ? Buffer.from(part) : part))).toString('utf8'));
  };
  for (const query of ['the', 'café', '🦊', 'half', 'quotes', 'nothing here', ' ']) assert.deepEqual(sent(query), search(ws, query), query);
  // A body set on the record itself, as a lazily read body is, is the one read next.
  ws.nodes.get('b').body = 'replaced with tortoises';
  assert.deepEqual(fullReading(ws, 'quotes').items, []);
  assert.deepEqual(fullReading(ws, 'tortoise').items.map((i) => i.snippet), ['replaced with tortoises']);
});

test('search is a plain case-insensitive match: passages of any length, a bounded query', () => {
  const ws = workspace();
  const cases = [
    // query, body, found (as a case-insensitive regular expression over code points finds it)
    ['ΣΊΣΥΦΟΣ', 'ο σίσυφος', true],
    ['STRAẞE', 'die straße', true],
    ['straße', 'STRASSE', false],
    ['ſtory', 'A STORY', true],
    ['kelvin', '\u212Aelvin', true],
    ['µ', 'ΜΥ', true],
    ['ı', 'I i', false],
    ['İ', 'i', false],
    ['𐐀', 'a 𐐨 b', true],
    ['café', 'CAFÉ', true],
    ['(fox', '(FOX)', true],
    ['a.c', 'abc', false],
    ['[a-z]+', 'letters', false],
  ];
  cases.forEach(([query, body, found], at) => {
    const mine = workspace();
    mine.install([page(`p${at}`, 'Title', body)]);
    assert.equal(search(mine, query).items.length, found ? 1 : 0, `“${query}” in “${body}”`);
    const escaped = query.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    assert.equal(new RegExp(escaped, 'iu').test(body), found, `the regular expression agrees on “${query}”`);
  });

  // A pasted passage far longer than a regular expression could take, found with its snippet.
  let body = '';
  for (let i = 0; body.length < 40000; i++) body += `Paragraph ${i}: the Garden Society met on Tuesday (café, 🦊, ſ). `;
  ws.install([page('long', 'Minutes', body), page('other', 'Other', 'nothing here')]);
  const passage = body.slice(1000, 1000 + 30000).toUpperCase();
  const { items } = search(ws, passage);
  assert.deepEqual(items.map((i) => i.id), ['long']);
  assert.ok(items[0].snippet.startsWith('…'));
  // The longest query the search field takes is searched; one more character gets a sentence.
  assert.deepEqual(search(ws, 'x'.repeat(32767)).items, []);
  assert.throws(() => search(ws, 'x'.repeat(32768)), { message: 'This search is too long. Search for at most 32,767 characters.' });
});

test('the snapshot’s node list is every node’s wire record, after every change, in an order set by the ids alone', () => {
  const read = (ws) => {
    const { parts, bytes } = ws.wireParts();
    const joined = Buffer.concat(parts);
    assert.equal(joined.length, bytes);
    const nodes = JSON.parse(`[${joined.toString('utf8')}]`);
    for (const node of nodes) records.node(node);
    return nodes;
  };
  const expected = (ws) => [...ws.nodes.values()].map(wireNode).sort((x, y) => (x.id < y.id ? -1 : 1));
  const byId = (nodes) => [...nodes].sort((x, y) => (x.id < y.id ? -1 : 1));

  const ws = workspace();
  assert.deepEqual(read(ws), []);
  const first = Array.from({ length: 600 }, (_, i) => page(`p${i}`, `Page “${i}” ✓`, `body ${i}`, { parent_id: i % 3 ? 'p0' : null }));
  ws.install(first.slice(0, 300));
  assert.deepEqual(byId(read(ws)), expected(ws));
  ws.install(first.slice(300));
  ws.install([{ ...ws.nodes.get('p7'), title: 'Renamed', revision: 2 }, { ...ws.nodes.get('p8'), deleted: 1, revision: 2 }]);
  ws.install([{ ...ws.nodes.get('p9'), properties: { title: 'p9', tags: ['x'] }, revision: 2 }]);
  const nodes = read(ws);
  assert.deepEqual(byId(nodes), expected(ws));
  assert.equal(nodes.find((n) => n.id === 'p7').title, 'Renamed');
  assert.deepEqual(nodes.find((n) => n.id === 'p9').properties, { title: 'p9', tags: ['x'] });
  // Unchanged since the last snapshot: the very same pieces.
  assert.equal(ws.wireParts(), ws.wireParts());

  // Loaded in another order, the same nodes come out in the same order.
  const other = workspace();
  other.install([...ws.nodes.values()].reverse());
  assert.deepEqual(read(other), nodes);

  // The pieces slices are cut from give the same text, and keep it after a change.
  const { chunks } = ws.wireParts();
  const text = (pieces) => Buffer.concat(pieces).toString('utf8');
  const before = text(ws.wireParts().parts);
  assert.equal(chunks.map((chunk) => chunk.toString('utf8')).join(','), before);
  ws.install([{ ...ws.nodes.get('p10'), title: 'Later', revision: 2 }]);
  assert.equal(chunks.map((chunk) => chunk.toString('utf8')).join(','), before);
  assert.equal(read(ws).find((n) => n.id === 'p10').title, 'Later');
  assert.equal(text(ws.wireParts().chunks.flatMap((chunk, i) => (i > 0 ? [Buffer.from(','), chunk] : [chunk]))), text(ws.wireParts().parts));
});

test('the core answers a snapshot of its kept node list, and search finds a saved word and forgets a replaced one', async () => {
  const core = startCore(tempDir());
  const folder = tempDir();
  const { id: ws } = await core.call('hollet.open', { path: folder });
  const ids = [];
  for (let i = 0; i < 40; i++) ids.push((await core.call('page.create', { holletId: ws, parentId: null, title: `Page ${i}`, body: `old words ${i}` })).id);
  const snapshot = await core.call('snapshot');
  assert.equal(snapshot.hollets[0].nodes.length, 40);
  // The same query before and after a change: a kept reply must not outlive the change.
  assert.deepEqual((await core.call('search', { holletId: ws, query: 'WOMBAT' })).items, []);
  const saved = await core.call('page.update', { holletId: ws, id: ids[7], expectedRevision: 1, body: 'a wombat was here' });
  assert.equal(saved.revision, 2);
  assert.deepEqual((await core.call('search', { holletId: ws, query: 'WOMBAT' })).items.map((i) => i.id), [ids[7]]);
  assert.deepEqual((await core.call('search', { holletId: ws, query: 'old words 7' })).items, []);
  assert.equal((await core.call('search', { holletId: ws, query: 'old words 39' })).items.length, 1);
  await core.call('page.update', { holletId: ws, id: ids[39], expectedRevision: 1, title: 'Renamed' });
  assert.deepEqual((await core.call('search', { holletId: ws, query: 'old words 39' })).items.map((i) => i.title), ['Renamed']);
  await core.call('page.trash', { holletId: ws, id: ids[39], expectedRevision: 2 });
  assert.deepEqual((await core.call('search', { holletId: ws, query: 'old words 39' })).items, []);
  await core.stop();
});

test('a word on nearly every page is answered with the first hits in order and the count of all', () => {
  const { MAX_HITS } = require('../lib/search.cjs');
  const ws = workspace();
  const body = `${'Word salad of the day. '.repeat(20)}`;
  const count = MAX_HITS * 3 + 7;
  // Installed out of order, with title hits among the last.
  const nodes = Array.from({ length: count }, (_, i) => page(`n${String(i).padStart(6, '0')}`, i >= count - 3 ? `The title ${count - i}` : `Page ${i}`, body));
  ws.install(nodes.reverse());
  ws.install([page('gone', 'The trashed', body, { deleted: 1 })]);
  const found = search(ws, 'the');
  assert.equal(found.total, count);
  assert.equal(found.items.length, MAX_HITS);
  // Title hits first, then the rest by title, then id: the same as ordering every hit.
  assert.deepEqual(found.items.slice(0, 3).map((i) => i.title), ['The title 1', 'The title 2', 'The title 3']);
  const titles = nodes.map((n) => n.title).filter((t) => !t.startsWith('The')).sort();
  assert.deepEqual(found.items.slice(3).map((i) => i.title), titles.slice(0, MAX_HITS - 3));
  assert.ok(found.items.every((i) => i.snippet.includes('the day')));
  // A workspace whose hits fit is answered whole.
  assert.deepEqual(search(ws, 'title'), { items: search(ws, 'title').items, total: 3 });
  assert.equal(search(ws, 'title').items.length, 3);
  assert.deepEqual(search(ws, 'nothing like it'), { items: [], total: 0 });
});

test('a search while the index is still being made waits for it, and other requests are answered meanwhile', async (t) => {
  const { searchWhenIndexed } = require('../lib/search.cjs');
  const ws = workspace();
  const nodes = Array.from({ length: 10000 }, (_, i) => page(`p${i}`, `Page ${i}`, `${"filler words ".repeat(40)} number${i}`));
  ws.install(nodes, { loading: true });
  // A clock that moves on at every look, so that the build takes several slices however fast
  // the machine signs.
  const realNow = performance.now.bind(performance);
  let looks = 0;
  performance.now = () => realNow() + ++looks;
  t.after(() => delete performance.now);
  let answeredBetween = 0;
  let searched = false;
  const others = (async () => {
    while (!searched) {
      await new Promise((resolve) => setImmediate(resolve));
      if (!searched) answeredBetween++;
    }
  })();
  const reply = searchWhenIndexed(ws, 'number9999').then((r) => {
    searched = true;
    return r;
  });
  const { parts } = await reply;
  await others;
  assert.ok(answeredBetween > 1, `${answeredBetween} turns of the event loop while the index was made`);
  assert.deepEqual(JSON.parse(Buffer.concat(parts).toString('utf8')), search(ws, 'number9999'));
  assert.equal(search(ws, 'number9999').total, 1);
  assert.equal(ws.searchIndex.later.size, 0);
});

test('a reply in kept pieces is written as one line, or refused whole when it would pass the line limit', async () => {
  const { PassThrough } = require('node:stream');
  const { serve, MAX_LINE_BYTES } = require('../lib/protocol.cjs');
  const { RawJSON } = require('../lib/wire.cjs');
  const input = new PassThrough();
  const output = new PassThrough();
  let text = '';
  output.on('data', (chunk) => (text += chunk.toString('utf8')));
  const handlers = new Map([
    ['pieces', () => new RawJSON(['{"a":[', Buffer.from('"é",'), Buffer.alloc(0), Buffer.from('2'), ']}'])],
    ['huge', () => new RawJSON(['["', Buffer.alloc(MAX_LINE_BYTES - 10, 0x61), '"]'])],
  ]);
  serve(input, output, handlers);
  input.write('{"id":"1","method":"pieces"}\n{"id":"2","method":"huge"}\n');
  while (text.split('\n').length < 3) await new Promise((resolve) => setTimeout(resolve, 20));
  const lines = text.split('\n');
  assert.deepEqual(lines.slice(0, 2).map((line) => JSON.parse(line)), [
    { id: '1', result: { a: ['é', 2] } },
    { id: '2', error: { message: 'The reply was too large to send.' } },
  ]);
  assert.equal(lines.length, 3);
});
