import { readFileSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';

import { StartupError } from './errors.js';
import { createRequestHandler } from './http_api.js';
import { MediaServer } from './media.js';
import { RoomRegistry } from './rooms.js';
import { attachSignalling } from './signalling.js';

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
 * httpServer before traffic arrives. listen() starts the mediasoup workers
 * first, then the HTTP server.
 *
 * `now` drives room expiry and exists so tests can move time; `log` needs
 * info() and error(); `onFatal(error)` hears of a mediasoup worker that died
 * (by default: log it and exit with status 1).
 */
export function createSignalServer(config, { now = Date.now, log = console, onFatal = exitOnFatal(log) } = {}) {
  const registry = new RoomRegistry({ lifetimeMs: config.roomLifetimeMs, now });
  const httpServer = createTransport(config.tls, createRequestHandler({ registry, log }));
  const media = new MediaServer(config.media, { onWorkerDied: onFatal });
  const signalling = attachSignalling(httpServer, { registry, config, media, log });
  const scheme = config.tls === null ? 'http' : 'https';

  async function listen() {
    await media.start();
    try {
      return await listenHttp();
    } catch (err) {
      media.close();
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
        registry.startSweeping(config.sweepIntervalMs);
        const { port } = httpServer.address();
        resolve({ host: config.host, port, url: `${scheme}://${hostForUrl(config.host)}:${port}` });
      });
    });
  }

  function close() {
    registry.stopSweeping();
    signalling.close();
    media.close();
    return new Promise((resolve) => {
      // Resolves even when the server was never listening: closing is idempotent.
      httpServer.close(() => resolve());
      // Idle keep-alive connections would otherwise hold close() open for seconds.
      httpServer.closeAllConnections();
    });
  }

  return { httpServer, registry, io: signalling.io, sessions: signalling.sessions, media, listen, close };
}
