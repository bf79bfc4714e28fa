import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { after, before, describe, test } from 'node:test';

import { loadConfig } from '../src/config.js';
import { createRequestHandler, MAX_BODY_BYTES } from '../src/http_api.js';
import { createSignalServer } from '../src/server.js';
import { tempDataDir } from './support/signal.js';

const LIFETIME_MS = 3_600_000;
const JSON_TYPE = 'application/json; charset=utf-8';

describe('room service over HTTP', () => {
  let t = 1_700_000_000_000;
  let signal;
  let base;
  const dataDir = tempDataDir();

  before(async () => {
    const defaults = loadConfig({});
    const config = {
      ...defaults, dataDir: dataDir.path, media: { ...defaults.media, workers: 1 }, port: 0, roomLifetimeMs: LIFETIME_MS,
    };
    signal = createSignalServer(config, { now: () => t });
    ({ url: base } = await signal.listen());
  });
  after(async () => {
    await signal.close();
    dataDir.remove();
  });

  async function call(path, init) {
    const res = await fetch(base + path, init);
    assert.equal(res.headers.get('content-type'), JSON_TYPE);
    return { status: res.status, headers: res.headers, body: await res.json() };
  }

  test('a created room reads back identically with the documented wire format', async () => {
    const created = await call('/rooms', { method: 'POST' });
    assert.equal(created.status, 200);
    assert.deepEqual(Object.keys(created.body).sort(), ['createdAt', 'expiresAt', 'roomId']);
    assert.match(created.body.roomId, /^[a-z0-9]{12}$/);
    assert.equal(created.body.createdAt, t);
    assert.equal(created.body.expiresAt, t + LIFETIME_MS);

    const fetched = await call(`/rooms/${created.body.roomId}`);
    assert.equal(fetched.status, 200);
    assert.deepEqual(fetched.body, created.body);
  });

  test('a request body on POST /rooms is ignored', async () => {
    const res = await call('/rooms', { method: 'POST', body: '{"roomId":"mine"}', headers: { 'content-type': 'application/json' } });
    assert.equal(res.status, 200);
    assert.notEqual(res.body.roomId, 'mine');
  });

  test('an unknown room answers 410 with a readable error, never 404', async () => {
    const res = await call('/rooms/abcdef123456');
    assert.equal(res.status, 410);
    assert.deepEqual(res.body, { error: 'Room abcdef123456 does not exist or has expired.' });
  });

  test('an expired room answers 410', async () => {
    const { body: room } = await call('/rooms', { method: 'POST' });
    t += LIFETIME_MS;
    const res = await call(`/rooms/${room.roomId}`);
    assert.equal(res.status, 410);
    assert.equal(res.body.error, `Room ${room.roomId} does not exist or has expired.`);
  });

  test('room ids are judged after percent-decoding', async (t) => {
    const cases = [
      ['%20', 400],
      ['abc%20def', 400],
      ['ABCDEF123456', 400],
      ['abc_def', 400],
      ['a%2Fb', 400],
      ['%zz', 400],
      ['%E0%A4%A', 400],
      ['', 400],
      ['x'.repeat(65), 400],
      ['x'.repeat(64), 410],
      ['%61bc-def', 410],
    ];
    for (const [id, status] of cases) {
      await t.test(JSON.stringify(id), async () => {
        const res = await call(`/rooms/${id}`);
        assert.equal(res.status, status);
        assert.equal(typeof res.body.error, 'string');
        if (status === 410) assert.match(res.body.error, /^Room [a-z0-9-]+ does not exist/);
      });
    }
  });

  test('unknown paths answer 404', async (t) => {
    for (const path of ['/', '/room', '/rooms/abc/def', '/health/']) {
      await t.test(path, async () => {
        const res = await call(path);
        assert.equal(res.status, 404);
        assert.deepEqual(res.body, { error: 'Not found.' });
      });
    }
  });

  test('wrong methods answer 405 with Allow', async (t) => {
    const cases = [
      ['GET', '/rooms', 'POST'],
      ['PUT', '/rooms', 'POST'],
      ['POST', '/rooms/abcdef123456', 'GET, HEAD'],
      ['DELETE', '/rooms/abcdef123456', 'GET, HEAD'],
      ['POST', '/health', 'GET, HEAD'],
    ];
    for (const [method, path, allow] of cases) {
      await t.test(`${method} ${path}`, async () => {
        const res = await call(path, { method });
        assert.equal(res.status, 405);
        assert.equal(res.headers.get('allow'), allow);
        assert.equal(typeof res.body.error, 'string');
      });
    }
  });

  test('health check', async () => {
    const res = await call('/health');
    assert.equal(res.status, 200);
    assert.deepEqual(res.body, { ok: true });
  });

  test('issued ids are distinct and well-formed', async () => {
    const responses = await Promise.all(Array.from({ length: 40 }, () => call('/rooms', { method: 'POST' })));
    const ids = responses.map((r) => r.body.roomId);
    for (const id of ids) assert.match(id, /^[a-z0-9]{12}$/);
    assert.equal(new Set(ids).size, ids.length);
  });

  test('an oversized body is refused without creating a room', async () => {
    const created = [];
    const create = signal.store.createRoom.bind(signal.store);
    signal.store.createRoom = (room) => {
      created.push(room);
      return create(room);
    };
    const reply = await rawRequest(
      new URL(base),
      `POST /rooms HTTP/1.1\r\nHost: x\r\nContent-Length: ${MAX_BODY_BYTES + 1}\r\n\r\n`,
    );
    assert.match(reply, /^HTTP\/1\.1 413 /);
    assert.match(reply, /"error":"Request body too large/);
    signal.store.createRoom = create;
    assert.deepEqual(created, []);
  });
});

describe('room creation per address', () => {
  const PER_MINUTE = 3;
  let signal;
  let port;
  const dataDir = tempDataDir();

  before(async () => {
    const defaults = loadConfig({});
    const config = {
      ...defaults,
      dataDir: dataDir.path,
      media: { ...defaults.media, workers: 1 },
      port: 0,
      limits: { ...defaults.limits, roomsPerMinutePerAddress: PER_MINUTE },
    };
    signal = createSignalServer(config);
    ({ port } = await signal.listen());
  });
  after(async () => {
    await signal.close();
    dataDir.remove();
  });

  function createRoom(localAddress) {
    return new Promise((resolve, reject) => {
      const req = http.request({ host: '127.0.0.1', port, path: '/rooms', method: 'POST', localAddress, agent: false }, (res) => {
        let text = '';
        res.setEncoding('utf8').on('data', (chunk) => { text += chunk; }).on('end', () => {
          resolve({ status: res.statusCode, retryAfter: res.headers['retry-after'], body: JSON.parse(text) });
        });
      });
      req.on('error', reject);
      req.end();
    });
  }

  test('an address over its limit gets 429 with Retry-After; other addresses are not held up', async () => {
    for (let i = 0; i < PER_MINUTE; i++) assert.equal((await createRoom('127.0.0.1')).status, 200);
    const refused = await createRoom('127.0.0.1');
    assert.equal(refused.status, 429);
    // One room comes back every 60 / PER_MINUTE seconds.
    assert.ok(Number(refused.retryAfter) >= 1 && Number(refused.retryAfter) <= 20, refused.retryAfter);
    assert.match(refused.body.error, /^Too many rooms created from your address; try again in \d+ s\.$/);
    // Another address of this machine's loopback network.
    assert.equal((await createRoom('127.0.0.2')).status, 200);
  });
});

// Sends raw bytes and collects everything until the server closes the connection.
function rawRequest(url, text) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(Number(url.port), url.hostname, () => socket.write(text));
    let reply = '';
    socket.setEncoding('utf8');
    socket.on('data', (chunk) => { reply += chunk; });
    socket.on('end', () => resolve(reply));
    socket.on('error', reject);
  });
}

test('a failing handler answers 500 and the server keeps serving', async () => {
  const logged = [];
  let calls = 0;
  const registry = {
    create() {
      calls++;
      if (calls === 1) throw new Error('disk on fire');
      return { roomId: 'aaaaaaaaaaaa', createdAt: 1, expiresAt: 2 };
    },
  };
  const server = http.createServer(createRequestHandler({ registry, log: { error: (line) => logged.push(line) } }));
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  try {
    const url = `http://127.0.0.1:${server.address().port}/rooms`;
    const failed = await fetch(url, { method: 'POST' });
    assert.equal(failed.status, 500);
    assert.deepEqual(await failed.json(), { error: 'Internal server error.' });
    assert.equal(logged.length, 1);
    assert.match(logged[0], /disk on fire/);

    const next = await fetch(url, { method: 'POST' });
    assert.equal(next.status, 200);
  } finally {
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  }
});
