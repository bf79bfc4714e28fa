#!/usr/bin/env node
// Benchmark (not a test): how long a meeting is without media after a fault, for two
// corvane-cli participants with the test devices on a signal server of its own.
//   CORVANE_CLI=build/corvane-cli node bench/recovery.mjs [rounds]
// Signalling blip: a TCP relay between Ada and the server drops the link and refuses
// it for 3 s while media flows; measured from the link's return to media both ways
// (Ada decodes Bob's new pictures and her microphone sends, Bob decodes the new Ada).
// Server restart: the server's process group killed and started again on the same
// port and data folder; measured from the server answering again to media both ways.
// Media counts as back when the counters grew between two stats answers 100 ms apart.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

import { CliPeer, createRoom } from '../tests/e2e/browser_peer/lib/harness.mjs';

const rounds = Number(process.argv[2] ?? 5);
const SERVER_MAIN = fileURLToPath(new URL('../server/src/main.js', import.meta.url));
const BLIP_MS = 3000;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function freePort() {
  return new Promise((resolve) => {
    const probe = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

/** A server in a process group of its own, so that a kill takes its workers too, as a crash does. */
async function startServer(port, dataDir) {
  const server = spawn(process.execPath, [SERVER_MAIN], {
    env: { ...process.env, HOST: '127.0.0.1', PORT: String(port), DATA_DIR: dataDir },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  const lines = readline.createInterface({ input: server.stdout });
  await new Promise((resolve, reject) => {
    lines.on('line', (line) => {
      if (line.startsWith('Corvane signal server listening on')) resolve();
    });
    server.once('exit', (code) => reject(new Error(`The signal server exited (${code}).`)));
  });
  return {
    async crash() {
      process.kill(-server.pid, 'SIGKILL');
      await once(server, 'exit');
    },
  };
}

/** Forwards 127.0.0.1:<port> to the server; cut() drops every connection and refuses new ones. */
function startRelay(targetPort) {
  const sockets = new Set();
  let cut = false;
  const relay = net.createServer((client) => {
    if (cut) return client.destroy();
    const upstream = net.connect(targetPort, '127.0.0.1');
    for (const socket of [client, upstream]) {
      sockets.add(socket);
      socket.on('close', () => sockets.delete(socket));
      socket.on('error', () => {});
    }
    client.pipe(upstream).pipe(client);
    client.on('close', () => upstream.destroy());
    upstream.on('close', () => client.destroy());
  });
  return new Promise((resolve) => {
    relay.listen(0, '127.0.0.1', () =>
      resolve({
        port: relay.address().port,
        cut() {
          cut = true;
          for (const socket of sockets) socket.destroy();
        },
        restore() {
          cut = false;
        },
        close: () => relay.close(),
      }),
    );
  });
}

function counters(stats, fromPeer) {
  const video = stats.consumers.find((c) => c.peerId === fromPeer && c.kind === 'video');
  const mic = stats.producers.find((p) => p.source === 'mic');
  return { frames: video?.framesDecoded ?? 0, micPackets: mic?.packetsSent ?? 0 };
}

/** Resolves once `peer` decodes new pictures of `fromPeer` (and, when asked, its microphone sends). */
async function mediaFlows(peer, fromPeer, { micToo = false } = {}) {
  let previous = null;
  for (;;) {
    const answer = await peer.ask('stats');
    const now = counters(answer, fromPeer());
    if (previous && now.frames > previous.frames && (!micToo || now.micPackets > previous.micPackets)) return;
    previous = now;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

async function rejoined(peer, from) {
  const event = await peer.waitFor((e) => e.event === 'connection' && e.state !== 'reconnecting', { from, timeoutMs: 60000, what: 'its rejoin' });
  if (event.state !== 'rejoined') throw new Error(`${peer.name} lost the meeting: ${event.error}`);
  peer.socketId = event.socketId;
}

async function bothWays(ada, bob) {
  await Promise.all([mediaFlows(ada, () => bob.socketId, { micToo: true }), mediaFlows(bob, () => ada.socketId)]);
}

async function main() {
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'corvane-recovery-'));
  const port = await freePort();
  let server = await startServer(port, dataDir);
  const origin = `http://127.0.0.1:${port}`;
  const relay = await startRelay(port);
  const roomId = await createRoom(origin);
  const bob = new CliPeer({ origin, roomId, name: 'Bob' });
  await bob.joined();
  const ada = new CliPeer({ origin: `http://127.0.0.1:${relay.port}`, roomId, name: 'Ada' });
  await ada.joined();
  await bothWays(ada, bob);

  const blips = [];
  const restarts = [];
  for (let round = 0; round < rounds; round++) {
    let from = ada.events.length;
    relay.cut();
    await new Promise((resolve) => setTimeout(resolve, BLIP_MS));
    const back = performance.now();
    relay.restore();
    await rejoined(ada, from);
    await bothWays(ada, bob);
    blips.push(performance.now() - back);

    from = ada.events.length;
    const bobFrom = bob.events.length;
    await server.crash();
    server = await startServer(port, dataDir);
    const answering = performance.now();
    await Promise.all([rejoined(ada, from), rejoined(bob, bobFrom)]);
    await bothWays(ada, bob);
    restarts.push(performance.now() - answering);
  }
  await Promise.all([ada.leave(), bob.leave()]);
  await server.crash();
  relay.close();
  rmSync(dataDir, { recursive: true, force: true });

  const show = (values) => `median ${median(values).toFixed(0)} ms (min ${Math.min(...values).toFixed(0)}, max ${Math.max(...values).toFixed(0)}; ${values.length} rounds)`;
  console.log(`signalling blip of ${BLIP_MS} ms, link back -> media both ways: ${show(blips)}`);
  console.log(`server killed and started again, answering -> media both ways: ${show(restarts)}`);
}

await main();
