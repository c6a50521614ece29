'use strict';
// The core's version, as the snapshot and the agents' endpoint report it.

const VERSION = '0.1.0';

module.exports = { VERSION };
