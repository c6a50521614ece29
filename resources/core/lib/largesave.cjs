'use strict';
// Large page saves without holding every other request. Writing and syncing a text of megabytes
// three times (its file, its history entry, its record) takes seconds on a busy disk; done on the
// one thread, every request behind it waited. Such a save writes its files off the main thread
// (Workspace.commitWithFileAsync), in the same order and with the same note as any save, so a
// crash leaves it done or undone whole. While it is under way, requests that only read are
// answered (they see the page as it was until the save is durable); every other request waits
// for it, so changes still happen one after another, each checked against the one before.

// Texts at least this long (in UTF-16 code units) are saved this way.
const LARGE_TEXT = 1024 * 1024;

// The methods that change nothing; anything else waits for a large save under way.
const READS = new Set([
  'snapshot', 'snapshot.nodes', 'search', 'page.read', 'page.history', 'properties.read',
  'properties.details', 'history.retention', 'comments.list', 'review.list', 'review.read',
  'sources.status', 'sources.changes', 'sources.compare', 'sources.candidates', 'source.location',
  'source.preview', 'conflict.read', 'processing.list', 'processing.history', 'processing.result',
  'activity.list', 'connection.activity', 'activity.revision',
]);

// The large save under way, as a promise that settles when it is done; null when there is none.
const underWay = new WeakMap();

// Makes every method but the reads wait for a large save under way before it starts.
function gateHandlers(handlers, store) {
  for (const [name, handler] of handlers) {
    if (READS.has(name)) continue;
    handlers.set(name, (params, ctx) => {
      const running = underWay.get(store);
      if (!running) return handler(params, ctx);
      const after = async () => {
        for (let current = underWay.get(store); current; current = underWay.get(store)) await current;
        return handler(params, ctx);
      };
      return after();
    });
  }
  return handlers;
}

// Resolves once no large save is under way (at once when none is): agents' changes wait as the
// application's requests do.
async function largeSavesDone(store) {
  for (let current = underWay.get(store); current; current = underWay.get(store)) await current;
}

const isLarge = (text) => typeof text === 'string' && text.length >= LARGE_TEXT;

// Saves `next` (a new text of the page `node`) off the main thread when it can; answers a
// promise of whether it did (false: nothing changed, the caller saves it the usual way).
function saveLargePage(store, ws, node, next, history) {
  const saving = ws.commitWithFileAsync({ node, next, history });
  const done = saving.then(() => {}, () => {});
  underWay.set(store, done);
  done.then(() => {
    if (underWay.get(store) === done) underWay.delete(store);
  });
  return saving;
}

module.exports = { gateHandlers, saveLargePage, largeSavesDone, isLarge, LARGE_TEXT };
