'use strict';
// The methods this core answers, put together from the feature files. Anything else gets an
// error reply with a sentence.
//
// Every feature file has the same shape: `add…Methods(method, core)` registers its requests with
// `method(name, handler)` and takes what it shares with others from `core`: the store, the
// attached folders, the disk-edit list, `notify`, the test settings, and what features added
// before it returned (the comment store, the processing queue, the agents, the page work that
// review decisions and agents run). Checks and durable writes of pages are in pagewrite.cjs.

const { Attachments } = require('./attachments.cjs');
const { testSettingsOf, withTestSettings } = require('./testsettings.cjs');
const { durably } = require('./pagewrite.cjs');
const { Conflicts } = require('./conflicts.cjs');
const proposals = require('./proposals.cjs');
const { Activity, recordingHandlers } = require('./activity.cjs');
const { addSnapshotMethod } = require('./snapshot.cjs');
const { addWorkspaceMethods, resumeImports } = require('./workspaceimport.cjs');
const { addPageMethods } = require('./pagemethods.cjs');
const { addChangeMethods } = require('./changes.cjs');
const { addCommentMethods } = require('./comments.cjs');
const { addSourceMethods } = require('./sourcemethods.cjs');
const { addConflictMethods } = require('./conflictmethods.cjs');
const { addPreviewMethod } = require('./preview.cjs');
const { addPageSourceMethods } = require('./pagesources.cjs');
const { addProcessingMethods } = require('./processing.cjs');
const { addReviewMethods } = require('./reviewmethods.cjs');
const { addDecisionMethods } = require('./reviewdecisions.cjs');
const { addAgentMethods } = require('./agent.cjs');
const { gateHandlers } = require('./largesave.cjs');

// `attachments` runs the attached source folders; without one, folders can't be attached (the
// helpers are unknown).
// `notify` announces a change while a request is still under way; `home` is the user's home
// folder, which is never a workspace. `testSettings` returns the test settings as they are now.
function createHandlers(store, options = {}) {
  const { notify = () => {}, home, testSettings = testSettingsOf(store.coreDir) } = options;
  const attachments = options.attachments ?? new Attachments(store, { durably, testSettings });
  const handlers = new Map();
  const method = (name, handler) => handlers.set(name, withTestSettings(testSettings, name, handler));

  const conflicts = new Conflicts();
  const core = {
    store,
    attachments,
    conflicts,
    notify,
    home,
    testSettings,
    // Disk edits are looked for at every snapshot and scan; a failing look leaves the list as it was.
    lookForConflicts: (ws, budgetMs) => {
      try {
        return conflicts.look(ws, durably, budgetMs);
      } catch {
        return false;
      }
    },
  };
  proposals.setNotifier(notify);

  core.comments = addCommentMethods(method, core);
  addWorkspaceMethods(method, core);
  Object.assign(core, addPageMethods(method, core));
  Object.assign(core, addChangeMethods(method, core));
  addSourceMethods(method, core);
  addConflictMethods(method, core);
  addPreviewMethod(method, core);
  addPageSourceMethods(method, core);
  core.activity = new Activity(store, testSettings().activityKeep);
  core.processing = addProcessingMethods(method, core);
  addReviewMethods(method, core);
  Object.assign(core, addDecisionMethods(method, core));
  core.agent = addAgentMethods(method, core);
  handlers.shareSentSnapshots = addSnapshotMethod(method, core);

  // The agents' listeners: core.cjs starts them and stops them when the core ends. It starts the
  // processing queue too, once the nodes are read (the jobs an earlier run left are theirs).
  handlers.agent = core.agent;
  handlers.processing = core.processing;

  // Every method that changes something records it once the change is durable (activity.cjs).
  const grantName = (id) => core.agent.grants.grants.find((g) => g.id === id)?.name ?? '';
  const { activity, processing, comments } = core;
  recordingHandlers(handlers, { store, activity, processing, comments, proposals, grantName, agent: core.agent });
  // While a large page is written off the main thread, reads go on and changes wait (largesave.cjs).
  return gateHandlers(handlers, store);
}

module.exports = { createHandlers, resumeImports };
