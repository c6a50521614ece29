'use strict';
// The peer side of the application benchmark: the generated pages as a zim notebook, and zim's
// start and search timed under an X display.
//   node bench/app/zim.cjs DIR [--runs 5]     (DISPLAY must name a running X server)
// DIR is a folder made by generate.cjs. The notebook goes to DIR/zim (kept while the manifest
// stays the same). zim's index database is built beforehand with `zim --index`, as Corvel starts
// over an already imported workspace. The last stdout line is
//   {"pages", "startMs": [...], "searchRareMs": [...], "searchCommonMs": [...], ...}

const fs = require('node:fs');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');

const CREATED = '2026-01-01T00:00:00+00:00';
const NOTEBOOK_NAME = 'Bench';

// zim keeps a page "A b" in "A_b.txt" and its children in "A_b/".
const zimFileName = (title) => title.replace(/ /g, '_');

function header() {
  return `Content-Type: text/x-zim-wiki\nWiki-Format: zim 0.4\nCreation-Date: ${CREATED}\n\n`;
}

function inline(text, linkFor) {
  return text
    .replace(/\[([^\]]+)\]\(hollet:\/\/[^)]*\)/g, (whole, title) => {
      const target = linkFor(title);
      return target ? `[[${target}|${title}]]` : title;
    })
    .replace(/\*\*([^*]+)\*\*/g, '\u0000$1\u0000')
    .replace(/\*([^*]+)\*/g, '//$1//')
    .replace(/\u0000([^\u0000]+)\u0000/g, '**$1**');
}

function toZimWiki(markdown, linkFor) {
  const out = [];
  for (const line of markdown.split('\n')) {
    const heading = /^(#{1,5}) (.*)$/.exec(line);
    if (heading) {
      const marks = '='.repeat(7 - heading[1].length);
      out.push(`${marks} ${heading[2]} ${marks}`);
    } else if (line.startsWith('- ')) {
      out.push(`* ${inline(line.slice(2), linkFor)}`);
    } else {
      out.push(inline(line, linkFor));
    }
  }
  return out.join('\n');
}

function listPages(pagesDir) {
  const entries = [];
  const walk = (rel) => {
    const names = fs.readdirSync(path.join(pagesDir, rel), { withFileTypes: true });
    for (const entry of names) {
      const child = rel ? `${rel}/${entry.name}` : entry.name;
      if (entry.isDirectory()) {
        entries.push({ rel: child, folder: true, title: entry.name });
        walk(child);
      } else if (entry.name.endsWith('.md')) {
        entries.push({ rel: child, folder: false, title: entry.name.slice(0, -3) });
      }
    }
  };
  walk('');
  return entries;
}

// Writes DIR/zim from DIR/pages; returns the notebook folder.
function writeNotebook(dir, manifest) {
  const notebook = path.join(dir, 'zim');
  const stampPath = path.join(notebook, '.bench-stamp.json');
  const stamp = JSON.stringify({ version: manifest.version, pages: manifest.pages, seed: manifest.seed, writer: 1 });
  try {
    if (fs.readFileSync(stampPath, 'utf8') === stamp) return notebook;
  } catch {
    // Not written yet.
  }
  fs.rmSync(notebook, { recursive: true, force: true });
  fs.mkdirSync(notebook, { recursive: true });
  const pages = listPages(path.join(dir, 'pages'));
  const zimPath = new Map();
  for (const page of pages) {
    const rel = page.folder ? page.rel : page.rel.slice(0, -3);
    zimPath.set(page.title, rel.split('/').join(':'));
  }
  const linkFor = (title) => (zimPath.has(title) ? `:${zimPath.get(title)}` : null);
  for (const page of pages) {
    const base = (page.folder ? page.rel : page.rel.slice(0, -3)).split('/').map(zimFileName).join('/');
    const target = path.join(notebook, `${base}.txt`);
    let body;
    if (page.folder) {
      fs.mkdirSync(path.join(notebook, base), { recursive: true });
      body = `====== ${page.title} ======\n`;
    } else {
      fs.mkdirSync(path.dirname(target), { recursive: true });
      body = toZimWiki(fs.readFileSync(path.join(dir, 'pages', page.rel), 'utf8'), linkFor);
    }
    fs.writeFileSync(target, header() + body);
  }
  const home = zimPath.get(manifest.lastOpenTitle) || '';
  fs.writeFileSync(
    path.join(notebook, 'notebook.zim'),
    `[Notebook]\nversion=0.4\nname=${NOTEBOOK_NAME}\ninterwiki=\nhome=${home}\nicon=\ndocument_root=\nshared=True\nendofline=unix\ndisable_trash=False\nprofile=\n`,
  );
  fs.writeFileSync(stampPath, stamp);
  return notebook;
}


const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const now = () => Number(process.hrtime.bigint()) / 1e6;

function zimEnv() {
  const runtime = process.env.XDG_RUNTIME_DIR || path.join('/tmp', `zim-bench-runtime-${process.getuid()}`);
  fs.mkdirSync(runtime, { recursive: true, mode: 0o700 });
  return { ...process.env, XDG_RUNTIME_DIR: runtime, NO_AT_BRIDGE: '1' };
}

function run(args, env) {
  const started = now();
  const result = spawnSync('zim', args, { env, encoding: 'utf8', maxBuffer: 256 * 1024 * 1024 });
  const ms = now() - started;
  if (result.signal) throw new Error(`zim ${args[0]} was stopped (${result.signal}).`);
  if (result.status !== 0) {
    const said = (result.stderr || '').split('\n').filter((line) => line.trim() && !line.startsWith('INFO'));
    throw new Error(`zim ${args[0]} failed: ${said.pop() || `exit status ${result.status}`}`);
  }
  return { ms, stdout: result.stdout };
}

// zim's index database of a notebook: under its cache folder, named after the notebook's path.
function indexDatabase(notebook, env) {
  const cache = env.XDG_CACHE_HOME || path.join(env.HOME || require('node:os').homedir(), '.cache');
  const name = `notebook-${path.resolve(notebook).replace(/^\//, '').replace(/\//g, '_')}`;
  return path.join(cache, 'zim', name, 'index.db');
}

// Indexes the notebook unless the notebook written now is the one indexed last; answers the time
// taken, or null when it was not needed.
function indexOnce(notebook, env) {
  const stampPath = path.join(notebook, '.bench-stamp.json');
  const indexedPath = path.join(notebook, '.bench-indexed.json');
  const stamp = fs.readFileSync(stampPath, 'utf8');
  try {
    if (fs.readFileSync(indexedPath, 'utf8') === stamp && fs.existsSync(indexDatabase(notebook, env))) return null;
  } catch {
    // Never indexed by this benchmark.
  }
  const { ms } = run(['--index', notebook], env);
  fs.writeFileSync(indexedPath, stamp);
  return ms;
}

// The first visible window of a process, or null.
function visibleWindow(pid, env) {
  const result = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { env, encoding: 'utf8' });
  const id = (result.stdout || '').trim().split('\n')[0];
  return id || null;
}

// Whether the index pane at the window's left shows rows: dark text on a light ground, which an
// empty or not yet painted pane does not have. The window is read as an XWD image.
function indexRowsShown(windowId, env) {
  const shot = spawnSync('xwd', ['-silent', '-id', windowId], { env, maxBuffer: 64 * 1024 * 1024 });
  const image = shot.stdout;
  if (shot.status !== 0 || !image || image.length < 100) return false;
  const headerSize = image.readUInt32BE(0);
  const width = image.readUInt32BE(16);
  const height = image.readUInt32BE(20);
  const bitsPerPixel = image.readUInt32BE(44);
  const bytesPerLine = image.readUInt32BE(48);
  const colors = image.readUInt32BE(76);
  if (bitsPerPixel !== 32) return false;
  const data = headerSize + colors * 12;
  let dark = 0;
  let light = 0;
  let all = 0;
  for (let y = 150; y < Math.min(height, 450); y += 2) {
    for (let x = 10; x < Math.min(width, 180); x++) {
      const at = data + y * bytesPerLine + x * 4;
      if (at + 3 >= image.length) return false;
      const sum = image[at] + image[at + 1] + image[at + 2];
      all++;
      if (sum < 250) dark++;
      else if (sum > 600) light++;
    }
  }
  return all > 0 && light > all / 2 && dark > 100;
}

function stop(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    const hard = setTimeout(() => child.kill('SIGKILL'), 5000);
    child.once('exit', () => {
      clearTimeout(hard);
      resolve();
    });
    child.kill('SIGTERM');
  });
}

// One start: from launching zim to its window shown with the page open and the index rows drawn.
async function startOnce(notebook, env) {
  const started = now();
  const child = spawn('zim', ['--standalone', '--geometry', '1200x800+0+0', notebook], { env, stdio: 'ignore' });
  let windowMs = null;
  let windowId = null;
  try {
    for (;;) {
      if (child.exitCode !== null) throw new Error('zim quit before its window was shown.');
      if (now() - started > 120000) throw new Error('zim showed no index within 120 s.');
      if (!windowId) {
        windowId = visibleWindow(child.pid, env);
        if (windowId) windowMs = now() - started;
      }
      if (windowId && indexRowsShown(windowId, env)) return { startMs: now() - started, windowMs };
      await sleep(5);
    }
  } finally {
    await stop(child);
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const round = (value) => Math.round(value * 10) / 10;

async function measure(dir, runs, searchRuns) {
  const manifest = JSON.parse(fs.readFileSync(path.join(dir, 'manifest.json'), 'utf8'));
  const notebook = writeNotebook(dir, manifest);
  const env = zimEnv();
  // Built beforehand, as Corvel's start is over an already imported workspace. zim's own check
  // of an index it built reads every page again (14 minutes at 50,000 pages), so it is skipped
  // while the notebook is the one indexed and zim's index database is still there.
  const indexMs = indexOnce(notebook, env);
  await startOnce(notebook, env); // warms the file cache, as the Corvel side's data is warm too
  const startMs = [];
  const windowMs = [];
  for (let i = 0; i < runs; i++) {
    const one = await startOnce(notebook, env);
    startMs.push(round(one.startMs));
    windowMs.push(round(one.windowMs));
  }
  // `zim --search` pays the interpreter's and the notebook's start on every call: a query that
  // only looks at page names measures that, and is taken off.
  const baseline = [];
  for (let i = 0; i < 3; i++) baseline.push(run(['--search', notebook, 'Name:zzqqxxnomatch'], env).ms);
  const base = median(baseline);
  const search = (word) => {
    const times = [];
    for (let i = 0; i < searchRuns; i++) {
      const { ms, stdout } = run(['--search', notebook, word], env);
      if (!stdout.trim()) throw new Error(`zim found no page with "${word}".`);
      times.push(round(Math.max(0, ms - base)));
    }
    return times;
  };
  const searchRareMs = search(manifest.rareWord);
  const searchCommonMs = search(manifest.commonWord);
  return {
    pages: manifest.pages,
    startMs,
    searchRareMs,
    searchCommonMs,
    windowMs,
    searchBaselineMs: round(base),
    indexCheckMs: indexMs === null ? null : round(indexMs),
  };
}

if (require.main === module) {
  const argv = process.argv.slice(2);
  const dir = argv[0];
  const option = (name, fallback) => {
    const at = argv.indexOf(name);
    return at < 0 ? fallback : Number(argv[at + 1]);
  };
  const runs = option('--runs', 5);
  const searchRuns = option('--search-runs', runs);
  if (!dir || !fs.existsSync(path.join(dir, 'manifest.json')) || !(runs >= 1) || !(searchRuns >= 1)) {
    console.error('Usage: node bench/app/zim.cjs DIR [--runs 5] [--search-runs N], DIR made by generate.cjs.');
    process.exit(2);
  }
  if (!process.env.DISPLAY) {
    console.error('DISPLAY names no X server: start Xvfb and set DISPLAY.');
    process.exit(2);
  }
  measure(dir, runs, searchRuns).then(
    (result) => console.log(JSON.stringify(result)),
    (error) => {
      console.error(error.message);
      process.exit(1);
    },
  );
}

module.exports = { writeNotebook, toZimWiki, zimFileName, measure, indexRowsShown, visibleWindow };
