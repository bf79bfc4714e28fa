#!/usr/bin/env node
// Benchmark (not a test): glass-to-glass latency on loopback through the bundled
// server, our client against Chromium running mediasoup-client, in one run.
//   CORVANE_CLI=build/corvane-cli node bench/glass_to_glass.mjs [seconds]
// There is no camera to film a clock, so each sender paints its capture time into the
// picture as a block code (our client: CORVANE_FAKE_MEDIA=timecode; the browser peer:
// --timecode, a canvas track) and each receiver reads it back from what it decoded
// (our client: the stats line's timecodeLatencyMs, taken as the decoder hands the
// picture on; Chromium: the video element's pictures as they are shown). Both send
// 1280x720 at 30 fps. Two-party calls, each side's latency sampled every 200 ms for
// `seconds` (default 20) once pictures flow both ways.
import { BrowserPeer, CliPeer, createRoom, startSignalServer, statsUntil } from '../tests/e2e/browser_peer/lib/harness.mjs';

const seconds = Number(process.argv[2] ?? 20);
const sampleIntervalMs = 200;
const size = { width: 1280, height: 720 };

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))];
}

/** The latest timecode latency `viewer` read from `sender`'s video, waiting for the first. */
function latencyOf(viewer, sender) {
  return statsUntil(
    viewer,
    (stats) => stats.consumers.find((c) => c.peerId === sender.socketId && c.kind === 'video' && c.timecodeLatencyMs !== null)?.timecodeLatencyMs,
    { timeoutMs: 30000, what: `a timecode from ${sender.name}` },
  );
}

/** A two-party call of `a` and `b`: each direction's latencies, sampled side by side. */
async function measureCall(a, b) {
  await Promise.all([a.joined(), b.joined()]);
  await Promise.all([latencyOf(a, b), latencyOf(b, a)]);
  const samples = { [`${b.name} -> ${a.name}`]: [], [`${a.name} -> ${b.name}`]: [] };
  const until = Date.now() + seconds * 1000;
  while (Date.now() < until) {
    const [toA, toB] = await Promise.all([latencyOf(a, b), latencyOf(b, a)]);
    samples[`${b.name} -> ${a.name}`].push(toA);
    samples[`${a.name} -> ${b.name}`].push(toB);
    await new Promise((resolve) => setTimeout(resolve, sampleIntervalMs));
  }
  await Promise.all([a.leave(), b.leave()]);
  return Object.fromEntries(
    Object.entries(samples).map(([direction, values]) => [direction, { median: percentile(values, 50), p90: percentile(values, 90), n: values.length }]),
  );
}

const server = await startSignalServer({ own: true });
try {
  const call = async (kinds) => {
    const roomId = await createRoom(server.origin);
    const peers = kinds.map(([Kind, name]) => new Kind({ origin: server.origin, roomId, name, timecode: true, size }));
    try {
      return await measureCall(...peers);
    } finally {
      await Promise.all(peers.map((peer) => peer.kill()));
    }
  };
  const line = (label, figures) => `${label.padEnd(34)} median ${String(figures.median).padStart(4)} ms, p90 ${String(figures.p90).padStart(4)} ms (${figures.n} samples)`;
  console.log(`glass-to-glass latency, 1280x720 at 30 fps, loopback through the bundled server, ${seconds} s per call:`);
  // Each call's figures are printed as soon as it ends, so a failing call loses nothing measured before it.
  const measured = async (kinds) => {
    const results = await call(kinds);
    for (const [direction, figures] of Object.entries(results)) console.log(line(direction, figures));
    return results;
  };
  const ours = await measured([[CliPeer, 'ours A'], [CliPeer, 'ours B']]);
  const chromium = await measured([[BrowserPeer, 'Chromium A'], [BrowserPeer, 'Chromium B']]);
  await measured([[CliPeer, 'ours'], [BrowserPeer, 'Chromium']]);

  const mean = (results) => {
    const medians = Object.values(results).map((r) => r.median);
    return Math.round(medians.reduce((sum, value) => sum + value, 0) / medians.length);
  };
  const oursMs = mean(ours);
  const chromiumMs = mean(chromium);
  console.log(`ours ${oursMs} ms, Chromium ${chromiumMs} ms, ratio ${(oursMs / chromiumMs).toFixed(2)} (mean of the two directions' medians)`);
} finally {
  await server.stop();
}
