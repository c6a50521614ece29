'use strict';
// An error whose message is one sentence meant for the user; the protocol sends it unchanged.
// Any other exception reaches the application only as a generic sentence.

class UserError extends Error {
  constructor(message) {
    super(message);
    this.userFacing = true;
  }
}

module.exports = { UserError };
