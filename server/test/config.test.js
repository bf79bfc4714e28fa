import assert from 'node:assert/strict';
import os from 'node:os';
import { test } from 'node:test';

import { ConfigError, defaultDataDir, defaultWorkerBin, loadConfig } from '../src/config.js';

const MEDIA_DEFAULTS = {
  maxTransports: 10000,
  maxTransportsPerConnection: 4,
  workerBin: defaultWorkerBin({}),
  workers: Math.max(1, os.cpus().length),
  listenIp: '127.0.0.1',
  announcedIp: null,
  minPort: 40000,
  maxPort: 49999,
};

const DEFAULTS = {
  host: '127.0.0.1',
  port: 3000,
  roomLifetimeMs: 86_400_000,
  tls: null,
  maxPeersPerRoom: 50,
  maxMessageBytes: 1_000_000,
  whiteboardMaxStrokes: 5000,
  whiteboardMaxPoints: 5000,
  whiteboardMaxTotalPoints: 500_000,
  dataDir: defaultDataDir({}),
  limits: { requestsPerSecond: 50, requestBurst: 300, partialStrokesPerSecond: 40, partialStrokeBurst: 80, roomsPerMinutePerAddress: 60 },
  media: MEDIA_DEFAULTS,
};

// The media settings of a user whose HOME is /home/ada.
const ADA_MEDIA = { ...MEDIA_DEFAULTS, workerBin: MEDIA_DEFAULTS.workerBin.replace(/^.*\/corvane\//, '/home/ada/.cache/corvane/') };

const VALID = [
  ['nothing set gives the defaults', {}, {}],
  ['empty values count as unset', { HOST: '', PORT: '', ROOM_LIFETIME_SECONDS: '' }, {}],
  ['explicit host and port', { HOST: '::1', PORT: '8443' }, { host: '::1', port: 8443 }],
  ['port 0 asks for a free port', { PORT: '0' }, { port: 0 }],
  ['highest port', { PORT: '65535' }, { port: 65535 }],
  ['lifetime in seconds', { ROOM_LIFETIME_SECONDS: '90' }, { roomLifetimeMs: 90_000 }],
  ['fractional lifetime', { ROOM_LIFETIME_SECONDS: '0.5' }, { roomLifetimeMs: 500 }],
  ['both TLS files', { TLS_CERT: 'c.pem', TLS_KEY: 'k.pem' }, { tls: { certPath: 'c.pem', keyPath: 'k.pem' } }],
  [
    'room and whiteboard limits',
    {
      MAX_PEERS_PER_ROOM: '2',
      MAX_MESSAGE_BYTES: '65536',
      WHITEBOARD_MAX_STROKES: '10',
      WHITEBOARD_MAX_POINTS: '20',
      WHITEBOARD_MAX_TOTAL_POINTS: '30',
    },
    { maxPeersPerRoom: 2, maxMessageBytes: 65536, whiteboardMaxStrokes: 10, whiteboardMaxPoints: 20, whiteboardMaxTotalPoints: 30 },
  ],
  [
    'media settings',
    {
      MEDIASOUP_WORKER_BIN: '/opt/mediasoup-worker',
      MEDIASOUP_WORKERS: '3',
      RTC_LISTEN_IP: '0.0.0.0',
      RTC_ANNOUNCED_IP: '203.0.113.7',
      RTC_MIN_PORT: '50000',
      RTC_MAX_PORT: '50000',
    },
    {
      media: {
        ...MEDIA_DEFAULTS,
        workerBin: '/opt/mediasoup-worker',
        workers: 3,
        listenIp: '0.0.0.0',
        announcedIp: '203.0.113.7',
        minPort: 50000,
        maxPort: 50000,
        // One port in the range: one transport.
        maxTransports: 1,
      },
    },
  ],
  [
    'transport limits',
    { MAX_RTC_TRANSPORTS: '800', MAX_TRANSPORTS_PER_CONNECTION: '2' },
    { media: { ...MEDIA_DEFAULTS, maxTransports: 800, maxTransportsPerConnection: 2 } },
  ],
  [
    'rate limits, fractional rates too',
    {
      REQUESTS_PER_SECOND: '2.5',
      REQUEST_BURST: '10',
      PARTIAL_STROKES_PER_SECOND: '0.5',
      PARTIAL_STROKE_BURST: '3',
      ROOMS_PER_MINUTE_PER_ADDRESS: '1000',
    },
    { limits: { requestsPerSecond: 2.5, requestBurst: 10, partialStrokesPerSecond: 0.5, partialStrokeBurst: 3, roomsPerMinutePerAddress: 1000 } },
  ],
  ['an explicit data folder', { DATA_DIR: '/srv/corvane' }, { dataDir: '/srv/corvane' }],
  ['a relative data folder is taken from the working directory', { DATA_DIR: 'data' }, { dataDir: `${process.cwd()}/data` }],
  [
    'the data folder follows XDG_STATE_HOME',
    { XDG_STATE_HOME: '/state', HOME: '/home/ada' },
    { dataDir: '/state/corvane-signal-server', media: ADA_MEDIA },
  ],
  [
    'a relative XDG_STATE_HOME is ignored, as the XDG rules say',
    { XDG_STATE_HOME: 'state', HOME: '/home/ada' },
    { dataDir: '/home/ada/.local/state/corvane-signal-server', media: ADA_MEDIA },
  ],
  ['IPv6 listen address', { RTC_LISTEN_IP: '::1' }, { media: { ...MEDIA_DEFAULTS, listenIp: '::1' } }],
  [
    'the worker cache follows XDG_CACHE_HOME, then HOME',
    { XDG_CACHE_HOME: '/xdg', HOME: '/home/ada' },
    {
      dataDir: '/home/ada/.local/state/corvane-signal-server',
      media: { ...MEDIA_DEFAULTS, workerBin: MEDIA_DEFAULTS.workerBin.replace(/^.*\/corvane\//, '/xdg/corvane/') },
    },
  ],
  [
    'without XDG_CACHE_HOME the cache is under HOME',
    { HOME: '/home/ada' },
    { dataDir: '/home/ada/.local/state/corvane-signal-server', media: ADA_MEDIA },
  ],
];

test('valid environments', async (t) => {
  for (const [name, env, expected] of VALID) {
    await t.test(name, () => {
      const { sweepIntervalMs, ...config } = loadConfig(env);
      assert.deepEqual(config, { ...DEFAULTS, ...expected });
      assert.ok(sweepIntervalMs > 0);
    });
  }
});

const INVALID = [
  ['non-numeric port', { PORT: 'http' }, /PORT/],
  ['negative port', { PORT: '-1' }, /PORT/],
  ['port above range', { PORT: '65536' }, /PORT/],
  ['fractional port', { PORT: '80.5' }, /PORT/],
  ['hex port', { PORT: '0x50' }, /PORT/],
  ['zero lifetime', { ROOM_LIFETIME_SECONDS: '0' }, /ROOM_LIFETIME_SECONDS/],
  ['negative lifetime', { ROOM_LIFETIME_SECONDS: '-5' }, /ROOM_LIFETIME_SECONDS/],
  ['non-numeric lifetime', { ROOM_LIFETIME_SECONDS: '1 day' }, /ROOM_LIFETIME_SECONDS/],
  ['absurd lifetime', { ROOM_LIFETIME_SECONDS: '1'.padEnd(20, '0') }, /ROOM_LIFETIME_SECONDS/],
  ['zero peers per room', { MAX_PEERS_PER_ROOM: '0' }, /MAX_PEERS_PER_ROOM/],
  ['fractional message size', { MAX_MESSAGE_BYTES: '1e6' }, /MAX_MESSAGE_BYTES/],
  ['negative stroke limit', { WHITEBOARD_MAX_STROKES: '-1' }, /WHITEBOARD_MAX_STROKES/],
  ['non-numeric point limit', { WHITEBOARD_MAX_POINTS: 'many' }, /WHITEBOARD_MAX_POINTS/],
  ['unsafe total point limit', { WHITEBOARD_MAX_TOTAL_POINTS: '9'.repeat(20) }, /WHITEBOARD_MAX_TOTAL_POINTS/],
  ['certificate without key', { TLS_CERT: 'c.pem' }, /TLS_CERT is set but TLS_KEY is not/],
  ['key without certificate', { TLS_KEY: 'k.pem' }, /TLS_KEY is set but TLS_CERT is not/],
  ['zero workers', { MEDIASOUP_WORKERS: '0' }, /MEDIASOUP_WORKERS/],
  ['zero request rate', { REQUESTS_PER_SECOND: '0' }, /REQUESTS_PER_SECOND must be a positive number/],
  ['request rate in words', { PARTIAL_STROKES_PER_SECOND: 'fast' }, /PARTIAL_STROKES_PER_SECOND/],
  ['fractional burst', { REQUEST_BURST: '2.5' }, /REQUEST_BURST/],
  ['no room creation at all', { ROOMS_PER_MINUTE_PER_ADDRESS: '0' }, /ROOMS_PER_MINUTE_PER_ADDRESS/],
  ['zero transports', { MAX_RTC_TRANSPORTS: '0' }, /MAX_RTC_TRANSPORTS/],
  ['zero transports per connection', { MAX_TRANSPORTS_PER_CONNECTION: '0' }, /MAX_TRANSPORTS_PER_CONNECTION/],
  ['listen address that is a host name', { RTC_LISTEN_IP: 'localhost' }, /RTC_LISTEN_IP must be an IPv4 or IPv6 address/],
  ['wildcard listen address without an announced one', { RTC_LISTEN_IP: '0.0.0.0' }, /set RTC_ANNOUNCED_IP/],
  ['IPv6 wildcard without an announced one', { RTC_LISTEN_IP: '::' }, /set RTC_ANNOUNCED_IP/],
  ['announced address that is not an address', { RTC_ANNOUNCED_IP: 'meet.example' }, /RTC_ANNOUNCED_IP/],
  ['RTC port 0', { RTC_MIN_PORT: '0' }, /RTC_MIN_PORT must be a whole number from 1 to 65535/],
  ['RTC port above range', { RTC_MAX_PORT: '70000' }, /RTC_MAX_PORT/],
  ['RTC port range upside down', { RTC_MIN_PORT: '45000', RTC_MAX_PORT: '44999' }, /RTC_MIN_PORT \(45000\) must not be above RTC_MAX_PORT \(44999\)/],
];

test('invalid environments are refused with a message naming the setting', async (t) => {
  for (const [name, env, message] of INVALID) {
    await t.test(name, () => {
      assert.throws(() => loadConfig(env), (err) => err instanceof ConfigError && message.test(err.message));
    });
  }
});
