'use strict';
// Settings for tests, honoured only when <data>/core/standin-test.json exists; the application
// never writes that file and nothing here is read from the environment.
//
//   "crashAt": {"point": <name>, "count": <n>}   the core kills itself at a point of a save
//       (crashpoints.cjs)
//   "fail": {"<method>": "<sentence>"}   every call of the method is refused with the sentence,
//       before it changes anything
//   "delayMs": {"<method>": <ms>}         every call of the method waits that long first
//   "holdMs": {"<method>": <ms>}          every call of the method holds the core's thread that long
//       first, as a long step of work would: nothing else is read or answered meanwhile
//   "nodeIndexQuietMs", "nodeIndexCompactQuietMs": <ms>   the quiet spells after which the node
//       index is written (corestop.cjs), as read when the core starts
//   "nodeIndexStopFoldNodes": <n>   the most nodes a workspace may have for a stop to fold its node
//       index's log (corestop.cjs)
//   "loadingHeld": true   a start that reads its nodes after its first snapshot (core.cjs) waits
//       between its steps while this is set, so that a test asks what is answered before they are
//   "loadingReadsHeld": true   set when the core starts: such a start also waits before each file
//       it reads (the node index first) while this is set
//   "activityKeep": {"keep": <n>, "slack": <n>}   the audit trail's bound (activity.cjs), as read
//       when the core starts
//   "lockWaitMs": <ms>   how long a start waits for another core's lock on the data folder
//       (core.cjs), read before the lock is taken
//   "stopDelayMs": <ms>   the stop after the end of the input waits that long before it writes
// Other keys belong to the parts that read them (the attached folders).
//
// The file is read again whenever it changes, so a running core follows a test's new settings.
// It is read here only: core.cjs makes one reader (testSettingsOf) and hands it to the parts.

const fs = require('node:fs');
const path = require('node:path');
const { UserError } = require('./errors.cjs');

// The settings last read, by file, with the file's identity then.
const readBefore = new Map();
const SETTLED_MS = 1000;

function readTestSettings(coreDir) {
  const file = path.join(coreDir, 'standin-test.json');
  let stamp;
  let mtime;
  try {
    const stat = fs.statSync(file, { bigint: true });
    stamp = `${stat.ino}:${stat.size}:${stat.mtimeNs}:${stat.ctimeNs}`;
    mtime = stat.ctimeNs > stat.mtimeNs ? stat.ctimeNs : stat.mtimeNs;
  } catch {
    readBefore.delete(file);
    return {};
  }
  // File times are coarse: a file changed within the last second may have changed again unseen,
  // so it is read again until it has been still for that long.
  const kept = readBefore.get(file);
  if (kept && kept.stamp === stamp && Date.now() - kept.changedAt > SETTLED_MS) return kept.settings;
  let settings;
  try {
    settings = JSON.parse(fs.readFileSync(file, 'utf8'));
    if (!settings || typeof settings !== 'object' || Array.isArray(settings)) settings = {};
  } catch {
    settings = {};
  }
  readBefore.set(file, { stamp, settings, changedAt: Number(mtime / 1000000n) });
  return settings;
}

// The longest wait a test may ask for: the application gives up on a reply after 120 s.
const MAX_DELAY_MS = 120000;
const APPLIED = Symbol('test settings applied');

// The settings under `coreDir` as they are at each call.
function testSettingsOf(coreDir) {
  return () => readTestSettings(coreDir);
}

// `handler` for the method `name`, delayed and refused as `testSettings()` says.
function withTestSettings(testSettings, name, handler) {
  const entry = (key) => {
    const table = testSettings()[key];
    return table && typeof table === 'object' && !Array.isArray(table) && Object.hasOwn(table, name) ? table[name] : undefined;
  };
  const run = (params, ctx) => {
    const sentence = entry('fail');
    if (typeof sentence === 'string' && sentence.trim() !== '') throw new UserError(sentence);
    return handler(params, ctx);
  };
  return (params, ctx) => {
    // Once per request, however many rows it passes through.
    if (ctx && ctx[APPLIED]) return handler(params, ctx);
    if (ctx) ctx[APPLIED] = true;
    const hold = entry('holdMs');
    if (Number.isSafeInteger(hold) && hold > 0) Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, Math.min(hold, MAX_DELAY_MS));
    const delay = entry('delayMs');
    if (!Number.isSafeInteger(delay) || delay <= 0) return run(params, ctx);
    return new Promise((resolve) => setTimeout(resolve, Math.min(delay, MAX_DELAY_MS))).then(() => run(params, ctx));
  };
}

module.exports = { testSettingsOf, withTestSettings };
