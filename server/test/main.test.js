// Runs the real entry point as the run script does: environment in, one
// log line out, readiness via /health, clean exit on a signal.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { once } from 'node:events';
import { after, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { io as connectClient } from 'socket.io-client';

import { tempDataDir, waitFor } from './support/signal.js';

const MAIN = fileURLToPath(new URL('../src/main.js', import.meta.url));
const LISTENING = /^Corvane signal server listening on (https?):\/\/127\.0\.0\.1:(\d+)$/m;

// Where the mediasoup worker is found, as in the caller's environment.
const WORKER_ENV = Object.fromEntries(
  ['HOME', 'XDG_CACHE_HOME', 'MEDIASOUP_WORKER_BIN'].filter((name) => process.env[name]).map((name) => [name, process.env[name]]),
);

const dataDirs = [];
after(() => dataDirs.forEach((dir) => dir.remove()));

/** A data folder for the servers of one test, removed when the file's tests are done. */
function dataDir() {
  const dir = tempDataDir();
  dataDirs.push(dir);
  return dir.path;
}

/** The server as its own process group, as a supervisor or a terminal runs it. */
function start(env) {
  const child = spawn(process.execPath, [MAIN], {
    // One worker process per server is enough here.
    env: { PATH: process.env.PATH, ...WORKER_ENV, MEDIASOUP_WORKERS: '1', HOST: '127.0.0.1', PORT: '0', DATA_DIR: dataDir(), ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  let stdout = '';
  let stderr = '';
  child.stdout.setEncoding('utf8').on('data', (chunk) => { stdout += chunk; });
  child.stderr.setEncoding('utf8').on('data', (chunk) => { stderr += chunk; });
  const exited = once(child, 'exit').then(([code]) => ({ code, stdout, stderr }));
  const listening = new Promise((resolve, reject) => {
    child.stdout.on('data', () => {
      const match = LISTENING.exec(stdout);
      if (match) resolve({ scheme: match[1], port: Number(match[2]) });
    });
    exited.then(({ code }) => reject(new Error(`server exited with ${code} before listening: ${stderr}`)));
  });
  // Start-up failure tests only look at `exited`; that is not an unhandled rejection.
  listening.catch(() => {});
  return { child, listening, exited };
}

/** The mediasoup workers of a server process. */
function workerPids(pid) {
  return readdirSync(`/proc/${pid}/task`).flatMap((task) =>
    readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number),
  );
}

/** Events of one Socket.IO client, with every connection joining `roomId` as the desktop client does. */
function rejoiningClient(port, roomId, name) {
  const joins = [];
  const disconnects = [];
  const socket = connectClient(`http://127.0.0.1:${port}`, {
    transports: ['websocket'],
    forceNew: true,
    reconnectionDelay: 20,
    reconnectionDelayMax: 100,
  });
  socket.on('connect', () => socket.emit('joinRoom', { roomId, name }, (answer) => joins.push(answer)));
  socket.on('disconnect', (reason) => disconnects.push(reason));
  return { socket, joins, disconnects };
}

async function json(url, init) {
  const res = await fetch(url, init);
  return { status: res.status, body: await res.json() };
}

function stroke(id) {
  return { id, color: 0xff111827, widthFactor: 0.01, points: [{ x: 0.1, y: 0.2 }, { x: 0.3, y: 0.4 }] };
}

describe('entry point', () => {
  for (const signal of ['SIGINT', 'SIGTERM']) {
    test(`announces the real port, serves, and exits 0 on ${signal}`, async () => {
      const server = start({});
      const { scheme, port } = await server.listening;
      assert.equal(scheme, 'http');
      assert.notEqual(port, 0);

      // A kept-alive connection must not hold shutdown open.
      const res = await fetch(`http://127.0.0.1:${port}/health`);
      assert.deepEqual(await res.json(), { ok: true });

      // Twice, as Ctrl+C under `npm start` does: the repeat must not turn a clean stop into a failure.
      server.child.kill(signal);
      server.child.kill(signal);
      const { code, stderr } = await server.exited;
      assert.equal(code, 0, stderr);
    });
  }

  const FAILURES = [
    ['bad port', { PORT: 'eighty' }, /PORT/],
    ['non-positive lifetime', { ROOM_LIFETIME_SECONDS: '0' }, /ROOM_LIFETIME_SECONDS/],
    ['half TLS settings', { TLS_CERT: '/nonexistent/cert.pem' }, /TLS_KEY/],
    ['unreadable TLS files', { TLS_CERT: '/nonexistent/cert.pem', TLS_KEY: '/nonexistent/key.pem' }, /Cannot read TLS_CERT file/],
    ['a missing mediasoup worker', { MEDIASOUP_WORKER_BIN: '/nonexistent/mediasoup-worker' }, /"\/nonexistent\/mediasoup-worker" is missing.*scripts\/setup\.sh/],
    ['a worker that is no mediasoup worker', { MEDIASOUP_WORKER_BIN: '/bin/true' }, /Cannot start the mediasoup worker "\/bin\/true"/],
    ['a bad limit', { REQUESTS_PER_SECOND: 'lots' }, /REQUESTS_PER_SECOND/],
    ['a corrupt database', () => {
      const dir = dataDir();
      writeFileSync(join(dir, 'signal-server.sqlite3'), 'SQLite format 3\0'.padEnd(8192, 'x'));
      return { DATA_DIR: dir };
    }, /The database ".*signal-server\.sqlite3" is damaged.*restore a backup/],
    ['a data folder that is a file', () => {
      const file = join(dataDir(), 'file');
      writeFileSync(file, '');
      return { DATA_DIR: file };
    }, /Cannot create the data folder DATA_DIR/],
  ];
  for (const [name, env, message] of FAILURES) {
    test(`refuses to start on ${name} with a message, not a stack trace`, async () => {
      const { code, stdout, stderr } = await start(typeof env === 'function' ? env() : env).exited;
      assert.equal(code, 1);
      assert.equal(stdout, '');
      assert.match(stderr, message);
      assert.doesNotMatch(stderr, /^\s+at /m);
    });
  }

  test('a mediasoup worker that dies is replaced and the meeting on it carries on', async () => {
    const server = start({});
    try {
      const { port } = await server.listening;
      const { body: room } = await json(`http://127.0.0.1:${port}/rooms`, { method: 'POST' });
      const client = rejoiningClient(port, room.roomId, 'Ada');
      await waitFor(() => client.joins.length === 1, 'the join');
      const ask = (event, payload) => client.socket.timeout(2000).emitWithAck(event, payload);
      assert.ok((await ask('createWebRtcTransport', { sender: true })).params);

      // The only worker: the rejoin has to wait for its replacement.
      const [worker] = workerPids(server.child.pid);
      process.kill(worker, 'SIGKILL');
      await waitFor(() => client.joins.length === 2, 'the rejoin');
      assert.equal(client.disconnects[0], 'transport close');
      assert.equal(client.joins[1].ok, true);
      assert.ok((await ask('getRouterRtpCapabilities', {})).codecs.length > 0);
      assert.ok((await ask('createWebRtcTransport', { sender: true })).params);
      assert.notEqual(workerPids(server.child.pid)[0], worker);
      client.socket.disconnect();
    } finally {
      server.child.kill('SIGTERM');
    }
    const { code, stderr } = await server.exited;
    assert.equal(code, 0, stderr);
    assert.match(stderr, /mediasoup worker \d+ died .*starting another/);
  });

  test('refuses a port that is already taken', async () => {
    const first = start({});
    const { port } = await first.listening;
    try {
      const { code, stderr } = await start({ PORT: String(port) }).exited;
      assert.equal(code, 1);
      assert.match(stderr, /Cannot listen on 127\.0\.0\.1:\d+: .*EADDRINUSE/);
    } finally {
      first.child.kill('SIGTERM');
      await first.exited;
    }
  });
});

describe('restarts', () => {
  test('a graceful stop lets clients reconnect, and they find their room after the start', async () => {
    const DATA_DIR = dataDir();
    const first = start({ DATA_DIR });
    const { port } = await first.listening;
    const { body: room } = await json(`http://127.0.0.1:${port}/rooms`, { method: 'POST' });
    const client = rejoiningClient(port, room.roomId, 'Ada');
    try {
      await waitFor(() => client.joins.length === 1, 'the join');
      first.child.kill('SIGTERM');
      assert.equal((await first.exited).code, 0);
      await waitFor(() => client.disconnects.length === 1, 'the disconnection');
      // Anything but "io server disconnect", which would keep the client away for good.
      assert.equal(client.disconnects[0], 'transport close');

      const second = start({ DATA_DIR, PORT: String(port) });
      try {
        await second.listening;
        // The client came back by itself and rejoined the same room.
        await waitFor(() => client.joins.length === 2, 'the rejoin');
        assert.deepEqual(client.joins[1], { ok: true, socketId: client.socket.id, peers: [] });
      } finally {
        client.socket.disconnect();
        second.child.kill('SIGTERM');
        assert.equal((await second.exited).code, 0);
      }
    } finally {
      client.socket.disconnect();
    }
  });

  test('a killed server comes back with its rooms and whiteboards', async () => {
    const DATA_DIR = dataDir();
    const first = start({ DATA_DIR });
    const { port } = await first.listening;
    const base = `http://127.0.0.1:${port}`;
    const { body: room } = await json(`${base}/rooms`, { method: 'POST' });
    const ada = rejoiningClient(port, room.roomId, 'Ada');
    await waitFor(() => ada.joins.length === 1, 'the join');
    const ask = (socket, event, payload) => socket.timeout(2000).emitWithAck(event, payload);
    await ask(ada.socket, 'setWhiteboardOpen', { isOpen: true });
    // Acknowledged strokes: once answered, they have been relayed, and so must be saved.
    for (const id of ['s1', 's2']) assert.deepEqual(await ask(ada.socket, 'whiteboardStroke', { stroke: stroke(id), isFinal: true }), {});
    const drawn = (await ask(ada.socket, 'getWhiteboardState', {})).strokes;

    // The whole process group, workers too, with no chance to tidy up.
    process.kill(-first.child.pid, 'SIGKILL');
    assert.equal((await first.exited).code, null);
    ada.socket.disconnect();

    const second = start({ DATA_DIR, PORT: String(port) });
    try {
      await second.listening;
      assert.deepEqual(await json(`${base}/rooms/${room.roomId}`), { status: 200, body: room });
      const late = rejoiningClient(port, room.roomId, 'Late');
      await waitFor(() => late.joins.length === 1, 'the late join');
      assert.equal(late.joins[0].ok, true);
      assert.deepEqual(await ask(late.socket, 'getWhiteboardState', {}), { isOpen: true, strokes: drawn });
      late.socket.disconnect();
    } finally {
      second.child.kill('SIGTERM');
      assert.equal((await second.exited).code, 0);
    }
  });
});

describe('HTTPS', () => {
  let dir;
  let haveOpenssl = true;
  try {
    dir = mkdtempSync(join(tmpdir(), 'corvane-tls-'));
    execFileSync('openssl', [
      'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=127.0.0.1',
      '-addext', 'subjectAltName=IP:127.0.0.1',
      '-keyout', join(dir, 'key.pem'), '-out', join(dir, 'cert.pem'),
    ], { stdio: 'ignore' });
  } catch {
    haveOpenssl = false;
  }
  after(() => dir && rmSync(dir, { recursive: true, force: true }));

  test('serves HTTPS when both TLS files are given', { skip: !haveOpenssl && 'openssl not available' }, async () => {
    const server = start({ TLS_CERT: join(dir, 'cert.pem'), TLS_KEY: join(dir, 'key.pem') });
    try {
      const { scheme, port } = await server.listening;
      assert.equal(scheme, 'https');
      const body = await new Promise((resolve, reject) => {
        const ca = readFileSync(join(dir, 'cert.pem'));
        https.get({ host: '127.0.0.1', port, path: '/health', ca, agent: false }, (res) => {
          let text = '';
          res.setEncoding('utf8').on('data', (chunk) => { text += chunk; }).on('end', () => resolve(text));
        }).on('error', reject);
      });
      assert.deepEqual(JSON.parse(body), { ok: true });
    } finally {
      server.child.kill('SIGTERM');
      await server.exited;
    }
  });

  test('refuses files that are not a certificate and key', { skip: !haveOpenssl && 'openssl not available' }, async () => {
    // Swapped on purpose: both files exist but neither is what its variable expects.
    const { code, stderr } = await start({ TLS_CERT: join(dir, 'key.pem'), TLS_KEY: join(dir, 'cert.pem') }).exited;
    assert.equal(code, 1);
    assert.match(stderr, /TLS_CERT and TLS_KEY do not form a usable certificate and key/);
    assert.doesNotMatch(stderr, /^\s+at /m);
  });
});
