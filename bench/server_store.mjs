#!/usr/bin/env node
// Benchmark (not a test): what keeping rooms costs the bundled signal server.
//   node bench/server_store.mjs [strokes] [rooms]
// Stroke: a finished stroke of 200 points from one Socket.IO client until another
// client of the room has it, one stroke at a time, with the SQLite store (saved
// before it is relayed) and with a store in memory. Rooms: POST /rooms answered per
// second over one kept-alive connection, 8 requests at a time, without the
// per-address limit, with it (raised so that it never refuses), and with the rooms
// in memory. Restart: the server killed (SIGKILL of its process group) and started
// again on the same port and data folder, until a client that rejoins on every
// connection (reconnecting after 50 ms, then every 250 ms at most) is back in its
// room with the whiteboard. Each server runs in a process of its own, so the
// figures are the server's work and not the clients'.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const serverDir = fileURLToPath(new URL('../server/', import.meta.url));
const { io: connectClient } = createRequire(join(serverDir, 'package.json'))('socket.io-client');
const MAIN = join(serverDir, 'src', 'main.js');
const LISTENING = /listening on https?:\/\/[^:]+:(\d+)/;

const strokeCount = Number(process.argv[2] ?? 500);
const roomCount = Number(process.argv[3] ?? 3000);

// ---- The server side: this file run again as a child process ----

async function serveSignal(storeKind, dataDir) {
  const { loadConfig } = await import(join(serverDir, 'src', 'config.js'));
  const { createSignalServer } = await import(join(serverDir, 'src', 'server.js'));
  const { MemoryStore } = await import(join(serverDir, 'src', 'store.js'));
  const defaults = loadConfig(process.env);
  // One client sends strokes as fast as they are relayed, far beyond a person's rate.
  const limits = { ...defaults.limits, requestsPerSecond: 1e9, requestBurst: 1e9 };
  const config = { ...defaults, port: 0, dataDir, limits, media: { ...defaults.media, workers: 1 } };
  const options = { log: { info() {}, error: (line) => console.error(line) } };
  if (storeKind === 'memory') options.store = new MemoryStore();
  const server = createSignalServer(config, options);
  const { port } = await server.listen();
  const room = await server.registry.create();
  console.log(JSON.stringify({ port, roomId: room.roomId }));
}

// Only the room service: what POST /rooms costs, with and without the limit.
async function serveRooms(variant, dataDir) {
  const { createRequestHandler } = await import(join(serverDir, 'src', 'http_api.js'));
  const { KeyedLimiter } = await import(join(serverDir, 'src', 'limits.js'));
  const { RoomRegistry } = await import(join(serverDir, 'src', 'rooms.js'));
  const { SqliteStore } = await import(join(serverDir, 'src', 'sqlite_store.js'));
  const { MemoryStore } = await import(join(serverDir, 'src', 'store.js'));
  const store = variant === 'memory' ? new MemoryStore() : new SqliteStore(dataDir);
  await store.open();
  const registry = new RoomRegistry({ store, lifetimeMs: 86_400_000 });
  const roomLimiter = variant === 'unlimited' ? null : new KeyedLimiter({ rate: 1e9 / 60, burst: 1e9 });
  const server = http.createServer(createRequestHandler({ registry, roomLimiter }));
  server.listen(0, '127.0.0.1', () => console.log(JSON.stringify({ port: server.address().port })));
}

if (process.argv[2] === '--serve-signal') {
  await serveSignal(process.argv[3], process.argv[4]);
} else if (process.argv[2] === '--serve-rooms') {
  await serveRooms(process.argv[3], process.argv[4]);
} else {
  await main();
}

// ---- The measuring side ----

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

/** Starts this file as a server process; resolves with the JSON line it prints. */
function child(args) {
  const proc = spawn(process.execPath, [fileURLToPath(import.meta.url), ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    proc.stdout.setEncoding('utf8').on('data', (chunk) => {
      out += chunk;
      const line = out.split('\n').find((l) => l.startsWith('{'));
      if (line) resolve({ proc, ...JSON.parse(line) });
    });
    proc.once('exit', (code) => reject(new Error(`server process ended (${code})`)));
  });
}

async function stop(proc) {
  const ended = new Promise((resolve) => proc.once('exit', resolve));
  proc.kill('SIGKILL');
  await ended;
}

function connect(port, options = {}) {
  const socket = connectClient(`http://127.0.0.1:${port}`, { transports: ['websocket'], forceNew: true, ...options });
  return new Promise((resolve, reject) => {
    socket.once('connect', () => resolve(socket));
    socket.once('connect_error', reject);
  });
}

function stroke(id, points = 200) {
  return {
    id, color: 0xff111827, widthFactor: 0.0045,
    points: Array.from({ length: points }, (_, i) => ({ x: Math.sin(i / 9) / 2 + 0.5, y: Math.cos(i / 7) / 2 + 0.5 })),
  };
}

async function strokeLatency(storeKind) {
  const dataDir = mkdtempSync(join(tmpdir(), 'corvane-bench-'));
  const { proc, port, roomId } = await child(['--serve-signal', storeKind, dataDir]);
  try {
    const ada = await connect(port);
    const bea = await connect(port);
    for (const socket of [ada, bea]) await socket.emitWithAck('joinRoom', { roomId, name: socket === ada ? 'Ada' : 'Bea' });
    const latencies = [];
    let arrived = null;
    bea.on('whiteboardStrokeChanged', () => arrived?.());
    ada.on('whiteboardStrokeRejected', ({ error }) => {
      throw new Error(`stroke refused: ${error}`);
    });
    // A few strokes first, so that the figures are not the first ones' warm-up.
    for (let i = -20; i < strokeCount; i++) {
      const got = new Promise((resolve) => { arrived = resolve; });
      const sent = process.hrtime.bigint();
      ada.emit('whiteboardStroke', { stroke: stroke(`s${i}`), isFinal: true });
      await got;
      if (i >= 0) latencies.push(Number(process.hrtime.bigint() - sent) / 1e6);
    }
    ada.close();
    bea.close();
    return latencies;
  } finally {
    await stop(proc);
    rmSync(dataDir, { recursive: true, force: true });
  }
}

async function roomsPerSecond(variant) {
  const dataDir = mkdtempSync(join(tmpdir(), 'corvane-bench-'));
  const { proc, port } = await child(['--serve-rooms', variant, dataDir]);
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const post = () => new Promise((resolve, reject) => {
    http.request({ host: '127.0.0.1', port, path: '/rooms', method: 'POST', agent }, (res) => {
      res.resume().on('end', () => (res.statusCode === 200 ? resolve() : reject(new Error(`status ${res.statusCode}`))));
    }).on('error', reject).end();
  });
  try {
    for (let i = 0; i < 100; i++) await post();
    let left = roomCount;
    const started = process.hrtime.bigint();
    await Promise.all(Array.from({ length: 8 }, async () => {
      while (left-- > 0) await post();
    }));
    return roomCount / (Number(process.hrtime.bigint() - started) / 1e9);
  } finally {
    agent.destroy();
    await stop(proc);
    rmSync(dataDir, { recursive: true, force: true });
  }
}

/** The server as a process group of its own (its mediasoup worker included). */
function startMain(env) {
  const proc = spawn(process.execPath, [MAIN], {
    env: { ...process.env, HOST: '127.0.0.1', MEDIASOUP_WORKERS: '1', ...env },
    stdio: ['ignore', 'pipe', 'inherit'],
    detached: true,
  });
  const listening = new Promise((resolve, reject) => {
    let out = '';
    proc.stdout.setEncoding('utf8').on('data', (chunk) => {
      out += chunk;
      const match = LISTENING.exec(out);
      if (match) resolve(Number(match[1]));
    });
    proc.once('exit', (code) => reject(new Error(`server ended (${code})`)));
  });
  listening.catch(() => {});
  return { proc, listening };
}

async function restartToRejoin() {
  const dataDir = mkdtempSync(join(tmpdir(), 'corvane-bench-'));
  const first = startMain({ DATA_DIR: dataDir, PORT: '0' });
  const port = await first.listening;
  const res = await fetch(`http://127.0.0.1:${port}/rooms`, { method: 'POST' });
  const { roomId } = await res.json();
  let onJoin = () => {};
  const socket = connectClient(`http://127.0.0.1:${port}`, {
    transports: ['websocket'], forceNew: true, reconnectionDelay: 50, reconnectionDelayMax: 250, randomizationFactor: 0,
  });
  socket.on('connect', async () => {
    const answer = await socket.emitWithAck('joinRoom', { roomId, name: 'Ada' });
    const board = answer.ok ? await socket.emitWithAck('getWhiteboardState', {}) : null;
    onJoin(answer, board);
  });
  await new Promise((resolve) => { onJoin = resolve; });
  for (let i = 0; i < 50; i++) await socket.emitWithAck('whiteboardStroke', { stroke: stroke(`s${i}`), isFinal: true });

  const gone = new Promise((resolve) => first.proc.once('exit', resolve));
  process.kill(-first.proc.pid, 'SIGKILL');
  await gone;
  const rejoined = new Promise((resolve) => {
    onJoin = (answer, board) => resolve({ at: process.hrtime.bigint(), answer, board });
  });
  const started = process.hrtime.bigint();
  const second = startMain({ DATA_DIR: dataDir, PORT: String(port) });
  await second.listening;
  const listeningAt = process.hrtime.bigint();
  const { at, answer, board } = await rejoined;
  if (!answer.ok || board.strokes.length !== 50) throw new Error(`rejoin failed: ${JSON.stringify(answer)}`);
  socket.close();
  const ended = new Promise((resolve) => second.proc.once('exit', resolve));
  second.proc.kill('SIGTERM');
  await ended;
  rmSync(dataDir, { recursive: true, force: true });
  return { startMs: Number(listeningAt - started) / 1e6, rejoinMs: Number(at - listeningAt) / 1e6, totalMs: Number(at - started) / 1e6 };
}

async function main() {
  console.log(`Finished strokes of 200 points, one at a time (${strokeCount}):`);
  for (const kind of ['memory', 'sqlite']) {
    const latencies = await strokeLatency(kind);
    const label = kind === 'sqlite' ? 'SQLite store (saved before relayed)' : 'store in memory';
    console.log(`  ${label.padEnd(36)} p50 ${percentile(latencies, 50).toFixed(2)} ms, p95 ${percentile(latencies, 95).toFixed(2)} ms`);
  }
  console.log(`POST /rooms, 8 at a time (${roomCount}):`);
  for (const [variant, label] of [['unlimited', 'SQLite, no per-address limit'], ['limited', 'SQLite, limit raised out of reach'], ['memory', 'in memory, limit raised']]) {
    console.log(`  ${label.padEnd(36)} ${Math.round(await roomsPerSecond(variant))} rooms/s`);
  }
  const restart = [];
  for (let i = 0; i < 3; i++) restart.push(await restartToRejoin());
  console.log('Killed and started again, until the client is back in its room with its board (3 runs):');
  for (const { startMs, rejoinMs, totalMs } of restart) {
    console.log(`  start to listening ${startMs.toFixed(0)} ms, then to rejoined ${rejoinMs.toFixed(0)} ms: ${totalMs.toFixed(0)} ms`);
  }
}
