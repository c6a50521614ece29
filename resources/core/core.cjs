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
// One core per data folder: before it reads or writes anything there it takes the folder's lock
// (datalock.cjs), waiting a while for a core that is still stopping; requests wait meanwhile.
// Failing that, it answers every request with one sentence, and tries the lock again at each.
// Every change is on disk before its reply is written, so there is nothing left to flush then.
// The application does not wait for the end of a stop: the core finishes it on its own, even after
// the application has gone.

console.log = console.info = console.debug = (...args) => console.error(...args);

const path = require('node:path');
const os = require('node:os');
const { EventEmitter } = require('node:events');
const v8 = require('node:v8');
const vm = require('node:vm');
const { serve, unknownRequest } = require('./lib/protocol.cjs');
const { createHandlers, resumeImports } = require('./lib/handlers.cjs');
const { durably } = require('./lib/pagewrite.cjs');
const { testSettingsOf } = require('./lib/testsettings.cjs');
const { configureCrash } = require('./lib/crashpoints.cjs');
const { Store } = require('./lib/store.cjs');
const { Attachments } = require('./lib/attachments.cjs');
const { holdBuildsWhile } = require('./lib/search.cjs');
const { HeapKeeper } = require('./lib/heapkeeper.cjs');
const { DataLock } = require('./lib/datalock.cjs');
const { keepNodeIndexes, stopWhenEnded } = require('./lib/corestop.cjs');
const { UserError } = require('./lib/errors.cjs');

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

// Requests that read one page ({holletId, id}) and change nothing: what the application asks when
// it opens a page.
const ONE_PAGE_READS = new Set(['page.read', 'properties.details', 'comments.list']);
// How long a core waits for the lock of its data folder: a launch right after a quit waits for the
// old core's stop, which takes seconds for a large workspace on a loaded machine.
const LOCK_WAIT_MS = 30000;
const FOLDER_IN_USE = 'Another Corvel is using this data folder: quit it, then try again.';

// Builds the core over a data folder that is now its own. serverOf: the line server, once there.
// Answers its request table and what to do when the input has ended.
function start(serverOf) {
  const store = new Store(dataDirectory(process.env));
  const testSettings = testSettingsOf(store.coreDir);
  configureCrash(testSettings().crashAt);
  // A workspace whose node index is current answers the first snapshot from the index's kept text;
  // the index itself is read right after that reply (finishLoading below).
  store.load({ defer: true });
  const notify = () => serverOf()?.notify();
  const attachments = new Attachments(store, { env: process.env, notify, durably, testSettings });
  const home = process.env.HOME || os.homedir();
  // The node index and search description writes, and the stop (corestop.cjs).
  const kept = keepNodeIndexes(store, testSettings, () => {
    handlers.shareSentSnapshots();
    heapKeeper.ask();
  });

  const handlers = createHandlers(store, { attachments, notify, home, testSettings });
  const loading = store.workspaces.some((ws) => ws.deferred);
  let loaded = () => {};
  if (loading) holdUntilLoaded(handlers, new Promise((resolve) => (loaded = resolve)));
  const onEnd = stopWhenEnded(store, { testSettings, handlers, attachments, kept });
  // The agents' socket goes with the core, however it ends.
  process.on('exit', () => handlers.agent.shutdown());
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(signal, () => process.exit(0));

  // A reply still leaving goes before the search index's building. Every quarter of a second that it
  // is still leaving, one slice goes through, so a reader that stops reading never stops the build.
  const HOLD_BUILD_MS = 250;
  let holdingSince = null;
  holdBuildsWhile(() => {
    // So does a node index being written where there is none: until it is on disk, a kill costs
    // the next start a read of every node.
    if (store.workspaces.some((ws) => ws.savingIndex && !ws.indexOnDisk)) return true;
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
    handlers.processing.start();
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
  return { handlers, onEnd };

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

// Requests wait until the lock says whose folder this is; then they are served by the core built
// over it (start), or, while another core has it, answered with one sentence.
function main() {
  const dataDir = dataDirectory(process.env);
  const lock = new DataLock(dataDir);
  // The application may be gone before a reply leaves (it does not wait for the core's stop): a
  // broken pipe ends nothing.
  process.stdout.on('error', () => {});
  const input = new EventEmitter();
  let queued = [];
  process.stdin.on('data', (chunk) => (queued ? queued.push(chunk) : input.emit('data', chunk)));
  process.stdin.on('end', () => {
    if (!queued) return input.emit('end');
    // Ended while waiting: nothing was read or written.
    lock.cancel();
    process.exit(0);
  });

  let server = null;
  let core = null;
  const own = () => (core ??= start(() => server));
  let retry = null;
  const refuse = (name) => async (params, ctx) => {
    retry ??= lock.take().finally(() => (retry = null));
    if ((await retry) === 'busy') throw new UserError(FOLDER_IN_USE);
    const handler = own().handlers.get(name);
    if (!handler) throw new UserError(unknownRequest(name));
    return handler(params, ctx);
  };
  const table = { get: (name) => (core ? core.handlers.get(name) : refuse(name)) };

  // Read before the lock: only tests write it.
  const waitMs = testSettingsOf(path.join(dataDir, 'core'))().lockWaitMs;
  lock.take(Number.isSafeInteger(waitMs) && waitMs >= 0 ? waitMs : LOCK_WAIT_MS).then((state) => {
    if (state !== 'busy') own();
    server = serve(input, process.stdout, table, { onEnd: () => (core ? core.onEnd() : process.exit(0)) });
    const chunks = queued;
    queued = null;
    for (const chunk of chunks) input.emit('data', chunk);
  });
  process.stdin.resume();
}

if (process.argv.includes('--wait-for-input')) {
  // The modules above are loaded meanwhile. The first chunk is left in the stream for main().
  const begin = () => {
    // At the end of the input the stream is readable too, with nothing in it.
    if (process.stdin.readableLength === 0) return quit();
    process.stdin.off('end', quit);
    main();
  };
  const quit = () => process.exit(0);
  process.stdin.once('readable', begin);
  process.stdin.once('end', quit);
} else {
  main();
}
