#!/usr/bin/env node
// Benchmark (not a test): how long after a camera or microphone switch the other side
// has the new device's media, on loopback through the bundled server.
//   CORVANE_CLI=build/corvane-cli node bench/device_switch.mjs [rounds]
// Ada (corvane-cli with the test devices) switches with the "device" command while Bea
// receives her. The second test camera paints its capture time into each picture, the
// first does not: its first picture at Bea is the first stats line with a fresh
// timecodeLatencyMs. The second test microphone is a steady tone, the first ticks
// between silences, which the voice encoder sends in far smaller packets: its first
// sound at Bea is where the bytes per received packet cross the middle of the two.
// Bea is asked for stats back to back, so each figure includes up to one round trip of
// that line (a few milliseconds).
import { CliPeer, createRoom, startSignalServer } from '../tests/e2e/browser_peer/lib/harness.mjs';

const rounds = Number(process.argv[2] ?? 5);

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Bea's consumer of Ada's `kind`, as a stats line now shows it. */
async function consumerOf(viewer, sender, kind) {
  const stats = await viewer.ask('stats');
  return stats.consumers?.find((c) => c.peerId === sender.socketId && c.kind === kind);
}

/** Milliseconds from the switch until `arrivedAt(consumer)` gives the time the new device's media was there. */
async function switchAndWait(sender, viewer, kind, deviceId, arrivedAt) {
  const started = performance.now();
  const answer = sender.command({ cmd: 'device', kind, deviceId });
  let arrived;
  while (arrived === undefined) {
    const consumer = await consumerOf(viewer, sender, kind === 'videoinput' ? 'video' : 'audio');
    if (consumer) arrived = arrivedAt(consumer);
    if (performance.now() - started > 20000) throw new Error(`${deviceId} never reached ${viewer.name}`);
  }
  const result = await answer;
  if (result.event !== 'result') throw new Error(`switching to ${deviceId} failed: ${result.error}`);
  return arrived - started;
}

/** Bytes per audio packet at the viewer over `ms`. */
async function audioPacketSize(sender, viewer, ms) {
  const first = await consumerOf(viewer, sender, 'audio');
  await sleep(ms);
  const last = await consumerOf(viewer, sender, 'audio');
  return (last.bytesReceived - first.bytesReceived) / Math.max(1, last.packetsReceived - first.packetsReceived);
}

/**
 * The time the packets' size first lay beyond `threshold`, once it has for three stats
 * lines in a row (a tick alone is one).
 */
function packetSizeCrossing(threshold) {
  let previous = null;
  let firstAt;
  let inARow = 0;
  return (consumer) => {
    if (previous && consumer.packetsReceived > previous.packetsReceived) {
      const size = (consumer.bytesReceived - previous.bytesReceived) / (consumer.packetsReceived - previous.packetsReceived);
      inARow = size > threshold ? inARow + 1 : 0;
      if (inARow === 1) firstAt = performance.now();
    }
    previous = consumer;
    return inARow >= 3 ? firstAt : undefined;
  };
}

const server = await startSignalServer({ own: true });
const roomId = await createRoom(server.origin);
const ada = new CliPeer({ origin: server.origin, roomId, name: 'Ada' });
const bea = new CliPeer({ origin: server.origin, roomId, name: 'Bea' });
try {
  await Promise.all([ada.joined(), bea.joined()]);
  for (;;) {
    const video = await consumerOf(bea, ada, 'video');
    const audio = await consumerOf(bea, ada, 'audio');
    if (video?.framesDecoded > 0 && audio?.packetsReceived > 50) break;
    await sleep(200);
  }

  const videoMs = [];
  for (let round = 0; round < rounds; ++round) {
    // The latest timecode Bea read stays as it was while the first camera sends.
    const before = (await consumerOf(bea, ada, 'video')).timecodeLatencyMs;
    videoMs.push(await switchAndWait(ada, bea, 'videoinput', 'fake-camera-2',
      (c) => (c.timecodeLatencyMs !== null && c.timecodeLatencyMs !== before ? performance.now() : undefined)));
    await ada.command({ cmd: 'device', kind: 'videoinput', deviceId: 'fake-camera' });
    await sleep(1000);
  }

  const ticking = await audioPacketSize(ada, bea, 2000);
  const audioMs = [];
  let threshold = ticking * 1.5;
  for (let round = 0; round < rounds; ++round) {
    audioMs.push(await switchAndWait(ada, bea, 'audioinput', 'fake-microphone-2', packetSizeCrossing(threshold)));
    if (round === 0) threshold = (ticking + (await audioPacketSize(ada, bea, 2000))) / 2;
    await ada.command({ cmd: 'device', kind: 'audioinput', deviceId: 'fake-microphone' });
    await sleep(2000);
  }

  const line = (what, values) =>
    `${what.padEnd(44)} median ${Math.round(median(values))} ms, min ${Math.round(Math.min(...values))} ms, max ${Math.round(Math.max(...values))} ms (${values.length} switches)`;
  console.log('device switch to the first media of the new device at the other side, loopback through the bundled server:');
  console.log(line('camera (first picture of the new camera)', videoMs));
  console.log(line(`microphone (first sound, ${Math.round(ticking)} -> ${Math.round(threshold * 2 - ticking)} bytes/packet)`, audioMs));
} finally {
  await Promise.all([ada.kill(), bea.kill()]);
  await server.stop();
}
