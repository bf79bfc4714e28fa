// Settings come only from the environment so the desktop client's run script
// and a hand-started server configure it the same way.

import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { isIP } from 'node:net';
import os from 'node:os';
import { isAbsolute, join, resolve } from 'node:path';

export class ConfigError extends Error {
  constructor(message) {
    super(message);
    this.name = 'ConfigError';
  }
}

export const DEFAULTS = Object.freeze({
  host: '127.0.0.1',
  port: 3000,
  roomLifetimeSeconds: 86400,
  maxPeersPerRoom: 50,
  maxMessageBytes: 1_000_000,
  whiteboardMaxStrokes: 5000,
  whiteboardMaxPoints: 5000,
  whiteboardMaxTotalPoints: 500_000,
  rtcListenIp: '127.0.0.1',
  rtcMinPort: 40000,
  rtcMaxPort: 49999,
  // A joining client asks for its transports, producers and two consumers per
  // producer of everyone present at once: about 210 requests in a room of 50.
  requestsPerSecond: 50,
  requestBurst: 300,
  // The desktop client sends a stroke being drawn about 21 times a second.
  partialStrokesPerSecond: 40,
  partialStrokeBurst: 80,
  roomsPerMinutePerAddress: 60,
  maxTransportsPerConnection: 4,
});

// Expired rooms are also rejected on every lookup, so the sweep only bounds
// what memory and the database keep; once a minute is plenty for that.
const SWEEP_INTERVAL_MS = 60_000;

// Plain decimal digits only: Number() would also accept "0x10", "1e3" or
// " 80 ", and a typo should stop start-up rather than pick a surprising port.
const DIGITS = /^[0-9]+$/;
const DECIMAL = /^[0-9]+(\.[0-9]+)?$/;

// An empty variable (`PORT= npm start`) means "not set", as in most tools.
function read(env, name) {
  const value = env[name];
  return value === undefined || value === '' ? undefined : value;
}

function parsePort(raw) {
  if (raw === undefined) return DEFAULTS.port;
  const port = DIGITS.test(raw) ? Number(raw) : NaN;
  if (!(port >= 0 && port <= 65535)) {
    throw new ConfigError(`PORT must be a whole number from 0 to 65535 (0 picks a free port), got "${raw}".`);
  }
  return port;
}

function parseLifetimeMs(raw) {
  const seconds = raw === undefined ? DEFAULTS.roomLifetimeSeconds : DECIMAL.test(raw) ? Number(raw) : NaN;
  const ms = Math.round(seconds * 1000);
  // The upper bound keeps expiresAt an exact integer on the wire.
  if (!(ms >= 1 && Number.isSafeInteger(Date.now() + ms))) {
    throw new ConfigError(`ROOM_LIFETIME_SECONDS must be a positive number of seconds, got "${raw}".`);
  }
  return ms;
}

function parseCount(env, name, fallback) {
  const raw = read(env, name);
  if (raw === undefined) return fallback;
  const value = DIGITS.test(raw) ? Number(raw) : NaN;
  if (!(Number.isSafeInteger(value) && value >= 1)) {
    throw new ConfigError(`${name} must be a whole number of at least 1, got "${raw}".`);
  }
  return value;
}

function parseRate(env, name, fallback) {
  const raw = read(env, name);
  if (raw === undefined) return fallback;
  const value = DECIMAL.test(raw) ? Number(raw) : NaN;
  if (!(value > 0 && Number.isFinite(value))) throw new ConfigError(`${name} must be a positive number, got "${raw}".`);
  return value;
}

/**
 * The state directory of the XDG base directory rules: a relative
 * XDG_STATE_HOME is invalid there and is ignored.
 */
export function defaultDataDir(env) {
  const stateHome = read(env, 'XDG_STATE_HOME');
  const base = stateHome !== undefined && isAbsolute(stateHome) ? stateHome : join(read(env, 'HOME') ?? os.homedir(), '.local', 'state');
  return join(base, 'corvane-signal-server');
}

function parseTls(certPath, keyPath) {
  if (certPath === undefined && keyPath === undefined) return null;
  if (certPath === undefined || keyPath === undefined) {
    const [given, missing] = certPath === undefined ? ['TLS_KEY', 'TLS_CERT'] : ['TLS_CERT', 'TLS_KEY'];
    throw new ConfigError(`${given} is set but ${missing} is not; set both to serve HTTPS, or neither for plain HTTP.`);
  }
  return { certPath, keyPath };
}

function parseRtcPort(env, name, fallback) {
  const raw = read(env, name);
  if (raw === undefined) return fallback;
  const port = DIGITS.test(raw) ? Number(raw) : NaN;
  if (!(port >= 1 && port <= 65535)) throw new ConfigError(`${name} must be a whole number from 1 to 65535, got "${raw}".`);
  return port;
}

function parseIp(env, name) {
  const raw = read(env, name);
  if (raw !== undefined && isIP(raw) === 0) throw new ConfigError(`${name} must be an IPv4 or IPv6 address, got "${raw}".`);
  return raw;
}

const UNSPECIFIED_ADDRESSES = new Set(['0.0.0.0', '::']);

/**
 * Where scripts/build-mediasoup-worker.sh leaves the worker: a cache outside
 * the clone, keyed by the installed mediasoup's version.
 */
export function defaultWorkerBin(env) {
  const require = createRequire(import.meta.url);
  const { version } = JSON.parse(readFileSync(require.resolve('mediasoup/package.json'), 'utf8'));
  const cacheHome = read(env, 'XDG_CACHE_HOME') ?? join(read(env, 'HOME') ?? os.homedir(), '.cache');
  return join(cacheHome, 'corvane', `mediasoup-worker-${version}`, 'mediasoup-worker');
}

function parseMedia(env) {
  const listenIp = parseIp(env, 'RTC_LISTEN_IP') ?? DEFAULTS.rtcListenIp;
  const announcedIp = parseIp(env, 'RTC_ANNOUNCED_IP') ?? null;
  // ICE candidates would carry the wildcard address, which no client can reach.
  if (UNSPECIFIED_ADDRESSES.has(listenIp) && announcedIp === null) {
    throw new ConfigError(`RTC_LISTEN_IP ${listenIp} listens on every address; set RTC_ANNOUNCED_IP to the address clients reach.`);
  }
  const minPort = parseRtcPort(env, 'RTC_MIN_PORT', DEFAULTS.rtcMinPort);
  const maxPort = parseRtcPort(env, 'RTC_MAX_PORT', DEFAULTS.rtcMaxPort);
  if (minPort > maxPort) throw new ConfigError(`RTC_MIN_PORT (${minPort}) must not be above RTC_MAX_PORT (${maxPort}).`);
  return {
    // Each transport holds one UDP and one TCP port of the range, so the range
    // bounds the transports; the budget answers clearly before mediasoup runs out.
    maxTransports: parseCount(env, 'MAX_RTC_TRANSPORTS', maxPort - minPort + 1),
    maxTransportsPerConnection: parseCount(env, 'MAX_TRANSPORTS_PER_CONNECTION', DEFAULTS.maxTransportsPerConnection),
    workerBin: read(env, 'MEDIASOUP_WORKER_BIN') ?? defaultWorkerBin(env),
    workers: parseCount(env, 'MEDIASOUP_WORKERS', Math.max(1, os.cpus().length)),
    listenIp,
    announcedIp,
    minPort,
    maxPort,
  };
}

/** Reads and validates the server settings; throws ConfigError with a message fit for the operator. */
export function loadConfig(env = process.env) {
  return {
    host: read(env, 'HOST') ?? DEFAULTS.host,
    port: parsePort(read(env, 'PORT')),
    roomLifetimeMs: parseLifetimeMs(read(env, 'ROOM_LIFETIME_SECONDS')),
    tls: parseTls(read(env, 'TLS_CERT'), read(env, 'TLS_KEY')),
    maxPeersPerRoom: parseCount(env, 'MAX_PEERS_PER_ROOM', DEFAULTS.maxPeersPerRoom),
    maxMessageBytes: parseCount(env, 'MAX_MESSAGE_BYTES', DEFAULTS.maxMessageBytes),
    whiteboardMaxStrokes: parseCount(env, 'WHITEBOARD_MAX_STROKES', DEFAULTS.whiteboardMaxStrokes),
    whiteboardMaxPoints: parseCount(env, 'WHITEBOARD_MAX_POINTS', DEFAULTS.whiteboardMaxPoints),
    whiteboardMaxTotalPoints: parseCount(env, 'WHITEBOARD_MAX_TOTAL_POINTS', DEFAULTS.whiteboardMaxTotalPoints),
    dataDir: resolve(read(env, 'DATA_DIR') ?? defaultDataDir(env)),
    limits: {
      requestsPerSecond: parseRate(env, 'REQUESTS_PER_SECOND', DEFAULTS.requestsPerSecond),
      requestBurst: parseCount(env, 'REQUEST_BURST', DEFAULTS.requestBurst),
      partialStrokesPerSecond: parseRate(env, 'PARTIAL_STROKES_PER_SECOND', DEFAULTS.partialStrokesPerSecond),
      partialStrokeBurst: parseCount(env, 'PARTIAL_STROKE_BURST', DEFAULTS.partialStrokeBurst),
      roomsPerMinutePerAddress: parseCount(env, 'ROOMS_PER_MINUTE_PER_ADDRESS', DEFAULTS.roomsPerMinutePerAddress),
    },
    media: parseMedia(env),
    sweepIntervalMs: SWEEP_INTERVAL_MS,
  };
}
