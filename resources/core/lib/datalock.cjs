'use strict';
// One core per data folder: an exclusive flock(2) on core.lock in the data folder, held by an open
// file description of this process alone (Node opens files close-on-exec, so no helper inherits
// it). The kernel drops the lock when the process ends, however it ends, so a killed core leaves
// no stale lock behind. Node has no flock of its own: util-linux's flock locks the description it
// is handed as its fd 3 and exits, and the lock stays with the description this process holds.

const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');

// From util-linux, an essential package on Debian: every installation has it.
const FLOCK = '/usr/bin/flock';
// flock's exit status when another holds the lock (its own are 0 and 1 and the sysexits codes).
const BUSY = 75;

const LOCK_NAME = 'core.lock';

class DataLock {
  constructor(dataDir) {
    this.dataDir = dataDir;
    this.path = path.join(dataDir, LOCK_NAME);
    this.fd = null;
    this.state = null; // 'held' once taken, 'unavailable' when this folder can't be locked
    this.waiting = null; // the flock waiting for the lock
  }

  // Takes the lock, waiting up to waitMs for another core to let it go. Resolves to 'held', 'busy'
  // (another core still has it) or 'unavailable' (the folder can't be locked at all: not
  // writable, a file system without locks, no flock): then nothing stops two cores but the
  // window's own guard.
  take(waitMs = 0) {
    if (this.state) return Promise.resolve(this.state);
    if (this.fd === null) {
      try {
        fs.mkdirSync(this.dataDir, { recursive: true });
        this.fd = fs.openSync(this.path, 'a', 0o600);
      } catch {
        this.state = 'unavailable';
        return Promise.resolve(this.state);
      }
    }
    const wait = waitMs > 0 ? ['-w', String(waitMs / 1000)] : ['-n'];
    return new Promise((resolve) => {
      const child = spawn(FLOCK, ['-x', '-E', String(BUSY), ...wait, '3'], {
        env: {},
        stdio: ['ignore', 'ignore', 'ignore', this.fd],
      });
      this.waiting = child;
      child.on('error', () => {
        this.waiting = null;
        resolve((this.state = 'unavailable'));
      });
      child.on('exit', (code) => {
        this.waiting = null;
        if (code === BUSY || code === null) resolve('busy');
        else resolve((this.state = code === 0 ? 'held' : 'unavailable'));
      });
    });
  }

  // Ends a wait still running (its flock would otherwise take the lock after this core ended).
  cancel() {
    this.waiting?.kill();
  }
}

module.exports = { DataLock, LOCK_NAME };
