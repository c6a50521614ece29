'use strict';
// The official Model Context Protocol client, connected to a running core as an agent connects:
// through the bundled launcher over stdio, or over the Streamable HTTP endpoint.

const path = require('node:path');
const net = require('node:net');

const SDK = path.join(__dirname, '..', '..', 'mcpclient', 'node_modules', '@modelcontextprotocol', 'sdk', 'dist', 'cjs');
const { Client } = require(path.join(SDK, 'client', 'index.js'));
const { StdioClientTransport } = require(path.join(SDK, 'client', 'stdio.js'));
const { StreamableHTTPClientTransport } = require(path.join(SDK, 'client', 'streamableHttp.js'));
const { McpError } = require(path.join(SDK, 'types.js'));

const LAUNCHER = path.join(__dirname, '..', '..', 'launcher', 'hollet-mcp.cjs');
const TRANSPORTS = ['stdio', 'http'];

async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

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

module.exports = { connect, freePort, McpError, TRANSPORTS };
