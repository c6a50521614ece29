'use strict';
// Agent connections ("grants") and the HTTP port agents reach the core on.
//
// <data>/core/grants.json holds every grant with its flags, rights and scopes, and the SHA-256 of
// its token; the token itself leaves the core once, in the reply of "grant.create", and is never
// written anywhere. "configuredPort" is kept there too, so HTTP comes back on the same port after
// a restart.

const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { UserError } = require('./errors.cjs');
const { isText } = require('./wire.cjs');
const { writeFileAtomic, ensureDir } = require('./fsatomic.cjs');

const FLAGS = [
  ['write', 'can_write'],
  ['original', 'original'],
  ['reviewContent', 'review_content'],
  ['reviewSources', 'review_sources'],
  ['process', 'process_enabled'],
  ['reviewProcessing', 'review_processing'],
];

const Sentences = {
  blankName: 'Enter a name for the connection.',
  noWorkspace: 'Choose a workspace this connection may reach.',
  unknownWorkspace: 'This workspace isn’t open in Corvel. Choose it again and retry.',
  badFlag: 'The connection’s permissions aren’t valid. Choose them again and retry.',
  badRights: 'The connection’s rights aren’t valid. Choose them again and retry.',
  badBranches: 'The selected branches aren’t valid. Choose them again and retry.',
  branchOutside: 'Selected branches can only be given for the workspaces of the connection.',
  unknownGrant: 'This connection no longer exists. Refresh and try again.',
  revokedGrant: 'This connection was revoked. Create a new connection instead.',
  noScope: 'This connection doesn’t reach this workspace, so its access there can’t be changed.',
  badPort: 'Choose a port from 1024 to 65535.',
  storage: 'Corvel couldn’t save its connections. Check that the disk has free space and try again.',
};

const portInUse = (port) => `Port ${port} is in use by another program. Choose another port.`;
const portFailed = (port) => `Corvel couldn’t listen on port ${port}. Choose another port.`;

const sha256 = (text) => crypto.createHash('sha256').update(text, 'utf8').digest();

const textList = (value) => Array.isArray(value) && value.every(isText);
const sortedUnique = (list) => [...new Set(list)].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));

function flagsOf(params) {
  const out = {};
  for (const [key, field] of FLAGS) {
    if (typeof params[key] !== 'boolean') throw new UserError(Sentences.badFlag);
    out[field] = params[key] ? 1 : 0;
  }
  if (!textList(params.rights)) throw new UserError(Sentences.badRights);
  // Rights this core has no tool for yet are kept, so that they come back as they were sent.
  out.rights = sortedUnique(params.rights);
  return out;
}

class Grants {
  constructor(store) {
    this.store = store;
    this.file = path.join(store.coreDir, 'grants.json');
    this.grants = [];
    this.configuredPort = undefined;
    this.load();
  }

  load() {
    let saved;
    try {
      saved = JSON.parse(fs.readFileSync(this.file, 'utf8'));
    } catch {
      return;
    }
    if (Array.isArray(saved.grants)) {
      this.grants = saved.grants.filter((g) => g && isText(g.id) && isText(g.token_sha256) && Array.isArray(g.scopes));
    }
    if (Number.isSafeInteger(saved.configuredPort)) this.configuredPort = saved.configuredPort;
  }

  // Writes the grants as `grants` with `configuredPort`; nothing in memory changes unless it works.
  save(grants, configuredPort = this.configuredPort) {
    try {
      ensureDir(this.store.coreDir);
      writeFileAtomic(this.file, JSON.stringify({ configuredPort, grants }));
    } catch {
      throw new UserError(Sentences.storage);
    }
    this.grants = grants;
    this.configuredPort = configuredPort;
  }

  byId(id) {
    const grant = isText(id) ? this.grants.find((g) => g.id === id) : undefined;
    if (!grant) throw new UserError(Sentences.unknownGrant);
    if (grant.revoked === 1) throw new UserError(Sentences.revokedGrant);
    return grant;
  }

  replace(grant) {
    this.save(this.grants.map((g) => (g.id === grant.id ? grant : g)));
  }

  create(params) {
    if (!isText(params.name) || params.name.trim() === '') throw new UserError(Sentences.blankName);
    if (!textList(params.holletIds) || params.holletIds.length === 0) throw new UserError(Sentences.noWorkspace);
    const ids = [...new Set(params.holletIds)];
    for (const id of ids) if (!this.store.workspace(id)) throw new UserError(Sentences.unknownWorkspace);
    const flags = flagsOf(params);
    const branches = params.branchRoots ?? {};
    if (!branches || typeof branches !== 'object' || Array.isArray(branches)) throw new UserError(Sentences.badBranches);
    for (const [key, roots] of Object.entries(branches)) {
      if (!ids.includes(key)) throw new UserError(Sentences.branchOutside);
      if (!textList(roots)) throw new UserError(Sentences.badBranches);
    }
    const token = crypto.randomBytes(32).toString('base64url');
    const grant = {
      id: crypto.randomUUID(),
      name: params.name,
      ...flags,
      revoked: 0,
      scopes: ids.map((id) => {
        const scope = { hollet_id: id, hollet_name: this.store.workspace(id).name };
        if (Object.hasOwn(branches, id)) scope.root_ids = [...new Set(branches[id])];
        return scope;
      }),
      created_at: new Date().toISOString(),
      token_sha256: sha256(token).toString('hex'),
    };
    this.save([...this.grants, grant]);
    return { grant, token };
  }

  pause(params) {
    const grant = this.byId(params.id);
    if (typeof params.paused !== 'boolean') throw new UserError(Sentences.badFlag);
    this.replace({ ...grant, revoked: params.paused ? 2 : 0 });
  }

  revoke(params) {
    const grant = this.byId(params.id);
    this.replace({ ...grant, revoked: 1 });
  }

  update(params) {
    const grant = this.byId(params.id);
    const flags = flagsOf(params);
    const at = isText(params.holletId) ? grant.scopes.findIndex((s) => s.hollet_id === params.holletId) : -1;
    // An update changes what a grant may do where it already reaches; it never adds a workspace.
    if (at < 0) throw new UserError(Sentences.noScope);
    if (params.rootIds !== null && !textList(params.rootIds)) throw new UserError(Sentences.badBranches);
    const scope = { ...grant.scopes[at] };
    if (params.rootIds === null) delete scope.root_ids;
    else scope.root_ids = [...new Set(params.rootIds)];
    const scopes = grant.scopes.map((s, i) => (i === at ? scope : s));
    this.replace({ ...grant, ...flags, scopes });
  }

  // The grant whose token this is, or undefined. Every grant's hash is compared, whatever an
  // earlier comparison found, so the time taken says nothing about which grant (if any) matched.
  authenticate(token) {
    if (!isText(token) || token === '') return undefined;
    const given = sha256(token);
    let found;
    for (const grant of this.grants) {
      const stored = Buffer.from(grant.token_sha256, 'hex');
      if (stored.length !== given.length) continue;
      if (crypto.timingSafeEqual(stored, given) && found === undefined) found = grant;
    }
    return found;
  }

  // The snapshot's "grants": every flag 0 or 1, rights sorted, scopes with the workspace's current
  // name and the titles of the selected roots that still have a node.
  wire() {
    const bit = (value) => (value === 1 ? 1 : 0);
    return this.grants.map((g) => ({
      id: g.id,
      name: g.name,
      can_write: bit(g.can_write),
      original: bit(g.original),
      revoked: Number.isSafeInteger(g.revoked) ? g.revoked : 0,
      review_content: bit(g.review_content),
      review_sources: bit(g.review_sources),
      process_enabled: bit(g.process_enabled),
      review_processing: bit(g.review_processing),
      rights: sortedUnique(textList(g.rights) ? g.rights : []),
      scopes: g.scopes.map((s) => {
        const ws = this.store.workspace(s.hollet_id);
        const scope = { hollet_id: s.hollet_id, hollet_name: ws ? ws.name : isText(s.hollet_name) ? s.hollet_name : '' };
        if (Array.isArray(s.root_ids)) {
          scope.root_ids = [...s.root_ids];
          scope.root_names = ws ? s.root_ids.filter((id) => ws.nodes.has(id)).map((id) => ws.nodes.get(id).title) : [];
        } else {
          scope.root_names = [];
        }
        return scope;
      }),
    }));
  }
}

// The ids of the live nodes of `ws` that `scope` reaches, from the tree as it is now.
function reachOf(ws, scope) {
  const live = (node) => node && node.deleted === 0;
  const reach = new Set();
  if (!Array.isArray(scope.root_ids)) {
    for (const node of ws.nodes.values()) if (live(node)) reach.add(node.id);
    return reach;
  }
  const roots = new Set(scope.root_ids);
  const under = new Map();
  // A node is in reach when it or an ancestor is a root, with every node on the way live.
  const inBranch = (node) => {
    const seen = [];
    let result = false;
    for (let current = node; ; ) {
      if (!live(current)) break;
      if (under.has(current.id)) {
        result = under.get(current.id);
        break;
      }
      seen.push(current.id);
      if (roots.has(current.id)) {
        result = true;
        break;
      }
      const parent = isText(current.parent_id) ? current.parent_id : null;
      if (parent === null || seen.includes(parent)) break;
      current = ws.nodes.get(parent);
    }
    for (const id of seen) under.set(id, result);
    return result;
  };
  for (const node of ws.nodes.values()) if (inBranch(node)) reach.add(node.id);
  for (const node of ws.nodes.values()) {
    if (live(node) && node.kind === 'note' && isText(node.source_id) && reach.has(node.source_id)) reach.add(node.id);
  }
  return reach;
}

module.exports = { Grants, reachOf, sha256, Sentences, portInUse, portFailed };
