// Runs the real entry point as the run script does: environment in, one
// log line out, readiness via /health, clean exit on a signal.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import https from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { once } from 'node:events';
import { after, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const MAIN = fileURLToPath(new URL('../src/main.js', import.meta.url));
const LISTENING = /^Corvane signal server listening on (https?):\/\/127\.0\.0\.1:(\d+)$/m;

// Where the mediasoup worker is found, as in the caller's environment.
const WORKER_ENV = Object.fromEntries(
  ['HOME', 'XDG_CACHE_HOME', 'MEDIASOUP_WORKER_BIN'].filter((name) => process.env[name]).map((name) => [name, process.env[name]]),
);

function start(env) {
  const child = spawn(process.execPath, [MAIN], {
    // One worker process per server is enough here.
    env: { PATH: process.env.PATH, ...WORKER_ENV, MEDIASOUP_WORKERS: '1', HOST: '127.0.0.1', PORT: '0', ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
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
  ];
  for (const [name, env, message] of FAILURES) {
    test(`refuses to start on ${name} with a message, not a stack trace`, async () => {
      const { code, stdout, stderr } = await start(env).exited;
      assert.equal(code, 1);
      assert.equal(stdout, '');
      assert.match(stderr, message);
      assert.doesNotMatch(stderr, /^\s+at /m);
    });
  }

  test('a mediasoup worker that dies ends the server with a non-zero status', async () => {
    const server = start({});
    await server.listening;
    const workers = readdirSync(`/proc/${server.child.pid}/task`).flatMap((task) =>
      readFileSync(`/proc/${server.child.pid}/task/${task}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number),
    );
    assert.equal(workers.length, 1);
    process.kill(workers[0], 'SIGKILL');
    const { code, stderr } = await server.exited;
    assert.equal(code, 1);
    assert.match(stderr, /mediasoup worker \d+ died/);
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
