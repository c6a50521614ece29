'use strict';
// Corvel's local core: newline-delimited JSON requests on stdin, one reply line per request on
// stdout. Nothing but protocol lines may reach stdout.
//
// The application starts it with only HOME, USER, LOGNAME, TMPDIR, LANG, LC_ALL, HOLLET_DATA_DIR,
// HOLLET_EXTRACTOR and a setting of the C library's allocator (MALLOC_MMAP_THRESHOLD_) in its
// environment and no PATH; it ends when its standard input closes.
// With --wait-for-input it touches nothing in the data folder before its first input arrives: the
// application starts it before it knows whether it is the one instance for that folder, and a
// core whose input closes first ends without having read or written anything there.
// Every change is on disk before its reply is written, so there is nothing left to flush then.

console.log = console.info = console.debug = (...args) => console.error(...args);

const path = require('node:path');
const os = require('node:os');
const v8 = require('node:v8');
const vm = require('node:vm');
const { serve } = require('./lib/protocol.cjs');
const { createHandlers, resumeImports } = require('./lib/handlers.cjs');
const { durably } = require('./lib/pagewrite.cjs');
const { testSettingsOf } = require('./lib/testsettings.cjs');
const { configureCrash } = require('./lib/crashpoints.cjs');
const { Store } = require('./lib/store.cjs');
const { Attachments } = require('./lib/attachments.cjs');
const { holdBuildsWhile } = require('./lib/search.cjs');
const { HeapKeeper } = require('./lib/heapkeeper.cjs');

// After a full collection V8 lets the old generation grow to up to four times what it left before
// the next one. An import or a first reading of a large workspace leaves its garbage (texts read,
// packs parsed) in the old generation, so the core then held well over twice what it used; growing
// by 30 % at most keeps it near that, for more collections, mostly on V8's own threads.
v8.setFlagsFromString('--heap-growing-percent=30');

// The application ignores an empty or relative HOLLET_DATA_DIR; so does the core, so that both
// always find the same folder.
function dataDirectory(env) {
  if (env.HOLLET_DATA_DIR && path.isAbsolute(env.HOLLET_DATA_DIR)) return env.HOLLET_DATA_DIR;
  const home = env.HOME || os.homedir();
  return path.join(home, '.local', 'share', 'Ondrel Hollet');
}

// A workspace without a current node index gets one once changes have been quiet this long;
// one with changed nodes logged beside its index gets a new one after a longer quiet spell. A start
// that finds a log answers its first snapshot from the index's kept text too, with the logged
// nodes' files laid over it (quickIndexHead), so the fold only spares later starts those reads.
const NODE_INDEX_QUIET_MS = 5000;
const NODE_INDEX_COMPACT_QUIET_MS = 30000;
// A stop folds the log into a new index only in a workspace this small: writing the index takes
// some 20 ms per thousand nodes, and the application waits a second for the core to end.
const NODE_INDEX_STOP_FOLD_NODES = 20000;
// Requests that read one page ({holletId, id}) and change nothing: what the application asks when
// it opens a page.
const ONE_PAGE_READS = new Set(['page.read', 'properties.details', 'comments.list']);

function start() {
  const store = new Store(dataDirectory(process.env));
  const testSettings = testSettingsOf(store.coreDir);
  configureCrash(testSettings().crashAt);
  // A workspace whose node index is current answers the first snapshot from the index's kept text;
  // the index itself is read right after that reply (finishLoading below).
  store.load({ defer: true });
  let server = null;
  const notify = () => server?.notify();
  const attachments = new Attachments(store, { env: process.env, notify, durably, testSettings });
  const home = process.env.HOME || os.homedir();
  // The node index, which lets the next start answer without reading every body, is written off the
  // main thread once changes have been quiet for a while, and when the core ends without one; once
  // written, every change is logged beside it (Workspace.nodePath), so a stop need write nothing
  // (it folds the log of a small workspace, so that the next start is a quick one).
  const saveNodeIndexes = () => {
    for (const ws of store.workspaces) {
      try {
        ws.saveNodeIndex({ compact: ws.nodes.size <= NODE_INDEX_STOP_FOLD_NODES ? 1 : Infinity });
      } catch {
        // The next start reads the node files instead.
      }
      // Usually written already after the last quiet spell.
      ws.saveSearchIndex();
    }
  };
  // Per workspace, the generation last seen and since when it has been unchanged; the index written
  // last off the main thread.
  const quiet = new Map();
  const indexWrites = new Map();
  const quietMs = (key, standard) => {
    const ms = testSettings()[key];
    return Number.isSafeInteger(ms) && ms > 0 ? ms : standard;
  };
  const compactQuietMs = quietMs('nodeIndexCompactQuietMs', NODE_INDEX_COMPACT_QUIET_MS);
  setInterval(() => {
    const now = Date.now();
    for (const ws of store.workspaces) {
      const seen = quiet.get(ws);
      if (seen?.generation !== ws.generation) {
        quiet.set(ws, { generation: ws.generation, since: now });
        continue;
      }
      if (ws.savingIndex || ws.savingSearch) continue;
      // The search index's description goes with the node index, once the search index is made
      // (written while it is being made, it would be written again at every quiet spell).
      const searchToo = () => (ws.searchIndex.later.size === 0 ? ws.saveSearchIndexAsync() : undefined);
      if (now - seen.since >= compactQuietMs) indexWrites.set(ws, ws.saveNodeIndexAsync({ compact: 1 }).then(searchToo));
      else if (!ws.indexOnDisk || ws.indexOldLayout) indexWrites.set(ws, ws.saveNodeIndexAsync({ compact: ws.indexOnDisk ? 0 : Infinity }).then(searchToo));
      else if (ws.searchIndex.later.size === 0 && ws.searchSavable()) indexWrites.set(ws, ws.saveSearchIndexAsync());
    }
  }, quietMs('nodeIndexQuietMs', NODE_INDEX_QUIET_MS)).unref();

  const handlers = createHandlers(store, { attachments, notify, home, testSettings });
  const loading = store.workspaces.some((ws) => ws.deferred);
  let loaded = () => {};
  if (loading) holdUntilLoaded(handlers, new Promise((resolve) => (loaded = resolve)));
  server = serve(process.stdin, process.stdout, handlers, {
    onEnd: () => {
      for (const ws of store.workspaces) ws.searchIndex.stopBuilding();
      for (const ws of store.workspaces) {
        try {
          ws.syncCommit();
        } catch {
          // Its commit file is replayed at the next start.
        }
      }
      handlers.agent.shutdown();
      attachments.shutdown();
      saveNodeIndexes();
      // Everything is on disk by now (an index being written off the main thread is waited for).
      // The process ends at once rather than taking its heap apart first, which for a large
      // workspace takes longer than the second the application waits for the core.
      Promise.allSettled(indexWrites.values()).then(() => {
        // A description written off the main thread meanwhile may be of the index before.
        for (const ws of store.workspaces) ws.saveSearchIndex();
        process.exit(0);
      });
    },
  });
  // The agents' socket goes with the core, however it ends.
  process.on('exit', () => handlers.agent.shutdown());
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(signal, () => process.exit(0));

  // A reply still leaving goes before the search index's building. Every quarter of a second that it
  // is still leaving, one slice goes through, so a reader that stops reading never stops the build.
  const HOLD_BUILD_MS = 250;
  let holdingSince = null;
  holdBuildsWhile(() => {
    if (process.stdout.writableLength === 0) {
      holdingSince = null;
      return false;
    }
    const now = Date.now();
    holdingSince ??= now;
    if (now - holdingSince < HOLD_BUILD_MS) return true;
    holdingSince = now;
    return false;
  });

  // A start reads every node's file and the search index every body: in a large workspace that
  // leaves hundreds of megabytes of garbage, which the collector, with little else allocated later,
  // would keep for a long time. Two full collections once the index is made and the core is quiet
  // give it back: the first frees it, the second moves what is left out of the pages it left
  // nearly empty.
  v8.setFlagsFromString('--expose-gc');
  const gc = vm.runInNewContext('gc');
  const heapKeeper = new HeapKeeper();
  const heapSizes = () => {
    const { total_heap_size: total, used_heap_size: used, external_memory: external } = v8.getHeapStatistics();
    return { total, used, external };
  };
  const collectGarbage = () => {
    gc();
    gc();
    heapKeeper.collected(heapSizes());
  };
  // The same later, whenever the collector's own work has left more of the heap free than a
  // collection can give back (HeapKeeper), once the core is quiet; and the young generation alone
  // after a spell of work, where the buffers of a search's reads lie.
  // A full collection that a request held back is looked for again once requests pause.
  const FREE_HEAP_LOOK_MS = 1000;
  let lookAgain = null;
  const lookAtHeap = () => {
    clearTimeout(lookAgain);
    lookAgain = null;
    const due = heapKeeper.look(heapSizes());
    if (due === 'full') collectGarbage();
    else if (due === 'minor') gc({ type: 'minor' });
    else if (heapKeeper.heldUntil !== null) lookAgain = setTimeout(lookAtHeap, Math.max(0, heapKeeper.heldUntil - Date.now())).unref();
  };
  process.stdin.on('data', () => heapKeeper.request());
  setInterval(lookAtHeap, FREE_HEAP_LOOK_MS).unref();

  // What works on the nodes starts once they are all read.
  const startWork = () => {
    attachments.start();
    handlers.agent.start();
    resumeImports(store, notify);
    // The search index of the pages loaded at start is made between requests, a little at a time.
    // Its garbage is collected once the core is quiet: a full collection of a large workspace's
    // heap stops the core for a few hundred milliseconds, which a user switching pages would feel.
    Promise.all(store.workspaces.map((ws) => ws.searchIndex.build())).then(() => heapKeeper.ask());
  };
  if (loading) {
    // A snapshot asked for at once is answered first: its line is on stdin by the time the loop
    // first looks. The node index is read off the main thread meanwhile; each part of the work
    // on it waits until the replies have left (a pipe takes a large one in turns of the loop), or
    // a reader slow to take them has had a second.
    const until = Date.now() + 1000;
    const turn = () => new Promise((resolve) => {
      const whenSent = () => {
        // A test holds the reading here, to ask what is answered before the nodes are read.
        if (testSettings().loadingHeld === true) setTimeout(whenSent, 20);
        else if (process.stdout.writableLength === 0 || Date.now() > until) resolve();
        else setTimeout(whenSent, 1);
      };
      setImmediate(whenSent);
    });
    // A test holds the reading of the files too, to ask what is answered before the node index
    // is read.
    const readsHeld = testSettings().loadingReadsHeld === true;
    const beforeRead = () => new Promise((resolve) => {
      const look = () => (testSettings().loadingReadsHeld === true ? setTimeout(look, 20) : resolve());
      look();
    });
    store.finishLoadingInTurns(turn, readsHeld ? beforeRead : null).then((changed) => {
      loaded();
      startWork();
      if (changed) notify();
    }, (error) => process.nextTick(() => {
      throw error;
    }));
  } else {
    startWork();
  }

  // While nodes are still being read, a snapshot (and its further slices) is answered from the kept
  // text as long as no other request waits, and so are the reads of one page that the
  // application makes when it opens it, once that page is read ahead (Workspace.lookEarly; before
  // the node index is read, after that read), and a
  // search, when the search index's description on disk stands for every node
  // (Workspace.searchesEarly); every other request, and any request behind one that waits, is
  // answered once the nodes are read, in the order they came.
  // The one exception to that order: a "page.checkpoint" (which ends the editing of the page left
  // when another is opened, and changes nothing else) holds back only later reads of its own
  // page, so that opening a page right after a start doesn't wait for every node.
  function holdUntilLoaded(methods, ready) {
    let done = false;
    let waiting = 0;
    const ending = new Map(); // "<workspace>\n<page>" of each checkpoint waiting, and how many
    const endingKey = (params) => `${params?.holletId}\n${params?.id}`;
    ready.then(() => (done = true));
    for (const [name, handler] of methods) {
      const quick = name === 'snapshot' || name === 'snapshot.nodes';
      const onePage = ONE_PAGE_READS.has(name);
      const checkpoint = name === 'page.checkpoint';
      methods.set(name, (params, ctx) => {
        if (done || (quick && waiting === 0)) return handler(params, ctx);
        if (onePage && waiting === 0 && !ending.has(endingKey(params))) {
          const ws = store.workspace(params.holletId);
          if (ws?.lookEarly(params.id)) return handler(params, ctx);
          // Before the node index is read, a page with no file of its own (one an import made)
          // can't be found yet: the read waits for the index, not for every node. Other reads
          // may be answered meanwhile; whatever waits for every node comes after it anyway.
          // Its place among the requests waiting for every node is kept from now.
          if (ws?.deferred && ws.deferred.indexBytes === undefined) {
            let answered = false;
            const answer = () => {
              answered = true;
              return handler(params, ctx);
            };
            const whenLoaded = ready.then(() => (answered ? undefined : answer()));
            return ws.indexBytesRead().then(() => (!answered && !done && ws.lookEarly(params.id) ? answer() : whenLoaded));
          }
        }
        if (name === 'search' && waiting === 0 && store.workspace(params.holletId)?.searchesEarly()) return handler(params, ctx);
        const key = endingKey(params);
        if (checkpoint) ending.set(key, (ending.get(key) ?? 0) + 1);
        else waiting++;
        return ready.then(() => {
          if (!checkpoint) waiting--;
          else if (ending.get(key) === 1) ending.delete(key);
          else ending.set(key, ending.get(key) - 1);
          return handler(params, ctx);
        });
      });
    }
  }
}

if (process.argv.includes('--wait-for-input')) {
  // The modules above are loaded meanwhile. The first chunk is left in the stream for serve().
  const begin = () => {
    // At the end of the input the stream is readable too, with nothing in it.
    if (process.stdin.readableLength === 0) return quit();
    process.stdin.off('end', quit);
    start();
    process.stdin.resume();
  };
  const quit = () => process.exit(0);
  process.stdin.once('readable', begin);
  process.stdin.once('end', quit);
} else {
  start();
}
