'use strict';
// Proposals waiting for the owner's decision, one file per proposal:
//   core/workspaces/<id>/proposals/<proposal id>.json
// Each is written atomically. `create` gives a new proposal its id, "state" "pending",
// "created_at" and an empty "decision_note"; everything else comes from the caller.

const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { writeFileAtomic, ensureDir } = require('./fsatomic.cjs');

const dirOf = (ws) => path.join(ws.dir, 'proposals');
const fileOf = (ws, id) => path.join(dirOf(ws), `${encodeURIComponent(id)}.json`);

// The ids of each workspace's pending proposals, by workspace folder: read from disk once, then
// kept up to date by every write, so a snapshot every few seconds reads no proposal file.
const pendingByFolder = new Map();

function pendingOf(ws) {
  let pending = pendingByFolder.get(ws.dir);
  if (!pending) {
    pending = new Set(list(ws).filter((p) => p.state === 'pending').map((p) => p.id));
    pendingByFolder.set(ws.dir, pending);
  }
  return pending;
}

function write(ws, proposal) {
  ensureDir(dirOf(ws));
  writeFileAtomic(fileOf(ws, proposal.id), JSON.stringify(proposal));
  const pending = pendingOf(ws);
  if (proposal.state === 'pending') pending.add(proposal.id);
  else pending.delete(proposal.id);
  return proposal;
}

// How many of the workspace's proposals wait for a decision.
function pendingCount(ws) {
  return pendingOf(ws).size;
}

function create(ws, fields) {
  const proposal = {
    ...fields,
    id: crypto.randomUUID(),
    state: 'pending',
    created_at: new Date().toISOString(),
    decision_note: '',
  };
  return write(ws, proposal);
}

// The stored proposal, or undefined.
function read(ws, id) {
  if (typeof id !== 'string' || id === '') return undefined;
  try {
    return JSON.parse(fs.readFileSync(fileOf(ws, id), 'utf8'));
  } catch {
    return undefined;
  }
}

// Stores the proposal with `changes` applied and answers it.
function update(ws, id, changes) {
  const stored = read(ws, id);
  if (!stored) return undefined;
  return write(ws, { ...stored, ...changes });
}

// Every stored proposal of a workspace.
function list(ws) {
  let names;
  try {
    names = fs.readdirSync(dirOf(ws));
  } catch {
    return [];
  }
  const out = [];
  for (const name of names) {
    if (!name.endsWith('.json') || name.startsWith('.')) continue;
    const proposal = read(ws, decodeURIComponent(name.slice(0, -5)));
    if (proposal) out.push(proposal);
  }
  return out;
}

module.exports = { create, read, update, list, pendingCount };
