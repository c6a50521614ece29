'use strict';
// Settings for tests, honoured only when <data>/core/standin-test.json exists; the application
// never writes that file and nothing here is read from the environment.
//
//   "crashAt": {"point": <name>, "count": <n>}   the core kills itself, as a power cut would, the
//       n-th time (default 1) it reaches the named point:
//         "tempWritten"       a temporary file is written and synced, not yet renamed into place
//         "pageFileWritten"   a page's file holds its new text, the page's record does not yet
//         "recordCommitted"   the page's record is durable, the change is not yet tidied up
// Other keys belong to the parts that read them (the attached folders).

const fs = require('node:fs');
const path = require('node:path');

const CRASH_POINTS = new Set(['tempWritten', 'pageFileWritten', 'recordCommitted']);

function readTestSettings(coreDir) {
  try {
    const settings = JSON.parse(fs.readFileSync(path.join(coreDir, 'standin-test.json'), 'utf8'));
    return settings && typeof settings === 'object' && !Array.isArray(settings) ? settings : {};
  } catch {
    return {};
  }
}

let crash = null;

// Arms the crash point the settings under `coreDir` name, if any.
function configureCrash(coreDir) {
  const wanted = readTestSettings(coreDir).crashAt;
  crash = null;
  if (!wanted || !CRASH_POINTS.has(wanted.point)) return;
  const count = Number.isSafeInteger(wanted.count) && wanted.count >= 1 ? wanted.count : 1;
  crash = { point: wanted.point, left: count };
}

function reach(point) {
  if (crash === null || crash.point !== point) return;
  crash.left--;
  if (crash.left === 0) process.kill(process.pid, 'SIGKILL');
}

module.exports = { readTestSettings, configureCrash, reach };
