'use strict';
// The official Model Context Protocol client, connected to a running core as an agent connects:
// through the bundled launcher over stdio, or over the Streamable HTTP endpoint.

const path = require('node:path');
const fs = require('node:fs');
const { freePort } = require('./core-process.cjs');

const SDK = path.join(__dirname, '..', '..', 'mcpclient', 'node_modules', '@modelcontextprotocol', 'sdk', 'dist', 'cjs');
const { Client } = require(path.join(SDK, 'client', 'index.js'));
const { StdioClientTransport } = require(path.join(SDK, 'client', 'stdio.js'));
const { StreamableHTTPClientTransport } = require(path.join(SDK, 'client', 'streamableHttp.js'));
const { McpError } = require(path.join(SDK, 'types.js'));

const LAUNCHER = path.join(__dirname, '..', '..', 'launcher', 'hollet-mcp.cjs');
const TRANSPORTS = ['stdio', 'http'];

// A connected client: `over` is "stdio" (the launcher, with the core's data folder) or "http"
// (the port the core listens on).
async function connect(over, { data, port, token }) {
  const transport =
    over === 'stdio'
      ? new StdioClientTransport({ command: process.execPath, args: [LAUNCHER], env: { HOLLET_DATA_DIR: data, HOLLET_TOKEN: token, HOME: data }, stderr: 'pipe' })
      : new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`), { requestInit: { headers: { Authorization: `Bearer ${token}` } } });
  const client = new Client({ name: 'corvel-tests', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

// Turns the core's agent endpoint on, HTTP on a free port, and waits for the launcher's socket
// beside it; answers the port.
async function openEndpoint(core, data) {
  const port = await freePort();
  await core.call('mcp.configure', { port });
  for (let i = 0; i < 100 && !fs.existsSync(path.join(data, 'core', 'agent.sock')); i++) await new Promise((r) => setTimeout(r, 50));
  return port;
}

// Connections to workspace ws made as needed: `grant(name, fields)` creates one from base and
// fields and gives a client over `over`; `close()` ends every client, then the core.
function connections(core, over, { data, port, ws, base }) {
  const clients = [];
  const grant = async (name, fields = {}) => {
    const { token } = await core.call('grant.create', { ...base, name, holletIds: [ws], ...fields });
    const client = await connect(over, { data, port, token });
    clients.push(client);
    return client;
  };
  const close = async () => {
    for (const client of clients) await client.close();
    await core.stop();
  };
  return { grant, close };
}

module.exports = { connect, freePort, openEndpoint, connections, McpError, TRANSPORTS };
