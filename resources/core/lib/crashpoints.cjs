'use strict';
// Points of a save where a test may have the core kill itself, as a power cut would: the setting
// "crashAt": {"point": <name>, "count": <n>} of the test settings (testsettings.cjs) names the
// point and the time (default the first) it is reached.
//   "tempWritten"       a temporary file is written and synced, not yet renamed into place
//   "pageFileWritten"   a page's file holds its new text, the page's record does not yet
//   "recordCommitted"   the page's record is durable, the change is not yet tidied up
//   "nodesWritten"      a change of several nodes is in commit.json and its node files are in place,
//                       not yet synced
//   "packWritten"       an import's batch of pages is in place, not yet synced or seen
//   "layoutNoted"       a plan of page files to move is written, no file moved yet
//   "fileMoved"         a page's file is linked at its new place, not yet gone from the old
//   "filesPlaced"       every file of the plan is in place, the records are not committed

const CRASH_POINTS = new Set(['tempWritten', 'pageFileWritten', 'recordCommitted', 'nodesWritten', 'packWritten', 'layoutNoted', 'fileMoved', 'filesPlaced']);

let crash = null;

// Arms the crash point `wanted` ("crashAt" of the test settings) names, if any.
function configureCrash(wanted) {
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

module.exports = { configureCrash, reach };
