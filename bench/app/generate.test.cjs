'use strict';
// node --test bench/app/generate.test.cjs
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { generate } = require('./generate.cjs');

function tree(dir) {
  const out = {};
  const walk = (rel) => {
    for (const entry of fs.readdirSync(path.join(dir, rel), { withFileTypes: true })) {
      const child = path.join(rel, entry.name);
      if (entry.isDirectory()) {
        out[`${child}/`] = '';
        walk(child);
      } else out[child] = fs.readFileSync(path.join(dir, child), 'utf8');
    }
  };
  walk('');
  return out;
}

test('the same seed writes the same bytes, N pages counting folders, one rare page', () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'generate-test-'));
  try {
    const a = path.join(root, 'a');
    const b = path.join(root, 'b');
    const { manifest } = generate({ pages: 300, seed: 7, out: a });
    generate({ pages: 300, seed: 7, out: b });
    const first = tree(a);
    assert.deepStrictEqual(tree(b), first);

    const pageEntries = Object.keys(first).filter((rel) => rel.startsWith('pages/') && rel !== 'pages/');
    const folders = pageEntries.filter((rel) => rel.endsWith('/'));
    // Each folder holds at least one file, so that it becomes a page on import.
    for (const folder of folders) assert.ok(pageEntries.some((rel) => rel.startsWith(folder) && rel.endsWith('.md')), folder);
    assert.strictEqual(pageEntries.length, 300);
    assert.strictEqual(manifest.folders, folders.length);
    assert.ok(Math.max(...pageEntries.map((rel) => rel.replace(/\/$/, '').split('/').length - 1)) <= 5);
    const rare = pageEntries.filter((rel) => first[rel].includes('quokkaesque'));
    assert.deepStrictEqual(rare, [pageEntries.find((rel) => rel.endsWith(`/${manifest.rarePage}.md`))]);
    assert.strictEqual(Object.keys(first).filter((rel) => rel.startsWith('attached/') && rel.endsWith('.md')).length, 200);
    const titles = pageEntries.map((rel) => path.basename(rel.replace(/\/$/, ''), '.md'));
    assert.strictEqual(new Set(titles).size, titles.length);
    for (const title of [...manifest.switchTitles, manifest.typingTitle, manifest.lastOpenTitle]) assert.ok(titles.includes(title), title);

    // A second run over the same folder keeps what is there; another seed writes other pages.
    assert.strictEqual(generate({ pages: 300, seed: 7, out: a }).cached, true);
    generate({ pages: 300, seed: 8, out: b });
    assert.notDeepStrictEqual(tree(b), first);
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
});
