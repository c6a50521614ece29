'use strict';
// Writes a seeded, realistic workspace for the application benchmark:
//   node bench/app/generate.cjs --pages N [--seed 1] --out DIR
// DIR/pages holds folders and Markdown files making N pages in all (a folder becomes a page named
// after it on import), nested up to five levels; DIR/attached holds 200 small Markdown files for
// an attached folder; DIR/manifest.json describes what was written. The same pages, seed and
// version give byte-identical files, and a DIR whose manifest already says so is left as it is.
//
// Links between pages are Markdown links to page links, "[Title](hollet://<ws>/<page>)", with
// the manifest's `linkWorkspaceId` and a page id made from the seed; titles are unique, so a
// preparer that knows the imported ids can map each link to its page by its text.

const fs = require('node:fs');
const path = require('node:path');

const VERSION = 1;
const RARE_WORD = 'quokkaesque';
const COMMON_WORD = 'the';
const MAX_DEPTH = 5;
const ATTACHED_FILES = 200;
const SWITCHES = 50;

// mulberry32: small, fast and the same on every machine.
function prng(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  next.int = (n) => Math.floor(next() * n);
  next.pick = (list) => list[next.int(list.length)];
  next.uuid = () => {
    const hex = [];
    for (let i = 0; i < 16; i++) hex.push(next.int(256));
    hex[6] = (hex[6] & 0x0f) | 0x40;
    hex[8] = (hex[8] & 0x3f) | 0x80;
    const s = hex.map((b) => b.toString(16).padStart(2, '0')).join('');
    return `${s.slice(0, 8)}-${s.slice(8, 12)}-${s.slice(12, 16)}-${s.slice(16, 20)}-${s.slice(20)}`;
  };
  return next;
}

// "the" comes up often, as in English text.
const FUNCTION_WORDS = ['the', 'the', 'the', 'the', 'a', 'of', 'and', 'to', 'in', 'for', 'with',
  'on', 'by', 'from', 'as', 'is', 'was', 'that', 'this', 'it', 'at', 'or', 'but', 'not', 'each'];
const NOUNS = ['garden', 'river', 'meeting', 'budget', 'harbour', 'lantern', 'report', 'engine',
  'valley', 'recipe', 'journey', 'library', 'market', 'window', 'project', 'kitchen', 'signal',
  'orchard', 'bridge', 'ledger', 'compass', 'festival', 'workshop', 'archive', 'meadow', 'theory',
  'invoice', 'schedule', 'harvest', 'museum', 'station', 'summit', 'forest', 'village', 'letter',
  'circuit', 'painting', 'tunnel', 'balcony', 'chapter', 'quarry', 'island', 'pattern', 'studio',
  'column', 'voyage', 'lecture', 'canal', 'glacier', 'mirror', 'puzzle', 'saddle', 'thicket',
  'courtyard', 'beacon', 'parcel', 'ribbon', 'tandem', 'violin', 'granary', 'pebble', 'lighthouse'];
const VERBS = ['describes', 'follows', 'changes', 'explains', 'covers', 'outlines', 'reviews',
  'measures', 'collects', 'compares', 'supports', 'records', 'shapes', 'opens', 'joins', 'keeps',
  'moves', 'builds', 'checks', 'plans', 'shows', 'links', 'tracks', 'names', 'holds'];
const ADJECTIVES = ['quiet', 'early', 'northern', 'simple', 'careful', 'bright', 'narrow', 'open',
  'steady', 'broad', 'gentle', 'rapid', 'hidden', 'common', 'formal', 'rough', 'local', 'modern',
  'ancient', 'useful', 'final', 'second', 'major', 'minor', 'rural', 'urban', 'yearly', 'weekly'];

function capital(word) {
  return word[0].toUpperCase() + word.slice(1);
}

function sentence(rand, rareWord) {
  const words = [];
  const length = 8 + rand.int(10);
  for (let i = 0; i < length; i++) {
    const kind = rand.int(10);
    if (kind < 4) words.push(rand.pick(FUNCTION_WORDS));
    else if (kind < 7) words.push(rand.pick(NOUNS));
    else if (kind < 9) words.push(rand.pick(ADJECTIVES));
    else words.push(rand.pick(VERBS));
  }
  if (rareWord) words.splice(1 + rand.int(words.length - 1), 0, rareWord);
  // Now and then a word in emphasis or strong emphasis.
  const marked = rand.int(words.length);
  const mark = rand.int(6);
  if (mark === 0) words[marked] = `*${words[marked]}*`;
  else if (mark === 1) words[marked] = `**${words[marked]}**`;
  words[0] = capital(words[0]);
  return `${words.join(' ')}.`;
}

function paragraph(rand, sentences, rareWord) {
  const rareAt = rareWord ? rand.int(sentences) : -1;
  const out = [];
  for (let i = 0; i < sentences; i++) out.push(sentence(rand, i === rareAt ? rareWord : null));
  return out.join(' ');
}

// Plans the tree: node i's parent is a folder planned before it, so every folder's children come
// later, and a folder left without children becomes an ordinary page.
function planTree(rand, count) {
  const nodes = [];
  const openFolders = [];
  const titles = new Set();
  const titleFor = () => {
    for (;;) {
      const base = `${capital(rand.pick(ADJECTIVES))} ${rand.pick(NOUNS)} ${rand.pick(NOUNS)}`;
      if (!titles.has(base)) {
        titles.add(base);
        return base;
      }
      const numbered = `${base} ${2 + rand.int(count)}`;
      if (!titles.has(numbered)) {
        titles.add(numbered);
        return numbered;
      }
    }
  };
  for (let i = 0; i < count; i++) {
    const parent = openFolders.length === 0 || rand() < 0.02 ? null : rand.pick(openFolders);
    const depth = parent === null ? 1 : nodes[parent].depth + 1;
    const folder = depth < MAX_DEPTH && rand() < 0.08;
    nodes.push({ title: titleFor(), parent, depth, folder, children: [], id: rand.uuid() });
    if (parent !== null) nodes[parent].children.push(i);
    if (folder) openFolders.push(i);
  }
  for (let i = count - 1; i >= 0; i--) if (nodes[i].folder && nodes[i].children.length === 0) nodes[i].folder = false;
  for (const node of nodes) {
    const parts = [];
    for (let at = node; at; at = at.parent === null ? null : nodes[at.parent]) parts.unshift(at.title);
    node.rel = parts.join('/');
  }
  return nodes;
}

function pageText(rand, node, nodes, linkWorkspaceId, rareWord) {
  const link = () => {
    const other = nodes[rand.int(nodes.length)];
    return `[${other.title}](hollet://${linkWorkspaceId}/${other.id})`;
  };
  const parts = [`# ${node.title}`, ''];
  const sections = 3 + rand.int(2);
  const rareSection = rareWord ? rand.int(sections) : -1;
  for (let s = 0; s < sections; s++) {
    parts.push(`## ${capital(rand.pick(ADJECTIVES))} ${rand.pick(NOUNS)}`, '');
    parts.push(`${paragraph(rand, 3 + rand.int(2), s === rareSection ? rareWord : null)} See ${link()}.`, '');
    const kind = rand.int(3);
    if (kind === 0) {
      for (let i = 0, n = 3 + rand.int(3); i < n; i++) parts.push(`- ${sentence(rand)}`);
      parts.push('');
    } else if (kind === 1) {
      for (let i = 0, n = 3 + rand.int(3); i < n; i++) parts.push(`${i + 1}. ${sentence(rand)} ${i === 0 ? link() : ''}`.trimEnd());
      parts.push('');
    } else {
      parts.push(paragraph(rand, 2 + rand.int(2)), '');
    }
  }
  return parts.join('\n');
}

// Titles for the page switches, spread over the tree's depths and its order.
function spreadTitles(nodes, count) {
  const byDepth = [];
  for (const node of nodes) (byDepth[node.depth] ||= []).push(node);
  const chosen = [];
  const taken = new Set();
  for (let round = 0; chosen.length < count && round < count; round++) {
    for (let depth = 1; depth <= MAX_DEPTH && chosen.length < count; depth++) {
      const list = byDepth[depth];
      if (!list || list.length === 0) continue;
      const perDepth = Math.ceil(count / MAX_DEPTH);
      const node = list[Math.floor(((round * 7919) % perDepth + 0.5) * list.length / perDepth) % list.length];
      if (!taken.has(node.title)) {
        taken.add(node.title);
        chosen.push(node.title);
      }
    }
  }
  for (const node of nodes) {
    if (chosen.length >= count) break;
    if (!taken.has(node.title)) {
      taken.add(node.title);
      chosen.push(node.title);
    }
  }
  return chosen;
}

function generate({ pages, seed, out }) {
  const manifestPath = path.join(out, 'manifest.json');
  try {
    const old = JSON.parse(fs.readFileSync(manifestPath, 'utf8'));
    if (old.version === VERSION && old.pages === pages && old.seed === seed) return { manifest: old, cached: true };
  } catch {
    // No usable manifest: generate.
  }
  // What was made from older pages is stale as well.
  for (const name of ['manifest.json', 'pages', 'attached', 'corvel-data', 'zim']) {
    fs.rmSync(path.join(out, name), { recursive: true, force: true });
  }
  const rand = prng(seed);
  const linkWorkspaceId = rand.uuid();
  const nodes = planTree(rand, pages);
  const files = nodes.filter((node) => !node.folder);
  const rareNode = files[Math.floor(files.length / 3)];
  const pagesDir = path.join(out, 'pages');
  fs.mkdirSync(pagesDir, { recursive: true });
  for (const node of nodes) {
    const text = pageText(rand, node, nodes, linkWorkspaceId, node === rareNode ? RARE_WORD : null);
    if (node.folder) {
      fs.mkdirSync(path.join(pagesDir, node.rel), { recursive: true });
    } else {
      fs.writeFileSync(path.join(pagesDir, `${node.rel}.md`), `${text}\n`);
    }
  }
  const attachedDir = path.join(out, 'attached');
  const subfolders = ['', 'Inbox', 'Reading notes', 'Reading notes/Older', 'Clippings'];
  for (const sub of subfolders) fs.mkdirSync(path.join(attachedDir, sub), { recursive: true });
  for (let i = 0; i < ATTACHED_FILES; i++) {
    const title = `Attached note ${String(i + 1).padStart(3, '0')}`;
    const body = `# ${title}\n\n${paragraph(rand, 2 + rand.int(3))}\n\n- ${sentence(rand)}\n- ${sentence(rand)}\n`;
    fs.writeFileSync(path.join(attachedDir, subfolders[i % subfolders.length], `${title}.md`), body);
  }
  const ordinary = files.filter((node) => node !== rareNode && node.depth === 2);
  const fallback = files.filter((node) => node !== rareNode);
  const typing = (ordinary.length > 1 ? ordinary : fallback)[0];
  const lastOpen = (ordinary.length > 1 ? ordinary : fallback)[1] || typing;
  const manifest = {
    version: VERSION,
    pages,
    seed,
    rareWord: RARE_WORD,
    commonWord: COMMON_WORD,
    pageFiles: files.length,
    folders: nodes.length - files.length,
    maxDepth: nodes.reduce((deepest, node) => Math.max(deepest, node.depth), 0),
    attachedFiles: ATTACHED_FILES,
    rarePage: rareNode.title,
    linkWorkspaceId,
    switchTitles: spreadTitles(nodes, Math.min(SWITCHES, nodes.length)),
    typingTitle: typing.title,
    lastOpenTitle: lastOpen.title,
  };
  fs.writeFileSync(manifestPath, `${JSON.stringify(manifest, null, 2)}\n`);
  return { manifest, cached: false };
}

function parseArgs(argv) {
  const args = { pages: NaN, seed: 1, out: '' };
  for (let i = 0; i < argv.length; i++) {
    const value = argv[i + 1];
    if (argv[i] === '--pages') args.pages = Number(value), i++;
    else if (argv[i] === '--seed') args.seed = Number(value), i++;
    else if (argv[i] === '--out') args.out = value || '', i++;
    else throw new Error(`Unknown argument "${argv[i]}".`);
  }
  if (!Number.isInteger(args.pages) || args.pages < 2) throw new Error('--pages needs a whole number of at least 2.');
  if (!Number.isInteger(args.seed) || args.seed < 0) throw new Error('--seed needs a whole number of at least 0.');
  if (!args.out) throw new Error('--out needs a folder.');
  return args;
}

if (require.main === module) {
  let args;
  try {
    args = parseArgs(process.argv.slice(2));
  } catch (error) {
    console.error(`${error.message}\nUsage: node bench/app/generate.cjs --pages N [--seed 1] --out DIR`);
    process.exit(2);
  }
  const started = Date.now();
  const { manifest, cached } = generate(args);
  const what = cached ? 'already there' : `written in ${((Date.now() - started) / 1000).toFixed(1)} s`;
  console.log(`${manifest.pages} pages (${manifest.pageFiles} files, ${manifest.folders} folders) in ${args.out}: ${what}`);
}

module.exports = { generate, prng, VERSION };
