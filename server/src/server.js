import { readFileSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';

import { Boards } from './boards.js';
import { StartupError } from './errors.js';
import { createRequestHandler } from './http_api.js';
import { KeyedLimiter } from './limits.js';
import { MediaServer } from './media.js';
import { RoomRegistry } from './rooms.js';
import { attachSignalling } from './signalling.js';
import { SqliteStore } from './sqlite_store.js';

export { StartupError };


function readPem(variable, path) {
  try {
    return readFileSync(path);
  } catch (err) {
    throw new StartupError(`Cannot read ${variable} file "${path}": ${err.message}`);
  }
}

function createTransport(tls, handler) {
  if (tls === null) return http.createServer(handler);
  const cert = readPem('TLS_CERT', tls.certPath);
  const key = readPem('TLS_KEY', tls.keyPath);
  try {
    return https.createServer({ cert, key }, handler);
  } catch (err) {
    throw new StartupError(`TLS_CERT and TLS_KEY do not form a usable certificate and key: ${err.message}`);
  }
}

function hostForUrl(host) {
  return host.includes(':') ? `[${host}]` : host;
}

/** A half-working SFU is worse than a restart: the supervisor brings the server back. */
function exitOnFatal(log) {
  return (err) => {
    log.error(`Corvane signal server: ${err.message}; exiting so that the server can be restarted.`);
    process.exit(1);
  };
}

/**
 * Builds the server without listening yet, so callers (tests) can attach to
 * httpServer before traffic arrives. listen() opens the store, purges the
 * rooms that expired meanwhile, starts the mediasoup workers, then the HTTP
 * server.
 *
 * `now` drives room expiry and exists so tests can move time; `log` needs
 * info() and error(); `onFatal(error)` hears of a mediasoup worker that died
 * and could not be replaced (by default: log it and exit with status 1);
 * `store` replaces the SQLite store in config.dataDir (see store.js).
 */
export function createSignalServer(
  config,
  { now = Date.now, log = console, onFatal = exitOnFatal(log), store = new SqliteStore(config.dataDir) } = {},
) {
  const registry = new RoomRegistry({ store, lifetimeMs: config.roomLifetimeMs, now });
  const boards = new Boards({
    store,
    limits: {
      maxStrokes: config.whiteboardMaxStrokes,
      maxPoints: config.whiteboardMaxPoints,
      maxTotalPoints: config.whiteboardMaxTotalPoints,
    },
  });
  const perMinute = config.limits.roomsPerMinutePerAddress;
  const roomLimiter = new KeyedLimiter({ rate: perMinute / 60, burst: perMinute });
  const httpServer = createTransport(config.tls, createRequestHandler({ registry, roomLimiter, log }));
  const media = new MediaServer(config.media, { onFatal, log });
  const signalling = attachSignalling(httpServer, { registry, boards, config, media, log });
  const scheme = config.tls === null ? 'http' : 'https';
  let storeOpen = false;
  let sweepTimer = null;

  // The meetings of expired rooms end before the store forgets the rooms.
  async function sweep() {
    try {
      signalling.closeExpiredRooms();
      await registry.sweep();
      roomLimiter.prune();
    } catch (err) {
      log.error(`Corvane signal server: sweeping expired rooms failed: ${err?.stack ?? err}`);
    }
  }

  async function listen() {
    await store.open();
    storeOpen = true;
    try {
      await registry.sweep();
      await media.start();
    } catch (err) {
      media.close();
      closeStore();
      throw err;
    }
    try {
      return await listenHttp();
    } catch (err) {
      media.close();
      closeStore();
      throw err;
    }
  }

  function listenHttp() {
    return new Promise((resolve, reject) => {
      const onError = (err) => {
        reject(new StartupError(`Cannot listen on ${config.host}:${config.port}: ${err.message}`));
      };
      httpServer.once('error', onError);
      httpServer.listen(config.port, config.host, () => {
        httpServer.off('error', onError);
        // An 'error' event with no listener would throw and end the process.
        httpServer.on('error', (err) => log.error(`Corvane signal server: server error: ${err?.stack ?? err}`));
        // unref: a pending sweep must never be what keeps the process alive.
        sweepTimer = setInterval(sweep, config.sweepIntervalMs).unref();
        const { port } = httpServer.address();
        resolve({ host: config.host, port, url: `${scheme}://${hostForUrl(config.host)}:${port}` });
      });
    });
  }

  function closeStore() {
    if (!storeOpen) return;
    storeOpen = false;
    try {
      store.close();
    } catch (err) {
      log.error(`Corvane signal server: closing the store failed: ${err?.stack ?? err}`);
    }
  }

  /** Ends a room before its time: its peers get "roomClosed" with reason "deleted". True when it existed. */
  async function deleteRoom(roomId) {
    const existed = await registry.delete(roomId);
    signalling.closeRoom(roomId, 'deleted');
    return existed;
  }

  async function close() {
    clearInterval(sweepTimer);
    signalling.close();
    media.close();
    await new Promise((resolve) => {
      // Resolves even when the server was never listening: closing is idempotent.
      httpServer.close(() => resolve());
      // Idle keep-alive connections would otherwise hold close() open for seconds.
      httpServer.closeAllConnections();
    });
    // What the last clients changed is saved before the store goes.
    await boards.idle();
    closeStore();
  }

  return {
    httpServer, registry, boards, store, io: signalling.io, sessions: signalling.sessions, media, listen, close, deleteRoom,
  };
}
