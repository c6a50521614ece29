'use strict';
// The records the application decodes strictly. Every node that leaves the core goes through
// wireNode: one bad node would fail the whole snapshot, so this is the only place that decides
// which keys a node carries and with which JSON types.

const OPTIONAL_NODE_TEXTS = [
  'attachment_id',
  'relative_path',
  'source_revision',
  'extracted_source_revision',
  'source_id',
  'notes_id',
  'properties_error',
  'source_sort',
];

// The one test for text values read from requests, records and the helpers' answers.
const isText = (value) => typeof value === 'string';

// Text with a lone UTF-16 surrogate cannot be written as UTF-8: a file would get U+FFFD in its
// place while the record kept it. Agents' text is refused with this sentence.
const BROKEN_TEXT = 'The text has a broken character (an unpaired UTF-16 surrogate). Send it as valid Unicode and try again.';

// Whether every text in a value, object keys included and however deep, is whole Unicode: no
// lone UTF-16 surrogate. Walked with a list rather than by recursion: a request may nest deeply.
function wellFormed(value) {
  const waiting = [value];
  while (waiting.length > 0) {
    const v = waiting.pop();
    if (typeof v === 'string') {
      if (!v.isWellFormed()) return false;
    } else if (Array.isArray(v)) {
      for (const e of v) waiting.push(e);
    } else if (v !== null && typeof v === 'object') {
      for (const key of Object.keys(v)) {
        if (!key.isWellFormed()) return false;
        waiting.push(v[key]);
      }
    }
  }
  return true;
}

// A body must fit, escaped, into one reply line of at most 20,971,520 bytes.
const MAX_BODY_JSON_BYTES = 20 * 1024 * 1024 - 64 * 1024;

// Escaping adds at most five bytes to a character that needs it; only a text near the limit is
// escaped whole to count exactly.
function bodyFits(body) {
  if (body.length * 6 <= MAX_BODY_JSON_BYTES) return true;
  let escaped = 0;
  for (let i = 0; i < body.length; i++) {
    const c = body.charCodeAt(i);
    if (c < 0x20 || c === 0x22 || c === 0x5c || (c >= 0xd800 && c <= 0xdfff)) escaped++;
  }
  if (Buffer.byteLength(body, 'utf8') + 2 + escaped * 5 <= MAX_BODY_JSON_BYTES) return true;
  return Buffer.byteLength(JSON.stringify(body), 'utf8') <= MAX_BODY_JSON_BYTES;
}
// Anything but an explicit "not deleted" counts as deleted, as the application reads the flag.
const isLive = (deleted) => deleted === 0 || deleted === false || deleted === undefined || deleted === null;
const isTextList = (value) => Array.isArray(value) && value.every(isText);

// A text that came in a request (a title, a property, a body) as a reply carries it. A lone
// surrogate (only in a record stored before the core refused them) goes as U+FFFD, as its page
// file has it: the application refuses a reply with half a pair, and one such title would fail
// the whole snapshot. The other texts of a node are the core's own or come from file names.
const sent = (text) => (text.isWellFormed() ? text : text.toWellFormed());

// DocumentProperties: only the four known keys, each present only with a value of its type.
function wireProperties(properties) {
  const out = {};
  if (!properties || typeof properties !== 'object') return out;
  if (isText(properties.title)) out.title = sent(properties.title);
  if (isText(properties.description)) out.description = sent(properties.description);
  if (isTextList(properties.tags)) out.tags = properties.tags.map(sent);
  if (isTextList(properties.aliases)) out.aliases = properties.aliases.map(sent);
  return out;
}

// A node's properties as the application sees them: the recorded ones, or only its title when
// none are recorded (the application starts every property edit from that baseline).
function effectiveProperties(record) {
  if (record.properties && typeof record.properties === 'object') return wireProperties(record.properties);
  return { title: isText(record.title) ? sent(record.title) : '' };
}

function wireNode(record) {
  const node = { id: String(record.id) };
  if (isText(record.parent_id) && record.parent_id !== '') node.parent_id = record.parent_id;
  node.title = isText(record.title) ? sent(record.title) : '';
  node.kind = isText(record.kind) ? record.kind : 'page';
  node.position = typeof record.position === 'number' && Number.isFinite(record.position) ? record.position : 0;
  node.revision = Number.isSafeInteger(record.revision) ? record.revision : 0;
  node.deleted = isLive(record.deleted) ? 0 : 1;
  node.status = isText(record.status) ? record.status : 'ready';
  node.error = isText(record.error) ? record.error : '';
  for (const key of OPTIONAL_NODE_TEXTS) {
    if (isText(record[key])) node[key] = record[key];
  }
  // Properties that say no more than the title are left out: the application reads an absent
  // "properties" as the title alone, and most nodes have nothing else, so a snapshot of a large
  // workspace stays well inside one reply line.
  const properties = effectiveProperties(record);
  if (!titleOnly(properties, node.title)) node.properties = properties;
  return node;
}

function titleOnly(properties, title) {
  let keys = 0;
  for (const _ in properties) keys++;
  return keys === 1 && properties.title === title;
}

// A reply value already serialised: JSON text, or pieces of it (texts and UTF-8 buffers) to be
// written one after another, so that large kept pieces are neither joined nor encoded again.
class RawJSON {
  constructor(textOrParts) {
    this.parts = Array.isArray(textOrParts) ? textOrParts : [textOrParts];
  }

  get bytes() {
    let bytes = 0;
    for (const part of this.parts) bytes += typeof part === 'string' ? Buffer.byteLength(part, 'utf8') : part.length;
    return bytes;
  }
}

function bodyOf(record) {
  return isText(record.body) ? sent(record.body) : '';
}

// Document: a node's text at its revision.
function wireDocument(record) {
  return { id: String(record.id), body: bodyOf(record), revision: wireNode(record).revision };
}

// The reply of "page.read": every node field and the body, readable as Document and as HolletNode.
function wireNodeWithBody(record) {
  return { ...wireNode(record), body: bodyOf(record) };
}

module.exports = { isText, RawJSON, OPTIONAL_NODE_TEXTS, bodyFits, MAX_BODY_JSON_BYTES, isLive, wireNode, wireDocument, wireNodeWithBody, wireProperties, effectiveProperties, BROKEN_TEXT, wellFormed };
