'use strict';
// The stop, and the node index writes that leave it little to do: while the core runs, each
// workspace's node index and search description are written off the main thread (at once when
// there is none, else after quiet spells); once its input has ended, the core settles what is
// pending, writes what is left, waits for the writes in flight and ends.

// A workspace without a current node index (after a start that read every node, or once its first
// import has ended) gets one at once, looked for this often: a kill, or a stop soon after, then
// leaves the next start a quick one, with nothing left for the stop to write.
const NODE_INDEX_LOOK_MS = 200;
// The search index's description is written again once changes have been quiet this long; a
// workspace with changed nodes logged beside its index gets a new one after a longer quiet spell. A
// start that finds a log answers its first snapshot from the index's kept text too, with the
// logged nodes' files laid over it (quickIndexHead), so the fold only spares later starts those
// reads.
const NODE_INDEX_QUIET_MS = 5000;
const NODE_INDEX_COMPACT_QUIET_MS = 30000;
// A stop folds the log into a new index only in a workspace this small: writing the index takes
// some 30 ms per thousand nodes, and a launch right after a quit waits for the stop. Up to here
// the wait hides behind the window's own start (some 250 ms before it first asks the core); past
// it, a log costs the next start less than the fold (at 10,000 pages, 365 ms of stop made the
// outline's rows 110 ms later).
const NODE_INDEX_STOP_FOLD_NODES = 5000;

// Starts the periodic index writes over the store's workspaces; answers what the stop needs of them.
// `onWritten()` is called once a write off the main thread has written a node index: its buffers
// (the whole index, at 250,000 nodes tens of megabytes) are garbage then, which a quiet core kept.
// A search description alone is small, and written after every few seconds of quiet.
function keepNodeIndexes(store, testSettings, onWritten = () => {}) {
  // The node index, which lets the next start answer without reading every body, is written off the
  // main thread as soon as a workspace has none (below), and when the core ends without one; once
  // written, every change is logged beside it (Workspace.nodePath), so a stop need write nothing
  // (it folds the log of a small workspace, so that the next start is a quick one).
  const saveNodeIndexes = () => {
    for (const ws of store.workspaces) {
      // The index a first import wrote as it went is ended (nothing, while the import goes on).
      if (ws.importIndex !== null && !ws.savingIndex) {
        indexWrites.set(ws, ws.saveNodeIndexAsync().then(() => searchToo(ws)));
        continue;
      }
      try {
        ws.saveNodeIndex({ compact: ws.nodes.size <= settingOr('nodeIndexStopFoldNodes', NODE_INDEX_STOP_FOLD_NODES) ? 1 : Infinity });
      } catch {
        // The next start reads the node files instead.
      }
      saveSearchDescription(ws);
    }
  };
  // The search index's description, when none of the node index on disk is: one of it stays true
  // of every node its log doesn't name, so a stop after changes needn't describe every node again.
  const saveSearchDescription = (ws) => {
    if (ws.searchIndex.saved?.token !== ws.indexToken) ws.saveSearchIndex();
  };
  // Per workspace, the generation last seen and since when it has been unchanged; the index written
  // last off the main thread.
  const quiet = new Map();
  const writes = new Map();
  const indexWrites = {
    set(ws, promise) {
      writes.set(ws, promise);
      const before = ws.indexToken;
      const ended = () => {
        if (ws.indexToken !== before) onWritten();
      };
      promise.then(ended, ended);
    },
    values: () => writes.values(),
  };
  // The search index's description goes with the node index, once the search index is made
  // (written while it is being made, it would be written again at every quiet spell); while the
  // core ends, only when none of the node index on disk is (saveSearchDescription).
  const searchToo = (ws) => {
    if (ws.searchIndex.later.size > 0 || (ws.ending && ws.searchIndex.saved?.token === ws.indexToken)) return undefined;
    return ws.saveSearchIndexAsync();
  };
  const settingOr = (key, standard) => {
    const ms = testSettings()[key];
    return Number.isSafeInteger(ms) && ms > 0 ? ms : standard;
  };
  const compactQuietMs = settingOr('nodeIndexCompactQuietMs', NODE_INDEX_COMPACT_QUIET_MS);
  setInterval(() => {
    const now = Date.now();
    for (const ws of store.workspaces) {
      const seen = quiet.get(ws);
      if (seen?.generation !== ws.generation) {
        quiet.set(ws, { generation: ws.generation, since: now });
        continue;
      }
      if (ws.savingIndex || ws.savingSearch) continue;
      if (now - seen.since >= compactQuietMs) indexWrites.set(ws, ws.saveNodeIndexAsync({ compact: 1 }).then(() => searchToo(ws)));
      else if (ws.searchIndex.later.size === 0 && ws.searchSavable()) indexWrites.set(ws, ws.saveSearchIndexAsync());
    }
  }, settingOr('nodeIndexQuietMs', NODE_INDEX_QUIET_MS)).unref();
  // A workspace without a node index gets one at once, changes or not (those made while it is
  // written are logged beside it); a search index made after the node index was written gets its
  // first description as soon as it is made. A write that failed is tried again after a quiet
  // spell's time; a description once per node index (changed meanwhile, it waits for quiet).
  const retryAt = new Map();
  const describedFor = new Map();
  setInterval(() => {
    const now = Date.now();
    for (const ws of store.workspaces) {
      if (ws.deferred || ws.savingIndex || ws.savingSearch || (retryAt.get(ws) ?? 0) > now) continue;
      if (!ws.indexOnDisk || ws.indexOldLayout) {
        if (ws.writesInFlight > 0 || ws.pending || ws.importUnfinished) continue;
        const written = ws.saveNodeIndexAsync({ compact: ws.indexOnDisk ? 0 : Infinity }).then((onDisk) => {
          if (!onDisk || ws.indexOldLayout) retryAt.set(ws, Date.now() + NODE_INDEX_QUIET_MS);
          return searchToo(ws);
        });
        indexWrites.set(ws, written);
      } else if (describedFor.get(ws) !== ws.indexToken && ws.searchIndex.later.size === 0 && ws.searchIndex.saved?.token !== ws.indexToken && ws.searchSavable()) {
        describedFor.set(ws, ws.indexToken);
        indexWrites.set(ws, ws.saveSearchIndexAsync());
      }
    }
  }, NODE_INDEX_LOOK_MS).unref();
  return { saveNodeIndexes, saveSearchDescription, indexWrites };
}

// What the core does once its input has ended (kept: what keepNodeIndexes answered).
function stopWhenEnded(store, { testSettings, handlers, attachments, kept }) {
  const { saveNodeIndexes, saveSearchDescription, indexWrites } = kept;
  const stopping = {
    onEnd: () => {
      for (const ws of store.workspaces) {
        ws.searchIndex.stopBuilding();
        ws.ending = true;
      }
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
      // workspace takes seconds, which the next launch would wait for.
      Promise.allSettled(indexWrites.values()).then(() => {
        // A description written off the main thread meanwhile may be of the index before.
        for (const ws of store.workspaces) saveSearchDescription(ws);
        process.exit(0);
      });
    },
  };
  // A test holds the stop back, as a slow disk would.
  const onEnd = () => {
    const ms = testSettings().stopDelayMs;
    if (Number.isSafeInteger(ms) && ms > 0) setTimeout(stopping.onEnd, Math.min(ms, 120000));
    else stopping.onEnd();
  };
  return onEnd;
}

module.exports = { keepNodeIndexes, stopWhenEnded };
