// A real signal server (with real mediasoup) on a free port, and real
// Socket.IO clients that talk to it as the desktop client does.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { io as connectClient } from 'socket.io-client';

import { loadConfig } from '../../src/config.js';
import { createSignalServer } from '../../src/server.js';

export const MAX_PEERS = 3;
export const MAX_POINTS = 50;
export const MAX_MESSAGE_BYTES = 64 * 1024;
export const LIFETIME_MS = 3_600_000;
export const WAIT_MS = 2000;

/** A fresh data folder for one server; `remove()` deletes it. */
export function tempDataDir() {
  const path = mkdtempSync(join(tmpdir(), 'corvane-signal-data-'));
  return { path, remove: () => rmSync(path, { recursive: true, force: true }) };
}

/**
 * `overrides` replace settings of the config; `overrides.media` those of
 * config.media and `overrides.limits` those of config.limits. The server
 * keeps its rooms in a data folder of its own, removed by stop().
 */
export function startServer({ media, limits, ...overrides } = {}) {
  const clock = { t: 1_700_000_000_000 };
  const errors = [];
  const log = { info() {}, error: (line) => errors.push(line) };
  const defaults = loadConfig({});
  const dataDir = tempDataDir();
  const config = {
    ...defaults,
    dataDir: dataDir.path,
    port: 0,
    roomLifetimeMs: LIFETIME_MS,
    maxPeersPerRoom: MAX_PEERS,
    maxMessageBytes: MAX_MESSAGE_BYTES,
    whiteboardMaxPoints: MAX_POINTS,
    ...overrides,
    // Each worker is a process of its own: one is enough unless a test needs more.
    media: { ...defaults.media, workers: 1, ...media },
    limits: { ...defaults.limits, ...limits },
  };
  // A worker that dies fails the tests through `errors` rather than ending the test process.
  const onFatal = (err) => errors.push(`fatal: ${err.message}`);
  const signal = createSignalServer(config, { now: () => clock.t, log, onFatal });
  const clients = [];

  const server = {
    signal,
    clock,
    errors,
    url: null,
    async start() {
      ({ url: server.url } = await signal.listen());
    },
    async stop() {
      server.disconnectClients();
      await signal.close();
      dataDir.remove();
    },
    newRoom: async () => (await signal.registry.create()).roomId,

    /** A connected client; `onConnect` runs on every (re)connection before anything else. */
    connect({ onConnect, ...options } = {}) {
      const socket = connectClient(server.url, {
        transports: ['websocket'],
        reconnection: false,
        forceNew: true,
        autoConnect: false,
        ...options,
      });
      clients.push(socket);
      if (onConnect) socket.on('connect', () => onConnect(socket));
      return new Promise((resolve, reject) => {
        socket.once('connect', () => resolve(socket));
        socket.once('connect_error', reject);
        socket.connect();
      });
    },

    async join(roomId, name = 'Ada', options) {
      const socket = await server.connect(options);
      const { peers, ...answer } = await request(socket, 'joinRoom', { roomId, name });
      assert.deepEqual(answer, { ok: true, socketId: socket.id });
      assert.ok(Array.isArray(peers));
      return socket;
    },

    disconnectClients() {
      for (const socket of clients.splice(0)) socket.disconnect();
    },
  };
  return server;
}

export function request(socket, event, ...args) {
  return socket.timeout(WAIT_MS).emitWithAck(event, ...args);
}

/** Everything the server sends to this client, in order. */
export function record(socket) {
  const events = [];
  socket.onAny((event, payload) => events.push([event, payload]));
  return events;
}

export function named(events, name) {
  return events.filter(([event]) => event === name).map(([, payload]) => payload);
}

/**
 * Returns once every message sent so far by the first sockets has been
 * handled, and everything the server sent to the others because of them has
 * arrived: each socket's messages are handled, and delivered, in order.
 */
export async function settle(...sockets) {
  for (const socket of sockets) await request(socket, 'getWhiteboardState', {});
}

export function nextEvent(socket, event) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no "${event}" within ${WAIT_MS} ms`)), WAIT_MS);
    socket.once(event, (payload) => {
      clearTimeout(timer);
      resolve(payload);
    });
  });
}

/** Polls `condition` (which may be async) until it holds. */
export async function waitFor(condition, what) {
  const deadline = Date.now() + WAIT_MS;
  while (!(await condition())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}
