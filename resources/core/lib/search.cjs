'use strict';
// Case-insensitive search over the live pages, notes and sources of a workspace. Title matches
// come first, then body matches; each group is ordered by title, then id, so the same query over
// the same workspace always answers in the same order.

const SEARCHED_KINDS = new Set(['page', 'note', 'source']);
const BEFORE = 60;
const AFTER = 100;

const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const collapse = (text) => text.replace(/\s+/g, ' ');

// Moves a cut that would split a surrogate pair to the pair's start.
function safeCut(text, index) {
  if (index > 0 && index < text.length) {
    const code = text.charCodeAt(index);
    if (code >= 0xdc00 && code <= 0xdfff) return index - 1;
  }
  return index;
}

function snippetAround(body, index, length) {
  if (index < 0) {
    const end = safeCut(body, Math.min(body.length, BEFORE + AFTER));
    return collapse(body.slice(0, end)).trim() + (end < body.length ? '…' : '');
  }
  const start = safeCut(body, Math.max(0, index - BEFORE));
  const end = safeCut(body, Math.min(body.length, index + length + AFTER));
  let text = collapse(body.slice(start, end));
  if (start > 0) text = '…' + text.trimStart();
  if (end < body.length) text = text.trimEnd() + '…';
  return text.trim();
}

const compareHits = (a, b) =>
  a.title < b.title ? -1 : a.title > b.title ? 1 : a.id < b.id ? -1 : a.id > b.id ? 1 : 0;

function search(ws, query) {
  const needle = String(query).normalize('NFC').trim();
  if (needle === '') return { items: [] };
  const pattern = new RegExp(escapeRegExp(needle), 'iu');
  const titleHits = [];
  const bodyHits = [];
  for (const node of ws.nodes.values()) {
    if (node.deleted !== 0 || !SEARCHED_KINDS.has(node.kind)) continue;
    const title = node.title.normalize('NFC');
    const body = node.body.normalize('NFC');
    const inBody = pattern.exec(body);
    if (pattern.test(title)) {
      titleHits.push({ id: node.id, title: node.title, snippet: snippetAround(body, inBody ? inBody.index : -1, inBody ? inBody[0].length : 0) });
    } else if (inBody) {
      bodyHits.push({ id: node.id, title: node.title, snippet: snippetAround(body, inBody.index, inBody[0].length) });
    }
  }
  return { items: [...titleHits.sort(compareHits), ...bodyHits.sort(compareHits)] };
}

module.exports = { search, snippetAround };
