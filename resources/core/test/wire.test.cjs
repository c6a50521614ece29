'use strict';
// The node serialiser: whatever a stored record holds, the node it sends must pass the
// application's strict reading, carry exactly the wire keys and never leak the core's own fields.

const test = require('node:test');
const assert = require('node:assert/strict');
const { wireNode, wireNodeWithBody, wireDocument } = require('../lib/wire.cjs');
const { normaliseRecord } = require('../lib/store.cjs');
const records = require('./records.cjs');

const ID = '0b5d7a5e-2f59-4d7e-9d7a-3c1f4e0a9b10';
const base = { id: ID, title: 'T', kind: 'page', position: 1, revision: 1, deleted: 0, status: 'ready', error: '' };

const cases = [
  ['a top-level page', { ...base, parent_id: null },
    { ...base }],
  ['a child with a real position', { ...base, parent_id: 'p', position: 1.5 },
    { ...base, parent_id: 'p', position: 1.5 }],
  ['an empty parent id is the top level', { ...base, parent_id: '' },
    { ...base }],
  ['deleted as true, 2 and 1 is 1; false and 0 are 0', { ...base, deleted: true },
    { ...base, deleted: 1 }],
  ['deleted 2', { ...base, deleted: 2 }, { ...base, deleted: 1 }],
  ['deleted false', { ...base, deleted: false }, { ...base }],
  ['the core’s own fields stay inside', { ...base, body: 'secret', file: 'T.md', fileHash: 'h', historySeq: 4,
    autosave: { session: 's', seq: 1, entryId: 'e' }, trashedWith: 'x', hasChildren: 1 },
    { ...base }],
  ['optional texts only when they are text', { ...base, kind: 'source', source_revision: 'r1', attachment_id: 7,
    relative_path: null, notes_id: 'n', source_sort: 'name_desc', extracted_source_revision: 'r0' },
    { ...base, kind: 'source', source_revision: 'r1', notes_id: 'n', source_sort: 'name_desc',
      extracted_source_revision: 'r0' }],
  ['an attached folder’s own records stay inside', { ...base, kind: 'attachment', root: '/home/u/Papers', rootIdentity: '1:2:3',
    paused: 1, identity: '1:2:3', fingerprint: '1:2:3:4:5:6:7:8', attemptedRevision: 'r', source_sort: 'name_asc' },
    { ...base, kind: 'attachment', source_sort: 'name_asc' }],
  ['recorded properties, malformed parts left out', { ...base, properties: { title: 'T', tags: ['a', 1], aliases: [], description: 3, other: 'x' } },
    { ...base, properties: { title: 'T', aliases: [] } }],
  ['recorded properties of the title alone are left out', { ...base, properties: { title: 'T' } }, { ...base }],
  ['a recorded title other than the node’s is sent', { ...base, kind: 'source', properties: { title: 'Other' } },
    { ...base, kind: 'source', properties: { title: 'Other' } }],
  ['recorded empty properties stay empty', { ...base, kind: 'source', properties: {} },
    { ...base, kind: 'source', properties: {} }],
  ['wrong types never reach the wire', { id: ID, title: 5, kind: null, position: '1', revision: 2.5, status: 3, error: null },
    { id: ID, title: '', kind: 'page', position: 0, revision: 0, deleted: 0, status: 'ready', error: '' }],
  ['a position of NaN or infinity', { ...base, position: Infinity }, { ...base, position: 0 }],
];

test('wireNode sends exactly the wire fields with their JSON types', () => {
  for (const [name, record, expected] of cases) {
    const node = wireNode(record);
    assert.deepEqual(node, expected, name);
    records.node(JSON.parse(JSON.stringify(node)), name);
  }
});

test('stored records are normalised on load, so the wire never sees a gap', () => {
  for (const [name, record] of cases) {
    const normal = normaliseRecord(record);
    records.node(wireNode(normal), name);
    assert.equal(typeof normal.body, 'string');
  }
  assert.equal(normaliseRecord({ title: 'no id' }), null);
  assert.equal(normaliseRecord(null), null);
  assert.equal(normaliseRecord({ ...base, revision: -3 }).revision, 1);
});

test('page.read’s record is a node and a document at once; bodies default to empty text', () => {
  const read = wireNodeWithBody({ ...base, body: 'text' });
  records.node(read);
  assert.deepEqual(wireDocument({ ...base, body: 'text', revision: 4 }), { id: ID, body: 'text', revision: 4 });
  assert.deepEqual(wireDocument({ ...base, kind: 'folder' }), { id: ID, body: '', revision: 1 });
  assert.equal(read.body, 'text');
});
